// Work rows read from the database, and every report type through "/api/reports/run".
#include "attendance/reports.h"

#include "attendance/work_rows.h"
#include "attendance_fixture.h"

namespace mivak {
namespace {

// Each test starts from the same punches for three employees, and the row counts asserted below
// follow from them. E1 has a shift, E2 has none and sits in branch North, and E3 has a shift but
// is inactive. Adding or moving a punch here changes the expected counts in several tests at once,
// so a test that needs more punches adds its own.
class Reports : public testing::AttendanceFixture {
 protected:
  void SetUp() override {
    std::int64_t shift = addShift("09:00", "17:00");
    e1 = addEmployee("E1", shift);
    e2 = addEmployee("E2", nullptr, 0, 1, "North");
    e3 = addEmployee("E3", shift, 0, 0);
    punch(e1, "2025-06-01 09:20:00");
    // The 30 seconds past 17:45 check rounding: 09:20:00 to 17:45:30 is 505.5 minutes, less 60
    // gives 445.5, and the reports show 445 worked and 45 overtime.
    punch(e1, "2025-06-01 17:45:30");
    punch(e1, "2025-06-02 09:00:00");
    punch(e1, "2025-06-02 16:30:00");
    // A day with a single punch: it counts as an attendance day and an arrival, but adds no
    // departure and no worked minutes.
    punch(e1, "2025-06-03 09:10:00");
    // One manual and one default punch on the same day, so that the day's method label has two
    // parts to join.
    punch(e2, "2025-06-01 09:00:00", "manual");
    punch(e2, "2025-06-01 17:00:00");
    punch(e3, "2025-06-01 09:00:00");
    punch(e2, "2025-05-16 08:00:00");  // inside the default window only
    punch(e1, "2025-05-15 09:00:00");  // before it
    // An official holiday on a shift work day does not excuse an absence.
    exec("INSERT INTO company_calendar(day, name, source) VALUES('2025-06-04', 'holiday', 'auto')");
  }
  // Ids handed out in SetUp, kept so that tests can filter by employee and add more punches.
  std::int64_t e1 = 0, e2 = 0, e3 = 0;
};

// Four rows come back: three days of E1 and one of E2. Row 0 and row 1 are both 2025-06-01, so
// rows run by day first and by employee within the day. E3 is missing because it is inactive.
TEST_F(Reports, WorkRowsFilters) {
  auto all = workRows(app(), "2025-06-01", "2025-06-07", 0, "");
  ASSERT_TRUE(all.has_value());
  ASSERT_EQ(all->size(), 4u);
  EXPECT_EQ((*all)[0].EmployeeCode, "E1");
  EXPECT_EQ((*all)[1].EmployeeCode, "E2");
  EXPECT_EQ((*all)[1].Branch, "North");
  EXPECT_EQ((*all)[1].LateMinutes, 0);  // no shift: 09:00 with grace 15
  EXPECT_EQ((*all)[0].WorkedMinutes, 445);
  // An employee id of 0 or an empty branch means no filter on that value.
  struct Case {
    std::string from, to;
    std::int64_t emp;
    std::string branch;
    size_t rows;
  };
  // E3 gives no rows even when asked for by id, and a window whose start is after its end gives an
  // empty result, not an error.
  const std::vector<Case> cases = {
      {"2025-06-01", "2025-06-07", e1, "", 3},  {"2025-06-01", "2025-06-07", 0, "North", 1},
      {"2025-06-01", "2025-06-07", e3, "", 0},  {"2025-06-07", "2025-06-01", 0, "", 0},
      {"2025-06-02", "2025-06-02", 0, "", 1},
  };
  for (const auto& c : cases) {
    auto r = workRows(app(), c.from, c.to, c.emp, c.branch);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->size(), c.rows) << c.from << ".." << c.to << " " << c.emp << " " << c.branch;
  }
}

// The titles are compared in full because the report name is part of the response. A type that
// matches no known name, which includes "Late" with a capital and the empty string, gets the
// general title and the same four rows as daily.
TEST_F(Reports, EveryType) {
  std::string tok = token("reports.view");
  struct Case {
    std::string type;
    std::string title;
    size_t rows;
  };
  // Absence is 6 because the work days of this week are 2025-06-01 to 06-05: E1 came on three and
  // misses 2, E2 came on one and misses 4. Movements is 8: five punches of E1, two of E2 and one
  // of E3. Employees is 3 because that table includes the inactive E3, while summary and monthly
  // leave it out.
  const std::vector<Case> cases = {
      {"daily", "التقرير اليومي", 4},       {"late", "تقرير التأخير", 1},
      {"early", "تقرير الخروج المبكر", 1},  {"overtime", "تقرير الوقت الإضافي", 1},
      {"summary", "ملخص الحضور", 2},        {"monthly", "الملخص الشهري", 2},
      {"absence", "تقرير الغياب", 6},       {"movements", "سجل الحركات", 8},
      {"shifts", "تقرير الشيفتات", 1},      {"devices", "تقرير أجهزة البصمة", 0},
      {"employees", "تقرير الموظفين", 3},   {"Late", "التقارير", 4},
      {"", "التقارير", 4},
  };
  for (const auto& c : cases) {
    Json j = getJSON("/api/reports/run?type=" + c.type + "&from=2025-06-01&to=2025-06-07", tok);
    EXPECT_EQ(j["report_name"], c.title) << c.type;
    EXPECT_EQ(j["rows"].size(), c.rows) << c.type << " " << j["rows"].dump();
    EXPECT_TRUE(j["rows"].is_array()) << c.type;
  }
}

TEST_F(Reports, RowShapes) {
  std::string tok = token("reports.view");
  auto q = [&](const std::string& type, const std::string& extra = "") {
    return getJSON("/api/reports/run?type=" + type + "&from=2025-06-01&to=2025-06-07" + extra, tok)["rows"];
  };
  Json daily = q("daily");
  EXPECT_EQ(daily[0].size(), 12u);
  // Row 1 is E2 on 2025-06-01, whose manual punch and device punch give two labels joined by " +
  // ".
  EXPECT_EQ(daily[1]["attendance_method"], "إدخال إداري + جهاز البصمة");
  Json summary = q("summary");
  // Both sides are encoded before comparing, so the text of the whole row must agree. Worked
  // minutes are 445 + 390 + 0 = 835: the second day runs 09:00 to 16:30, 450 minutes less 60, and
  // the third has no departure. Only 09:20 counts as late; 09:10 does not.
  EXPECT_EQ(*encodeJSON(summary[0]), *encodeJSON(Json{{"employee_code", "E1"}, {"biometric_user_id", ""}, {"name_ar", "اسم E1"},
                              {"attendance_days", 3}, {"late_days", 1}, {"early_days", 1}, {"worked_minutes", 835},
                              {"overtime_minutes", 45}, {"in_count", 3}, {"out_count", 2}}));
  // E1 has no punch on 06-04 or 06-05, and the two days after them are not work days, so exactly
  // two rows remain.
  Json absence = q("absence", "&employee_id=" + std::to_string(e1));
  ASSERT_EQ(absence.size(), 2u);
  EXPECT_EQ(absence[0]["work_date"], "2025-06-04");  // the holiday
  EXPECT_EQ(absence[1]["work_date"], "2025-06-05");
  Json moves = q("movements", "&employee_id=" + std::to_string(e3));  // inactive: punches still listed
  ASSERT_EQ(moves.size(), 1u);
  EXPECT_EQ(moves[0]["method_label"], "جهاز البصمة");
  EXPECT_EQ(moves[0]["device_name"], "");
  EXPECT_EQ(moves[0]["evidence_available"], 0);
  EXPECT_EQ(q("movements")[0]["punch_time"], "2025-06-03 09:10:00");  // newest first
  // The same employee whose punch is listed under movements has no summary row, because the
  // summary covers active employees only.
  EXPECT_EQ(q("summary", "&employee_id=" + std::to_string(e3)).size(), 0u);
}

// Work-row reports are written straight as text: the same bytes the object writer gives.
TEST(ReportText, WorkRowMatchesTheEncoder) {
  // The quote, backslash, newline and control byte are here because each needs escaping in JSON,
  // and a hand-written writer has to escape them exactly as the encoder does. LastOut stays unset
  // to cover an empty text field.
  WorkRow w;
  w.EmployeeCode = "E\"1\\";
  w.BiometricUserID = "7";
  w.NameAR = "اسم\n\x01";
  w.WorkDate = "2025-06-01";
  w.FirstIn = "09:20:00";
  w.Movements = 1;
  w.LateMinutes = 5;
  w.AttendanceMethod = "جهاز البصمة";
  Json want{{"employee_code", w.EmployeeCode}, {"biometric_user_id", w.BiometricUserID}, {"name_ar", w.NameAR},
            {"work_date", w.WorkDate},         {"first_in", w.FirstIn},                 {"last_out", w.LastOut},
            {"movements", 1},                  {"worked_minutes", 0},                   {"late_minutes", 5},
            {"early_minutes", 0},              {"overtime_minutes", 0},                 {"attendance_method", w.AttendanceMethod}};
  std::string got;
  appendWorkRowReportJSON(got, w);
  EXPECT_EQ(got, *encodeJSON(want));
}

// The work-row reports write their rows from the days' figures: the same text the encoder
// gives for the rows of workRows, kept as each type keeps them.
TEST_F(Reports, WorkRowReportsMatchTheRows) {
  // These punches add two days to the fixture's four, with another source value and another manual
  // entry, so the comparison covers more label and figure combinations.
  punch(e2, "2025-06-02 08:50:00", "smart_face");
  punch(e2, "2025-06-02 18:30:00");
  punch(e1, "2025-06-04 09:05:00", "manual");
  std::string tok = token("reports.view");
  auto rows = workRows(app(), "2025-06-01", "2025-06-07", 0, "");
  ASSERT_TRUE(rows.has_value());
  struct Case {
    const char* type;
    // A plain function pointer is enough because the lambdas below capture nothing.
    bool (*keep)(const WorkRow&);
  };
  // Each predicate restates which rows a type keeps. An unknown type keeps all of them, like
  // daily.
  const Case cases[] = {{"daily", [](const WorkRow&) { return true; }},
                        {"late", [](const WorkRow& w) { return w.LateMinutes > 0; }},
                        {"early", [](const WorkRow& w) { return w.EarlyMinutes > 0; }},
                        {"overtime", [](const WorkRow& w) { return w.OvertimeMinutes > 0; }},
                        {"no-such-type", [](const WorkRow&) { return true; }}};
  for (const Case& c : cases) {
    std::string want = "[";
    for (const auto& w : *rows) {
      if (!c.keep(w)) continue;
      // A size above 1 means a row already follows the opening bracket, so a comma is due.
      // Counting loop passes instead would go wrong when the first rows are skipped.
      if (want.size() > 1) want += ',';
      appendWorkRowReportJSON(want, w);
    }
    want += ']';
    std::string raw =
        server().get(std::string("/api/reports/run?type=") + c.type + "&from=2025-06-01&to=2025-06-07", tok).body;
    // The rows are compared as raw text, since parsing them would hide differences in escaping or
    // key order. The searched key is 8 characters long, so at + 8 is the opening bracket.
    auto at = raw.find(",\"rows\":");
    ASSERT_NE(at, std::string::npos) << raw;
    // The expected text ends with the closing bracket, so an extra row in the response fails here
    // too.
    EXPECT_EQ(raw.substr(at + 8, want.size()), want) << c.type;
  }
}

TEST_F(Reports, WindowRules) {
  std::string tok = token("reports.view");
  // No window: the 31 business dates ending 2025-06-15, echoed as the window used.
  Json j = getJSON("/api/reports/run?type=daily", tok);
  EXPECT_EQ(j["from"], "2025-05-16");
  EXPECT_EQ(j["to"], "2025-06-15");
  // Four June rows plus E2's punch on 2025-05-16, the first day of the window. E1's punch on 05-15
  // falls one day outside.
  EXPECT_EQ(j["rows"].size(), 5u);
  EXPECT_EQ(j["rows"][0]["work_date"], "2025-05-16");
  // The audit entry keeps the bounds as they were sent, here both empty, while the response shows
  // the dates used.
  EXPECT_EQ(auditActions().back(), "RUN_REPORT|daily|..");
  // With only the end given, the start still comes from the default window. It stays at 2025-05-16
  // and is not counted back from the given end.
  std::string raw = server().get("/api/reports/run?type=summary&to=2025-06-07", tok).body;
  // Checked on the raw body because the key order and the final newline are part of what is
  // pinned.
  EXPECT_TRUE(raw.starts_with("{\"from\":\"2025-05-16\",\"ok\":true,\"report_name\":\"ملخص الحضور\",\"rows\":[{")) << raw;
  EXPECT_TRUE(raw.ends_with("],\"to\":\"2025-06-07\"}\n")) << raw;

  // The cap holds where the window shapes the rows; the tables it does not shape take any.
  for (const char* type : {"absence", "daily", "movements", "summary", "no-such-type"}) {
    // 2025-01-01 to 2026-01-02 is 367 dates counting both ends, one more than the longest window
    // accepted below.
    Json big = getJSON(std::string("/api/reports/run?type=") + type + "&from=2025-01-01&to=2026-01-02", tok, 400);
    EXPECT_EQ(big["error"], "range_too_large") << type;
  }
  for (const char* type : {"employees", "shifts", "devices"}) {
    Json table = getJSON(std::string("/api/reports/run?type=") + type + "&from=2024-01-01&to=2026-12-24", tok, 200);
    EXPECT_EQ(table["ok"], true) << type;
  }
  // A whole leap year, 366 dates, is still accepted. Together with the 367 refused above, this
  // fixes the limit exactly.
  getJSON("/api/reports/run?type=absence&from=2024-01-01&to=2024-12-31", tok, 200);
  EXPECT_EQ(getJSON("/api/reports/run?type=absence&from=2025-06-07&to=2025-06-01", tok)["rows"].size(), 0u);
  // Values come from the query string only: a body's type is not read.
  Json posted = postJSON("/api/reports/run?from=2025-06-01&to=2025-06-07", {{"type", "late"}}, tok);
  EXPECT_EQ(posted["report_name"], "التقارير");
  EXPECT_EQ(posted["rows"].size(), 4u);
  getJSON("/api/reports/run?type=daily", token("payroll.view"), 403);
}

TEST_F(Reports, QueryPlansUseTheIndexes) {
  // Returns the plan's detail lines as one text to search. It uses EXPECT and an if because a
  // lambda that returns a value cannot use ASSERT, which needs a void return.
  auto plan = [&](const std::string& sql, const db::Args& args) {
    std::string text;
    auto rows = app().db->Query("EXPLAIN QUERY PLAN " + sql, args);
    EXPECT_TRUE(rows.has_value());
    if (rows)
      for (const auto& r : *rows) text += db::asString(db::field(r, "detail")) + "\n";
    return text;
  };
  // The work rows' read: every column it takes comes from the covering index.
  const std::string punches =
      "SELECT a.employee_id, a.punch_time, a.source, a.attendance_method FROM employees e "
      "CROSS JOIN attendance a ON a.employee_id = e.id "
      "WHERE e.is_active = 1 AND a.punch_time >= ? AND a.punch_time <= ?";
  // In SQLite, CROSS JOIN keeps employees as the outer loop, so attendance is looked up per
  // employee. The dates only fill the parameters; the plan is inspected, not the rows.
  std::string all = plan(punches, {"2025-06-01", "2025-06-30"});
  EXPECT_NE(all.find("COVERING INDEX idx_att_emp_time_method"), std::string::npos) << all;
  EXPECT_EQ(all.find("SCAN a"), std::string::npos) << all;
  std::string one = plan(punches + " AND e.id = ?", {"2025-06-01", "2025-06-30", 1});
  EXPECT_NE(one.find("COVERING INDEX idx_att_emp_time_method"), std::string::npos) << one;
  // The walks over the active employees read their small index, not the table of photos.
  EXPECT_NE(all.find("COVERING INDEX idx_employees_active_rows"), std::string::npos) << all;
  // These statements are copies, so a change to a query elsewhere must be repeated here or the
  // test goes on checking the old text.
  for (const char* walk :
       {"SELECT e.id, e.employee_code, e.biometric_user_id, e.name_ar, e.branch, s.start_time, s.end_time, "
        "s.grace_minutes, s.break_minutes, s.overtime_after_minutes, s.work_days "
        "FROM employees e LEFT JOIN shifts s ON s.id = e.shift_id WHERE e.is_active = 1 ORDER BY e.id",
        "SELECT id, employee_code, name_ar, base_salary FROM employees WHERE is_active = 1 AND (?1 = 0 OR id = ?1) "
        "ORDER BY id",
        "SELECT id, department FROM employees e WHERE e.is_active = 1"}) {
    // The second statement uses ?1 twice but needs one value; the others take no parameters.
    std::string p = plan(walk, std::string(walk).find("?1") != std::string::npos ? db::Args{0} : db::Args{});
    EXPECT_NE(p.find("COVERING INDEX idx_employees_active_rows"), std::string::npos) << walk << "\n" << p;
  }
  // With a branch filter the branch index is expected instead, and it need not be covering.
  std::string branch =
      plan("SELECT e.id FROM employees e LEFT JOIN shifts s ON s.id = e.shift_id WHERE e.is_active = 1 AND "
           "e.branch = ? ORDER BY e.id",
           {"North"});
  EXPECT_NE(branch.find("idx_employees_branch"), std::string::npos) << branch;
}

// A bound that is given but is no real date is refused for every type the window shapes,
// before anything is read or audited; an empty bound still means the default window. The
// table reports (shifts, terminals, employees) do not read the window at all.
TEST_F(Reports, BoundsThatAreNotDatesAreRefused) {
  std::string tok = token("reports.view");
  // The last entry is an unknown type, which is held to the same date rules as the windowed
  // reports.
  const std::string types[] = {"daily",    "late",      "early",  "overtime", "summary", "monthly",
                               "absence",  "movements", "shifts", "devices",  "employees", "nothing"};
  // The status here applies to windowed types only; the table reports expect 200 for every query
  // in the list.
  struct Bounds {
    std::string query;
    int status;
  } bounds[] = {
      {"from=2026-11-01&to=2026-11-31", 400},  // a 31st of November
      {"from=x&to=2025-06-07", 400},
      {"from=2025-02-29&to=2025-03-01", 400},  // not a leap year
      {"from=2025-06-01&to=2025-6-7", 400},
      {"from=%202025-06-01&to=2025-06-07", 400},  // blanks are not trimmed off a bound
      {"from=2&to=9", 400},
      {"from=&to=2025-06-07", 200},
      {"from=2025-06-01&to=", 200},
      {"from=2024-02-29&to=2024-02-29", 200},
  };
  for (const auto& type : types) {
    for (const auto& b : bounds) {
      SCOPED_TRACE(type + " " + b.query);
      const bool table = type == "shifts" || type == "devices" || type == "employees";
      const int status = table ? 200 : b.status;
      // The count is taken anew before each request, because every accepted run adds an entry and
      // the total grows through the loops.
      const size_t audited = auditActions().size();
      auto r = server().get("/api/reports/run?type=" + type + "&" + b.query, tok);
      EXPECT_EQ(r.status, status) << r.body;
      if (status == 400) {
        EXPECT_EQ(r.json()["error"], "invalid_date");
        // A refused run leaves no audit entry; an accepted one leaves exactly one, even for a
        // table report given a bad bound.
        EXPECT_EQ(auditActions().size(), audited);
      } else {
        EXPECT_TRUE(r.json()["rows"].is_array()) << r.body;
        EXPECT_EQ(auditActions().size(), audited + 1);
      }
    }
  }
}

}  // namespace
}  // namespace mivak
