// Invitations, activation and the employee gate.
#include <gtest/gtest.h>

#include <re2/re2.h>

#include <thread>

#include "portal_fixture.h"
#include "support/accounts.h"
#include "system/timefmt.h"
#include "system/util.h"

namespace mivak {
namespace {

using testing::addUser;

using InviteTest = testing::PortalTest;

// Follows one invitation through the answer, the stored row and the audit log. The raw token
// appears only at the end of the link, so the link is checked first and cut apart, and the rest of
// the test works with the piece after the prefix.
TEST_F(InviteTest, CreateAnswersLinkMessageAndAudit) {
  std::int64_t id = addEmployee("E7", "سارة");
  auto a = post("/api/employee/invite/create", {{"employee_id", std::to_string(id)}}, admin_);
  ASSERT_EQ(a.status, 200) << a.body.dump();
  std::string link = a.body["activation_link"];
  // The company is the relay agent's installation id, the same one the remote links carry.
  std::string company = app().getSettings()["p2p_installation_id"];
  // FullMatch has to cover the whole string, so a longer id or lower-case hex fails. It is an
  // ASSERT because the expected link prefix is built from this id.
  ASSERT_TRUE(RE2::FullMatch(company, "MV-[0-9A-F]{12}")) << company;
  std::string prefix = std::string(build::kHostedClientURL) + "/activate/?company=" + company + "&token=";
  // Must stop the test on failure: cutting the token off a link shorter than the prefix would
  // throw instead of reporting the link.
  ASSERT_TRUE(link.starts_with(prefix)) << link;
  std::string token = link.substr(prefix.size());
  EXPECT_TRUE(RE2::FullMatch(token, "[0-9a-f]{64}")) << token;
  EXPECT_EQ(a.body["username"], "E7");
  EXPECT_EQ(a.body["employee_name"], "سارة");
  EXPECT_EQ(a.body["phone"], "0100E7");
  EXPECT_EQ(a.body["whatsapp_message"],
            "مرحبًا سارة، تم إنشاء دعوة حسابك على MIVAK. افتح الرابط لتعيين كلمة المرور لأول مرة:\n" + link +
                "\nاسم المستخدم بعد التفعيل: E7");
  // Only the token's upper-case SHA-256 is stored.
  EXPECT_EQ(scalar("SELECT token_hash FROM employee_invites WHERE id=?", {a.body["invite_id"].get<std::int64_t>()}),
            sha256Hex(token));
  // Reads the newest audit row, so no other audited action may come between the create call and
  // this check. The row's entity id is the employee's; the invitation's own id appears only in the
  // details.
  EXPECT_EQ(scalar("SELECT action || ' ' || entity || ' ' || entity_id || ' ' || details FROM audit_logs"
                   " ORDER BY id DESC LIMIT 1"),
            "CREATE_EMPLOYEE_INVITE employee " + std::to_string(id) + " invite_id=" +
                std::to_string(a.body["invite_id"].get<std::int64_t>()) + " expires=" +
                a.body["expires_at"].get<std::string>());
}

// The role decides, not the permissions: a "user" holding "*" still gets admin_only. Text that is
// not a number is answered like 0 with a 400, while 999 is a well-formed id without a row and gets
// a 404.
TEST_F(InviteTest, CreateRefusals) {
  std::int64_t inactive = addEmployee("OFF", "", false);
  addUser(app(), {.username = "star", .role = "user", .permissions = "*"});
  std::string star = srv().login("star", "secret-1");
  struct Case {
    std::string employee, token;
    int status;
    const char* error;
  } cases[] = {
      {"1", star, 403, "admin_only"},
      {"0", admin_, 400, "employee_required"},
      {"x", admin_, 400, "employee_required"},
      {"999", admin_, 404, "employee_not_found"},
      {std::to_string(inactive), admin_, 400, "employee_inactive"},
  };
  for (const auto& c : cases) {
    auto a = post("/api/employee/invite/create", {{"employee_id", c.employee}}, c.token);
    EXPECT_EQ(a.status, c.status) << c.employee;
    EXPECT_EQ(a.error(), c.error) << c.employee;
  }
}

// A value outside 1 to 168 is not moved to the nearest limit but replaced by 48: 169 gives 48
// hours, not 168. Words and an empty setting also give 48, and blanks around a number are ignored,
// so " 24 " gives 24.
TEST_F(InviteTest, LifetimeComesFromTheSettingWithinOneToOneWeek) {
  std::int64_t id = addEmployee("H1");
  struct Case {
    const char* setting;
    int hours;
  } cases[] = {{"0", 48}, {"169", 48}, {"word", 48}, {"", 48}, {"1", 1}, {"168", 168}, {" 24 ", 24}};
  for (const auto& c : cases) {
    ASSERT_TRUE(app().setSettings({{"employee_invite_hours", c.setting}}));
    // Rounded down so that an expiry written in whole seconds cannot look short. With the clock at
    // 10.7 s and one hour, an expiry of 3610 minus 10.7 would be cut to 3599 and miss the lower
    // bound; minus 10 it is exactly 3600.
    auto before = std::chrono::floor<std::chrono::seconds>(app().now());
    auto a = post("/api/employee/invite/create", {{"employee_id", std::to_string(id)}}, admin_);
    TimePoint expires;
    ASSERT_TRUE(parseRFC3339(a.body["expires_at"].get<std::string>(), &expires)) << a.body.dump();
    auto lifetime = std::chrono::duration_cast<std::chrono::seconds>(expires - before);
    EXPECT_GE(lifetime.count(), c.hours * 3600) << c.setting;
    EXPECT_LE(lifetime.count(), c.hours * 3600 + 5) << c.setting;
  }
}

TEST_F(InviteTest, InfoTakesTheTokenFromTheQueryOnly) {
  ASSERT_TRUE(app().setSettings({{"company_name", "شركة النيل"}}));
  std::int64_t id = addEmployee("", "أحمد");  // blank code: the EMP name
  std::string token = invite(id);
  auto a = get("/api/employee/invite/info?token=" + token, "");
  ASSERT_EQ(a.status, 200) << a.body.dump();
  EXPECT_EQ(a.body["company_name"], "شركة النيل");
  EXPECT_EQ(a.body["employee_name"], "أحمد");
  EXPECT_EQ(a.body["username"], "EMP" + std::to_string(id));
  auto body = post("/api/employee/invite/info", {{"token", token}}, "");
  EXPECT_EQ(body.error(), "invalid_invite") << "a token in the body only does not count";
  EXPECT_EQ(get("/api/employee/invite/info?token=abc", "").error(), "invalid_invite");
}

// Asking for the info does not use an invitation up, so one token can be taken through several
// states. Each state is undone before the next, which leaves a single cause for each error; expiry
// comes last because the test clock is only moved forward.
TEST_F(InviteTest, InvitationStates) {
  std::int64_t id = addEmployee("S1");
  std::string first = invite(id);
  std::string second = invite(id);
  EXPECT_EQ(get("/api/employee/invite/info?token=" + first, "").error(), "invite_used") << "superseded";
  EXPECT_EQ(get("/api/employee/invite/info?token=" + second, "").status, 200);
  // A new invitation marks the earlier one as used, so an employee has at most one open at a time.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM employee_invites WHERE employee_id=? AND used_at=''", {id}), "1");

  exec("UPDATE employees SET is_active=0 WHERE id=?", {id});
  EXPECT_EQ(get("/api/employee/invite/info?token=" + second, "").error(), "employee_inactive");
  exec("UPDATE employees SET is_active=1 WHERE id=?", {id});

  // One hour past the 48 hours that an invitation lasts when the setting gives no usable number.
  advance(std::chrono::hours(49));
  EXPECT_EQ(get("/api/employee/invite/info?token=" + second, "").error(), "invite_expired");
  exec("UPDATE employee_invites SET expires_at='soon'");
  EXPECT_EQ(get("/api/employee/invite/info?token=" + second, "").error(), "invite_expired") << "unreadable";
}

TEST_F(InviteTest, ActivationOpensAPortalSessionAndRegistersThePhone) {
  std::int64_t id = addEmployee("A1", "منى");
  std::string token = invite(id);
  // Eleven characters with the blanks but seven without: the length is measured after trimming.
  // This refusal leaves the invitation open, as the same token activates below.
  EXPECT_EQ(activate(token, "  1234567  ").error(), "password_too_short_8");
  EXPECT_EQ(activate("", "1234567").error(), "password_too_short_8") << "length is checked before the token";
  EXPECT_EQ(activate("nothing").error(), "invalid_invite");

  auto a = activate(token, "  pass-word-1  ");
  ASSERT_EQ(a.status, 200) << a.body.dump();
  EXPECT_EQ(a.body["username"], "A1");
  EXPECT_EQ(a.body["user"]["role"], "employee");
  EXPECT_EQ(a.body["user"]["employee_id"], id);
  EXPECT_EQ(a.body["user"]["permissions"], "");
  EXPECT_EQ(get("/api/employee/home", a.body["token"]).status, 200);
  EXPECT_NE(srv().login("A1", "pass-word-1"), "") << "blanks around the password are dropped";

  std::string device = a.body["device_token"];
  EXPECT_TRUE(RE2::FullMatch(device, "[0-9a-f]{48}")) << device;
  EXPECT_EQ(scalar("SELECT device_token FROM employee_mobile_devices WHERE employee_id=?", {id}), sha256Hex(device));
  EXPECT_EQ(scalar("SELECT device_name || '/' || platform FROM employee_mobile_devices"), "Phone/android");
  // Sweeps both tables for anything stored raw. A raw invitation token also has 64 characters, so
  // the upper-case letters tell the hash from it; a raw device token would already fail on its 48.
  for (const auto& r : query("SELECT token_hash AS h FROM employee_invites UNION ALL "
                             "SELECT device_token FROM employee_mobile_devices"))
    EXPECT_TRUE(RE2::FullMatch(db::str(r, "h"), "[0-9A-F]{64}")) << db::str(r, "h");
  EXPECT_EQ(activate(token).error(), "invite_used");
  EXPECT_EQ(scalar("SELECT username || ' ' || entity || ' ' || entity_id || ' ' || details FROM audit_logs"
                   " WHERE action='EMPLOYEE_ACTIVATE'"),
            "A1 employee " + std::to_string(id) + " first activation");
}

TEST_F(InviteTest, UserNames) {
  // A code that is already another account's name: the EMP name instead.
  addUser(app(), {.username = "clash", .role = "user"});
  // The account is "clash" and the code "CLASH", so falling back to the EMP name also shows that
  // names are compared without regard to case.
  std::int64_t clash = addEmployee("CLASH");
  auto a = activate(invite(clash));
  ASSERT_EQ(a.status, 200) << a.body.dump();
  EXPECT_EQ(a.body["username"], "EMP" + std::to_string(clash));

  // Activating again keeps the name, replaces the password and enables the account.
  std::int64_t id = addEmployee("KEEP");
  ASSERT_EQ(activate(invite(id), "first-pass").status, 200);
  // Renamed behind the portal's back, so the next activation can find the account only through
  // employee_id. A search by the code KEEP would miss it, and the count below would not stay at
  // one.
  exec("UPDATE users SET username='renamed', is_active=0 WHERE employee_id=?", {id});
  auto again = activate(invite(id), "second-pass");
  ASSERT_EQ(again.status, 200) << again.body.dump();
  EXPECT_EQ(again.body["username"], "renamed");
  EXPECT_EQ(scalar("SELECT COUNT(*) || ' ' || MIN(is_active) FROM users WHERE employee_id=?", {id}), "1 1");
  EXPECT_EQ(srv().login("renamed", "first-pass"), "");
  EXPECT_NE(srv().login("renamed", "second-pass"), "");
}

// Both the code and its EMP fallback are taken, which leaves no name for the account. The employee
// is added first because the fallback contains its id. The invitation must still answer 200
// afterwards, not invite_used, so that the employee can try again.
TEST_F(InviteTest, FailedAccountWriteLeavesTheInvitationOpen) {
  std::int64_t id = addEmployee("TAKEN");
  addUser(app(), {.username = "TAKEN", .role = "user"});
  addUser(app(), {.username = "EMP" + std::to_string(id), .role = "user"});
  std::string token = invite(id);
  auto a = activate(token);
  EXPECT_EQ(a.status, 500) << a.body.dump();
  EXPECT_EQ(get("/api/employee/invite/info?token=" + token, "").status, 200);
}

TEST_F(InviteTest, RacingActivationsCreateOneAccount) {
  std::int64_t id = addEmployee("RACE");
  std::string token = invite(id);
  testing::PortalAnswer answers[4];
  std::vector<std::thread> threads;
  // Each thread writes only its own slot, so the answers need no lock, and they are read only
  // after every join. The token is captured by reference and outlives the threads for the same
  // reason.
  for (auto& slot : answers) threads.emplace_back([&, p = &slot] { *p = activate(token); });
  for (auto& t : threads) t.join();
  int ok = 0;
  for (const auto& a : answers) {
    if (a.status == 200) ++ok;
    else EXPECT_EQ(a.error(), "invite_used") << a.body.dump();
  }
  // Exactly one request wins. The others must be told invite_used rather than fail in some other
  // way, and they leave neither a second account nor a second phone behind.
  EXPECT_EQ(ok, 1);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM users WHERE employee_id=?", {id}), "1");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM employee_mobile_devices WHERE employee_id=?", {id}), "1");
}

// The gate wants both the employee role and an employee id other than 0: portal(0) has the role
// but is refused, and "*" does not open the portal to staff. The accepted session is put straight
// into the store with no account row added, so these routes answer without one.
TEST_F(InviteTest, EmployeeGate) {
  std::int64_t id = addEmployee("G1");
  struct Case {
    std::string token;
    int status;
    const char* error;
  } cases[] = {
      {"", 401, "unauthorized"},
      {admin_, 403, "employee_only"},
      {staff("user", "*"), 403, "employee_only"},
      {portal(0), 403, "employee_only"},
      {portal(id), 200, ""},
  };
  for (const char* path : {"/api/employee/home", "/api/employee/attendance", "/api/employee/payroll",
                           "/api/employee/requests/list"}) {
    for (const auto& c : cases) {
      auto a = get(path, c.token);
      EXPECT_EQ(a.status, c.status) << path << " " << a.body.dump();
      EXPECT_EQ(a.error(), c.error) << path;
    }
  }
}

}  // namespace
}  // namespace mivak
