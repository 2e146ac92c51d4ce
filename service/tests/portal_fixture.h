// A served App for the portal suites: an administrator, employees, portal sessions made
// straight in the session store, and a computer clock that stands still until a test moves
// it forward.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <string>

#include "build_config.h"
#include "db/convert.h"
#include "support/db_checks.h"
#include "support/test_app.h"

namespace mivak::testing {

struct PortalAnswer {
  int status = 0;
  Json body;
  std::string error() const { return body.is_object() && body.contains("error") ? body["error"].get<std::string>() : ""; }
};

class PortalTest : public ::testing::Test {
 public:
  PortalTest()
      : shift_(std::make_shared<std::atomic<std::int64_t>>(0)),
        srv_([s = shift_](AppOptions& o) {
          // A clock that stands still unless the test moves it: time-sensitive checks (punch
          // intervals, expiries) see exactly the steps the test takes, however slow the machine.
          auto start = std::chrono::system_clock::now();
          o.now = [s, start] { return start + std::chrono::seconds(s->load()); };
        }) {}

  App& app() { return srv_.app(); }
  TestServer& srv() { return srv_; }
  // Moves the App's computer clock (not the real one) forward.
  void advance(std::chrono::seconds by) { *shift_ += by.count(); }

  PortalAnswer post(const std::string& path, const std::map<std::string, std::string>& form,
                    const std::string& tok) {
    auto r = srv_.post(path, form, tok);
    return {r.status, r.json()};
  }
  PortalAnswer get(const std::string& target, const std::string& tok) {
    auto r = srv_.get(target, tok);
    return {r.status, r.json()};
  }

  // A staff session for a made-up user.
  std::string staff(const std::string& role, const std::string& perms, std::int64_t userID = 9000) {
    db::Row u{{"id", userID}, {"employee_id", std::int64_t{0}}, {"username", "staff" + std::to_string(userID)},
              {"display_name", "Staff"}, {"role", role}, {"permissions", perms}};
    return app().sessions->New(u).Token;
  }
  // A portal session for an employee (user id 1000 + employee id unless given).
  std::string portal(std::int64_t employeeID, std::int64_t userID = 0) {
    db::Row u{{"id", userID ? userID : 1000 + employeeID}, {"employee_id", employeeID},
              {"username", "EMP" + std::to_string(employeeID)}, {"display_name", "Employee"},
              {"role", "employee"}, {"permissions", ""}};
    return app().sessions->New(u).Token;
  }

  // The raw token of a fresh invitation for the employee, made by the administrator.
  std::string invite(std::int64_t employeeID) {
    auto a = post("/api/employee/invite/create", {{"employee_id", std::to_string(employeeID)}}, admin_);
    EXPECT_EQ(a.status, 200) << a.body.dump();
    std::string link = a.body.value("activation_link", "");
    return link.substr(link.find("&token=") + 7);
  }

  // Activates an invitation from a phone.
  testing::PortalAnswer activate(const std::string& token, const std::string& password = "pass-word-1") {
    return post("/api/employee/activate",
                {{"token", token}, {"password", password}, {"device_name", "Phone"}, {"platform", "android"}}, "");
  }

  std::int64_t addEmployee(const std::string& code, const std::string& nameAR = "", bool active = true,
                           double salary = 0) {
    return exec("INSERT INTO employees(employee_code, biometric_user_id, name_ar, phone, is_active, base_salary)"
                " VALUES(?,?,?,?,?,?)",
                {code, code, nameAR.empty() ? "موظف " + code : nameAR, "0100" + code, active, salary});
  }
  std::int64_t exec(const std::string& sql, const db::Args& args = {}) { return execOK(*app().db, sql, args); }
  db::Rows query(const std::string& sql, const db::Args& args = {}) { return queryOK(*app().db, sql, args); }
  std::string scalar(const std::string& sql, const db::Args& args = {}) { return scalarOK(*app().db, sql, args); }

  std::shared_ptr<std::atomic<std::int64_t>> shift_;
  TestServer srv_;
  std::string admin_ = srv_.login("admin", build::kDefaultAdminPassword);
};

}  // namespace mivak::testing
