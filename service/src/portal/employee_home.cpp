// The portal's read-only views of the signed-in employee: the home card, the own punches
// of a period and the own payslip. Every query is bound to the session's employee id;
// nothing in the request can select another employee.
#include <chrono>

#include "app/app.h"
#include "http/json.h"
#include "attendance/payroll.h"
#include "db/convert.h"
#include "db/row_json.h"
#include "portal/employee_gate.h"
#include "portal/leave_balances.h"
#include "system/timefmt.h"

namespace mivak {

void registerEmployeeHomeRoutes(ApiRoutes& routes);

namespace {

constexpr int kOwnPunchLimit = 5000;

int localYear(App& app) { return std::stoi(localTimeText(app.now(), "%Y")); }

std::int64_t countRequests(App& app, std::int64_t employeeID, const char* status) {
  auto rows = app.db->Query("SELECT COUNT(*) AS n FROM employee_requests WHERE employee_id=? AND status=?",
                            {employeeID, status});
  return rows && !rows->empty() ? db::i64(rows->front(), "n") : 0;
}

void apiEmployeeHome(App& app, Response& w, Request&, const Session& s) {
  auto emp = app.db->Query(
      "SELECT e.*, COALESCE(sh.name, '') AS shift_name, COALESCE(sh.start_time, '') AS shift_start,"
      " COALESCE(sh.end_time, '') AS shift_end FROM employees e LEFT JOIN shifts sh ON sh.id = e.shift_id"
      " WHERE e.id=?",
      {s.EmployeeID});
  if (!emp || emp->empty()) return writeError(w, 404, "employee_not_found");
  std::string today = localTimeText(app.now(), "%Y-%m-%d");
  // The source tells the page whether the punch names its direction (a terminal's does not).
  auto punches = app.db->Query(
      "SELECT punch_time, punch_type, source FROM attendance WHERE employee_id=? AND punch_time BETWEEN ? AND ?"
      " ORDER BY punch_time, id",
      {s.EmployeeID, today + " 00:00:00", today + " 23:59:59"});
  writeOK(w, Json{{"company_name", settingOr(app.getSettings(), "company_name")},
                  {"employee", db::rowJSON(emp->front())},
                  {"today_punches", punches ? db::rowsJSON(*punches) : Json::array()},
                  {"pending_requests", countRequests(app, s.EmployeeID, "pending")},
                  {"approved_requests", countRequests(app, s.EmployeeID, "approved")},
                  {"leave_balance", employeeLeaveBalance(app, s.EmployeeID, localYear(app))}});
}

// Dates are used as sent (compared as texts); the evidence photo itself is never sent.
void apiEmployeeAttendance(App& app, Response& w, Request& r, const Session& s) {
  std::string from = qValue(r, "from"), to = qValue(r, "to");
  if (from.empty()) from = localTimeText(app.now() - std::chrono::days(30), "%Y-%m-%d");
  if (to.empty()) to = localTimeText(app.now(), "%Y-%m-%d");
  auto rows = app.db->Query(
      "SELECT a.id, a.punch_time, a.punch_type, a.source, a.attendance_method, COALESCE(d.name, '') AS device_name,"
      " a.notes, a.face_verified, a.face_distance, a.liveness_status, a.latitude, a.longitude, a.location_accuracy,"
      " a.location_address, a.verification_id, a.server_time_utc, a.time_source, a.location_verified,"
      " a.location_sample_count, a.location_spread_m, a.location_source,"
      " CASE WHEN a.evidence_photo_data <> '' THEN 1 ELSE 0 END AS evidence_available"
      " FROM attendance a LEFT JOIN devices d ON d.id = a.device_id"
      " WHERE a.employee_id=? AND a.punch_time BETWEEN ? AND ? ORDER BY a.punch_time DESC, a.id DESC LIMIT ?",
      {s.EmployeeID, from + " 00:00:00", to + " 23:59:59", kOwnPunchLimit});
  if (!rows) return writeError(w, 500, rows.error());
  writeOK(w, Json{{"from", from}, {"to", to}, {"rows", db::rowsJSON(*rows)}});
}

void apiEmployeePayroll(App& app, Response& w, Request& r, const Session& s) {
  std::string month = qValue(r, "month");
  if (month.empty()) month = localTimeText(app.now(), "%Y-%m");
  auto rows = payroll(app, month, s.EmployeeID);
  // A month that is no YYYY-MM is the caller's mistake, not the service's.
  if (!rows && rows.error().starts_with("invalid_month")) return writeError(w, 400, "invalid_month");
  if (!rows) return writeError(w, 500, rows.error());
  Json list = Json::array();
  for (auto& row : *rows) list.push_back(std::move(row));
  writeOK(w, Json{{"month", month}, {"rows", std::move(list)}});
}

}  // namespace

void registerEmployeeHomeRoutes(ApiRoutes& routes) {
  routes.main.add("/api/employee/home", employeeGuard(), apiEmployeeHome);
  routes.main.add("/api/employee/attendance", employeeGuard(), apiEmployeeAttendance);
  routes.main.add("/api/employee/payroll", employeeGuard(), apiEmployeePayroll);
}

}  // namespace mivak
