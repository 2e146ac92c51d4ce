// The route rows of work rows, reports, payroll and the company calendar.
#include "app/app.h"
#include "attendance/anomalies.h"
#include "attendance/assistant.h"
#include "attendance/board.h"
#include "attendance/branch_overview.h"
#include "attendance/calendar.h"
#include "attendance/dashboard.h"
#include "attendance/hr_tasks.h"
#include "attendance/payroll.h"
#include "attendance/reports.h"

namespace mivak {

// The first rows of the version-6.2 table, before its inline rows. The calendar handler
// checks its own guards.
void registerCalendarRoutes(ApiRoutes& routes) {
  RouteTable& t = routes.v62;
  t.addPrefix("/api/calendar", Guard::anySession(), apiCalendar);
  t.add("/api/branches/overview", Guard::perm("dashboard.view"), apiBranchesOverview);
  t.add("/api/branches/save", Guard::perm("settings.manage"), apiBranchSave);
  t.add("/api/attendance/board", Guard::perm("attendance.view"), apiAttendanceBoard);
  t.add("/api/attendance/manual", Guard::perm("attendance.manage"), apiAttendanceManual);
  t.addPrefix("/api/hr/tasks", Guard::custom(canUseHRTasks), apiHRTasks);
}

// The payroll-run rows come after the inline version-6.2 rows; the handler checks
// "payroll.view" and, for writes, "payroll.manage" itself.
void registerAttendanceRoutes(ApiRoutes& routes) {
  for (const char* p : {"/api/payroll/status", "/api/payroll/set-status", "/api/payroll/salaries"})
    routes.v62.add(p, Guard::anySession(), apiPayrollRun);
  routes.v62.addPrefix("/api/payroll/items", Guard::anySession(), apiPayrollRun);

  routes.main.add("/api/payroll", Guard::perm("payroll.view"), apiPayroll);
  routes.main.add("/api/payroll/adjust", Guard::perm("payroll.manage"), apiPayrollAdjust);
  routes.main.add("/api/reports/run", Guard::perm("reports.view"), apiReport);
  routes.main.add("/api/dashboard", Guard::perm("dashboard.view"), apiDashboard);
  routes.main.add("/api/dashboard/analytics", Guard::perm("dashboard.view"), apiDashboardAnalytics);
  routes.main.add("/api/insights/anomalies", Guard::perm("reports.view"), apiInsights);
  routes.main.add("/api/insights/ask", Guard::perm("reports.view"), apiInsights);
}

}  // namespace mivak
