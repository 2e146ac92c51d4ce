// The version-6.2 router's table, in its dispatch order: the first row that matches wins.
// Rows are exact unless added with addPrefix.
#include "app/app.h"

namespace mivak {

void apiSmartSiteBranch(App&, Response&, Request&, const Session&);
void apiHRSettingsSave(App&, Response&, Request&, const Session&);
void apiRequestsCreate(App&, Response&, Request&, const Session&);
void apiRequestsBalances(App&, Response&, Request&, const Session&);
void apiMobileDevices(App&, Response&, Request&, const Session&);
void apiGeocodeSearch(App&, Response&, Request&, const Session&);
void apiUsersMeta(App&, Response&, Request&, const Session&);

namespace {

// HR settings may be written with either of two permissions.
Guard payrollOrSettingsManage() {
  return Guard::custom([](Response& w, const Session& s) {
    if (s.Has("payroll.manage") || s.Has("settings.manage")) return true;
    writeError(w, 403, "forbidden");
    return false;
  });
}

}  // namespace

// Rows that other concerns add here, each at its place in this order (their handlers
// check their own guards, so they are added with Guard::anySession()):
//   before the first row below:
//     addPrefix "/api/calendar"            -> apiCalendar          (attendance: company calendar)
//     add "/api/branches/overview"         -> apiBranchesOverview  (attendance: branch overview)
//     add "/api/branches/save"             -> apiBranchSave        (attendance: branch overview)
//     add "/api/attendance/board"          -> apiAttendanceBoard   (attendance: board)
//     add "/api/attendance/manual"         -> apiAttendanceManual  (attendance: board)
//     addPrefix "/api/hr/tasks"            -> apiHRTasks           (attendance: HR task inbox)
//   between "/api/mobile/devices" and "/api/smart/geocode-search":
//     add "/api/backup/list"               -> backup.manage        (system: backups)
//     add "/api/backup/restore-file"       -> backup.manage        (system: backups)
//   after the last row below:
//     add "/api/payroll/status", "/api/payroll/set-status", "/api/payroll/salaries" and
//     addPrefix "/api/payroll/items"       -> apiPayrollRun        (attendance: payroll runs)
// "/api/payroll" itself is no row of this table: it falls through to the main table.
void registerV62Routes(ApiRoutes& routes) {
  RouteTable& t = routes.v62;
  t.add("/api/smart/sites/branch", Guard::admin(), apiSmartSiteBranch);
  t.add("/api/hr/settings/save", payrollOrSettingsManage(), apiHRSettingsSave);
  t.add("/api/requests/create", Guard::perm("requests.manage"), apiRequestsCreate);
  t.add("/api/requests/balances", Guard::perm("requests.view"), apiRequestsBalances);
  t.add("/api/mobile/devices", Guard::admin(), apiMobileDevices);
  t.add("/api/smart/geocode-search", Guard::anySession(), apiGeocodeSearch);
  t.add("/api/users/meta", Guard::admin(), apiUsersMeta);
}

}  // namespace mivak
