// Staff accounts: list, save and delete, for the role "admin" only.
#include "app/app.h"
#include "db/errors.h"
#include "http/json.h"
#include "auth/audit.h"
#include "auth/audit_actions.h"
#include "auth/password.h"
#include "auth/default_password.h"
#include "auth/device_keys.h"
#include "db/convert.h"
#include "db/row_json.h"

namespace mivak {
namespace {

constexpr size_t kMinPasswordBytes = 6;

Status asStatus(const Result<std::int64_t>& r) {
  if (!r) return std::unexpected(r.error());
  return {};
}

void apiUsersList(App& app, Response& w, Request&, const Session&) {
  auto rows = app.db->Query(
      "SELECT id, username, display_name, role, permissions, is_active, last_login_at, created_at "
      "FROM users ORDER BY id");
  if (!rows) return writeError(w, 500, rows.error());
  writeOK(w, Json{{"rows", db::rowsJSON(*rows)}});
}

// True when the account with this id is an active administrator and no other active
// administrator exists, so that losing it would leave the system without one. Runs on
// the caller's transaction connection, so the answer still holds when the write follows.
// A row or count that cannot be read does not block.
bool isLastActiveAdmin(db::SQLiteConn& c, std::int64_t id) {
  auto row = c.Query("SELECT role, is_active FROM users WHERE id=?", {id});
  if (!row || row->empty()) return false;
  const db::Row& u = row->front();
  if (db::str(u, "role") != "admin" || !db::asBool(db::field(u, "is_active"))) return false;
  auto n = c.Query("SELECT COUNT(*) AS n FROM users WHERE role='admin' AND is_active=1");
  if (!n || n->empty()) return false;
  return db::i64(n->front(), "n") < 2;
}

struct UserForm {
  std::int64_t id = 0;
  std::string username, displayName, role, permissions, password;
  std::int64_t isActive = 0;
};

UserForm readUserForm(Request& r) {
  UserForm f;
  f.id = formInt(r, "id");
  f.username = formValue(r, "username");
  f.displayName = formValue(r, "display_name");
  f.role = formValue(r, "role") == "admin" ? "admin" : "user";
  f.permissions = f.role == "admin" ? "*" : formValue(r, "permissions");
  f.isActive = formInt(r, "is_active");
  f.password = formValue(r, "password");
  return f;
}

// The answer to a write of an account that the database refused: a user name that another
// account has is the caller's to change; anything else is the database's failure.
void refuseUserWrite(Response& w, const std::string& error) {
  if (isUniqueFailure(error, "users.username")) return writeError(w, 409, "username_taken");
  writeError(w, 500, error);
}

// Writes an existing account. Any save that would leave no active administrator, a
// deactivation or a demotion alike, is refused; the check and the write share one
// transaction so two concurrent saves cannot each remove one of the last two.
void updateUser(App& app, Response& w, const Session& s, const UserForm& f) {
  bool staysActiveAdmin = f.role == "admin" && f.isActive != 0;
  bool shortPassword = !f.password.empty() && f.password.size() < kMinPasswordBytes;
  std::optional<PasswordHash> pw;
  if (!f.password.empty() && !shortPassword && !isDefaultPassword(f.password)) pw = hashPassword(f.password);
  const char* refused = nullptr;
  bool grantsChange = false;
  auto st = app.db->Transaction([&](db::SQLiteConn& c) -> Status {
    if (!staysActiveAdmin && isLastActiveAdmin(c, f.id)) refused = "last_admin";
    else if (shortPassword) refused = "password_too_short";
    else if (!f.password.empty() && isDefaultPassword(f.password)) refused = kDefaultPasswordRefused;
    if (refused) return fail(refused);
    if (auto old = c.Query("SELECT role, permissions, is_active FROM users WHERE id=?", {f.id}); old && !old->empty()) {
      const db::Row& u = old->front();
      grantsChange = db::str(u, "role") != f.role || db::str(u, "permissions") != f.permissions || f.isActive == 0;
    }
    if (pw) {
      return asStatus(c.Exec("UPDATE users SET username=?, display_name=?, role=?, permissions=?, is_active=?, "
                    "password_hash=?, password_salt=?, updated_at=CURRENT_TIMESTAMP WHERE id=?",
                    {f.username, f.displayName, f.role, f.permissions, f.isActive, pw->hash, pw->salt, f.id})
          );
    }
    return asStatus(c.Exec("UPDATE users SET username=?, display_name=?, role=?, permissions=?, is_active=?, "
                  "updated_at=CURRENT_TIMESTAMP WHERE id=?",
                  {f.username, f.displayName, f.role, f.permissions, f.isActive, f.id})
        );
  });
  if (refused) return writeError(w, 400, refused);
  if (!st) return refuseUserWrite(w, st.error());
  // A session is a snapshot of the account's rights: once they change, or the account is
  // switched off, its open sessions end (the caller's own too; this answer still goes out).
  // A new password ends the sessions opened with the old one, the caller's own excepted.
  if (grantsChange) app.sessions->EndUser(f.id);
  else if (pw) app.sessions->EndUser(f.id, s.Token);
  // The device keys were given to whoever knew the old password; an account switched off
  // keeps none.
  if (pw || f.isActive == 0) endDeviceKeys(app, f.id);
  audit(app, s, audit_action::kSaveUser, audit_entity::kUser, std::to_string(f.id), f.username);
  writeOK(w, Json{{"id", f.id}});
}

void apiUserSave(App& app, Response& w, Request& r, const Session& s) {
  UserForm f = readUserForm(r);
  if (f.username.empty()) return writeError(w, 400, "required_fields");
  if (f.id >= 1) return updateUser(app, w, s, f);
  if (f.password.size() < kMinPasswordBytes) return writeError(w, 400, "password_too_short");
  if (isDefaultPassword(f.password)) return writeError(w, 400, kDefaultPasswordRefused);
  PasswordHash pw = hashPassword(f.password);
  auto id = app.db->Exec(
      "INSERT INTO users(username,password_hash,password_salt,display_name,role,permissions,is_active) "
      "VALUES(?,?,?,?,?,?,?)",
      {f.username, pw.hash, pw.salt, f.displayName, f.role, f.permissions, f.isActive});
  if (!id) return refuseUserWrite(w, id.error());
  audit(app, s, audit_action::kSaveUser, audit_entity::kUser, std::to_string(*id), f.username);
  writeOK(w, Json{{"id", *id}});
}

void apiUserDelete(App& app, Response& w, Request& r, const Session& s) {
  std::int64_t id = formInt(r, "id");
  if (id == s.UserID) return writeError(w, 400, "cannot_delete_current_user");
  bool lastAdmin = false;
  auto st = app.db->Transaction([&](db::SQLiteConn& c) -> Status {
    if (isLastActiveAdmin(c, id)) {
      lastAdmin = true;
      return fail("last_admin");
    }
    return asStatus(c.Exec("DELETE FROM users WHERE id=?", {id}));
  });
  if (lastAdmin) return writeError(w, 400, "last_admin");
  if (!st) return writeError(w, 500, st.error());
  app.sessions->EndUser(id);
  endDeviceKeys(app, id);
  audit(app, s, audit_action::kDeleteUser, audit_entity::kUser, std::to_string(id), "");
  writeOK(w);
}

}  // namespace

void registerUserRoutes(ApiRoutes& routes) {
  routes.main.add("/api/users/list", Guard::admin(), apiUsersList);
  routes.main.add("/api/users/save", Guard::admin(), apiUserSave);
  routes.main.add("/api/users/delete", Guard::admin(), apiUserDelete);
}

}  // namespace mivak
