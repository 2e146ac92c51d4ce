// The numbers the write routes accept: money, rates, minutes, days, months, metres and
// seconds within sane ranges, months written YYYY-MM, employees that exist, and lists that
// never answer a number that is not finite.
#include <cmath>
#include <filesystem>
#include <fstream>
#include <thread>

#include "records_fixture.h"

namespace mivak::testing {
namespace {

// A fixture that puts one active employee, E1, into the records database before each test. The
// tests drive the routes with the inherited post and get, and use the inherited exec and scalar to
// plant rows directly or read back what a route stored. Planting by SQL matters where a test needs
// a value that the routes themselves refuse.
class WriteValues : public RecordsTest {
 protected:
  // The base set-up runs first because the insert goes through the inherited exec.
  void SetUp() override {
    RecordsTest::SetUp();
    // Only three columns are given, so salary, branch and the rest keep the table's defaults; a
    // test that needs them sets them itself. The value exec returns is kept as the row's id and is
    // what later queries bind to id=?.
    employee_ = exec("INSERT INTO employees(employee_code, name_ar, is_active) VALUES('E1', 'موظف', 1)");
  }
  // The id as text, since form fields are strings; SQL parameters take employee_ itself.
  std::string emp() const { return std::to_string(employee_); }
  std::int64_t employee_ = 0;
};

// The cases run in order against one database, so an accepted save stays in place for the cases
// after it. The two checks after the loop rely on that order: they read the value left by the
// accepted save and would show a refused one that had been written.
TEST_F(WriteValues, OutOfRangeNumbersAreRefusedWithTheFieldsCode) {
  const std::string e = emp();
  // One post and its expected answer. An empty error marks a success, and for those the loop
  // checks nothing but the status.
  struct Case {
    std::string path;
    std::map<std::string, std::string> form;
    int status;
    std::string error;  // "" for a success
  } cases[] = {
      // Salaries.
      {"/api/employees/save", {{"employee_code", "A1"}, {"base_salary", "1.7e308"}}, 400, "invalid_base_salary"},
      {"/api/employees/save", {{"employee_code", "A2"}, {"base_salary", "1e400"}}, 400, "invalid_base_salary"},
      {"/api/employees/save", {{"employee_code", "A3"}, {"base_salary", "-1"}}, 400, "invalid_base_salary"},
      {"/api/employees/save", {{"employee_code", "A4"}, {"base_salary", "NaN"}}, 400, "invalid_base_salary"},
      {"/api/employees/save", {{"employee_code", "A5"}, {"base_salary", "12500.50"}}, 200, ""},
      {"/api/employees/save", {{"employee_code", "A6"}, {"base_salary", "abc"}}, 400, "invalid_base_salary"},
      {"/api/employees/save", {{"employee_code", "A7"}, {"base_salary", "1e308x"}}, 400, "invalid_base_salary"},
      {"/api/employees/save", {{"employee_code", "A8"}, {"base_salary", ""}}, 200, ""},  // reads 0
      {"/api/payroll/salaries", {{"s_" + e, "1e12"}}, 400, "invalid_base_salary"},
      {"/api/payroll/salaries", {{"s_" + e, "9000"}}, 200, ""},
      // Pay items and adjustments.
      {"/api/payroll/items/save", {{"employee_id", e}, {"kind", "allowance"}, {"amount", "1.7e308"}}, 400,
       "invalid_amount"},
      {"/api/payroll/items/save", {{"employee_id", e}, {"kind", "allowance"}, {"amount", "500"}}, 200, ""},
      {"/api/payroll/adjust",
       {{"employee_id", e}, {"payroll_month", "2026-01"}, {"adjustment_type", "bonus"}, {"amount", "1.7e308"}},
       400, "invalid_amount"},
      {"/api/payroll/adjust",
       {{"employee_id", e}, {"payroll_month", "2026-01"}, {"adjustment_type", "deduction"}, {"amount", "-250"}},
       200, ""},
      // Rates and money of the payroll rules, through both settings routes.
      {"/api/hr/settings/save", {{"insurance_employee_rate", "1e308"}}, 400, "invalid_insurance_employee_rate"},
      {"/api/hr/settings/save", {{"insurance_employee_rate", "1.5"}}, 400, "invalid_insurance_employee_rate"},
      {"/api/hr/settings/save", {{"hr_overtime_rate", "inf"}}, 400, "invalid_hr_overtime_rate"},
      {"/api/hr/settings/save", {{"insurance_employee_rate", "0.11"}, {"hr_overtime_rate", "1.5"}}, 200, ""},
      {"/api/settings/save", {{"insurance_max_wage", "1e300"}}, 400, "invalid_insurance_max_wage"},
      {"/api/settings/save", {{"tax_personal_exemption", "-20000"}}, 400, "invalid_tax_personal_exemption"},
      {"/api/settings/save", {{"insurance_max_wage", "16700"}}, 200, ""},
      // Shift minutes lie within one day.
      {"/api/shifts/save", {{"name", "S"}, {"work_days", "0"}, {"grace_minutes", "-100000"}}, 400,
       "invalid_grace_minutes"},
      {"/api/shifts/save", {{"name", "S"}, {"work_days", "0"}, {"break_minutes", "1441"}}, 400,
       "invalid_break_minutes"},
      {"/api/shifts/save", {{"name", "S"}, {"work_days", "0"}, {"grace_minutes", "5abc"}}, 400,
       "invalid_grace_minutes"},
      {"/api/shifts/save", {{"name", "S"}, {"work_days", "0"}, {"overtime_after_minutes", "9223372036854775807"}},
       400, "invalid_overtime_after_minutes"},
      {"/api/shifts/save",
       {{"name", "S"}, {"work_days", "0"}, {"start_time", "08:00"}, {"end_time", "16:00"}, {"grace_minutes", "1440"},
        {"break_minutes", "0"}, {"is_active", "1"}},
       200, ""},
      // Records of an employee that does not exist.
      {"/api/payroll/adjust",
       {{"employee_id", "987654"}, {"payroll_month", "2026-01"}, {"adjustment_type", "bonus"}, {"amount", "1"}},
       404, "employee_not_found"},
      {"/api/requests/create", {{"employee_id", "987654"}, {"request_type", "leave"}, {"from_date", "2026-01-05"}},
       404, "employee_not_found"},
      {"/api/requests/create", {{"employee_id", e}, {"request_type", "leave"}, {"from_date", "2026-01-05"}}, 200, ""},
  };
  for (const auto& c : cases) {
    // The map is sorted by key, so rbegin is the alphabetically last field and not the last one
    // written: a salary case is traced as employee_code=A1, not by its base_salary. Each form
    // needs at least one field, since rbegin of an empty map must not be dereferenced.
    SCOPED_TRACE(c.path + " " + c.form.rbegin()->first + "=" + c.form.rbegin()->second);
    // Read before the post, so the comparison covers this one case and is not disturbed by audit
    // rows of earlier accepted saves.
    auto before = scalar("SELECT COUNT(*) FROM audit_logs");
    auto r = post(c.path, c.form);
    EXPECT_EQ(r.status, c.status) << r.body.dump();
    if (!c.error.empty()) {
      EXPECT_EQ(r.body["error"], c.error);
      EXPECT_EQ(scalar("SELECT COUNT(*) FROM audit_logs"), before) << "a refused save changes nothing";
    }
  }
  // The salaries route was sent 1e12 and then 9000 for this employee. The first is refused and the
  // second stored, so 9000 is what remains. scalar gives text, hence the quoted number.
  EXPECT_EQ(scalar("SELECT base_salary FROM employees WHERE id=?", {employee_}), "9000");
  // 1e308 and 1.5 were refused before 0.11 was accepted, and no later case sends this key, so the
  // stored rate is still 0.11.
  EXPECT_EQ(scalar("SELECT value FROM settings WHERE key='insurance_employee_rate'"), "0.11");
}

// Each family of routes against its bounds: at the bound, just past it, far past it, NaN,
// 1e308 and -2^63. A refusal names the field and stores nothing (the family's table and the
// audit trail keep their counts); the company's balances list stays answerable throughout.
TEST_F(WriteValues, EveryBoundedNumberIsRefusedAtItsBoundAndNothingIsStored) {
  const std::string e = emp();
  // One field of one route with the values to try in it. The field is left out of base or
  // overridden there, so that each attempt differs from a good save in this value alone.
  struct Family {
    std::string path;
    std::map<std::string, std::string> base;  // the other fields of a save that succeeds
    std::string field;
    // Where a save may overwrite a row instead of adding one, a plain count would not move. Those
    // queries count rows whose value is not among the accepted ones: with NOT IN (0, 366), a
    // stored 367 raises the count from 0 to 1.
    std::string countSQL;  // what a stored save would change
    std::vector<std::string> accepted, refused;
  };
  const std::string nan = "NaN", huge = "1e308", low = "-9223372036854775808";
  // In the first family the dates run from 2026-01-01 to 2027-01-01, which is 365 days of 2026
  // plus one, 366 counted inclusively. The span has to be that long because days beyond what the
  // dates hold are refused too, and a shorter one would make the accepted 366 fail for that other
  // reason.
  const std::vector<Family> families = {
      {"/api/requests/create",
       {{"employee_id", e}, {"request_type", "leave"}, {"from_date", "2026-01-01"}, {"to_date", "2027-01-01"}}, "days",
       "SELECT COUNT(*) FROM employee_requests", {"0", "366", "1.5"}, {"-1", "366.5", huge, nan, low, "inf"}},
      {"/api/requests/create", {{"employee_id", e}, {"request_type", "overtime"}, {"from_date", "2026-01-05"}}, "hours",
       "SELECT COUNT(*) FROM employee_requests", {"24", "0.5"}, {"24.01", "-0.5", huge, nan, low}},
      {"/api/requests/leave-balance/set", {{"employee_id", e}, {"leave_year", "2026"}, {"carry_days", "0"}},
       "entitled_days", "SELECT COUNT(*) FROM employee_leave_balances WHERE entitled_days NOT IN (0, 366)",
       {"0", "366"}, {"367", huge, nan, low}},
      {"/api/requests/leave-balance/set", {{"employee_id", e}, {"leave_year", "2026"}, {"entitled_days", "21"}},
       "carry_days", "SELECT COUNT(*) FROM employee_leave_balances WHERE carry_days NOT IN (0, 366)",
       {"366", "0"}, {"366.1", huge, nan, low}},
      {"/api/payroll/items/save", {{"employee_id", e}, {"kind", "loan"}, {"amount", "100"}, {"month", "2026-12"}},
       "months", "SELECT COUNT(*) FROM employee_pay_items", {"0", "600"},
       {"-1", "601", "9223372036854775808", huge, nan, low}},
      {"/api/smart/sites/save", {{"name", "Site"}, {"latitude", "30.05"}, {"longitude", "31.23"}}, "radius_m",
       "SELECT COUNT(*) FROM smart_attendance_sites", {"1000000", "5"}, {"-1", "1000001", huge, nan, low}},
      {"/api/smart/settings/save", {}, "challenge_seconds",
       "SELECT COUNT(*) FROM settings WHERE key='smart_challenge_seconds' AND value NOT IN ('30', '120')",
       {"30", "120"}, {"29", "121", "0", "-1", huge, nan, low}},
      {"/api/smart/settings/save", {}, "location_min_samples",
       "SELECT COUNT(*) FROM settings WHERE key='smart_location_min_samples' AND value NOT IN ('1', '5')",
       {"1", "5"}, {"0", "6", "9", huge, nan, low}},
  };
  for (const auto& f : families) {
    // Builds a fresh form for each value from the family's base, so nothing carries over from one
    // attempt to the next except what the server stored.
    auto attempt = [&](const std::string& value) {
      auto form = f.base;
      form[f.field] = value;
      return post(f.path, form);
    };
    for (const auto& v : f.refused) {
      SCOPED_TRACE(f.path + " " + f.field + "=" + v);
      // Both counts are taken just before the post, because rows from earlier families and their
      // accepted values are still in the tables.
      auto stored = scalar(f.countSQL), audited = scalar("SELECT COUNT(*) FROM audit_logs");
      auto r = attempt(v);
      EXPECT_EQ(r.status, 400) << r.body.dump();
      // The code is derived from the field's name, so radius_m has to answer invalid_radius_m. A
      // new family needs a route that follows the same pattern.
      EXPECT_EQ(r.body["error"], "invalid_" + f.field);
      EXPECT_EQ(scalar(f.countSQL), stored) << "a refused save stored its row";
      EXPECT_EQ(scalar("SELECT COUNT(*) FROM audit_logs"), audited);
      // Asked inside the loop, while the trace is in scope, so a list that stops answering is
      // reported together with the value that broke it.
      auto balances = get("/api/requests/balances");
      EXPECT_EQ(balances.status, 200) << balances.body.dump();
    }
    // The values at the bounds have to pass, which shows that the limits are inclusive: 24 hours
    // is taken where 24.01 is refused. Only the status is checked here.
    for (const auto& v : f.accepted) {
      SCOPED_TRACE(f.path + " " + f.field + "=" + v);
      auto r = attempt(v);
      EXPECT_EQ(r.status, 200) << r.body.dump();
    }
  }
}

// A balance stored before the bounds, too large to add up, leaves the company's list
// answerable: that row's sums are null, every other row as computed.
TEST_F(WriteValues, AnOverflowingStoredBalanceLeavesTheListAnswerable) {
  std::int64_t other = exec("INSERT INTO employees(employee_code, name_ar, is_active) VALUES('E2', 'ب', 1)");
  // The year comes from the list's own answer, so the row planted below belongs to the year the
  // list reports. A fixed year would stop matching once the calendar moved on.
  const std::int64_t year = get("/api/requests/balances").body["year"];
  // Each number is finite on its own, but 1e308 + 1e308 is 2e308, above the largest double of
  // about 1.8e308, so the sum becomes infinite. The row is written by SQL because the route
  // accepts no more than 366 for either field.
  exec("INSERT INTO employee_leave_balances(employee_id, leave_year, entitled_days, carry_days) VALUES(?, ?, 1e308, 1e308)",
       {employee_, year});
  auto r = get("/api/requests/balances");
  ASSERT_EQ(r.status, 200) << r.body.dump();
  // Fatal on purpose: with no rows the loop below would check nothing and still pass.
  ASSERT_EQ(r.body["rows"].size(), 2u);
  for (const auto& row : r.body["rows"]) {
    if (row["employee_id"] == employee_) {
      EXPECT_TRUE(row["remaining"].is_null()) << row.dump();
    } else {
      EXPECT_EQ(row["employee_id"], other);
      // E2 has no balance row and no requests in this test, so its 21 is computed without any
      // stored balance and must not be affected by the other row's overflow.
      EXPECT_EQ(row["remaining"], 21);
    }
  }
}

// A payroll month is YYYY-MM: anything else is refused before it is stored or audited, and
// an empty one still means the current month.
TEST_F(WriteValues, MonthsAreYearAndMonthOrRefused) {
  const std::string e = emp();
  // No error field is needed here: each refusal in this table, from either route, is expected to
  // answer invalid_month, although the adjust route calls its field payroll_month.
  struct Case {
    std::string path;
    std::map<std::string, std::string> form;
    int status;
  } cases[] = {
      {"/api/payroll/set-status", {{"month", "zzzzzzz"}, {"status", "paid"}}, 400},
      {"/api/payroll/set-status", {{"month", "2026-13"}, {"status", "paid"}}, 400},
      {"/api/payroll/set-status", {{"month", "2026-4"}, {"status", "paid"}}, 400},
      {"/api/payroll/set-status", {{"month", "2026-12"}, {"status", "paid"}}, 200},
      {"/api/payroll/set-status", {{"month", ""}, {"status", "draft"}}, 200},
      {"/api/payroll/adjust",
       {{"employee_id", e}, {"payroll_month", "2026/12"}, {"adjustment_type", "deduction"}, {"amount", "5"}}, 400},
      {"/api/payroll/adjust",
       {{"employee_id", e}, {"payroll_month", "2026-12"}, {"adjustment_type", "deduction"}, {"amount", "5"}}, 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + " " + c.form.begin()->second);
    // Both tables are counted for each case, whichever route it posts to, so a refused month that
    // creates a run while recording an adjustment would show as well.
    auto runs = scalar("SELECT COUNT(*) FROM payroll_runs"), adjustments = scalar("SELECT COUNT(*) FROM payroll_adjustments"),
         audited = scalar("SELECT COUNT(*) FROM audit_logs");
    auto r = post(c.path, c.form);
    EXPECT_EQ(r.status, c.status) << r.body.dump();
    if (c.status == 400) {
      EXPECT_EQ(r.body["error"], "invalid_month");
      EXPECT_EQ(scalar("SELECT COUNT(*) FROM payroll_runs"), runs);
      EXPECT_EQ(scalar("SELECT COUNT(*) FROM payroll_adjustments"), adjustments);
      EXPECT_EQ(scalar("SELECT COUNT(*) FROM audit_logs"), audited);
    }
  }
  // Covers the rows that the accepted saves left, including any stored for the empty month, which
  // must have been turned into a real one. The pattern checks digits and dash only: 2026-13 would
  // match it, so that value is caught by the status and the counts in the loop.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM payroll_runs WHERE month NOT GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]'"), "0");
}

// Amounts stored before they were refused at save still give a sheet: the row that
// overflows is answered with zeros, every other row as computed.
TEST_F(WriteValues, APayrollRowThatOverflowsIsAnsweredWithZeros) {
  // Written by SQL, since the employee save refuses this amount. Together with the allowance of
  // the same size below, the gross is 3.4e308, past the largest double, though each amount is
  // finite by itself.
  exec("UPDATE employees SET base_salary=1.7e308 WHERE id=?", {employee_});
  std::int64_t sane = exec("INSERT INTO employees(employee_code, name_ar, is_active, base_salary) VALUES('E2', 'ب', 1, 3000)");
  exec("INSERT INTO employee_pay_items(employee_id, kind, name, amount, months_left, start_month, is_active) "
       "VALUES(?, 'allowance', 'x', 1.7e308, 0, '', 1)",
       {employee_});
  auto r = get("/api/payroll?month=2026-01");
  ASSERT_EQ(r.status, 200) << r.body.dump();
  ASSERT_EQ(r.body["rows"].size(), 2u);
  for (const auto& row : r.body["rows"]) {
    // Goes through the row's fields by iteration instead of by name, so a numeric field added to
    // the sheet later is checked without a change here.
    for (const auto& el : row.items()) {
      if (el.value().is_number()) {
        EXPECT_TRUE(std::isfinite(el.value().get<double>())) << el.key();
      }
    }
    if (row["employee_id"] == employee_) {
      // The overflowing row stays in the sheet with zeros instead of being dropped, which is why
      // the size check above expects two rows.
      EXPECT_EQ(row["net_salary"], 0);
      EXPECT_EQ(row["gross_salary"], 0);
    } else {
      EXPECT_EQ(row["employee_id"], sane);
      // 330 is 11% of the salary of 3000. This test has not set the rate at this point, so the
      // figure depends on the rate the sheet uses when none was saved here.
      EXPECT_EQ(row["social_insurance"], 330);
    }
  }

  // Zeros alone would look like an ordinary empty salary, so the log must say which employee and
  // month overflowed. The files in the log directory are joined into one string, so the check
  // depends neither on a file name nor on the order of the listing.
  std::string log;
  for (const auto& f : std::filesystem::directory_iterator(app().paths.LogDir)) {
    std::ifstream in(f.path());
    log.append(std::istreambuf_iterator<char>(in), {});
  }
  EXPECT_NE(log.find("Payroll 2026-01 of employee " + std::to_string(employee_) + " overflowed"), std::string::npos)
      << log;

  // An extreme rate stored outside the routes: the same.
  exec("UPDATE employees SET base_salary=1e300 WHERE id=?", {employee_});
  // With the allowance gone and the salary down to 1e300, the amounts no longer overflow by being
  // added. What is left is the rate: 1e300 times 1e308 is far beyond a double, and so is 3000
  // times 1e308.
  exec("DELETE FROM employee_pay_items");
  // OR REPLACE makes the statement work whether or not the key already has a row.
  exec("INSERT OR REPLACE INTO settings(key, value) VALUES('insurance_employee_rate', '1e308')");
  r = get("/api/payroll?month=2026-01");
  EXPECT_EQ(r.status, 200) << r.body.dump();
}

// Every field that is a date, a time, a kind, a switch or a number is read as that: a
// hostile value is refused with the field's code, and the table the route writes (and the
// audit trail) are read after each to show that nothing was stored.
TEST_F(WriteValues, EveryFieldIsReadAsItsKindAndARefusalStoresNothing) {
  const std::string e = emp();
  // The calendar cases depend on this branch: a day for "north" is accepted further down in spite
  // of the different case, while Atlantis, which nothing here creates, is refused.
  exec("UPDATE employees SET branch='North' WHERE id=?", {employee_});
  using Form = std::map<std::string, std::string>;
  // The settings query joins each key with its value instead of counting rows, because a save that
  // overwrites an existing setting leaves the count as it was. The calendar query counts manual
  // days only, so days from another source do not enter the comparison.
  const std::string requests = "SELECT COUNT(*) FROM employee_requests", punches = "SELECT COUNT(*) FROM attendance",
                    calendar = "SELECT COUNT(*) FROM company_calendar WHERE source='manual'",
                    settings = "SELECT group_concat(key || '=' || value, ';') FROM settings",
                    shifts = "SELECT COUNT(*) FROM shifts";
  // Three days, 1 to 3 March, both ends included. The cases lean on this: 4 days is one more than
  // the dates hold, and an end of 2026-02-28 is one day before the start.
  const Form leave{{"employee_id", e}, {"request_type", "leave"}, {"from_date", "2026-03-01"}, {"to_date", "2026-03-03"}};
  const Form punch{{"employee_id", e}, {"punch_time", "2026-04-06 09:00:00"}, {"reason", "forgot"}};
  const Form day{{"day", "2026-05-05"}, {"name", "Day off"}};
  const Form shift{{"name", "S"}, {"start_time", "09:00"}, {"end_time", "17:00"}, {"work_days", "0,1,2,3,4"}};
  struct Case {
    std::string path;
    Form base;  // a save that succeeds
    // field is set to value on top of base, error is the exact code expected, and storedSQL reads
    // the state that must be the same before and after.
    std::string field, value, error, storedSQL;
  } cases[] = {
      // A request's dates, days and type, through HR.
      {"/api/requests/create", leave, "from_date", "1e308", "invalid_dates", requests},
      {"/api/requests/create", leave, "to_date", "-1", "invalid_dates", requests},
      {"/api/requests/create", leave, "to_date", "2026-02-28", "invalid_dates", requests},  // before the start
      {"/api/requests/create", leave, "from_date", "2026-02-30", "invalid_dates", requests},
      {"/api/requests/create", leave, "days", "4", "invalid_days", requests},  // more than the dates hold
      {"/api/requests/create", leave, "days", "5abc", "invalid_days", requests},
      {"/api/requests/create", leave, "request_type", "NaN", "invalid_request_type", requests},
      {"/api/requests/create", {{"employee_id", e}, {"request_type", "permission"}, {"from_date", "2026-03-01"}},
       "from_date", "1e308", "invalid_dates", requests},
      {"/api/requests/create", {{"employee_id", e}, {"request_type", "overtime"}, {"from_date", "2026-03-01"}},
       "start_time", "25:00", "invalid_times", requests},
      // A manual punch's movement.
      {"/api/attendance/manual", punch, "punch_type", "NaN", "invalid_punch_type", punches},
      {"/api/attendance/manual", punch, "punch_type", "1e308", "invalid_punch_type", punches},
      {"/api/attendance/manual", punch, "punch_type", "\xE2\x80\xAEni", "invalid_punch_type", punches},
      // A calendar day's kind and branch.
      {"/api/calendar/save", day, "kind", "1e308", "invalid_kind", calendar},
      {"/api/calendar/save", Form{{"day", "2026-05-05"}, {"name", "Day off"}, {"kind", "branch"}}, "branch",
       "Atlantis", "invalid_branch", calendar},
      {"/api/calendar/save", Form{{"day", "2026-05-05"}, {"name", "Day off"}, {"kind", "branch"}}, "branch", "",
       "invalid_branch", calendar},
      // Switches.
      {"/api/shifts/save", shift, "is_active", "9223372036854775808", "invalid_is_active", shifts},
      {"/api/shifts/save", shift, "is_active", "-1", "invalid_is_active", shifts},
      {"/api/settings/save", {}, "hr_martyrs_fund", "7", "invalid_hr_martyrs_fund", settings},
      {"/api/hr/settings/save", {}, "hr_late_deduction", "yes", "invalid_hr_late_deduction", settings},
      {"/api/settings/save", {}, "auto_device_sync_enabled", "NaN", "invalid_auto_device_sync_enabled", settings},
      // The numeric settings, through both settings routes.
      {"/api/hr/settings/save", {}, "hr_leave_annual", "1e308", "invalid_hr_leave_annual", settings},
      {"/api/hr/settings/save", {}, "hr_leave_casual", "NaN", "invalid_hr_leave_casual", settings},
      {"/api/settings/save", {}, "hr_leave_sick", "-1", "invalid_hr_leave_sick", settings},
      {"/api/hr/settings/save", {}, "hr_payday", "9223372036854775808", "invalid_hr_payday", settings},
      {"/api/hr/settings/save", {}, "hr_payday", "28.5", "invalid_hr_payday", settings},
      {"/api/settings/save", {}, "hr_weekend_days", "1e308", "invalid_hr_weekend_days", settings},
      {"/api/hr/settings/save", {}, "hr_weekend_days", "5,7", "invalid_hr_weekend_days", settings},
      {"/api/hr/settings/save", {}, "expected_work_days", "1e308", "invalid_expected_work_days", settings},
      {"/api/settings/save", {}, "backup_interval_days", "NaN", "invalid_backup_interval_days", settings},
      {"/api/settings/save", {}, "device_sync_interval_seconds", "-1", "invalid_device_sync_interval_seconds",
       settings},
      {"/api/settings/save", {}, "employee_invite_hours", "9223372036854775808", "invalid_employee_invite_hours",
       settings},
      // Text that is no number is no number, in any bounded field.
      {"/api/hr/settings/save", {}, "hr_hours_per_day", "5abc", "invalid_hr_hours_per_day", settings},
      {"/api/hr/settings/save", {}, "hr_late_factor", "1e308x", "invalid_hr_late_factor", settings},
      {"/api/settings/save", {}, "insurance_employee_rate", "0x1p-3", "invalid_insurance_employee_rate", settings},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + " " + c.field + "=" + c.value);
    Form form = c.base;
    // Replaces the field where base has it, as with from_date of the leave, and adds it where base
    // does not, as with punch_type. With an empty base the form is this one field.
    form[c.field] = c.value;
    const std::string stored = scalar(c.storedSQL), audited = scalar("SELECT COUNT(*) FROM audit_logs");
    auto r = post(c.path, form);
    EXPECT_EQ(r.status, 400) << r.body.dump();
    EXPECT_EQ(r.body["error"], c.error);
    EXPECT_EQ(scalar(c.storedSQL), stored) << "a refused save stored something";
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM audit_logs"), audited);
  }
  // The same routes take what their fields hold, the screens' own values included.
  const std::vector<std::pair<std::string, Form>> accepted = {
      {"/api/requests/create", leave},
      {"/api/requests/create", {{"employee_id", e}, {"request_type", "other"}, {"details", "x"}}},
      {"/api/attendance/manual", [&] { Form f = punch; f["punch_type"] = "break_out"; return f; }()},
      {"/api/attendance/manual", [&] { Form f = punch; f["punch_type"] = "OUT"; return f; }()},
      {"/api/calendar/save", {{"day", "2026-05-06"}, {"name", "North day"}, {"kind", "branch"}, {"branch", "north"}}},
      {"/api/calendar/save", {{"day", "2026-05-07"}, {"name", "Company day"}, {"kind", ""}}},
      {"/api/shifts/save", shift},
      {"/api/hr/settings/save",
       {{"hr_weekend_days", "5,6"}, {"hr_payday", "28"}, {"expected_work_days", "0"}, {"hr_leave_annual", "21"},
        {"hr_absence_deduction", "1"}, {"hr_late_deduction", "0"}, {"hr_allow_meal", ""}, {"hr_end_service", "none"}}},
      {"/api/hr/settings/save", {{"hr_weekend_days", "الجمعة، السبت"}}},
      {"/api/hr/settings/save", {{"hr_weekend_days", ""}}},
      {"/api/settings/save",
       {{"backup_interval_days", "7"}, {"device_sync_interval_seconds", "300"}, {"auto_device_sync_enabled", "1"},
        {"startup_sync_enabled", "0"}, {"employee_invite_hours", "48"}, {"expected_work_days", "26"}}},
  };
  for (const auto& [path, form] : accepted) {
    SCOPED_TRACE(path + " " + form.begin()->first + "=" + form.begin()->second);
    auto r = post(path, form);
    EXPECT_EQ(r.status, 200) << r.body.dump();
  }
  // The employee from the fixture is the only one, so the first row is its own. The entitlement
  // follows the hr_leave_annual of 21 accepted above, and the three-day leave saved in the same
  // list does not lower it.
  EXPECT_EQ(get("/api/requests/balances").body["rows"][0]["entitled"], 21);
}

// A shift whose times do not read would count lateness from midnight: a save with such a
// time is refused, so the payroll of an employee on the shift is the one of its sound times.
TEST_F(WriteValues, AShiftSavedWithABadTimeLeavesThePayrollAsItWas) {
  // Lateness has to cost pay, or a shift with a wrong start would leave the payroll unchanged and
  // the comparisons below would prove nothing.
  ASSERT_EQ(post("/api/settings/save", {{"hr_late_deduction", "1"}}).status, 200);
  exec("UPDATE employees SET base_salary=6000 WHERE id=?", {employee_});
  // Arrival at 09:30 is 30 minutes after the shift's start and beyond its 15 minutes of grace.
  // Each time also serves as its own device_log_key, which gives the two punches different keys.
  for (const char* at : {"2026-04-05 09:30:00", "2026-04-05 17:00:00"})
    exec("INSERT INTO attendance(employee_id, punch_time, punch_type, source, device_log_key) VALUES(?, ?, 'in', 'device', ?)",
         {employee_, at, at});
  auto sound = post("/api/shifts/save", {{"name", "Day"}, {"start_time", "09:00"}, {"end_time", "17:00"},
                                         {"work_days", "0,1,2,3,4"}, {"grace_minutes", "15"}, {"is_active", "1"}});
  ASSERT_EQ(sound.status, 200) << sound.body.dump();
  const std::string id = std::to_string(sound.body["id"].get<std::int64_t>());
  // The assignment ties the employee's punches to this shift's times. It has to come before the
  // first payroll is read, as that one is the reference for the rest.
  ASSERT_EQ(post("/api/shifts/assign", {{"shift_id", id}, {"employee_ids", emp()}}).status, 200);
  // Computes the month anew on each call and returns the rows as text, so one string comparison
  // covers each field of the sheet.
  auto payroll = [&] {
    auto r = get("/api/payroll?month=2026-04");
    EXPECT_EQ(r.status, 200) << r.body.dump();
    return r.body["rows"].dump();
  };
  const std::string before = payroll();
  // Some pairs have one sound time and one bad one, to show that a single bad time is enough to
  // refuse the save, whether it is the start or the end.
  struct Bad {
    std::string start, end;
  } bad[] = {{"1e308", "NaN"}, {"99:99", "17:00"}, {"25:00", "17:00"}, {"09:00", "-1"}, {"", "17:00"}};
  for (const auto& b : bad) {
    SCOPED_TRACE(b.start + " " + b.end);
    // Sends the id of the existing shift, so this is an edit of the shift the employee is on and
    // not a new shift that no payroll would use.
    auto r = post("/api/shifts/save", {{"id", id}, {"name", "Day"}, {"start_time", b.start}, {"end_time", b.end},
                                       {"work_days", "0,1,2,3,4"}, {"grace_minutes", "15"}, {"is_active", "1"}});
    EXPECT_EQ(r.status, 400) << r.body.dump();
    // Both times are read together, so a save that wrote the start before refusing the end, or the
    // reverse, would show.
    EXPECT_EQ(scalar("SELECT start_time || '-' || end_time FROM shifts WHERE id=?", {id}), "09:00-17:00");
    EXPECT_EQ(payroll(), before);
  }
  // What the refusal prevents: the same shift stored with a start that does not read.
  exec("UPDATE shifts SET start_time='1e308' WHERE id=?", {id});
  // Shows that the equality checks above can fail. Counted from midnight, the 09:30 punch is 570
  // minutes late instead of 30, so the sheet has to differ.
  EXPECT_NE(payroll(), before);
}

// A write whose target does not exist answers 404 and stores nothing, never success and
// never a 500 with the database's own text.
TEST_F(WriteValues, AWriteToNoRecordIsNotFoundAndStoresNothing) {
  struct Case {
    std::string path;
    std::map<std::string, std::string> form;
    std::string error, storedSQL;
  } cases[] = {
      {"/api/payroll/items/save", {{"employee_id", "777"}, {"kind", "allowance"}, {"amount", "100"}},
       "employee_not_found", "SELECT COUNT(*) FROM employee_pay_items"},
      {"/api/employees/save", {{"id", "424242"}, {"employee_code", "ZZ9"}, {"branch", "Ghost"}}, "employee_not_found",
       "SELECT COUNT(*) FROM employees WHERE employee_code='ZZ9' OR id=424242"},
      {"/api/shifts/save",
       {{"id", "424242"}, {"name", "Gone"}, {"start_time", "09:00"}, {"end_time", "17:00"}, {"work_days", "1"}},
       "shift_not_found", "SELECT COUNT(*) FROM shifts"},
  };
  // The fixed cases are copied into a vector so that the balance cases, which differ only in the
  // employee id, can be added by a loop.
  std::vector<Case> all(std::begin(cases), std::end(cases));
  // The third id is 2^63, one more than a signed 64-bit integer holds, and the fourth has 20
  // digits and is larger still. An id that cannot be a row's number is expected to answer not
  // found, the same as the plain 777.
  for (const char* id : {"777", " 5 ", "9223372036854775808", "12345678901234567890"})
    all.push_back({"/api/requests/leave-balance/set",
                   {{"employee_id", id}, {"leave_year", "2026"}, {"entitled_days", "21"}, {"carry_days", "0"}},
                   "employee_not_found", "SELECT COUNT(*) FROM employee_leave_balances"});
  for (const auto& c : all) {
    SCOPED_TRACE(c.path + " " + c.form.begin()->first + "=" + c.form.begin()->second);
    const std::string stored = scalar(c.storedSQL), audited = scalar("SELECT COUNT(*) FROM audit_logs");
    auto r = post(c.path, c.form);
    EXPECT_EQ(r.status, 404) << r.body.dump();
    EXPECT_EQ(r.body["error"], c.error);
    // A detail field in the body would be the place for the database's own message, so its absence
    // is checked along with the code.
    EXPECT_FALSE(r.body.contains("detail")) << r.body.dump();
    EXPECT_EQ(scalar(c.storedSQL), stored);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM audit_logs"), audited);
  }
  EXPECT_EQ(get("/api/payroll/items").body["rows"].size(), 0u) << "no orphan item is listed";
  // The refused employee save also named a new branch. Its storedSQL looks at employees only, so
  // the branch needs this check of its own.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM branches WHERE name='Ghost'"), "0");
}

// An edit that races a delete of the same employee finds the row in its own statement: it
// either ran first (and the delete removed the edited row) or answers 404 and leaves no
// trace, never an ok for a row that was already gone.
TEST_F(WriteValues, AnEditRacingADeleteIsNeverASuccessForAGoneEmployee) {
  // Which thread gets there first is up to the scheduler, so the race is run 30 times to give both
  // orders a chance. The checks hold for either order, and no round depends on which one happened.
  for (int i = 0; i < 30; ++i) {
    SCOPED_TRACE(i);
    // Code and branch are different in each round, so a branch left by an earlier successful edit
    // cannot be taken for a trace of this one.
    const std::string code = "R" + std::to_string(i), branch = "Race " + std::to_string(i);
    const std::int64_t id = exec("INSERT INTO employees(employee_code, name_ar, is_active) VALUES(?, 'x', 1)", {code});
    // Declared outside the threads and captured by reference. Each answer is written by one thread
    // and read only after both joins, so no lock is needed.
    Answer edit, removed;
    std::thread deleter([&] { removed = post("/api/employees/delete", {{"id", std::to_string(id)}}); });
    std::thread editor([&] {
      edit = post("/api/employees/save",
                  {{"id", std::to_string(id)}, {"employee_code", code}, {"branch", branch}, {"is_active", "1"}});
    });
    // Both joins come before any check: they make the answers visible here, and a std::thread
    // destroyed while still joinable would end the program.
    deleter.join();
    editor.join();
    EXPECT_EQ(removed.status, 200);
    // Holds in both orders: an edit that ran first is removed with its row, and an edit that ran
    // second must not insert the employee again under the old id.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM employees WHERE id=?", {id}), "0");
    if (edit.status == 404) {
      EXPECT_EQ(edit.body["error"], "employee_not_found");
      // A refused edit must not leave the branch it named. This is checked only for a 404, because
      // an edit that succeeded may rightly leave both its branch and its audit row.
      EXPECT_EQ(scalar("SELECT COUNT(*) FROM branches WHERE name=?", {branch}), "0") << "a refused edit left a trace";
      EXPECT_EQ(scalar("SELECT COUNT(*) FROM audit_logs WHERE action='SAVE_EMPLOYEE' AND entity_id=?", {id}), "0");
    } else {
      EXPECT_EQ(edit.status, 200) << edit.body.dump();
    }
  }
  // After the delete, the edit finds nothing, every time.
  const std::int64_t id = exec("INSERT INTO employees(employee_code, name_ar, is_active) VALUES('Z1', 'x', 1)");
  ASSERT_EQ(post("/api/employees/delete", {{"id", std::to_string(id)}}).status, 200);
  auto late = post("/api/employees/save", {{"id", std::to_string(id)}, {"employee_code", "Z1"}});
  EXPECT_EQ(late.status, 404);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM employees WHERE id=?", {id}), "0");
}

}  // namespace
}  // namespace mivak::testing
