// The numbers the write routes accept: money, rates and minutes within sane ranges,
// employees that exist, and a payroll that never answers a number that is not finite.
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
