// The route rows of work rows, reports, payroll and the company calendar.
#include "app/app.h"
#include "attendance/calendar.h"
#include "attendance/payroll.h"
#include "attendance/reports.h"

namespace mivak {

// The first row of the version-6.2 table; the handler checks its own guards.
void registerCalendarRoutes(ApiRoutes& routes) {
  routes.v62.addPrefix("/api/calendar", Guard::anySession(), apiCalendar);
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
}

}  // namespace mivak
