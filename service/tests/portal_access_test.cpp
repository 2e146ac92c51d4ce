// Who may still use the portal: the account follows the employee record, a disconnected
// phone needs a new activation, and a new password ends the sessions of the old one.
#include <gtest/gtest.h>

#include "portal_fixture.h"
#include "support/accounts.h"

namespace mivak {
namespace {

using testing::addUser;

class PortalAccess : public testing::PortalTest {
 protected:
  // Invites and activates the employee from a phone; the session token, or "" on failure.
  std::string activated(std::int64_t employeeID, const std::string& password) {
    auto a = activate(invite(employeeID), password);
    EXPECT_EQ(a.status, 200) << a.body.dump();
    return a.body.value("token", "");
  }
  testing::PortalAnswer login(const std::string& user, const std::string& password) {
    return post("/api/auth/login", {{"username", user}, {"password", password}}, "");
  }
  int home(const std::string& token) { return get("/api/employee/home", token).status; }
  // The employee saved from the directory screen with only its code and active flag.
  void saveEmployee(std::int64_t id, const std::string& code, bool active) {
    auto a = post("/api/employees/save",
                  {{"id", std::to_string(id)}, {"employee_code", code}, {"is_active", active ? "1" : "0"}}, admin_);
    ASSERT_EQ(a.status, 200) << a.body.dump();
  }
};

TEST_F(PortalAccess, LoginFollowsTheEmployeeRecord) {
  std::int64_t active = addEmployee("ON"), left = addEmployee("LEFT", "", false), gone = addEmployee("GONE");
  for (auto [name, id] : {std::pair{"ON", active}, {"LEFT", left}, {"GONE", gone}})
    addUser(app(), {.username = name, .password = "pass-word-1", .role = "employee", .employeeID = id});
  exec("DELETE FROM employees WHERE id=?", {gone});
  struct Case {
    const char* user;
    const char* password;
    int status;
    const char* error;
  } cases[] = {
      {"ON", "pass-word-1", 200, ""},
      {"LEFT", "pass-word-1", 403, "employee_inactive"},
      {"GONE", "pass-word-1", 403, "employee_not_found"},
      // Only whoever knows the password learns that the employee left.
      {"LEFT", "wrong-pass", 401, "invalid_credentials"},
      {"GONE", "wrong-pass", 401, "invalid_credentials"},
  };
  for (const auto& c : cases) {
    auto a = login(c.user, c.password);
    EXPECT_EQ(a.status, c.status) << c.user << " " << a.body.dump();
    EXPECT_EQ(a.error(), c.error) << c.user;
  }
  EXPECT_EQ(app().sessions->size(), 2u) << "the administrator's and ON's sessions only";
  saveEmployee(left, "LEFT", true);
  EXPECT_EQ(login("LEFT", "pass-word-1").status, 200) << "an employee active again may log in again";
}

// The sessions end at once, and a page still open with one is told why (signing in again
// would not help) rather than asked to sign in.
TEST_F(PortalAccess, SavingAsInactiveOrDeletingEndsTheSessionsAtOnce) {
  std::int64_t stay = addEmployee("STAY");
  std::string stayer = portal(stay);
  for (auto [how, error] : {std::pair{"saved inactive", "employee_inactive"}, {"deleted", "employee_not_found"}}) {
    SCOPED_TRACE(how);
    std::int64_t id = addEmployee(std::string("L-") + how);
    std::string first = portal(id), second = portal(id);
    ASSERT_EQ(home(first), 200);
    const size_t before = app().sessions->size();
    if (std::string(how) == "deleted")
      ASSERT_EQ(post("/api/employees/delete", {{"id", std::to_string(id)}}, admin_).status, 200);
    else
      saveEmployee(id, std::string("L-") + how, false);
    EXPECT_EQ(app().sessions->size(), before - 2);
    for (const auto& token : {first, second}) {
      auto a = get("/api/employee/home", token);
      EXPECT_EQ(a.status, 403) << a.body.dump();
      EXPECT_EQ(a.error(), error);
    }
  }
  EXPECT_EQ(home("no-such-token"), 401) << "a token never ended with a reason is just unknown";
  EXPECT_EQ(home(stayer), 200) << "other employees stay in";
  EXPECT_EQ(get("/api/auth/me", admin_).status, 200);
  saveEmployee(stay, "STAY", true);
  EXPECT_EQ(home(stayer), 200) << "a save that keeps the employee active ends nothing";
}

// The record can also change without the directory screen (workbook import, terminal user
// import): every portal route reads it again, refuses with the reason and ends the sessions.
TEST_F(PortalAccess, EveryPortalRouteReadsTheEmployeeAgain) {
  struct Path {
    const char* method;
    const char* path;
  } paths[] = {
      {"GET", "/api/employee/home"},          {"GET", "/api/employee/attendance"},
      {"GET", "/api/employee/payroll"},       {"GET", "/api/employee/requests/list"},
      {"POST", "/api/employee/requests/save"}, {"POST", "/api/employee/requests/cancel"},
      {"GET", "/api/employee/smart/status"},  {"POST", "/api/employee/smart/challenge"},
      {"POST", "/api/employee/smart/punch"},  {"POST", "/api/employee/smart/enroll"},
  };
  std::int64_t left = addEmployee("LEFT"), gone = addEmployee("GONE");
  exec("UPDATE employees SET is_active=0 WHERE id=?", {left});
  exec("DELETE FROM employees WHERE id=?", {gone});
  for (const auto& p : paths) {
    for (auto [id, error] : {std::pair{left, "employee_inactive"}, {gone, "employee_not_found"}}) {
      std::string token = portal(id), other = portal(id);
      const size_t before = app().sessions->size();
      auto a = std::string(p.method) == "GET" ? get(p.path, token) : post(p.path, {{"request_type", "leave"}}, token);
      EXPECT_EQ(a.status, 403) << p.path << " " << a.body.dump();
      EXPECT_EQ(a.error(), error) << p.path;
      EXPECT_EQ(app().sessions->size(), before - 2) << p.path;
      for (const auto& t : {token, other}) {
        auto again = get("/api/employee/home", t);
        EXPECT_EQ(again.status, 403) << p.path << ": every session of the employee ends, and says why";
        EXPECT_EQ(again.error(), error) << p.path;
      }
    }
  }
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM employee_requests"), "0");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM attendance"), "0");
}

// The dialog says the employee will need a new activation link: the phone's session and the
// password set at activation stop working until a new activation.
TEST_F(PortalAccess, DisconnectingThePhoneNeedsANewActivation) {
  std::int64_t id = addEmployee("PH"), other = addEmployee("OTHER");
  std::string phone = activated(id, "pass-word-1");
  std::string byPassword = login("PH", "pass-word-1").body.value("token", "");
  std::string otherPhone = activated(other, "pass-word-2");
  ASSERT_EQ(home(phone), 200);
  ASSERT_EQ(home(byPassword), 200);
  std::string device = scalar("SELECT id FROM employee_mobile_devices WHERE employee_id=?", {id});

  auto d = post("/api/mobile/devices", {{"id", device}}, admin_);
  ASSERT_EQ(d.status, 200) << d.body.dump();
  EXPECT_EQ(d.body["ok"], true);
  EXPECT_EQ(home(phone), 401);
  EXPECT_EQ(home(byPassword), 401);
  EXPECT_EQ(login("PH", "pass-word-1").error(), "user_disabled");
  EXPECT_EQ(get("/api/mobile/devices", admin_).body["rows"].size(), 1u) << "only the other employee's phone";
  EXPECT_EQ(home(otherPhone), 200);
  EXPECT_EQ(get("/api/auth/me", admin_).status, 200);
  EXPECT_EQ(scalar("SELECT action || ' ' || entity_id FROM audit_logs ORDER BY id DESC LIMIT 1"),
            "MOBILE_DEVICE_REVOKE " + device);

  // A new activation link brings the employee back, with the new password only.
  std::string again = activated(id, "pass-word-3");
  EXPECT_EQ(home(again), 200);
  EXPECT_EQ(login("PH", "pass-word-1").error(), "invalid_credentials");
  EXPECT_EQ(login("PH", "pass-word-3").status, 200);
  // Disconnecting the old phone a second time leaves the renewed account alone.
  EXPECT_EQ(post("/api/mobile/devices", {{"id", device}}, admin_).body["ok"], true);
  EXPECT_EQ(home(again), 200);
}

TEST_F(PortalAccess, ANewActivationEndsTheSessionsOfTheOldPassword) {
  std::int64_t id = addEmployee("RE");
  std::string firstPhone = activated(id, "pass-word-1");
  std::string byPassword = login("RE", "pass-word-1").body.value("token", "");
  ASSERT_EQ(home(byPassword), 200);
  std::string newPhone = activated(id, "pass-word-2");
  EXPECT_EQ(home(firstPhone), 401);
  EXPECT_EQ(home(byPassword), 401);
  EXPECT_EQ(home(newPhone), 200) << "the activating phone carries on";
}

// A portal password changed from the portal: the changing session stays, the others end.
TEST_F(PortalAccess, APasswordChangeEndsTheOtherSessions) {
  std::int64_t id = addEmployee("CH");
  std::string phone = activated(id, "pass-word-1");
  std::string elsewhere = login("CH", "pass-word-1").body.value("token", "");
  auto c = post("/api/auth/change-password", {{"old_password", "pass-word-1"}, {"new_password", "pass-word-2"}}, phone);
  ASSERT_EQ(c.status, 200) << c.body.dump();
  EXPECT_EQ(home(phone), 200);
  EXPECT_EQ(home(elsewhere), 401);
}

}  // namespace
}  // namespace mivak
