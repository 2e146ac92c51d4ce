/*
 * Gathers one month's payroll input from the work rows, the employees, the adjustments and the
 * recurring pay items, and turns it into rows. payrollSheet does all the reading and fills one
 * PayrollSheet; payrollSheetRow then computes a row from it without another query. The callback
 * form, the vector form and the HTTP answer all pass through these two, so they agree on every
 * figure. An adjustment is only inserted here: it reaches the figures the next time its month's
 * sheet is read.
 */
#include "attendance/payroll.h"
#include "http/json.h"

#include <chrono>
#include <climits>
#include <cmath>
#include <memory>
#include <unordered_map>

#include "app/app.h"
#include "db/errors.h"
#include "system/timefmt.h"
#include "attendance/calendar.h"
#include "attendance/work_rows.h"
#include "auth/audit.h"
#include "auth/audit_actions.h"
#include "auth/branch_scope.h"
#include "db/convert.h"
#include "system/util.h"

namespace mivak {

using namespace std::chrono;

namespace {

// Money as stored: anything that is not a finite number is 0.
double money(const db::Row& r, std::string_view col) {
  double v = db::f64(r, col);
  return std::isfinite(v) ? v : 0;
}

// Amounts of the same kind add up, so two loans of 100 and 50 come off as 150. A kind outside
// these three changes nothing.
void addItem(PayItems& p, std::string_view kind, double amount) {
  if (kind == "loan") p.loans += amount;
  else if (kind == "allowance") p.allowances += amount;
  else if (kind == "deduction") p.deductions += amount;
}

// The expected working days: the setting when it is a whole number of at least 1, else the
// calendar's working days of the month, else 26.
int expectedDays(App& app, const Settings& s, local_days first, local_days last) {
  std::string text = trimSpace(settingOr(s, "expected_work_days"));
  std::int64_t n = 0;
  bool digits = !text.empty();
  // One leading sign is skipped, so "+26" counts as whole while "26.5" fails at the point. "-5"
  // passes here and is turned away by the n >= 1 test.
  for (size_t i = (text.starts_with('+') || text.starts_with('-')) ? 1 : 0; i < text.size(); ++i)
    digits = digits && text[i] >= '0' && text[i] <= '9';
  if (digits) n = parseIntText(text);
  // A number too large for int falls back to the calendar instead of wrapping in the cast below.
  if (n > INT_MAX) n = 0;
  if (n >= 1) return static_cast<int>(n);
  int wd = workingDays(app, first, last, "").count;
  // The result is at least 1 on every path, which payrollFigures needs because it divides the base
  // salary by it.
  return wd >= 1 ? wd : 26;
}

}  // namespace

// Months are compared as text, which matches calendar order because YYYY-MM is zero-padded.
// months_left is the item's whole length counted from start_month, not a remainder that something
// counts down. With start 2024-11 and 3 months, 2025-01 gives (2025 - 2024) * 12 + (1 - 11) = 2
// and applies; 2025-02 gives 3 and does not.
bool payItemApplies(std::string_view startMonth, std::int64_t monthsLeft, std::string_view month) {
  if (!startMonth.empty() && startMonth > month) return false;
  // A months_left below 1, or an empty start month, means the item has no end.
  if (monthsLeft >= 1 && !startMonth.empty()) {
    int sy, sm, my, mm;
    if (!parseMonth(startMonth, &sy, &sm) || !parseMonth(month, &my, &mm)) return false;
    std::int64_t elapsed = static_cast<std::int64_t>(my - sy) * 12 + (mm - sm);
    if (elapsed >= monthsLeft) return false;
  }
  return true;
}

std::map<std::int64_t, PayItems> payItemsForMonth(App& app, std::string_view month) {
  std::map<std::int64_t, PayItems> out;
  auto rows = app.db->Query(
      "SELECT employee_id, kind, amount, months_left, start_month FROM employee_pay_items WHERE is_active = 1");
  if (!rows) return out;  // a failing read counts as no items
  for (const auto& r : *rows) {
    // The month test runs here and not in the SQL, so this function and payItemsFor share one
    // rule. An employee without an applying item gets no entry in the map.
    if (!payItemApplies(db::str(r, "start_month"), db::i64(r, "months_left"), month)) continue;
    addItem(out[db::i64(r, "employee_id")], db::str(r, "kind"), money(r, "amount"));
  }
  return out;
}

PayItems payItemsFor(App& app, std::int64_t employeeID, std::string_view month) {
  PayItems p;
  auto rows = app.db->Query(
      "SELECT kind, amount, months_left, start_month FROM employee_pay_items WHERE is_active = 1 AND employee_id = ?",
      {employeeID});
  if (!rows) return p;
  for (const auto& r : *rows) {
    if (payItemApplies(db::str(r, "start_month"), db::i64(r, "months_left"), month))
      addItem(p, db::str(r, "kind"), money(r, "amount"));
  }
  return p;
}

Result<PayrollSheet> payrollSheet(App& app, std::string month, std::int64_t onlyEmployee, const Session& viewer) {
  if (month.empty()) month = app.businessNow().format("%Y-%m");
  int y, m;
  // apiPayroll recognises this error by its "invalid_month" prefix and answers 400 for it; with
  // another prefix it would become a 500.
  if (!parseMonth(month, &y, &m)) return fail("invalid_month: " + month);
  local_days first{year(y) / std::chrono::month(static_cast<unsigned>(m)) / day(1)};
  local_days last{year(y) / std::chrono::month(static_cast<unsigned>(m)) / last_spec{}};

  // Only the month's figures count here, not the texts of its work rows: each day comes
  // once per employee and date, so the days counted are the distinct dates worked.
  struct Att {
    int late = 0, overtime = 0, days = 0;
  };
  std::unordered_map<std::int64_t, Att> att;
  if (Status st = eachWorkDayFigures(
          app, dateText(first), dateText(last), onlyEmployee, "",
          [&](const DayFigures& d) {
            // The first row of an employee creates a zeroed entry; employees without work rows
            // have none.
            Att& a = att[d.Employee->ID];
            a.late += d.LateMinutes;
            a.overtime += d.OvertimeMinutes;
            ++a.days;
          },
          branchColumnFilter(viewer, "e.branch"));
      !st)
    return std::unexpected(st.error());

  const ScopeFilter scope = branchColumnFilter(viewer, "branch");
  // ?1 is used twice but bound once, so the scope's own arguments start at the second place. A 0
  // turns the employee filter off.
  db::Args empArgs{onlyEmployee};
  scope.appendArgs(empArgs);
  auto emps = app.db->Query(
      "SELECT id, employee_code, name_ar, base_salary FROM employees WHERE is_active = 1 AND (?1 = 0 OR id = ?1)" +
          scope.sql + " ORDER BY id",
      empArgs);
  if (!emps) return std::unexpected(emps.error());

  const ScopeFilter adjScope = employeeIdFilter(viewer, "employee_id");
  db::Args adjArgs{month, onlyEmployee};
  adjScope.appendArgs(adjArgs);
  auto adj = app.db->Query(
      "SELECT employee_id, adjustment_type, SUM(amount) AS total FROM payroll_adjustments "
      "WHERE payroll_month = ?1 AND (?2 = 0 OR employee_id = ?2)" + adjScope.sql +
          " GROUP BY employee_id, adjustment_type",
      adjArgs);
  if (!adj) return std::unexpected(adj.error());
  std::map<std::int64_t, std::pair<double, double>> adjustments;  // bonus, deduction
  for (const auto& r : *adj) {
    // There can be two groups per employee, bonus and deduction, hence the += into one pair. A
    // type other than "bonus" counts as a deduction.
    auto& a = adjustments[db::i64(r, "employee_id")];
    (db::str(r, "adjustment_type") == "bonus" ? a.first : a.second) += money(r, "total");
  }

  Settings settings = app.getSettings();
  PayrollSheet sheet;
  sheet.rules = PayrollRules::from(settings, expectedDays(app, settings, first, last));
  std::map<std::int64_t, PayItems> items;
  if (onlyEmployee > 0) items[onlyEmployee] = payItemsFor(app, onlyEmployee, month);
  else items = payItemsForMonth(app, month);

  sheet.inputs.reserve(emps->size());
  for (const auto& e : *emps) {
    PayrollInput& in = sheet.inputs.emplace_back();
    in.employeeID = db::i64(e, "id");
    in.code = db::str(e, "employee_code");
    in.name = db::str(e, "name_ar");
    in.base = money(e, "base_salary");
    // Without work rows the present days stay 0, so every expected day counts as absent.
    if (auto it = att.find(in.employeeID); it != att.end()) {
      in.present = it->second.days;
      in.lateMinutes = it->second.late;
      in.overtimeMinutes = it->second.overtime;
    }
    if (auto it = adjustments.find(in.employeeID); it != adjustments.end()) {
      in.bonus = it->second.first;
      in.manualDeduction = it->second.second;
    }
    if (auto it = items.find(in.employeeID); it != items.end()) in.items = it->second;
  }
  // Moved last, because the item queries above still read month.
  sheet.month = std::move(month);
  return sheet;
}

// i must be below inputs.size(). The returned code and name are views into the sheet, so the sheet
// has to outlive the figures.
PayrollFigures payrollSheetRow(App& app, const PayrollSheet& sheet, std::size_t i) {
  PayrollFigures f = payrollFigures(sheet.inputs[i], sheet.rules);
  if (zeroIfNotFinite(f))
    app.logger->Printf("Payroll {} of employee {} overflowed; its amounts are answered as 0", sheet.month,
                       f.employeeID);
  return f;
}

Status eachPayrollRow(App& app, std::string month, std::int64_t onlyEmployee, const Session& viewer,
                      const std::function<Status(Json& row)>& fn) {
  auto sheet = payrollSheet(app, std::move(month), onlyEmployee, viewer);
  if (!sheet) return std::unexpected(sheet.error());
  for (std::size_t i = 0; i < sheet->inputs.size(); ++i) {
    Json row = payrollRow(payrollSheetRow(app, *sheet, i));
    // An error from fn stops the loop and is passed on; rows already handed over are not taken
    // back. fn may move out of row, as payroll does.
    if (Status st = fn(row); !st) return st;
  }
  return {};
}

Result<std::vector<Json>> payroll(App& app, std::string month, std::int64_t onlyEmployee, const Session& viewer) {
  std::vector<Json> out;
  Status st = eachPayrollRow(app, std::move(month), onlyEmployee, viewer, [&](Json& row) -> Status {
    out.push_back(std::move(row));
    return {};
  });
  if (!st) return std::unexpected(st.error());
  return out;
}

void apiPayroll(App& app, Response& w, Request& r, const Session& s) {
  std::string month;
  if (auto it = r.query().find("month"); it != r.query().end() && !it->second.empty()) month = it->second.front();
  auto sheet = payrollSheet(app, month, 0, s);
  // A month that is not one is the caller's mistake, answered as the payslip answers it.
  if (!sheet && sheet.error().starts_with("invalid_month")) return writeError(w, 400, "invalid_month");
  if (!sheet) return writeError(w, 500, sheet.error());
  // The rows are written as text while the answer goes out, in the bytes writeOK would
  // give {"rows": [...]}: thousands of rows are never held as JSON values.
  auto held = std::make_shared<PayrollSheet>(std::move(*sheet));
  // Errors have to be answered before this point, since the 200 is already chosen. Making a row
  // has no error to report: an overflowed one is zeroed. The callback shares ownership of the
  // sheet, which keeps it alive between pieces.
  writeJSONStream(
      w, 200, "{\"ok\":true,\"rows\":",
      [&app, held, next = std::size_t{0}, started = false](std::string& out) mutable -> Result<bool> {
        // The bracket is written once even with no employees, so an empty sheet gives [].
        if (!started) {
          started = true;
          out += '[';
        }
        // The size is tested before each row, so a piece may run over the limit by part of a row.
        // next survives between calls, which keeps the commas right across pieces.
        const std::size_t until = out.size() + kBodyPiece;
        for (; next < held->inputs.size() && out.size() < until; ++next) {
          if (next) out += ',';
          appendPayrollRowJSON(out, payrollSheetRow(app, *held, next));
        }
        // True asks to be called again for the remaining rows; false ends the array.
        if (next < held->inputs.size()) return true;
        out += ']';
        return false;
      },
      "}");
}

void apiPayrollAdjust(App& app, Response& w, Request& r, const Session& s) {
  std::int64_t employeeID = formInt(r, "employee_id");
  std::string month = formValue(r, "payroll_month"), type = formValue(r, "adjustment_type");
  if (employeeID <= 0 || month.empty() || (type != "bonus" && type != "deduction"))
    return writeError(w, 400, "required_fields");
  if (!requireEmployeeInScope(app, w, s, employeeID)) return;
  // Each call adds a new row; the sheet sums them, so a second bonus adds to the first instead of
  // replacing it.
  auto id = app.db->Exec(
      "INSERT INTO payroll_adjustments(employee_id, payroll_month, adjustment_type, amount, notes) "
      "VALUES(?, ?, ?, ?, ?)",
      {employeeID, month, type, formDecimal(r, "amount"), formValue(r, "notes")});
  // The foreign key refuses an unknown employee, which is the caller's mistake and not a server
  // error.
  if (!id && isForeignKeyFailure(id.error())) return writeError(w, 404, "employee_not_found");
  if (!id) return writeError(w, 500, id.error());
  audit(app, s, audit_action::kPayrollAdjust, audit_entity::kPayroll, std::to_string(*id), type);
  writeOK(w, Json{{"id", *id}});
}

}  // namespace mivak
