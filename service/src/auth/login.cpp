// The public login route and the password change of a logged-in user.
#include "app/app.h"
#include "http/json.h"
#include "auth/audit.h"
#include "auth/audit_actions.h"
#include "auth/password.h"
#include "auth/default_password.h"
#include "auth/device_keys.h"
#include "auth/login_name.h"
#include "auth/portal_account.h"
#include "db/convert.h"
#include "remote/p2p.h"

namespace mivak {
namespace {

// A new password must have at least this many bytes of UTF-8.
constexpr size_t kMinPasswordBytes = 6;
// The shared hold key of relayed attempts that name no client.
constexpr std::string_view kNoClientKey = "no client";

// The user row of a login name, compared without regard to ASCII letter case (the
// column's NOCASE collation). Empty when there is none or the lookup failed.
std::optional<db::Row> userByName(App& app, const std::string& username) {
  auto rows = app.db->Query("SELECT * FROM users WHERE username=? LIMIT 1", {username});
  if (!rows || rows->empty()) return std::nullopt;
  return std::move(rows->front());
}

// The keys a relayed attempt is counted under: the account by the name as typed (the
// lookup ignores ASCII letter case, so does the key), and the relay client when the
// broker named one, so that a guesser who walks through employee codes is held too.
// Attempts whose client the broker did not name (or named in a way the agent could not
// pass on) share one key, so that leaving the name out does not leave a sprayer uncounted.
std::vector<std::string> holdKeys(const std::string& username, const RelayOrigin& from) {
  std::vector<std::string> keys{"account:" + loginNameKey(username)};
  keys.push_back(from.client.empty() ? std::string(kNoClientKey) : "client:" + from.client);
  return keys;
}

// 429 with the seconds to wait, in the body (which crosses the relay) and in Retry-After.
void writeHeld(Response& w, std::chrono::seconds wait) {
  writeJSON(w, 429, Json{{"ok", false}, {"error", "too_many_attempts"}, {"retry_after", wait.count()}});
  w.headers.emplace_back("Retry-After", std::to_string(wait.count()));
}

}  // namespace

// "/api/auth/login": the password is taken exactly as sent; an inactive account is
// reported as such before the password is looked at. A portal account opens no session
// while its employee is deleted or inactive; that is told only to whoever knows the
// password, so the answer does not tell an outsider who has left.
//
// Guessing is held back for requests that came through the relay: after a few failures in
// a row on an account (or from one relay client) each further attempt waits, the wait
// doubling, and is answered 429 "too_many_attempts" with the seconds left, without the
// password being looked at. The hold is checked and the attempt counted in one step, so
// guesses sent side by side are held like guesses sent one after the other. A relayed
// sign-in that succeeds answers a device key; one that carries a valid key of the account
// is counted and held by that key alone, so strangers who hold the account do not keep
// its owner out. A login on this computer is never held, so guessing from outside cannot
// lock the administrator out. Every failure, held or not, is counted in the audit trail.
// The build's default password opens no session through the relay.
void apiLogin(App& app, Response& w, Request& r, const Session&) {
  std::string username = formValue(r, "username");
  std::string password;
  if (const auto& f = r.form(); f.contains("password") && !f.find("password")->second.empty())
    password = f.find("password")->second.front();

  RelayOrigin from = app.p2p ? app.p2p->originOf(r) : RelayOrigin{};
  auto user = userByName(app, username);
  std::int64_t userID = user ? db::i64(*user, "id") : 0;
  std::string givenKey = from.relayed ? formValue(r, "device_key") : "";
  std::optional<std::int64_t> deviceKey = deviceKeyOf(app, givenKey, userID);
  LoginThrottle& guard = deviceKey ? app.deviceThrottle : app.loginThrottle;
  std::vector<std::string> keys;
  if (deviceKey) keys = {"device:" + std::to_string(*deviceKey)};
  else if (from.relayed) keys = holdKeys(username, from);
  FailedLogin failure{userID, user ? db::str(*user, "username") : username, from.relayed, false, from.client};
  if (from.relayed) {
    if (auto wait = guard.begin(keys, app.now()); wait.count() > 0) {
      failure.held = true;
      app.loginFailures.note(app, failure);
      return writeHeld(w, wait);
    }
  }
  // From here a relayed attempt is counted as a failure; what turns out otherwise takes
  // its count back.
  auto refuse = [&](int status, const char* code) {
    app.loginFailures.note(app, failure);
    writeError(w, status, code);
  };

  if (!user) {
    // The same key derivation as for a known name, so the time of the answer does not
    // tell an outsider which accounts exist.
    static const PasswordHash decoy = hashPassword("");
    (void)verifyPassword(password, decoy.hash, decoy.salt);
    return refuse(401, "invalid_credentials");
  }
  if (!db::asBool(db::field(*user, "is_active"))) {
    guard.refund(keys);
    return writeError(w, 403, "user_disabled");
  }
  if (!verifyPassword(password, db::str(*user, "password_hash"), db::str(*user, "password_salt")))
    return refuse(401, "invalid_credentials");
  // Said only to whoever knows the password; no failure, since it was right.
  if (from.relayed && isDefaultPassword(password)) {
    guard.refund(keys);
    return writeError(w, 403, "default_password_in_use");
  }
  // The account (or the device key) starts afresh; the client's count does not, or a
  // guesser with an account of their own could clear it between guesses.
  if (from.relayed) {
    guard.succeeded({keys.front()});
    guard.refund({keys.begin() + 1, keys.end()});
  }
  if (std::int64_t employeeID = db::i64(*user, "employee_id"); employeeID > 0) {
    auto refused = portalRefusal(app, employeeID);
    if (!refused) return writeError(w, 500, refused.error());
    if (!refused->empty()) return writeError(w, 403, *refused);
  }

  std::string now = nowSQL(app.now());
  (void)app.db->Exec("UPDATE users SET last_login_at=?, updated_at=CURRENT_TIMESTAMP WHERE id=?", {now, userID});
  (*user)["last_login_at"] = now;

  Session s = app.sessions->New(*user);
  audit(app, s, audit_action::kLogin, audit_entity::kAuth, "", "");
  // The zone of the business clock, on which the client shows the stored times.
  Json answer{{"token", s.Token}, {"user", s.Public()}, {"time_zone", app.businessNow().zone}};
  if (deviceKey) {
    touchDeviceKey(app, *deviceKey);
    answer["device_key"] = givenKey;
  } else if (from.relayed) {
    auto issued = issueDeviceKey(app, userID);
    if (issued) answer["device_key"] = *issued;
    else app.logger->Printf("device key of {} not made: {}", s.Username, issued.error());
  }
  writeOK(w, answer);
}

// "/api/auth/change-password": length first, then the default password, then the old
// password. The old password is a secret checked like a sign-in: through the relay it is
// counted per account and per session and held the same way, so a stolen session cannot
// be used to guess it. The caller's session stays; every other session of the account and
// all its device keys end, so whoever knew the old password is out.
void apiChangePassword(App& app, Response& w, Request& r, const Session& s) {
  std::string oldPassword = formValue(r, "old_password");
  std::string newPassword = formValue(r, "new_password");
  if (newPassword.size() < kMinPasswordBytes) return writeError(w, 400, "password_too_short");
  if (isDefaultPassword(newPassword)) return writeError(w, 400, kDefaultPasswordRefused);

  RelayOrigin from = app.p2p ? app.p2p->originOf(r) : RelayOrigin{};
  std::vector<std::string> keys;
  if (from.relayed) keys = {"account:" + loginNameKey(s.Username), "session:" + s.Token};
  FailedLogin failure{s.UserID, s.Username, from.relayed, false, from.client};
  if (from.relayed) {
    if (auto wait = app.loginThrottle.begin(keys, app.now()); wait.count() > 0) {
      failure.held = true;
      app.loginFailures.note(app, failure);
      return writeHeld(w, wait);
    }
  }
  auto rows = app.db->Query("SELECT password_hash,password_salt FROM users WHERE id=?", {s.UserID});
  if (!rows || rows->empty() ||
      !verifyPassword(oldPassword, db::str(rows->front(), "password_hash"), db::str(rows->front(), "password_salt"))) {
    app.loginFailures.note(app, failure);
    return writeError(w, 400, "wrong_old_password");
  }
  if (from.relayed) app.loginThrottle.succeeded(keys);

  PasswordHash h = hashPassword(newPassword);
  auto up = app.db->Exec("UPDATE users SET password_hash=?, password_salt=?, updated_at=CURRENT_TIMESTAMP WHERE id=?",
                         {h.hash, h.salt, s.UserID});
  if (!up) return writeError(w, 500, up.error());
  app.sessions->EndUser(s.UserID, s.Token);
  endDeviceKeys(app, s.UserID);
  audit(app, s, audit_action::kChangePassword, audit_entity::kUser, std::to_string(s.UserID), "");
  writeOK(w);
}

}  // namespace mivak
