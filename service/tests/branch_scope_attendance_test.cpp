// Branch-scoped accounts on the routes of attendance, reports, payroll, requests, the HR
// inbox, the assistant and smart attendance: what each of the three accounts reads, what
// each may change, and that the figures of the branch manager are its branch's alone.
#include <gtest/gtest.h>

#include <functional>

#include "db/convert.h"
#include "db/row_json.h"
#include "support/branch_scope_company.h"
#include "system/util.h"

namespace mivak::testing {
namespace {

// How a row of an answer names its employee.
enum class Names { Code, EmployeeID, NameAR };

class BranchScopeAttendanceTest : public BranchScopeCompany {
 protected:
  void SetUp() override {
    BranchScopeCompany::SetUp();
    for (const auto& e : employees()) {
      // A late day with overtime (Wednesday), an early leave (Tuesday), a manual punch
      // with an evidence photo (Thursday, an anomaly), a pending request with an
      // attachment, a recurring pay item, a pending face enrolment (an HR task) and a phone.
      punch(e.id, "2025-06-11 10:00:00");
      punch(e.id, "2025-06-11 19:30:00", 0, "out");
      punch(e.id, "2025-06-10 09:00:00");
      punch(e.id, "2025-06-10 14:00:00", 0, "out");
      punches_[e.code] = exec(
          "INSERT INTO attendance(employee_id, punch_time, punch_type, source, attendance_method, notes, "
          "evidence_photo_data, device_log_key) VALUES(?, '2025-06-12 12:00:00', 'in', 'manual', 'manual', 'x', "
          "'data:image/jpeg;base64,AA==', ?)",
          {e.id, "manual-" + e.code});
      requests_[e.code] = exec(
          "INSERT INTO employee_requests(employee_id, request_type, from_date, to_date, days, attachment_name, "
          "attachment_data) VALUES(?, 'leave', '2025-06-20', '2025-06-20', 1, 'a.pdf', 'data:application/pdf;base64,AA==')",
          {e.id});
      items_[e.code] = exec(
          "INSERT INTO employee_pay_items(employee_id, kind, name, amount, months_left, start_month, is_active) "
          "VALUES(?, 'allowance', 'bus', 100, 0, '2025-01', 1)",
          {e.id});
      exec("INSERT INTO face_enrollments(employee_id, descriptor_json, reference_photo_data) VALUES(?, '[]', 'p')",
           {e.id});
      phones_[e.code] = exec(
          "INSERT INTO employee_mobile_devices(employee_id, device_token, device_name) VALUES(?, ?, 'phone')",
          {e.id, "token-" + e.code});
    }
    // The inbox finds the enrolments on its first read.
    ASSERT_EQ(get(Asker::Admin, "/api/hr/tasks").status, 200);
    for (const auto& e : employees())
      tasks_[e.code] = std::stoll(scalar("SELECT id FROM hr_tasks WHERE employee_id = ?", {e.id}));
  }

  std::string codeOfID(std::int64_t id) const {
    for (const auto& e : employees())
      if (e.id == id) return e.code;
    return "#" + std::to_string(id);
  }

  // The employees an answer's rows (under rowsKey, or the answer itself) name.
  std::set<std::string> named(const Json& answer, const std::string& rowsKey, const std::string& key, Names how) {
    std::set<std::string> out;
    const Json* rows = &answer;
    if (!rowsKey.empty()) rows = answer.contains(rowsKey) ? &answer[rowsKey] : nullptr;
    if (!rows || !rows->is_array()) return out;
    for (const auto& r : *rows) {
      if (!r.contains(key)) continue;
      if (how == Names::EmployeeID) {
        out.insert(codeOfID(r[key].is_number() ? r[key].get<std::int64_t>() : std::stoll(r[key].get<std::string>())));
      } else {
        std::string v = r[key].get<std::string>();
        const std::string prefix = "موظف ";
        if (how == Names::NameAR && v.starts_with(prefix)) v.erase(0, prefix.size());
        out.insert(v);
      }
    }
    return out;
  }

  // Every table a refused change could have touched, as one text.
  std::string dataSnapshot() {
    std::string out = employeesSnapshot() + punchesSnapshot();
    for (const char* t : {"employee_requests", "employee_leave_balances", "employee_pay_items", "payroll_adjustments",
                          "payroll_runs", "hr_tasks", "face_enrollments", "smart_employee_devices",
                          "employee_invites", "employee_mobile_devices", "branches"}) {
      auto rows = app().db->Query(std::string("SELECT * FROM ") + t + " ORDER BY rowid");
      out += std::string(t) + (rows ? db::rowsJSON(*rows).dump() : rows.error()) + "\n";
    }
    return out;
  }

  std::map<std::string, std::int64_t> punches_, requests_, items_, tasks_, phones_;
};

// A text as a query-string value, and a question to the assistant.
std::string encoded(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    char buf[4];
    std::snprintf(buf, sizeof buf, "%%%02X", c);
    out += buf;
  }
  return out;
}
std::string ask(const std::string& question) { return "/api/insights/ask?q=" + encoded(question); }

std::set<std::string> intersect(const std::set<std::string>& a, const std::set<std::string>& b) {
  std::set<std::string> out;
  for (const auto& x : a)
    if (b.contains(x)) out.insert(x);
  return out;
}

// What each account reads: the scoped account exactly the rows of the unscoped one that
// name its branch's employees; the unscoped account what the administrator reads.
TEST_F(BranchScopeAttendanceTest, EachAccountReadsItsEmployeesOnly) {
  const std::string week = "&from=2025-06-08&to=2025-06-15";
  struct Case {
    std::string target;
    std::string rowsKey, key;
    Names how;
  };
  const std::vector<Case> cases = {
      {"/api/reports/run?type=daily" + week, "rows", "employee_code", Names::Code},
      {"/api/reports/run?type=late" + week, "rows", "employee_code", Names::Code},
      {"/api/reports/run?type=early" + week, "rows", "employee_code", Names::Code},
      {"/api/reports/run?type=overtime" + week, "rows", "employee_code", Names::Code},
      {"/api/reports/run?type=summary" + week, "rows", "employee_code", Names::Code},
      {"/api/reports/run?type=monthly" + week, "rows", "employee_code", Names::Code},
      {"/api/reports/run?type=absence" + week, "rows", "employee_code", Names::Code},
      {"/api/reports/run?type=movements" + week, "rows", "employee_code", Names::Code},
      {"/api/reports/run?type=employees" + week, "rows", "employee_code", Names::Code},
      // One employee named outside the scope: nothing, as for a branch filter.
      {"/api/reports/run?type=movements" + week + "&employee_id=" + std::to_string(employeeID("CAI1")), "rows",
       "employee_code", Names::Code},
      {"/api/attendance/board?date=2025-06-12", "rows", "employee_code", Names::Code},
      {"/api/attendance/board?date=2025-06-12&branch=" + encoded(kOtherBranch), "rows", "employee_code",
       Names::Code},
      {"/api/dashboard", "recent", "employee_code", Names::Code},
      {"/api/hr/tasks", "rows", "employee_id", Names::EmployeeID},
      {"/api/requests/list", "rows", "employee_code", Names::Code},
      {"/api/requests/balances", "rows", "employee_id", Names::EmployeeID},
      {"/api/payroll?month=2025-06", "rows", "employee_code", Names::Code},
      {"/api/payroll/items", "rows", "employee_id", Names::EmployeeID},
      {"/api/insights/anomalies?from=2025-06-08&to=2025-06-15", "anomalies", "employee_id", Names::EmployeeID},
      {ask("مين حاضر النهارده"), "rows", "name", Names::NameAR},
      {ask("مين اتأخر الشهر ده"), "rows", "name", Names::NameAR},
      {ask("فيه تلاعب في البصمة الشهر ده"), "anomalies", "employee_id",
       Names::EmployeeID},
  };
  const std::set<std::string> mine = reachableCodes(Asker::Scoped);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    std::map<Asker, std::set<std::string>> seen;
    for (Asker a : kAskers) {
      auto res = get(a, c.target);
      ASSERT_EQ(res.status, 200) << askerName(a) << " " << res.body.substr(0, 300);
      seen[a] = named(res.json(), c.rowsKey, c.key, c.how);
    }
    EXPECT_EQ(seen[Asker::Unscoped], seen[Asker::Admin]);
    EXPECT_EQ(seen[Asker::Scoped], intersect(seen[Asker::Unscoped], mine));
    bool filtered = c.target.find("branch=") != std::string::npos || c.target.find("employee_id=") != std::string::npos;
    if (filtered) {
      EXPECT_TRUE(seen[Asker::Scoped].empty());
      EXPECT_FALSE(seen[Asker::Unscoped].empty());
    } else {
      // The case shows something: both branches in the full answer.
      EXPECT_FALSE(seen[Asker::Scoped].empty());
      EXPECT_NE(seen[Asker::Unscoped], seen[Asker::Scoped]);
    }
  }
}

// Single records by id: the scoped account is refused the other branch's, not its own.
TEST_F(BranchScopeAttendanceTest, RecordsOfAnotherBranchAreRefused) {
  struct Case {
    std::string route;
    std::function<std::string(const std::string& code)> target;
  };
  const std::vector<Case> cases = {
      {"evidence", [&](const std::string& c) { return "/api/smart/evidence?id=" + std::to_string(punches_[c]); }},
      {"attachment",
       [&](const std::string& c) { return "/api/requests/attachment?id=" + std::to_string(requests_[c]); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.route);
    for (Asker a : kAskers) {
      for (const char* code : {"ALX2", "CAI1", "LAT2", "NOBR"}) {
        auto res = get(a, c.target(code));
        bool refused = a == Asker::Scoped && !reachableCodes(a).contains(code);
        EXPECT_EQ(res.status, refused ? 403 : 200) << askerName(a) << " " << code << " " << res.body.substr(0, 200);
        if (refused) {
          EXPECT_EQ(res.json()["error"], "outside_branch_scope");
        }
      }
    }
  }
}

// The figures: counters, rates and sums of the scoped account are those of its branch.
TEST_F(BranchScopeAttendanceTest, CountsAndFiguresCoverTheScopeOnly) {
  const std::set<std::string> mine = reachableCodes(Asker::Scoped);
  const size_t all = allCodes().size();
  for (Asker a : kAskers) {
    SCOPED_TRACE(askerName(a));
    const size_t n = a == Asker::Scoped ? mine.size() : all;

    Json dash = get(a, "/api/dashboard").json();
    EXPECT_EQ(dash["total_employees"], n);
    EXPECT_EQ(dash["present"], n);  // everyone punched this morning
    EXPECT_EQ(dash["absent"], 0);
    EXPECT_EQ(dash["today_punches"], n);
    EXPECT_EQ(dash["online_devices"], 0);
    Json overview = get(a, "/api/branches/overview").json();
    EXPECT_EQ(dash["total_branches"], overview["rows"].size()) << overview.dump();
    std::int64_t overviewEmployees = 0;
    for (const auto& row : overview["rows"]) overviewEmployees += row["employees"].get<std::int64_t>();
    EXPECT_EQ(overviewEmployees, static_cast<std::int64_t>(a == Asker::Scoped ? mine.size() : all - 1));  // NOBR has no branch
    if (a == Asker::Scoped) {
      for (const auto& row : overview["rows"]) EXPECT_EQ(trimSpace(row["name"].get<std::string>()), kScopeBranch);
    }

    Json board = get(a, "/api/attendance/board?date=2025-06-12").json();
    EXPECT_EQ(board["rows"].size(), n);
    int counted = 0;
    for (const auto& [k, v] : board["counts"].items()) counted += v.get<int>();
    EXPECT_EQ(counted, static_cast<int>(n));
    EXPECT_EQ(board["last_punch"], "2025-06-15 08:55:00");

    Json analytics = get(a, "/api/dashboard/analytics").json();
    EXPECT_EQ(analytics["employees"], n);
    int presentDays = 0;
    for (const auto& d : analytics["daily"]) presentDays += d["present"].get<int>();
    EXPECT_EQ(presentDays, static_cast<int>(n * 4));  // Tuesday, Wednesday, Thursday, Sunday

    Json tasks = get(a, "/api/hr/tasks").json();
    std::int64_t pending = 0;
    for (const auto& e : employees())
      if (reachableCodes(a).contains(e.code))
        pending += std::stoll(scalar("SELECT COUNT(*) FROM hr_tasks WHERE status = 'pending' AND employee_id = ?", {e.id}));
    EXPECT_GE(pending, static_cast<std::int64_t>(n));  // an enrolment each, and work on an off day
    EXPECT_EQ(tasks["pending"], pending);
    EXPECT_EQ(tasks["rows"].size(), static_cast<size_t>(pending));
    EXPECT_EQ(tasks["pending_requests"], n);

    Json devices = get(a, "/api/reports/run?type=devices").json();
    const std::set<std::string> terminals =
        a == Asker::Scoped ? std::set<std::string>{"ALX-T"} : std::set<std::string>{"ALX-T", "CAI-T", "LAT-T"};
    EXPECT_EQ(column(devices, "name"), terminals);

    Json summary = get(a, ask("ملخص الشهر ده")).json();
    EXPECT_NE(summary["answer"].get<std::string>().find("من " + std::to_string(n) + " موظف"), std::string::npos)
        << summary["answer"];
  }
  // A payroll row of the scoped account is the very row of the whole sheet.
  Json mineSheet = get(Asker::Scoped, "/api/payroll?month=2025-06").json();
  Json fullSheet = get(Asker::Admin, "/api/payroll?month=2025-06").json();
  ASSERT_EQ(mineSheet["rows"].size(), mine.size());
  for (const auto& row : mineSheet["rows"]) {
    bool same = false;
    for (const auto& other : fullSheet["rows"]) same = same || other == row;
    EXPECT_TRUE(same) << row.dump();
  }
}

// What each account may change: the scoped account is refused every change to an
// employee of another branch, and nothing changes; its own branch's employees, and every
// employee for the other two, change as before.
// The screens' branch filter of a scoped account names its branch: in any spelling it is the
// whole scope (its employees are stored under several), and another branch gives nothing,
// not even that branch's days off.
TEST_F(BranchScopeAttendanceTest, TheBranchFilterOfTheScopedAccountIsItsWholeBranch) {
  exec("INSERT INTO company_calendar(day, name, kind, branch, is_off) VALUES('2025-06-12', 'عيد القاهرة', 'branch', ?, 1)",
       {kOtherBranch});
  const size_t mine = reachableCodes(Asker::Scoped).size();
  const struct {
    std::string filter;
    size_t employees;
  } cases[] = {{kScopeBranch, mine}, {std::string(" ") + kScopeBranch + " ", mine}, {kOtherBranch, 0}, {"CAIRO", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE("branch=" + c.filter);
    const std::string q = "branch=" + encoded(c.filter);
    EXPECT_EQ(get(Asker::Scoped, "/api/dashboard?" + q).json()["total_employees"], c.employees);
    EXPECT_EQ(get(Asker::Scoped, "/api/dashboard/analytics?" + q).json()["employees"], c.employees);
    Json board = get(Asker::Scoped, "/api/attendance/board?date=2025-06-12&" + q).json();
    EXPECT_EQ(board["rows"].size(), c.employees);
    EXPECT_EQ(board["holiday"], "");
  }
  // The other branch's own board keeps its day off.
  EXPECT_EQ(get(Asker::Admin, "/api/attendance/board?date=2025-06-12&branch=" + encoded(kOtherBranch)).json()["holiday"],
            "عيد القاهرة");
}

TEST_F(BranchScopeAttendanceTest, ChangesOutsideTheScopeAreRefusedAndChangeNothing) {
  using Form = std::map<std::string, std::string>;
  struct Case {
    std::string target;
    std::function<Form(const std::string& code)> form;
    const char* refusedFor = nullptr;  // the error of the two non-administrators, when the route is an administrator's
  };
  auto id = [&](const std::string& code) { return std::to_string(employeeID(code)); };
  const std::vector<Case> cases = {
      {"/api/attendance/manual",
       [&](const std::string& c) {
         return Form{{"employee_id", id(c)}, {"punch_time", "2025-06-14T09:00"}, {"reason", "forgot"}};
       }},
      {"/api/payroll/adjust",
       [&](const std::string& c) {
         return Form{{"employee_id", id(c)}, {"payroll_month", "2025-06"}, {"adjustment_type", "bonus"}, {"amount", "50"}};
       }},
      {"/api/payroll/items/save",
       [&](const std::string& c) {
         return Form{{"employee_id", id(c)}, {"kind", "loan"}, {"name", "loan"}, {"amount", "500"}, {"months", "5"}};
       }},
      {"/api/payroll/items/delete", [&](const std::string& c) { return Form{{"id", std::to_string(items_[c])}}; }},
      {"/api/payroll/salaries", [&](const std::string& c) { return Form{{"month", "2025-06"}, {"s_" + id(c), "9000"}}; }},
      {"/api/requests/create",
       [&](const std::string& c) {
         return Form{{"employee_id", id(c)}, {"request_type", "leave"}, {"from_date", "2025-07-01"}};
       }},
      {"/api/requests/decision",
       [&](const std::string& c) { return Form{{"id", std::to_string(requests_[c])}, {"decision", "approved"}}; }},
      {"/api/requests/leave-balance/set",
       [&](const std::string& c) {
         return Form{{"employee_id", id(c)}, {"leave_year", "2025"}, {"entitled_days", "30"}, {"carry_days", "2"}};
       }},
      {"/api/hr/tasks/decide",
       [&](const std::string& c) { return Form{{"id", std::to_string(tasks_[c])}, {"decision", "approved"}}; }},
      {"/api/smart/enrollments/decision",
       [&](const std::string& c) { return Form{{"employee_id", id(c)}, {"decision", "approved"}}; }, "admin_only"},
      {"/api/smart/enrollments/reset", [&](const std::string& c) { return Form{{"employee_id", id(c)}}; }, "admin_only"},
      {"/api/employee/invite/create", [&](const std::string& c) { return Form{{"employee_id", id(c)}}; }, "admin_only"},
      {"/api/mobile/devices", [&](const std::string& c) { return Form{{"id", std::to_string(phones_[c])}}; },
       "admin_only"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    // Each account changes employees of its own, so one account's change leaves the
    // next one's target as seeded.
    struct Try {
      Asker asker;
      const char* code;
      bool refused;
    };
    bool adminRoute = c.refusedFor != nullptr;
    for (const Try& t : {Try{Asker::Scoped, "CAI1", true}, Try{Asker::Scoped, "LAT2", true},
                         Try{Asker::Scoped, "NOBR", true}, Try{Asker::Scoped, "ALX2", adminRoute},
                         Try{Asker::Unscoped, "CAI2", adminRoute}, Try{Asker::Admin, "LAT1", false}}) {
      std::string before = dataSnapshot();
      auto res = post(t.asker, c.target, c.form(t.code));
      SCOPED_TRACE(std::string(askerName(t.asker)) + " on " + t.code + ": " + res.body.substr(0, 200));
      if (t.refused) {
        EXPECT_EQ(res.status, 403);
        EXPECT_EQ(res.json()["error"], adminRoute ? c.refusedFor : "outside_branch_scope");
        EXPECT_EQ(dataSnapshot(), before);
      } else {
        EXPECT_EQ(res.status, 200);
        EXPECT_NE(res.json()["ok"], false);
        EXPECT_NE(dataSnapshot(), before);
      }
    }
  }
  // The month's run status is the whole company's: never the scoped account's to set.
  std::string before = dataSnapshot();
  auto res = post(Asker::Scoped, "/api/payroll/set-status", {{"month", "2025-06"}, {"status", "approved"}});
  EXPECT_EQ(res.status, 403);
  EXPECT_EQ(res.json()["error"], "outside_branch_scope");
  EXPECT_EQ(dataSnapshot(), before);
  EXPECT_EQ(post(Asker::Unscoped, "/api/payroll/set-status", {{"month", "2025-06"}, {"status", "approved"}}).status,
            200);
  // So are the payroll rules.
  before = dataSnapshot() + scalar("SELECT group_concat(key || '=' || value) FROM settings");
  res = post(Asker::Scoped, "/api/hr/settings/save", {{"hr_late_factor", "3"}});
  EXPECT_EQ(res.status, 403);
  EXPECT_EQ(res.json()["error"], "outside_branch_scope");
  EXPECT_EQ(dataSnapshot() + scalar("SELECT group_concat(key || '=' || value) FROM settings"), before);
  EXPECT_EQ(post(Asker::Unscoped, "/api/hr/settings/save", {{"hr_late_factor", "3"}}).status, 200);
  // One salary outside the scope refuses the whole save.
  before = dataSnapshot();
  res = post(Asker::Scoped, "/api/payroll/salaries",
             {{"month", "2025-06"}, {"s_" + id("ALX1"), "7000"}, {"s_" + id("CAI1"), "7000"}});
  EXPECT_EQ(res.status, 403);
  EXPECT_EQ(dataSnapshot(), before);
}

// The company calendar counts every employee's working days: a scoped account changes
// its own branch's days only.
TEST_F(BranchScopeAttendanceTest, TheCalendarOfOtherBranchesAndTheCompanyIsNotTheScopesToChange) {
  auto add = [&](Asker a, const std::string& branch, const std::string& day) {
    return post(a, "/api/calendar/save", {{"day", day}, {"name", "off"}, {"kind", branch.empty() ? "company" : "branch"},
                                          {"branch", branch}});
  };
  auto rowOf = [&](const std::string& day) { return scalar("SELECT id FROM company_calendar WHERE day = ?", {day}); };
  EXPECT_EQ(add(Asker::Unscoped, "", "2025-07-01").status, 200);
  EXPECT_EQ(add(Asker::Unscoped, kOtherBranch, "2025-07-02").status, 200);
  EXPECT_EQ(add(Asker::Scoped, " الإسكندرية ", "2025-07-03").status, 200);
  const std::string company = rowOf("2025-07-01"), other = rowOf("2025-07-02"), mine = rowOf("2025-07-03");

  struct Case {
    std::string target;
    std::map<std::string, std::string> form;
    bool refused;
  };
  const std::vector<Case> cases = {
      {"/api/calendar/save", {{"day", "2025-07-04"}, {"name", "x"}, {"kind", "company"}}, true},
      {"/api/calendar/save", {{"day", "2025-07-04"}, {"name", "x"}, {"kind", "branch"}, {"branch", kOtherBranch}}, true},
      // Another branch's row moved into the scope is still another branch's row.
      {"/api/calendar/save", {{"id", other}, {"day", "2025-07-02"}, {"name", "x"}, {"kind", "branch"}, {"branch", kScopeBranch}}, true},
      {"/api/calendar/save", {{"id", mine}, {"day", "2025-07-03"}, {"name", "x"}, {"kind", "branch"}, {"branch", ""}}, true},
      {"/api/calendar/delete", {{"id", company}}, true},
      {"/api/calendar/delete", {{"id", other}}, true},
      {"/api/calendar/refresh", {{"year", "2025"}}, true},
      {"/api/calendar/save", {{"id", mine}, {"day", "2025-07-05"}, {"name", "moved"}, {"kind", "branch"}, {"branch", kScopeBranch}}, false},
      {"/api/calendar/delete", {{"id", mine}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target + " " + (c.form.contains("id") ? c.form.at("id") : std::string()));
    std::string before = scalar("SELECT group_concat(id || day || name || kind || branch, ';') FROM company_calendar");
    auto res = post(Asker::Scoped, c.target, c.form);
    if (c.refused) {
      EXPECT_EQ(res.status, 403) << res.body;
      EXPECT_EQ(res.json()["error"], "outside_branch_scope");
      EXPECT_EQ(scalar("SELECT group_concat(id || day || name || kind || branch, ';') FROM company_calendar"), before);
    } else {
      EXPECT_EQ(res.status, 200) << res.body;
    }
  }
  // The other branch's day is not in the scoped account's calendar; the company's is.
  for (Asker a : kAskers) {
    std::set<std::string> days = column(get(a, "/api/calendar?year=2025").json(), "day");
    EXPECT_TRUE(days.contains("2025-07-01")) << askerName(a);
    EXPECT_EQ(days.contains("2025-07-02"), a != Asker::Scoped) << askerName(a);
  }
  EXPECT_EQ(post(Asker::Unscoped, "/api/calendar/delete", {{"id", other}}).status, 200);
  EXPECT_EQ(post(Asker::Unscoped, "/api/calendar/refresh", {{"year", "2025"}}).status, 200);
}

}  // namespace
}  // namespace mivak::testing
