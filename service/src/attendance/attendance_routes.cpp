// The route rows of work rows, reports, payroll and the company calendar.
#include "app/app.h"
#include "attendance/calendar.h"
#include "attendance/payroll.h"
#include "attendance/reports.h"

namespace mivak {

void registerAttendanceRoutes(ApiRoutes& routes) {
  // Version-6.2 rows. Calendar and payroll-run paths share no prefix with the other rows
  // of that table, so their place in its order does not change what matches.
  routes.v62.addPrefix("/api/calendar", Guard::anySession(), apiCalendar);
  for (const char* p : {"/api/payroll/status", "/api/payroll/set-status", "/api/payroll/salaries"})
    routes.v62.add(p, Guard::anySession(), apiPayrollRun);
  routes.v62.addPrefix("/api/payroll/items", Guard::anySession(), apiPayrollRun);

  routes.main.add("/api/payroll", Guard::perm("payroll.view"), apiPayroll);
  routes.main.add("/api/payroll/adjust", Guard::perm("payroll.manage"), apiPayrollAdjust);
  routes.main.add("/api/reports/run", Guard::perm("reports.view"), apiReport);
}

}  // namespace mivak
