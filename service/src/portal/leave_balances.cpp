#include "portal/leave_balances.h"
#include "http/json.h"

#include "app/app.h"
#include "db/convert.h"

namespace mivak {

Json employeeLeaveBalance(App& app, std::int64_t employeeID, int year) {
  // Fixed numbers here: the HR balances table reads its default from hr_leave_annual.
  double entitled = 21, carry = 0, used = 0;
  auto rows = app.db->Query(
      "SELECT (SELECT entitled_days FROM employee_leave_balances WHERE employee_id=?1 AND leave_year=?2) AS entitled,"
      " (SELECT carry_days FROM employee_leave_balances WHERE employee_id=?1 AND leave_year=?2) AS carry,"
      " (SELECT COALESCE(SUM(days), 0) FROM employee_requests WHERE employee_id=?1 AND request_type='leave'"
      "  AND status='approved' AND substr(from_date, 1, 4)=?3) AS used",
      {employeeID, year, std::to_string(year)});
  if (rows && !rows->empty()) {
    const db::Row& r = rows->front();
    if (!std::holds_alternative<std::monostate>(db::field(r, "entitled"))) {
      entitled = db::f64(r, "entitled");
      carry = db::f64(r, "carry");
    }
    used = db::f64(r, "used");
  }
  return Json{{"year", year},
              {"entitled_days", entitled},
              {"carry_days", carry},
              {"used_days", used},
              {"remaining_days", entitled + carry - used}};
}

Result<db::Rows> leaveBalancesOfYear(App& app, int year, double defaultEntitled, const ScopeFilter& scope) {
  db::Args args{defaultEntitled, year, std::to_string(year)};
  scope.appendArgs(args);
  // One set-based query: the year's balance rows and the approved leave days are joined
  // onto the active employees instead of being read per employee. The default is made a
  // number in SQL: bound as it is it would come back as text for the employees without a
  // row, and as a number for the others.
  return app.db->Query(
      std::string("SELECT e.id AS employee_id,"
      " COALESCE(b.entitled_days, CAST(?1 AS REAL)) AS entitled,"
      " COALESCE(b.carry_days, 0) AS carry,"
      " COALESCE(u.used, 0) AS used,"
      " COALESCE(b.entitled_days, CAST(?1 AS REAL)) + COALESCE(b.carry_days, 0) - COALESCE(u.used, 0) AS remaining"
      " FROM employees e"
      " LEFT JOIN employee_leave_balances b ON b.employee_id = e.id AND b.leave_year = ?2"
      " LEFT JOIN (SELECT employee_id, SUM(days) AS used FROM employee_requests"
      "            WHERE request_type = 'leave' AND status = 'approved' AND substr(from_date, 1, 4) = ?3"
      "            GROUP BY employee_id) u ON u.employee_id = e.id"
                  " WHERE e.is_active = 1") +
          scope.sql,
      args);
}

}  // namespace mivak
