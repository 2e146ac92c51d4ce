// The numbers the write routes accept: money, rates, minutes, days, months, metres and
// seconds within sane ranges, months written YYYY-MM, employees that exist, and lists that
// never answer a number that is not finite.
#include <cmath>
#include <filesystem>
#include <fstream>

#include "records_fixture.h"

namespace mivak::testing {
namespace {

class WriteValues : public RecordsTest {
 protected:
  void SetUp() override {
    RecordsTest::SetUp();
    employee_ = exec("INSERT INTO employees(employee_code, name_ar, is_active) VALUES('E1', 'موظف', 1)");
  }
  std::string emp() const { return std::to_string(employee_); }
  std::int64_t employee_ = 0;
};

TEST_F(WriteValues, OutOfRangeNumbersAreRefusedWithTheFieldsCode) {
  const std::string e = emp();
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
      {"/api/employees/save", {{"employee_code", "A6"}, {"base_salary", "abc"}}, 200, ""},  // reads 0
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
      {"/api/shifts/save", {{"name", "S"}, {"work_days", "0"}, {"overtime_after_minutes", "9223372036854775807"}},
       400, "invalid_overtime_after_minutes"},
      {"/api/shifts/save",
       {{"name", "S"}, {"work_days", "0"}, {"grace_minutes", "1440"}, {"break_minutes", "0"}, {"is_active", "1"}},
       200, ""},
      // Records of an employee that does not exist.
      {"/api/payroll/adjust",
       {{"employee_id", "987654"}, {"payroll_month", "2026-01"}, {"adjustment_type", "bonus"}, {"amount", "1"}},
       404, "employee_not_found"},
      {"/api/requests/create", {{"employee_id", "987654"}, {"request_type", "leave"}}, 404, "employee_not_found"},
      {"/api/requests/create", {{"employee_id", e}, {"request_type", "leave"}}, 200, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + " " + c.form.rbegin()->first + "=" + c.form.rbegin()->second);
    auto before = scalar("SELECT COUNT(*) FROM audit_logs");
    auto r = post(c.path, c.form);
    EXPECT_EQ(r.status, c.status) << r.body.dump();
    if (!c.error.empty()) {
      EXPECT_EQ(r.body["error"], c.error);
      EXPECT_EQ(scalar("SELECT COUNT(*) FROM audit_logs"), before) << "a refused save changes nothing";
    }
  }
  EXPECT_EQ(scalar("SELECT base_salary FROM employees WHERE id=?", {employee_}), "9000");
  EXPECT_EQ(scalar("SELECT value FROM settings WHERE key='insurance_employee_rate'"), "0.11");
}

// Each family of routes against its bounds: at the bound, just past it, far past it, NaN,
// 1e308 and -2^63. A refusal names the field and stores nothing (the family's table and the
// audit trail keep their counts); the company's balances list stays answerable throughout.
TEST_F(WriteValues, EveryBoundedNumberIsRefusedAtItsBoundAndNothingIsStored) {
  const std::string e = emp();
  struct Family {
    std::string path;
    std::map<std::string, std::string> base;  // the other fields of a save that succeeds
    std::string field;
    std::string countSQL;  // what a stored save would change
    std::vector<std::string> accepted, refused;
  };
  const std::string nan = "NaN", huge = "1e308", low = "-9223372036854775808";
  const std::vector<Family> families = {
      {"/api/requests/create", {{"employee_id", e}, {"request_type", "leave"}}, "days",
       "SELECT COUNT(*) FROM employee_requests", {"0", "366", "1.5"}, {"-1", "366.5", huge, nan, low, "inf"}},
      {"/api/requests/create", {{"employee_id", e}, {"request_type", "overtime"}}, "hours",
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
    auto attempt = [&](const std::string& value) {
      auto form = f.base;
      form[f.field] = value;
      return post(f.path, form);
    };
    for (const auto& v : f.refused) {
      SCOPED_TRACE(f.path + " " + f.field + "=" + v);
      auto stored = scalar(f.countSQL), audited = scalar("SELECT COUNT(*) FROM audit_logs");
      auto r = attempt(v);
      EXPECT_EQ(r.status, 400) << r.body.dump();
      EXPECT_EQ(r.body["error"], "invalid_" + f.field);
      EXPECT_EQ(scalar(f.countSQL), stored) << "a refused save stored its row";
      EXPECT_EQ(scalar("SELECT COUNT(*) FROM audit_logs"), audited);
      auto balances = get("/api/requests/balances");
      EXPECT_EQ(balances.status, 200) << balances.body.dump();
    }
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
  const std::int64_t year = get("/api/requests/balances").body["year"];
  exec("INSERT INTO employee_leave_balances(employee_id, leave_year, entitled_days, carry_days) VALUES(?, ?, 1e308, 1e308)",
       {employee_, year});
  auto r = get("/api/requests/balances");
  ASSERT_EQ(r.status, 200) << r.body.dump();
  ASSERT_EQ(r.body["rows"].size(), 2u);
  for (const auto& row : r.body["rows"]) {
    if (row["employee_id"] == employee_) {
      EXPECT_TRUE(row["remaining"].is_null()) << row.dump();
    } else {
      EXPECT_EQ(row["employee_id"], other);
      EXPECT_EQ(row["remaining"], 21);
    }
  }
}

// A payroll month is YYYY-MM: anything else is refused before it is stored or audited, and
// an empty one still means the current month.
TEST_F(WriteValues, MonthsAreYearAndMonthOrRefused) {
  const std::string e = emp();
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
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM payroll_runs WHERE month NOT GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]'"), "0");
}

// Amounts stored before they were refused at save still give a sheet: the row that
// overflows is answered with zeros, every other row as computed.
TEST_F(WriteValues, APayrollRowThatOverflowsIsAnsweredWithZeros) {
  exec("UPDATE employees SET base_salary=1.7e308 WHERE id=?", {employee_});
  std::int64_t sane = exec("INSERT INTO employees(employee_code, name_ar, is_active, base_salary) VALUES('E2', 'ب', 1, 3000)");
  exec("INSERT INTO employee_pay_items(employee_id, kind, name, amount, months_left, start_month, is_active) "
       "VALUES(?, 'allowance', 'x', 1.7e308, 0, '', 1)",
       {employee_});
  auto r = get("/api/payroll?month=2026-01");
  ASSERT_EQ(r.status, 200) << r.body.dump();
  ASSERT_EQ(r.body["rows"].size(), 2u);
  for (const auto& row : r.body["rows"]) {
    for (const auto& el : row.items()) {
      if (el.value().is_number()) {
        EXPECT_TRUE(std::isfinite(el.value().get<double>())) << el.key();
      }
    }
    if (row["employee_id"] == employee_) {
      EXPECT_EQ(row["net_salary"], 0);
      EXPECT_EQ(row["gross_salary"], 0);
    } else {
      EXPECT_EQ(row["employee_id"], sane);
      EXPECT_EQ(row["social_insurance"], 330);
    }
  }

  std::string log;
  for (const auto& f : std::filesystem::directory_iterator(app().paths.LogDir)) {
    std::ifstream in(f.path());
    log.append(std::istreambuf_iterator<char>(in), {});
  }
  EXPECT_NE(log.find("Payroll 2026-01 of employee " + std::to_string(employee_) + " overflowed"), std::string::npos)
      << log;

  // An extreme rate stored outside the routes: the same.
  exec("UPDATE employees SET base_salary=1e300 WHERE id=?", {employee_});
  exec("DELETE FROM employee_pay_items");
  exec("INSERT OR REPLACE INTO settings(key, value) VALUES('insurance_employee_rate', '1e308')");
  r = get("/api/payroll?month=2026-01");
  EXPECT_EQ(r.status, 200) << r.body.dump();
}

}  // namespace
}  // namespace mivak::testing
