// The arithmetic of one payroll row. The order of every floating-point operation is the
// sheet's own: changing it moves results by a piastre.
#include <algorithm>
#include <charconv>
#include <cmath>

#include "attendance/payroll.h"
#include "http/json.h"
#include "http/request.h"
#include "system/util.h"

namespace mivak {

// The half is added before cutting toward zero, so 1.50 stays 1.50 while -1.50 becomes
// trunc(-149.5) / 100 = -1.49.
double r2(double x) { return std::trunc(x * 100 + 0.5) / 100; }

namespace {

// The wage is held between lo and hi before the rate applies. At the default settings a base of
// 2000 pays 2700 * 0.11 = 297, and a base of 20000 pays 16700 * 0.11 = 1837. The upper limit is
// tested last, so it wins if the two cross.
double insuranceOf(double base, double lo, double hi, double rate) {
  // No salary owes nothing, rather than the share of the minimum wage.
  if (base <= 0) return 0;
  double w = base;
  if (w < lo) w = lo;
  if (w > hi) w = hi;
  return std::trunc(w * rate * 100 + 0.5) / 100;
}

// Taxes the year's amount band by band and returns a twelfth. For 10000 a month and an exemption
// of 20000, yearly is 100000: 0 on the first 40000, 1500 on the next 15000, 2250 on the next 15000
// and 6000 on the last 30000. That makes 9750 a year, or 812.50 a month.
double monthlyTaxOf(double monthly, double exemption) {
  if (monthly <= 0) return 0;
  double yearly = monthly * 12 - exemption;
  if (yearly <= 0) return 0;
  struct Band {
    double upper, rate;
  };
  // The upper limits must rise, because each band starts where the one before it ends. The last
  // limit stands in for no limit.
  static constexpr Band bands[] = {{40000, 0},     {55000, 0.10},   {70000, 0.15}, {200000, 0.20},
                                   {400000, 0.225}, {1200000, 0.25}, {1e18, 0.275}};
  double tax = 0, prev = 0;
  for (const Band& b : bands) {
    // Written as a negation so that a NaN also leaves the loop, with a tax of 0.
    if (!(yearly > prev)) break;
    tax += b.rate * (std::min(yearly, b.upper) - prev);
    prev = b.upper;
  }
  return std::trunc(0.5 + tax / 12 * 100) / 100;
}

double exemptionOf(const Settings& s) { return settingFloat(s, "tax_personal_exemption", 20000); }

}  // namespace

// Uses the same setting keys and fallbacks as PayrollRules::from; change both together or this
// share will differ from the sheet's.
double egyptInsurance(const Settings& s, double base) {
  if (base <= 0) return 0;
  return insuranceOf(base, settingFloat(s, "insurance_min_wage", 2700), settingFloat(s, "insurance_max_wage", 16700),
                     settingFloat(s, "insurance_employee_rate", 0.11));
}

double egyptMonthlyTax(const Settings& s, double monthly) {
  if (monthly <= 0) return 0;
  return monthlyTaxOf(monthly, exemptionOf(s));
}

PayrollRules PayrollRules::from(const Settings& s, int expected) {
  PayrollRules r;
  r.expected = expected;
  // Switches compare the whole stored text with exactly "0" or "1".
  r.egypt = settingOr(s, "payroll_egypt_rules") != "0";
  r.absence = settingOr(s, "hr_absence_deduction") != "0";
  // Late deduction and overtime pay are on only at exactly "1", while the other switches are off
  // only at exactly "0". A text such as "yes" therefore leaves these two off and the others on.
  r.late = settingOr(s, "hr_late_deduction") == "1";
  r.overtime = settingOr(s, "hr_overtime_pay") == "1";
  r.martyrs = settingOr(s, "hr_martyrs_fund") != "0";
  r.hoursPerDay = settingFloat(s, "hr_hours_per_day", 8);
  r.lateGrace = settingFloat(s, "hr_late_grace_monthly", 0);
  r.lateFactor = settingFloat(s, "hr_late_factor", 1);
  r.overtimeRate = settingFloat(s, "hr_overtime_rate", 1.35);
  r.insuranceMinWage = settingFloat(s, "insurance_min_wage", 2700);
  r.insuranceMaxWage = settingFloat(s, "insurance_max_wage", 16700);
  r.insuranceRate = settingFloat(s, "insurance_employee_rate", 0.11);
  r.taxExemption = exemptionOf(s);
  r.settings = s;
  return r;
}

// Works out absence, lateness and overtime first, then the gross, then insurance, tax and the net.
// With the default rules, a base of 5200, 26 expected days and 24 present: 2 * 200 = 400 is lost,
// gross is 4800, insurance 5200 * 0.11 = 572, tax 0 (a yearly 30736 stays in the first band),
// martyrs 2.40, net 4225.60.
PayrollFigures payrollFigures(const PayrollInput& in, const PayrollRules& rules) {
  const double base = in.base;
  const double expected = rules.expected;
  // Working more days than expected gives 0 absent days; a negative count would turn the deduction
  // into extra pay.
  const int absent = std::max(0, rules.expected - in.present);
  const double absence = rules.absence ? absent * (base / expected) : 0;
  // The pay of one minute: 5200 over 26 days of 8 hours is 200 / 480, so 60 late minutes at factor
  // 1 cost 25.00 and 60 overtime minutes at 1.35 pay 33.75.
  const double minuteRate = base / expected / (rules.hoursPerDay * 60);

  double lateDeduction = 0;
  // The grace is taken once from the month's total of late minutes, not from each day.
  if (rules.late && (in.lateMinutes - rules.lateGrace) > 0)
    lateDeduction = std::trunc(rules.lateFactor * ((in.lateMinutes - rules.lateGrace) * minuteRate) * 100 + 0.5) / 100;
  double overtimePay = 0;
  if (rules.overtime)
    overtimePay = std::trunc(rules.overtimeRate * (minuteRate * in.overtimeMinutes) * 100 + 0.5) / 100;

  double gross = in.items.allowances + base + in.bonus + overtimePay - in.manualDeduction - in.items.deductions -
                 absence - lateDeduction;
  double insurance = 0, tax = 0, martyrs = 0;
  if (rules.egypt) {
    // Insurance follows the base salary, so bonuses and absences do not move it; the tax below
    // follows the gross less this share.
    insurance = insuranceOf(base, rules.insuranceMinWage, rules.insuranceMaxWage, rules.insuranceRate);
    tax = monthlyTaxOf(gross - insurance, rules.taxExemption);
    martyrs = rules.martyrs ? std::trunc(0.0005 * gross * 100 + 0.5) / 100 : 0;
  }
  // Loan installments come off the net only; the rest reduced the gross and the tax base.
  double net = r2(gross - insurance - tax - martyrs - in.items.loans);

  PayrollFigures f;
  f.employeeID = in.employeeID;
  f.code = in.code;
  f.name = in.name;
  f.base = base;
  f.present = in.present;
  f.expected = rules.expected;
  f.absent = absent;
  f.bonus = in.bonus;
  f.manualDeduction = in.manualDeduction;
  // Rounded for the row only: the gross and the net were computed from the unrounded absence and
  // gross.
  f.absenceDeduction = r2(absence);
  f.lateMinutes = in.lateMinutes;
  f.lateDeduction = lateDeduction;
  f.overtimeMinutes = in.overtimeMinutes;
  f.overtimePay = overtimePay;
  f.gross = r2(gross);
  f.insurance = insurance;
  f.tax = tax;
  f.martyrs = martyrs;
  f.allowances = in.items.allowances;
  f.loans = in.items.loans;
  f.itemsDeduction = in.items.deductions;
  f.net = net;
  return f;
}

namespace {

// The amounts of a row, in the order of its keys.
template <class Fn>
void eachAmount(PayrollFigures& f, Fn fn) {
  // Every double of PayrollFigures must be listed here. One left out would be neither checked nor
  // zeroed.
  for (double* v : {&f.base, &f.bonus, &f.manualDeduction, &f.absenceDeduction, &f.lateDeduction, &f.overtimePay,
                    &f.gross, &f.insurance, &f.tax, &f.martyrs, &f.allowances, &f.loans, &f.itemsDeduction, &f.net})
    fn(*v);
}

}  // namespace

bool zeroIfNotFinite(PayrollFigures& f) {
  bool overflowed = false;
  // The check finishes before anything is zeroed, so amounts ahead of the bad one are cleared too.
  // Day and minute counts stay.
  eachAmount(f, [&](double& v) { overflowed = overflowed || !std::isfinite(v); });
  if (overflowed) eachAmount(f, [](double& v) { v = 0.0; });
  return overflowed;
}

// appendPayrollRowJSON writes the same keys by hand; a key added, renamed or moved here must
// change there too.
Json payrollRow(const PayrollFigures& f) {
  Json j = record();
  j["employee_id"] = f.employeeID;
  j["employee_code"] = f.code;
  j["name_ar"] = f.name;
  j["base_salary"] = f.base;
  j["present_days"] = f.present;
  j["expected_days"] = f.expected;
  j["absent_days"] = f.absent;
  j["bonus"] = f.bonus;
  j["manual_deduction"] = f.manualDeduction;
  j["absence_deduction"] = f.absenceDeduction;
  j["late_minutes"] = f.lateMinutes;
  j["late_deduction"] = f.lateDeduction;
  j["overtime_minutes"] = f.overtimeMinutes;
  j["overtime_pay"] = f.overtimePay;
  j["gross_salary"] = f.gross;
  j["social_insurance"] = f.insurance;
  j["income_tax"] = f.tax;
  j["martyrs_fund"] = f.martyrs;
  j["allowances"] = f.allowances;
  j["loan_installment"] = f.loans;
  j["items_deduction"] = f.itemsDeduction;
  j["net_salary"] = f.net;
  return j;
}

Json payrollRow(const PayrollInput& in, const PayrollRules& rules) { return payrollRow(payrollFigures(in, rules)); }

void appendPayrollRowJSON(std::string& out, const PayrollFigures& f) {
  // The text the encoder writes for payrollRow(f): the keys in their declared order.
  auto integer = [&](std::string_view keyPrefix, std::int64_t v) {
    out += keyPrefix;
    // The longest 64-bit integer takes 20 characters, so the conversion always fits.
    char buf[24];
    out.append(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
  };
  // JSON has no text for infinity or NaN, so the figures should have passed zeroIfNotFinite first,
  // as payrollSheetRow arranges.
  auto amount = [&](std::string_view keyPrefix, double v) {
    out += keyPrefix;
    out += formatJSONFloat(v);
  };
  integer("{\"employee_id\":", f.employeeID);
  out += ",\"employee_code\":";
  appendJSONString(out, f.code);
  out += ",\"name_ar\":";
  appendJSONString(out, f.name);
  amount(",\"base_salary\":", f.base);
  integer(",\"present_days\":", f.present);
  integer(",\"expected_days\":", f.expected);
  integer(",\"absent_days\":", f.absent);
  amount(",\"bonus\":", f.bonus);
  amount(",\"manual_deduction\":", f.manualDeduction);
  amount(",\"absence_deduction\":", f.absenceDeduction);
  integer(",\"late_minutes\":", f.lateMinutes);
  amount(",\"late_deduction\":", f.lateDeduction);
  integer(",\"overtime_minutes\":", f.overtimeMinutes);
  amount(",\"overtime_pay\":", f.overtimePay);
  amount(",\"gross_salary\":", f.gross);
  amount(",\"social_insurance\":", f.insurance);
  amount(",\"income_tax\":", f.tax);
  amount(",\"martyrs_fund\":", f.martyrs);
  amount(",\"allowances\":", f.allowances);
  amount(",\"loan_installment\":", f.loans);
  amount(",\"items_deduction\":", f.itemsDeduction);
  amount(",\"net_salary\":", f.net);
  out += '}';
}

}  // namespace mivak
