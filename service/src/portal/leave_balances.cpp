#include "portal/leave_balances.h"

#include "app/app.h"

namespace mivak {

Result<db::Rows> leaveBalancesOfYear(App& app, int year, double defaultEntitled) {
  // One set-based query: the year's balance rows and the approved leave days are joined
  // onto the active employees instead of being read per employee.
  return app.db->Query(
      "SELECT e.id AS employee_id,"
      " COALESCE(b.entitled_days, ?1) AS entitled,"
      " COALESCE(b.carry_days, 0) AS carry,"
      " COALESCE(u.used, 0) AS used,"
      " COALESCE(b.entitled_days, ?1) + COALESCE(b.carry_days, 0) - COALESCE(u.used, 0) AS remaining"
      " FROM employees e"
      " LEFT JOIN employee_leave_balances b ON b.employee_id = e.id AND b.leave_year = ?2"
      " LEFT JOIN (SELECT employee_id, SUM(days) AS used FROM employee_requests"
      "            WHERE request_type = 'leave' AND status = 'approved' AND substr(from_date, 1, 4) = ?3"
      "            GROUP BY employee_id) u ON u.employee_id = e.id"
      " WHERE e.is_active = 1",
      {defaultEntitled, year, std::to_string(year)});
}

}  // namespace mivak
