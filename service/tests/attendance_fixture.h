// A served App with a fixed clock and helpers to seed shifts, employees and punches.
#pragma once

#include <gtest/gtest.h>

#include <atomic>

#include "app/app.h"
#include "db/convert.h"
#include "support/test_app.h"

namespace mivak::testing {

// 2025-06-15 10:00:00 UTC, a Sunday.
inline TimePoint fixedNow() { return std::chrono::sys_days(std::chrono::year(2025) / 6 / 15) + std::chrono::hours(10); }

class AttendanceFixture : public ::testing::Test {
 protected:
  // The lambda keeps this fixture's address and reads clock_ afresh on each call, so setNow()
  // takes effect in an App that is already running.
  AttendanceFixture() : server_([this](AppOptions& o) { o.now = [this] { return now(); }; }) {}

  // The App's computer clock: fixedNow() until a test moves it.
  TimePoint now() const { return TimePoint(TimePoint::duration(clock_.load())); }
  void setNow(TimePoint t) { clock_.store(t.time_since_epoch().count()); }

  App& app() { return server_.app(); }
  TestServer& server() { return server_; }

  // EXPECT is used because the ASSERT macros need a function returning void. A failed statement
  // marks the test as failed, yields 0 and lets the test go on.
  std::int64_t exec(const std::string& sql, const db::Args& args = {}) {
    auto r = app().db->Exec(sql, args);
    EXPECT_TRUE(r.has_value()) << sql << ": " << (r ? "" : r.error());
    return r ? *r : 0;
  }
  std::int64_t addShift(const std::string& start, const std::string& end, const std::string& days = "0,1,2,3,4") {
    return exec("INSERT INTO shifts(name, start_time, end_time, work_days) VALUES('s', ?, ?, ?)", {start, end, days});
  }
  std::int64_t addEmployee(const std::string& code, db::Arg shift = nullptr, double salary = 0, int active = 1,
                           const std::string& branch = "") {
    return exec(
        "INSERT INTO employees(employee_code, name_ar, branch, shift_id, base_salary, is_active) "
        "VALUES(?, ?, ?, ?, ?, ?)",
        {code, "اسم " + code, branch, shift, salary, active});
  }
  // The method fills both source and attendance_method. The counter ending device_log_key keeps
  // keys apart even for the same employee and time: a first punch(3, "08:00") gets "3|08:00|1", an
  // immediate repeat "3|08:00|2".
  void punch(std::int64_t emp, const std::string& time, const std::string& method = "device") {
    exec("INSERT INTO attendance(employee_id, punch_time, source, attendance_method, device_log_key) "
         "VALUES(?, ?, ?, ?, ?)",
         {emp, time, method, method, std::to_string(emp) + "|" + time + "|" + std::to_string(++keys_)});
  }
  // A failed ASSERT leaves only this helper; the calling test runs on.
  void setting(const std::string& k, const std::string& v) { ASSERT_TRUE(app().setSettings({{k, v}}).has_value()); }

  // A session with the given role and permissions.
  std::string token(const std::string& perms, const std::string& role = "user", const std::string& user = "hr") {
    // The session goes straight into the store, without a login. The id is 7 whatever the user
    // name, so tokens for different names still share one user id.
    db::Row row{{"id", std::int64_t{7}}, {"username", user}, {"role", role}, {"permissions", perms}};
    return app().sessions->New(row).Token;
  }
  Json getJSON(const std::string& target, const std::string& tok, int wantStatus = 200) {
    auto r = server_.get(target, tok);
    EXPECT_EQ(r.status, wantStatus) << target << " " << r.body;
    return r.json();
  }
  Json postJSON(const std::string& target, const std::map<std::string, std::string>& form, const std::string& tok,
                int wantStatus = 200) {
    auto r = server_.post(target, form, tok);
    EXPECT_EQ(r.status, wantStatus) << target << " " << r.body;
    return r.json();
  }
  // Gives one "action|entity_id|details" text per row, oldest first; a failed query gives an empty
  // list.
  std::vector<std::string> auditActions() {
    std::vector<std::string> out;
    auto rows = app().db->Query("SELECT action, entity_id, details FROM audit_logs ORDER BY id");
    if (rows)
      for (const auto& r : *rows)
        out.push_back(db::asString(db::field(r, "action")) + "|" + db::asString(db::field(r, "entity_id")) + "|" +
                      db::asString(db::field(r, "details")));
    return out;
  }

 private:
  // Members are built in declaration order, so clock_ and tz_ must stay above server_: the App may
  // read both as it starts. Destruction runs in reverse, so the server goes before the clock it
  // reads.
  std::atomic<TimePoint::rep> clock_{fixedNow().time_since_epoch().count()};
  ScopedEnv tz_{"TZ", "UTC"};
  TestServer server_;
  int keys_ = 0;
};

}  // namespace mivak::testing
