// "/api/employee/invite/create" (administrators), "/api/employee/invite/info" and
// "/api/employee/activate" (public): the road from an employee record to a portal account.
#include "portal/invites.h"
#include "http/json.h"

#include <fmt/format.h>

#include "app/app.h"
#include "auth/audit.h"
#include "auth/audit_actions.h"
#include "auth/branch_scope.h"
#include "auth/default_password.h"
#include "auth/device_keys.h"
#include "auth/password.h"
#include "db/convert.h"
#include "portal/company_id.h"
#include "portal/employee_gate.h"
#include "remote/p2p.h"
#include "system/timefmt.h"
#include "system/util.h"

namespace mivak {
namespace {

constexpr int kDefaultInviteHours = 48;
constexpr size_t kMinPortalPasswordBytes = 8;

std::string employeeName(const db::Row& e) {
  std::string ar = db::str(e, "name_ar");
  return ar.empty() ? db::str(e, "name_en") : ar;
}

// Checks the employee, stores a new invitation and answers with what the administrator needs to
// pass it on. The handler sends no message itself; the link and the text go back to the caller.
void apiInviteCreate(App& app, Response& w, Request& r, const Session& s) {
  std::int64_t employeeID = formInt(r, "employee_id");
  if (employeeID <= 0) return writeError(w, 400, "employee_required");
  if (!requireEmployeeInScope(app, w, s, employeeID)) return;
  auto emp = app.db->Query("SELECT id, employee_code, name_ar, name_en, phone, is_active FROM employees WHERE id=?",
                           {employeeID});
  if (!emp || emp->empty()) return writeError(w, 404, "employee_not_found");
  const db::Row& e = emp->front();
  // inviteRow tests this again at activation, because the employee can be deactivated while the
  // invitation is open.
  if (!db::asBool(db::field(e, "is_active"))) return writeError(w, 400, "employee_inactive");

  int hours = inviteLifetimeHours(settingOr(app.getSettings(), "employee_invite_hours"));
  // The end is fixed in the row here, so a later change of the setting affects new invitations and
  // not those already issued.
  std::string expires = localRFC3339Text(app.now() + std::chrono::hours(hours));
  // The table receives the SHA-256 of this token, while the raw value goes out in the link. A lost
  // link therefore cannot be rebuilt from the database; a new invitation has to be made.
  std::string token = randomToken(32);

  // Closing the older invitations and adding the new one commit together, so an employee
  // never has two open invitations.
  std::int64_t inviteID = 0;
  // An older invitation is closed by stamping its used_at, the same mark an activation leaves, so
  // its link then answers invite_used. A filled used_at thus means closed, not necessarily
  // activated.
  auto tx = app.db->Transaction([&](db::SQLiteConn& c) -> Status {
    (void)c.Exec("UPDATE employee_invites SET used_at=? WHERE employee_id=? AND used_at=''", {nowSQL(app.now()), employeeID});
    auto id = c.Exec("INSERT INTO employee_invites(employee_id, token_hash, expires_at, created_by) VALUES(?,?,?,?)",
                     {employeeID, sha256Hex(token), expires, s.UserID});
    if (!id) return std::unexpected(id.error());
    inviteID = *id;
    return {};
  });
  if (!tx) return writeError(w, 500, tx.error());

  std::string link = std::string(build::kHostedClientURL) + "/activate/?company=" + companyID(app) + "&token=" + token;
  std::string name = employeeName(e);
  std::string username = employeeLoginName(db::str(e, "employee_code"), employeeID);
  std::string message = fmt::format(
      "مرحبًا {}، تم إنشاء دعوة حسابك على MIVAK. افتح الرابط لتعيين كلمة المرور لأول مرة:\n{}\nاسم المستخدم بعد "
      "التفعيل: {}",
      name, link, username);
  audit(app, s, audit_action::kCreateEmployeeInvite, audit_entity::kEmployee, std::to_string(employeeID),
        fmt::format("invite_id={} expires={}", inviteID, expires));
  writeOK(w, Json{{"invite_id", inviteID},
                  {"employee_id", employeeID},
                  {"employee_name", name},
                  {"phone", db::str(e, "phone")},
                  {"username", username},
                  {"expires_at", expires},
                  {"activation_link", link},
                  {"whatsapp_message", message}});
}

// The token is read from the query string only.
void apiInviteInfo(App& app, Response& w, Request& r, const Session&) {
  auto row = inviteRow(app, qValue(r, "token"));
  if (!row) return writeError(w, 400, row.error());
  writeOK(w, Json{{"company_name", settingOr(app.getSettings(), "company_name")},
                  {"employee_name", employeeName(*row)},
                  {"employee_code", db::str(*row, "employee_code")},
                  {"username", employeeLoginName(db::str(*row, "employee_code"), db::i64(*row, "employee_id"))},
                  {"expires_at", db::str(*row, "expires_at")}});
}

// Claims the invitation and creates or renews the portal account in one transaction: of
// two activations racing on one invitation only the one whose claim changed the row goes
// on, and a failed account write leaves the invitation open.
struct Activation {
  std::int64_t userID = 0;
  // Separates a lost claim from a database error, as both come out of Transaction as a failed
  // status.
  bool inviteTaken = false;
};

Result<Activation> claimAndActivate(App& app, const db::Row& invite, const PasswordHash& ph) {
  Activation out;
  std::int64_t employeeID = db::i64(invite, "employee_id");
  std::string display = employeeName(invite);
  auto tx = app.db->Transaction([&](db::SQLiteConn& c) -> Status {
    // Test and claim are one statement. inviteRow saw used_at empty earlier, but outside this
    // transaction, so another activation may have filled it since.
    auto claim = c.Exec("UPDATE employee_invites SET used_at=? WHERE id=? AND used_at=''",
                        {nowSQL(app.now()), db::i64(invite, "id")});
    if (!claim) return std::unexpected(claim.error());
    if (c.Changes() == 0) {
      out.inviteTaken = true;
      return fail("invite_used");
    }
    auto existing = c.Query("SELECT id FROM users WHERE employee_id=? LIMIT 1", {employeeID});
    // A renewed account keeps its user name, even if the employee's code has changed since. Role
    // and permissions are reset to a plain portal account, and is_active=1 also switches on again
    // an account that disconnecting a phone had switched off.
    if (existing && !existing->empty()) {
      out.userID = db::i64(existing->front(), "id");
      auto up = c.Exec(
          "UPDATE users SET password_hash=?, password_salt=?, display_name=?, role='employee', permissions='',"
          " is_active=1, updated_at=CURRENT_TIMESTAMP WHERE id=?",
          {ph.hash, ph.salt, display, out.userID});
      if (!up) return std::unexpected(up.error());
      return {};
    }
    std::string username = employeeLoginName(db::str(invite, "employee_code"), employeeID);
    auto taken = c.Query("SELECT 1 FROM users WHERE username=? LIMIT 1", {username});
    // The code may already be another account's user name. With code "1001" taken, employee 57
    // signs in as EMP57, so the stored name can differ from the one the invitation announced.
    if (taken && !taken->empty()) username = "EMP" + std::to_string(employeeID);
    auto id = c.Exec(
        "INSERT INTO users(username, password_hash, password_salt, display_name, role, permissions, is_active,"
        " employee_id) VALUES(?,?,?,?,'employee','',1,?)",
        {username, ph.hash, ph.salt, display, employeeID});
    if (!id) return std::unexpected(id.error());
    out.userID = *id;
    return {};
  });
  if (!tx) {
    if (out.inviteTaken) return fail("invite_used");
    return std::unexpected(tx.error());
  }
  return out;
}

// The password is tested before the token is looked up and claimed, so a refused password costs
// nothing and the same link can be tried again. Once the claim commits, the later steps do not
// reopen the invitation: an error from there on leaves the account activated.
void apiActivate(App& app, Response& w, Request& r, const Session&) {
  std::string password = formValue(r, "password");
  if (password.size() < kMinPortalPasswordBytes) return writeError(w, 400, "password_too_short_8");
  if (isDefaultPassword(password)) return writeError(w, 400, kDefaultPasswordRefused);
  auto invite = inviteRow(app, formValue(r, "token"));
  if (!invite) return writeError(w, 400, invite.error());
  std::int64_t employeeID = db::i64(*invite, "employee_id");

  auto done = claimAndActivate(app, *invite, hashPassword(password));
  if (!done) return writeError(w, done.error() == "invite_used" ? 400 : 500, done.error());

  // The phone's raw token leaves the server once, in this answer.
  std::string deviceToken = randomToken(24);
  (void)app.db->Exec(
      "INSERT OR IGNORE INTO employee_mobile_devices(employee_id, device_token, device_name, platform, last_seen_at,"
      " is_active) VALUES(?,?,?,?,?,1)",
      {employeeID, sha256Hex(deviceToken), formValue(r, "device_name"), formValue(r, "platform"), nowSQL(app.now())});

  auto user = app.db->Query("SELECT * FROM users WHERE id=?", {done->userID});
  if (!user || user->empty()) return writeError(w, 500, user ? "user_not_found" : user.error());
  // The new password replaces the old one everywhere: sessions opened with the old one end,
  // and the phone that activated carries on with the session opened here.
  app.sessions->EndUser(done->userID);
  endDeviceKeys(app, done->userID);
  // Must come after the two calls above; opened earlier, this session would be ended along with
  // the old ones.
  Session s = app.sessions->New(user->front());
  audit(app, s, audit_action::kEmployeeActivate, audit_entity::kEmployee, std::to_string(employeeID),
        "first activation");
  Json answer{{"username", s.Username},
              {"token", s.Token},
              {"user", s.Public()},
              {"device_token", deviceToken},
              {"time_zone", app.businessNow().zone}};
  // A phone that activated through the relay signs in with a device key from the start.
  if (app.p2p && app.p2p->originOf(r).relayed) {
    // Also issued after endDeviceKeys, which would otherwise end it. If no key can be issued, the
    // field is left out and the activation still succeeds.
    if (auto key = issueDeviceKey(app, done->userID)) answer["device_key"] = *key;
  }
  writeOK(w, answer);
}

}  // namespace

// Values out of range are not clamped: "168" gives 168, but "200" and "0" both give 48.
int inviteLifetimeHours(std::string_view setting) {
  std::int64_t h = db::asInt64(db::Value(std::string(setting)));
  return (h >= 1 && h <= 168) ? static_cast<int>(h) : kDefaultInviteHours;
}

// The order of the tests decides the error: an invitation both used and expired reports
// invite_used. Nothing is changed here, so a caller that acts on the row must still claim it, as
// claimAndActivate does.
Result<db::Row> inviteRow(App& app, std::string_view rawToken) {
  std::string token = trimSpace(rawToken);
  if (token.empty()) return fail("invalid_invite");
  // The inner join drops an invitation whose employee record is gone, which then counts as
  // invalid_invite.
  auto rows = app.db->Query(
      "SELECT i.*, e.employee_code, e.name_ar, e.name_en, e.phone, e.is_active AS employee_active"
      " FROM employee_invites i JOIN employees e ON e.id = i.employee_id WHERE i.token_hash=? LIMIT 1",
      {sha256Hex(token)});
  if (!rows) return std::unexpected(rows.error());
  if (rows->empty()) return fail("invalid_invite");
  db::Row row = std::move(rows->front());
  if (!db::str(row, "used_at").empty()) return fail("invite_used");
  TimePoint expires;
  // An expiry that cannot be parsed counts as expired. The comparison is strict, so the invitation
  // still holds at the exact moment of its expiry.
  if (!parseRFC3339(db::str(row, "expires_at"), &expires) || expires < app.now()) return fail("invite_expired");
  if (!db::asBool(db::field(row, "employee_active"))) return fail("employee_inactive");
  return row;
}

// The two public rows have no guard because the invited person has no portal session yet; the
// token takes its place.
void registerInviteRoutes(ApiRoutes& routes) {
  routes.publicRoutes.add("/api/employee/invite/info", Guard::none(), apiInviteInfo);
  routes.publicRoutes.add("/api/employee/activate", Guard::none(), apiActivate);
  routes.main.add("/api/employee/invite/create", Guard::admin(), apiInviteCreate);
}

}  // namespace mivak
