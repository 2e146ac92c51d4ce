// The version-6.2 router's table, declared as one list in its dispatch order: the first
// row that matches wins. Rows are exact unless marked as a prefix; a prefix row with a
// table of its own answers 404 "not_found" for any path under it that the table lacks.
// A concern that adds a row here declares its handler in its own folder's header and puts
// the row at its numbered place (tests/v62_route_order_test.cpp holds the order).
#include "app/app.h"
#include "app/backup_routes.h"
#include "attendance/board.h"
#include "attendance/branch_overview.h"
#include "attendance/calendar.h"
#include "attendance/hr_settings.h"
#include "attendance/hr_tasks.h"
#include "attendance/payroll.h"
#include "portal/portal_routes.h"
#include "records/users_meta.h"

namespace mivak {

namespace {

// 1: the company calendar. Reading needs "dashboard.view"; writing either of two
// permissions, refused as "forbidden".
RouteTable calendarRows() {
  Guard edit = Guard::anyPerm({"settings.manage", "payroll.manage"}, "forbidden");
  RouteTable t;
  t.add("/api/calendar", Guard::perm("dashboard.view"), apiCalendarYear);
  t.add("/api/calendar/save", edit, apiCalendarSave);
  t.add("/api/calendar/delete", edit, apiCalendarDelete);
  t.add("/api/calendar/refresh", edit, apiCalendarRefresh);
  return t;
}

// 16: the recurring pay items, behind "payroll.view"; writing also needs "payroll.manage".
RouteTable payrollItemRows() {
  RouteTable t;
  t.add("/api/payroll/items", Guard::anySession(), apiPayrollItems);
  t.add("/api/payroll/items/save", Guard::perm("payroll.manage"), apiPayrollItemSave);
  t.add("/api/payroll/items/delete", Guard::perm("payroll.manage"), apiPayrollItemDelete);
  return t;
}

// 6: the HR task inbox. Reading it takes any right of the prefix row, so every right that
// may decide may also list; a decision is a write, which "payroll.view" alone does not
// grant.
RouteTable hrTaskRows() {
  RouteTable t;
  t.add("/api/hr/tasks", Guard::anySession(), apiHRTasksList);
  t.add("/api/hr/tasks/decide", Guard::anyPerm({"payroll.manage", "requests.manage"}), apiHRTasksDecide);
  return t;
}

}  // namespace

// "/api/payroll" itself is no row of this table: it falls through to the main table.
void registerV62Routes(ApiRoutes& routes) {
  const Guard payrollWrite = Guard::allPerms({"payroll.view", "payroll.manage"});
  RouteTable& t = routes.v62;
  /*  1 */ t.addTable("/api/calendar", Guard::anySession(), calendarRows());
  /*  2 */ t.add("/api/branches/overview", Guard::perm("dashboard.view"), apiBranchesOverview);
  /*  3 */ t.add("/api/branches/save", Guard::perm("settings.manage"), apiBranchSave);
  /*  4 */ t.addHeavy("/api/attendance/board", Guard::perm("attendance.view"), apiAttendanceBoard);
  /*  5 */ t.add("/api/attendance/manual", Guard::perm("attendance.manage"), apiAttendanceManual);
  /*  6 */ t.addTable("/api/hr/tasks", Guard::anyPerm({"payroll.view", "payroll.manage", "requests.manage"}),
                      hrTaskRows());
  /*  7 */ t.add("/api/smart/sites/branch", Guard::admin(), apiSmartSiteBranch);
  /*  8 */ t.add("/api/hr/settings/save", Guard::anyPerm({"payroll.manage", "settings.manage"}, "forbidden"),
                 apiHRSettingsSave);
  /*  9 */ t.add("/api/requests/create", Guard::perm("requests.manage"), apiRequestsCreate);
  /* 10 */ t.add("/api/requests/balances", Guard::perm("requests.view"), apiRequestsBalances);
  /* 11 */ t.add("/api/mobile/devices", Guard::admin(), apiMobileDevices);
  /* 12 */ t.add("/api/backup/list", Guard::perm("backup.manage"), apiBackupList);
  /* 13 */ t.add("/api/backup/restore-file", Guard::perm("backup.manage"), apiBackupRestoreFile);
  /* 14 */ t.add("/api/smart/geocode-search", Guard::anySession(), apiGeocodeSearch);
  /* 15 */ t.add("/api/users/meta", Guard::admin(), apiUsersMeta);
  /* 16 */ t.add("/api/payroll/status", Guard::perm("payroll.view"), apiPayrollStatus);
  /* 16 */ t.add("/api/payroll/set-status", payrollWrite, apiPayrollSetStatus);
  /* 16 */ t.add("/api/payroll/salaries", payrollWrite, apiPayrollSalaries);
  /* 16 */ t.addTable("/api/payroll/items", Guard::perm("payroll.view"), payrollItemRows());
}

}  // namespace mivak
