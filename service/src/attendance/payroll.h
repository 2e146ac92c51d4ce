// The monthly payroll: present and absent days from the work rows, deductions, overtime,
// adjustments and recurring pay items, and under the Egyptian rules the employee's social
// insurance share, the monthly income tax and the martyrs-fund contribution. Nothing of
// the sheet is stored; every call recomputes it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "auth/session.h"
#include "db/settings.h"
#include "http/json_fwd.h"
#include "http/routes.h"
#include "system/result.h"

namespace mivak {

class App;

// Money rounded to cents: the integer part of x * 100 + 0.5, over 100 (not symmetric for
// negative amounts, by design of the sheet).
double r2(double x);

// The employee's social-insurance share of the base salary.
double egyptInsurance(const Settings& s, double base);
// The monthly income tax of a monthly taxable amount, by the yearly bands.
double egyptMonthlyTax(const Settings& s, double monthly);

// The recurring pay items of one employee and month.
struct PayItems {
  double allowances = 0;
  double loans = 0;
  double deductions = 0;
};

// Everything the sheet needs for one employee.
struct PayrollInput {
  std::int64_t employeeID = 0;
  std::string code, name;
  double base = 0;
  int present = 0;
  int lateMinutes = 0;
  int overtimeMinutes = 0;
  double bonus = 0, manualDeduction = 0;
  PayItems items;
};

// The month's rules, read once from the settings.
struct PayrollRules {
  int expected = 26;
  bool egypt = true, absence = true, late = false, overtime = false, martyrs = true;
  double hoursPerDay = 8, lateGrace = 0, lateFactor = 1, overtimeRate = 1.35;
  // The Egyptian rules' settings, read once for every row.
  double insuranceMinWage = 2700, insuranceMaxWage = 16700, insuranceRate = 0.11, taxExemption = 20000;
  Settings settings;
  static PayrollRules from(const Settings& s, int expected);
};

// The figures of one payroll row, in the order of its keys; the texts point into the
// input they were made from.
struct PayrollFigures {
  std::int64_t employeeID = 0;
  std::string_view code, name;
  double base = 0;
  int present = 0, expected = 0, absent = 0;
  double bonus = 0, manualDeduction = 0, absenceDeduction = 0;
  int lateMinutes = 0;
  double lateDeduction = 0;
  int overtimeMinutes = 0;
  double overtimePay = 0, gross = 0, insurance = 0, tax = 0, martyrs = 0, allowances = 0, loans = 0,
         itemsDeduction = 0, net = 0;
};
PayrollFigures payrollFigures(const PayrollInput& in, const PayrollRules& rules);
// A row whose amounts overflowed (extreme stored amounts from before they were refused at
// save) gets 0 for every amount, so one row never makes the whole sheet unanswerable.
// True when the row was changed.
bool zeroIfNotFinite(PayrollFigures& f);

// One payroll row: 22 keys from "employee_id" to "net_salary" in declared order.
Json payrollRow(const PayrollFigures& f);
Json payrollRow(const PayrollInput& in, const PayrollRules& rules);
// Appends the encoded text of payrollRow(f) to out, without making the JSON value.
void appendPayrollRowJSON(std::string& out, const PayrollFigures& f);

// The sheet of month (YYYY-MM; empty means the business month) for every active employee,
// or with onlyEmployee > 0 the one row of that employee (none when it is not active): the
// same row as in the whole sheet, computed from that employee's data alone. A viewer with
// a branch scope gets that branch's rows only.
Result<std::vector<Json>> payroll(App& app, std::string month, std::int64_t onlyEmployee = 0,
                                  const Session& viewer = Session{});
// Everything the sheet of a month needs, read once: the rules and each employee's input,
// in the order of the rows.
struct PayrollSheet {
  std::string month;
  PayrollRules rules;
  std::vector<PayrollInput> inputs;
};
// The sheet of payroll(), before its rows are made.
Result<PayrollSheet> payrollSheet(App& app, std::string month, std::int64_t onlyEmployee, const Session& viewer);
// The figures of the sheet's row i, zeroed (and logged) when they overflowed.
PayrollFigures payrollSheetRow(App& app, const PayrollSheet& sheet, std::size_t i);
// The rows of payroll() handed to fn one by one, in the same order, each as soon as it is
// made: the whole sheet is never held as JSON values.
Status eachPayrollRow(App& app, std::string month, std::int64_t onlyEmployee, const Session& viewer,
                      const std::function<Status(Json& row)>& fn);

// The pay items of one employee for a month; a read error counts as no items.
PayItems payItemsFor(App& app, std::int64_t employeeID, std::string_view month);
// The pay items of every employee for a month, in one query.
std::map<std::int64_t, PayItems> payItemsForMonth(App& app, std::string_view month);
// Whether an item of start_month and months_left applies to month.
bool payItemApplies(std::string_view startMonth, std::int64_t monthsLeft, std::string_view month);

void apiPayroll(App& app, Response& w, Request& r, const Session& s);
void apiPayrollAdjust(App& app, Response& w, Request& r, const Session& s);
// The month's run status with its working days, read and set.
void apiPayrollStatus(App& app, Response& w, Request& r, const Session& s);
void apiPayrollSetStatus(App& app, Response& w, Request& r, const Session& s);
// Base salaries of many employees at once, all or nothing.
void apiPayrollSalaries(App& app, Response& w, Request& r, const Session& s);
// Recurring pay items: list, add, end.
void apiPayrollItems(App& app, Response& w, Request& r, const Session& s);
void apiPayrollItemSave(App& app, Response& w, Request& r, const Session& s);
void apiPayrollItemDelete(App& app, Response& w, Request& r, const Session& s);

}  // namespace mivak
