// The arithmetic of one payroll row. The order of every floating-point operation is the
// sheet's own: changing it moves results by a piastre.
#include <algorithm>
#include <cmath>

#include "attendance/payroll.h"
#include "http/json.h"
#include "http/request.h"
#include "system/util.h"

namespace mivak {

double r2(double x) { return std::trunc(x * 100 + 0.5) / 100; }

double egyptInsurance(const Settings& s, double base) {
  if (base <= 0) return 0;
  double w = base;
  double lo = settingFloat(s, "insurance_min_wage", 2700), hi = settingFloat(s, "insurance_max_wage", 16700);
  if (w < lo) w = lo;
  if (w > hi) w = hi;
  return std::trunc(w * settingFloat(s, "insurance_employee_rate", 0.11) * 100 + 0.5) / 100;
}

double egyptMonthlyTax(const Settings& s, double monthly) {
  if (monthly <= 0) return 0;
  double yearly = monthly * 12 - settingFloat(s, "tax_personal_exemption", 20000);
  if (yearly <= 0) return 0;
  struct Band {
    double upper, rate;
  };
  static constexpr Band bands[] = {{40000, 0},     {55000, 0.10},   {70000, 0.15}, {200000, 0.20},
                                   {400000, 0.225}, {1200000, 0.25}, {1e18, 0.275}};
  double tax = 0, prev = 0;
  for (const Band& b : bands) {
    if (!(yearly > prev)) break;
    tax += b.rate * (std::min(yearly, b.upper) - prev);
    prev = b.upper;
  }
  return std::trunc(0.5 + tax / 12 * 100) / 100;
}

PayrollRules PayrollRules::from(const Settings& s, int expected) {
  PayrollRules r;
  r.expected = expected;
  // Switches compare the whole stored text with exactly "0" or "1".
  r.egypt = settingOr(s, "payroll_egypt_rules") != "0";
  r.absence = settingOr(s, "hr_absence_deduction") != "0";
  r.late = settingOr(s, "hr_late_deduction") == "1";
  r.overtime = settingOr(s, "hr_overtime_pay") == "1";
  r.martyrs = settingOr(s, "hr_martyrs_fund") != "0";
  r.hoursPerDay = settingFloat(s, "hr_hours_per_day", 8);
  r.lateGrace = settingFloat(s, "hr_late_grace_monthly", 0);
  r.lateFactor = settingFloat(s, "hr_late_factor", 1);
  r.overtimeRate = settingFloat(s, "hr_overtime_rate", 1.35);
  r.settings = s;
  return r;
}

Json payrollRow(const PayrollInput& in, const PayrollRules& rules) {
  const double base = in.base;
  const double expected = rules.expected;
  const int absent = std::max(0, rules.expected - in.present);
  const double absence = rules.absence ? absent * (base / expected) : 0;
  const double minuteRate = base / expected / (rules.hoursPerDay * 60);

  double lateDeduction = 0;
  if (rules.late && (in.lateMinutes - rules.lateGrace) > 0)
    lateDeduction = std::trunc(rules.lateFactor * ((in.lateMinutes - rules.lateGrace) * minuteRate) * 100 + 0.5) / 100;
  double overtimePay = 0;
  if (rules.overtime)
    overtimePay = std::trunc(rules.overtimeRate * (minuteRate * in.overtimeMinutes) * 100 + 0.5) / 100;

  double gross = in.items.allowances + base + in.bonus + overtimePay - in.manualDeduction - in.items.deductions -
                 absence - lateDeduction;
  double insurance = 0, tax = 0, martyrs = 0;
  if (rules.egypt) {
    insurance = egyptInsurance(rules.settings, base);
    tax = egyptMonthlyTax(rules.settings, gross - insurance);
    martyrs = rules.martyrs ? std::trunc(0.0005 * gross * 100 + 0.5) / 100 : 0;
  }
  // Loan installments come off the net only; the rest reduced the gross and the tax base.
  double net = r2(gross - insurance - tax - martyrs - in.items.loans);

  Json j = record();
  j["employee_id"] = in.employeeID;
  j["employee_code"] = in.code;
  j["name_ar"] = in.name;
  j["base_salary"] = base;
  j["present_days"] = in.present;
  j["expected_days"] = rules.expected;
  j["absent_days"] = absent;
  j["bonus"] = in.bonus;
  j["manual_deduction"] = in.manualDeduction;
  j["absence_deduction"] = r2(absence);
  j["late_minutes"] = in.lateMinutes;
  j["late_deduction"] = lateDeduction;
  j["overtime_minutes"] = in.overtimeMinutes;
  j["overtime_pay"] = overtimePay;
  j["gross_salary"] = r2(gross);
  j["social_insurance"] = insurance;
  j["income_tax"] = tax;
  j["martyrs_fund"] = martyrs;
  j["allowances"] = in.items.allowances;
  j["loan_installment"] = in.items.loans;
  j["items_deduction"] = in.items.deductions;
  j["net_salary"] = net;
  return j;
}

}  // namespace mivak
