// The main-table rows of reports and payroll (their version-6.2 rows are in that table's
// one list, app/v62_routes.cpp).
#include "app/app.h"
#include "attendance/assistant.h"
#include "attendance/dashboard.h"
#include "attendance/payroll.h"
#include "attendance/reports.h"

namespace mivak {

void registerAttendanceRoutes(ApiRoutes& routes) {
  routes.main.addHeavy("/api/payroll", Guard::perm("payroll.view"), apiPayroll);
  routes.main.add("/api/payroll/adjust", Guard::perm("payroll.manage"), apiPayrollAdjust);
  routes.main.addHeavy("/api/reports/run", Guard::perm("reports.view"), apiReport);
  routes.main.add("/api/dashboard", Guard::perm("dashboard.view"), apiDashboard);
  routes.main.addHeavy("/api/dashboard/analytics", Guard::perm("dashboard.view"), apiDashboardAnalytics);
  routes.main.addHeavy("/api/insights/anomalies", Guard::perm("reports.view"), apiInsightsAnomalies);
  routes.main.add("/api/insights/ask", Guard::perm("reports.view"), apiInsightsAsk);
}

}  // namespace mivak
