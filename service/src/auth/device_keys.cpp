/*
 * Issues, checks, lists and ends the keys that let a known browser sign in through the relay. At
 * sign-in apiLogin calls deviceKeyOf first; a match is later marked by touchDeviceKey, while a
 * relayed sign-in without one gets a new key from issueDeviceKey. The routes at the end list or
 * revoke keys, for the caller's own account or, for administrators, for a given one. State lives
 * in the login_device_keys table, so ending a key means deleting its row.
 */
#include "auth/device_keys.h"

#include "app/app.h"
#include "auth/audit.h"
#include "auth/audit_actions.h"
#include "db/convert.h"
#include "db/row_json.h"
#include "http/json.h"
#include "system/util.h"

namespace mivak {

// The key and the trim of the oldest share one transaction, so that sign-ins side by side
// cannot leave an account with more than its bound.
Result<std::string> issueDeviceKey(App& app, std::int64_t userID) {
  std::string raw = randomToken(24);
  auto tx = app.db->Transaction([&](db::SQLiteConn& c) -> Status {
    auto in = c.Exec("INSERT INTO login_device_keys(user_id, key_hash, last_used_at) VALUES(?,?,?)",
                     {userID, sha256Hex(raw), nowSQL(app.now())});
    if (!in) return fail(in.error());
    // Keeps the 20 highest ids of the account: with the new row making 21, the lowest id is
    // deleted. The user id is bound twice, so that neither the delete nor the list of kept rows
    // touches another account.
    auto trim = c.Exec(
        "DELETE FROM login_device_keys WHERE user_id=? AND id NOT IN"
        " (SELECT id FROM login_device_keys WHERE user_id=? ORDER BY id DESC LIMIT ?)",
        {userID, userID, std::int64_t{kMaxDeviceKeysPerAccount}});
    if (!trim) return fail(trim.error());
    return {};
  });
  // The raw key is handed out only once the transaction has succeeded, so the browser is not given
  // a key that was not stored.
  if (!tx) return fail(tx.error());
  return raw;
}

std::optional<std::int64_t> deviceKeyOf(App& app, const std::string& rawKey, std::int64_t userID) {
  if (rawKey.empty() || userID <= 0) return std::nullopt;
  // The raw key is hashed again for the lookup, and the account must match too, so a key of one
  // account is no help in signing in to another.
  auto rows = app.db->Query("SELECT id FROM login_device_keys WHERE key_hash=? AND user_id=?",
                            {sha256Hex(rawKey), userID});
  // A failed read counts as no key; apiLogin then holds a relayed attempt by account and client.
  if (!rows || rows->empty()) return std::nullopt;
  return db::i64(rows->front(), "id");
}

void touchDeviceKey(App& app, std::int64_t keyID) {
  (void)app.db->Exec("UPDATE login_device_keys SET last_used_at=? WHERE id=?", {nowSQL(app.now()), keyID});
}

void endDeviceKeys(App& app, std::int64_t userID) {
  // A failure is logged and not returned, so the caller carries on while the keys may still exist.
  if (auto gone = app.db->Exec("DELETE FROM login_device_keys WHERE user_id=?", {userID}); !gone)
    app.logger->Printf("device keys of account {} not ended: {}", userID, gone.error());
}

void endEmployeeDeviceKeys(App& app, std::int64_t employeeID) {
  // Only ids above 0 name an employee, as in apiLogin.
  if (employeeID <= 0) return;
  auto gone = app.db->Exec(
      "DELETE FROM login_device_keys WHERE user_id IN (SELECT id FROM users WHERE employee_id=?)", {employeeID});
  if (!gone) app.logger->Printf("device keys of employee {} not ended: {}", employeeID, gone.error());
}

namespace {

// One account's keys, newest first; never the hash.
void listKeys(App& app, Response& w, std::int64_t userID) {
  auto rows = app.db->Query(
      "SELECT id, created_at, last_used_at FROM login_device_keys WHERE user_id=? ORDER BY id DESC", {userID});
  if (!rows) return writeError(w, 500, rows.error());
  writeOK(w, Json{{"rows", db::rowsJSON(*rows)}});
}

// Ends one key of the account (`id` above 0) or all of them.
void revokeKeys(App& app, Response& w, const Session& s, std::int64_t userID, std::int64_t id) {
  // The account stays in the condition even when one key is named, so an id belonging to another
  // account deletes nothing.
  auto gone = id > 0 ? app.db->Exec("DELETE FROM login_device_keys WHERE id=? AND user_id=?", {id, userID})
                     : app.db->Exec("DELETE FROM login_device_keys WHERE user_id=?", {userID});
  if (!gone) return writeError(w, 500, gone.error());
  audit(app, s, audit_action::kDeviceKeyRevoke, audit_entity::kUser, std::to_string(userID), "");
  writeOK(w);
}

// "/api/auth/device-keys": the caller's own account; POST ends one (`id`) or all.
void apiOwnDeviceKeys(App& app, Response& w, Request& r, const Session& s) {
  if (r.method == "POST") return revokeKeys(app, w, s, s.UserID, formInt(r, "id"));
  listKeys(app, w, s.UserID);
}

// "/api/users/device-keys": any account's (`user_id`), for administrators.
void apiUserDeviceKeys(App& app, Response& w, Request& r, const Session& s) {
  std::int64_t userID = formInt(r, "user_id");
  // Tested before the method, so listing and revoking are both refused without an account id.
  if (userID <= 0) return writeError(w, 400, "user_not_found");
  if (r.method == "POST") return revokeKeys(app, w, s, userID, formInt(r, "id"));
  listKeys(app, w, userID);
}

}  // namespace

void registerDeviceKeyRoutes(ApiRoutes& routes) {
  routes.accountRoutes.add("/api/auth/device-keys", Guard::anySession(), apiOwnDeviceKeys);
  // Needs an administrator because the account comes from the request; the route above takes it
  // from the session.
  routes.main.add("/api/users/device-keys", Guard::admin(), apiUserDeviceKeys);
}

}  // namespace mivak
