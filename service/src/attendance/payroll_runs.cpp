// Around the monthly sheet: each month's run status (a label for the users that never
// freezes the sheet), bulk base salaries, and recurring pay items.
#include <chrono>

#include "app/app.h"
#include "http/json.h"
#include "http/value_limits.h"
#include "attendance/calendar.h"
#include "attendance/payroll.h"
#include "db/row_json.h"
#include "attendance/work_rows.h"
#include "auth/audit.h"
#include "auth/audit_actions.h"
#include "auth/branch_scope_ids.h"
#include "auth/branch_scope.h"
#include "db/convert.h"
#include "system/util.h"

namespace mivak {

using namespace std::chrono;

namespace {

// The request's "month" when it is 7 characters long, else the computer's current month.
std::string requestMonth(App& app, Request& r) {
  // Only the length is tested here, so a text of 7 characters that is no month passes through to
  // the caller.
  std::string m = formValue(r, "month");
  if (m.size() == 7) return m;
  // This is the computer's clock, whereas payrollSheet fills an empty month from the business
  // clock.
  year_month_day ymd{floor<days>(LocalZone::computer().toWall(app.now()))};
  // Cuts the day off the date: 2025-03-14 gives 2025-03.
  return dateText(local_days(ymd)).substr(0, 7);
}

}  // namespace

void apiPayrollStatus(App& app, Response& w, Request& r, const Session&) {
  std::string month = requestMonth(app, r);
  auto rows = app.db->Query("SELECT month, status, approved_by, approved_at, paid_at FROM payroll_runs WHERE month = ?",
                            {month});
  if (!rows) return writeError(w, 500, rows.error());
  // A month without a stored run is answered as a draft, and reading it creates no row. The
  // approval and payment keys appear only when a row exists.
  Json run = Json{{"month", month}, {"status", "draft"}};
  if (!rows->empty()) {
    const db::Row& row = rows->front();
    for (const char* k : {"month", "status", "approved_by", "approved_at", "paid_at"}) run[k] = db::str(row, k);
  }
  int working = 0, holidays = 0, calendarDays = 0;
  local_days first;
  // When the text is no real month the three day counts stay 0 and the answer still goes out.
  if (parseLocalDate(month + "-01", &first)) {
    year_month_day ymd{first};
    local_days last{ymd.year() / ymd.month() / last_spec{}};
    WorkingDays wd = workingDays(app, first, last, "");
    working = wd.count;
    holidays = static_cast<int>(wd.offDays.size());  // company-wide dates only
    // The difference between first and last leaves one day out: from the 1st to the 31st is 30,
    // plus 1 is 31.
    calendarDays = static_cast<int>((last - first).count()) + 1;
  }
  run["working_days"] = working;
  run["holidays"] = holidays;
  run["calendar_days"] = calendarDays;
  writeOK(w, Json{{"run", std::move(run)}});
}

void apiPayrollSetStatus(App& app, Response& w, Request& r, const Session& s) {
  std::string month = requestMonth(app, r);
  std::string status = formValue(r, "status");
  // Only these three words get through, so the audit action built from the status below has three
  // possible names, such as PAYROLL_APPROVED.
  if (status != "draft" && status != "approved" && status != "paid") return writeError(w, 400, "required_fields");
  // The run status is the whole company's month.
  if (!requireCompanyWide(w, s)) return;
  std::string by;
  for (char c : s.Username)
    if (c != '\'') by += c;
  Status st = app.db->Transaction([&](db::SQLiteConn& c) -> Status {
    // Makes sure the month has a row before the update. Without it, the update of a new month
    // would match nothing and still be answered as done.
    if (auto e = c.Exec("INSERT OR IGNORE INTO payroll_runs(month, status) VALUES(?, 'draft')", {month}); !e)
      return std::unexpected(e.error());
    Result<std::int64_t> e;
    // Each status writes only its own columns. Approving stamps the approver and time, paying
    // stamps the payment time, and going back to draft leaves the earlier stamps in place.
    if (status == "approved")
      e = c.Exec("UPDATE payroll_runs SET status = ?, approved_by = ?, approved_at = CURRENT_TIMESTAMP WHERE month = ?",
                 {status, by, month});
    else if (status == "paid")
      e = c.Exec("UPDATE payroll_runs SET status = ?, paid_at = CURRENT_TIMESTAMP WHERE month = ?", {status, month});
    else
      e = c.Exec("UPDATE payroll_runs SET status = ? WHERE month = ?", {status, month});
    if (!e) return std::unexpected(e.error());
    return {};
  });
  if (!st) return writeError(w, 500, st.error());
  audit(app, s, "PAYROLL_" + asciiUpper(status), "payroll", month, "");
  writeOK(w);
}

// Saves every form field named s_ and an employee id, for example s_12 = 5000. Collecting,
// checking and writing are separate steps, so a refusal comes before the first write. A base
// salary belongs to no month: the new value shows in every sheet computed afterwards, earlier
// months included, and month only labels the audit entry.
void apiPayrollSalaries(App& app, Response& w, Request& r, const Session& s) {
  std::string month = requestMonth(app, r);
  std::vector<std::pair<std::int64_t, double>> updates;
  for (const auto& [name, values] : r.form()) {
    if (!name.starts_with("s_") || values.empty()) continue;
    std::string v = trimSpace(values.front());
    double amount = 0;
    std::int64_t id = parseIntText(std::string_view(name).substr(2));
    // Blank, unreadable and negative amounts are skipped without an error and are not counted. A 0
    // is accepted and stored.
    if (v.empty() || id <= 0 || !tryParseDecimalText(v, &amount) || amount < 0) continue;
    // One extreme salary would overflow the sheet of the whole company: the whole save is
    // refused before anything is written.
    if (amount > kMaxMoney) return writeError(w, 400, "invalid_base_salary", name);
    updates.emplace_back(id, amount);
  }
  // One salary outside the scope refuses the whole save, as one extreme salary does.
  std::vector<std::int64_t> ids;
  for (const auto& u : updates) ids.push_back(u.first);
  if (!requireEmployeesInScope(app, w, s, ids)) return;
  // All or nothing: a failing write leaves every salary as it was.
  Status st = app.db->Transaction([&](db::SQLiteConn& c) -> Status {
    auto stmt = c.Prepare("UPDATE employees SET base_salary = ? WHERE id = ?");
    if (!stmt) return std::unexpected(stmt.error());
    for (const auto& [id, amount] : updates) {
      // The statement is prepared once for all rows, and SQLite accepts new bindings only after a
      // reset.
      stmt->Reset();
      if (auto b = stmt->Bind({amount, id}); !b) return b;
      if (auto e = stmt->StepDone(); !e) return e;
    }
    return {};
  });
  if (!st) return writeError(w, 500, st.error());
  audit(app, s, audit_action::kSalaryBulk, audit_entity::kPayroll, month, std::to_string(updates.size()) + " موظف");
  // Counts the accepted form fields, not the rows the database changed.
  writeOK(w, Json{{"updated", updates.size()}});
}

void apiPayrollItems(App& app, Response& w, Request& r, const Session& s) {
  std::int64_t emp = qInt(r, "employee_id");
  // The left join keeps items whose employee no longer exists, listed with an empty name.
  std::string sql =
      "SELECT i.id, i.employee_id, i.kind, i.name, i.amount, i.months_left, i.start_month, i.is_active, i.created_at, "
      "COALESCE(e.name_ar, '') AS name_ar FROM employee_pay_items i LEFT JOIN employees e ON e.id = i.employee_id "
      "WHERE i.is_active = 1";
  db::Args args;
  if (emp > 0) {
    sql += " AND i.employee_id = ?";
    args.emplace_back(emp);
  }
  // The scope's SQL and its arguments are added after the employee filter in the same order, so
  // placeholders and values stay matched.
  const ScopeFilter scope = employeeIdFilter(s, "i.employee_id");
  sql += scope.sql;
  scope.appendArgs(args);
  sql += " ORDER BY name_ar, i.id";
  auto rows = app.db->Query(sql, args);
  writeOK(w, Json{{"rows", rows ? db::rowsJSON(*rows) : Json(nullptr)}});
}

// Adds an item that starts in the request's month, or in the current one when none is given. A
// months value below 1 is stored as it is, and payItemApplies reads it as an item without an end.
void apiPayrollItemSave(App& app, Response& w, Request& r, const Session& s) {
  std::string month = requestMonth(app, r);
  std::string kind = formValue(r, "kind"), name = formValue(r, "name");
  double amount = formDecimal(r, "amount");
  std::int64_t emp = formInt(r, "employee_id"), months = formInt(r, "months");
  // Written as !(amount > 0) so that NaN is refused along with 0 and negative amounts.
  if (emp <= 0 || !(amount > 0) || (kind != "allowance" && kind != "loan" && kind != "deduction"))
    return writeError(w, 400, "required_fields");
  if (!requireEmployeeInScope(app, w, s, emp)) return;
  // The items keep no foreign key (they outlive their employee), so the insert itself asks
  // for the employee: an item of nobody would be listed and never paid.
  auto added = app.db->ExecChanges(
      "INSERT INTO employee_pay_items(employee_id, kind, name, amount, months_left, start_month, is_active) "
      "SELECT ?1, ?2, ?3, ?4, ?5, ?6, 1 WHERE EXISTS(SELECT 1 FROM employees WHERE id = ?1)",
      {emp, kind, name, amount, months, month});
  if (!added) return writeError(w, 500, added.error());
  // The insert selects no row when the employee does not exist, so 0 changes means an unknown
  // employee and not a failed write.
  if (*added == 0) return writeError(w, 404, "employee_not_found");
  audit(app, s, audit_action::kPayItemAdd, audit_entity::kPayroll, std::to_string(emp), kind + " " + name);
  writeOK(w);
}

void apiPayrollItemDelete(App& app, Response& w, Request& r, const Session& s) {
  std::int64_t id = formInt(r, "id");
  // The item's branch is found through its employee, since the request carries only the item's id.
  if (!requireSelectedBranchInScope(app, w, s,
                                    "SELECT e.branch FROM employee_pay_items i JOIN employees e ON e.id = i.employee_id"
                                    " WHERE i.id = ?",
                                    id))
    return;
  // The row is kept but switched off. The sheets read active items only and are recomputed on each
  // call, so the item also disappears from earlier months, not just from the coming ones.
  if (auto e = app.db->Exec("UPDATE employee_pay_items SET is_active = 0 WHERE id = ?", {id}); !e)
    return writeError(w, 500, e.error());
  writeOK(w);
}

}  // namespace mivak
