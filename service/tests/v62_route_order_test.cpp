// The version-6.2 table as one list: its rows keep the dispatch order, and each path's
// guard refuses with its own code.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>

#include "http/routes.h"
#include "http/json.h"

namespace mivak {
namespace {

// The dispatch order of the version-6.2 router; every row of the table is one of these,
// at its place. Rows that later concerns add are listed so the check holds as they land.
struct OrderRow {
  const char* path;
  bool prefix;
};
constexpr OrderRow kDispatchOrder[] = {
    {"/api/calendar", true},
    {"/api/branches/overview", false},
    {"/api/branches/save", false},
    {"/api/attendance/board", false},
    {"/api/attendance/manual", false},
    {"/api/hr/tasks", true},
    {"/api/smart/sites/branch", false},
    {"/api/hr/settings/save", false},
    {"/api/requests/create", false},
    {"/api/requests/balances", false},
    {"/api/mobile/devices", false},
    {"/api/backup/list", false},
    {"/api/backup/restore-file", false},
    {"/api/smart/geocode-search", false},
    {"/api/users/meta", false},
    {"/api/payroll/status", false},
    {"/api/payroll/set-status", false},
    {"/api/payroll/salaries", false},
    {"/api/payroll/items", true},
};

ApiRoutes allRoutes() {
  ApiRoutes routes;
  registerAllRoutes(routes);
  return routes;
}

TEST(V62RouteOrder, RowsFollowTheDispatchOrder) {
  ApiRoutes routes = allRoutes();
  const OrderRow* next = std::begin(kDispatchOrder);
  for (const Route& row : routes.v62.rows()) {
    const OrderRow* at = std::find_if(next, std::end(kDispatchOrder),
                                      [&](const OrderRow& o) { return row.path == o.path; });
    ASSERT_NE(at, std::end(kDispatchOrder)) << row.path << " is not a row of the table, or comes too late";
    EXPECT_EQ(row.prefix, at->prefix) << row.path;
    next = at + 1;
  }
  // The rows built so far must all be there.
  for (const char* path : {"/api/calendar", "/api/branches/overview", "/api/branches/save", "/api/attendance/board",
                           "/api/attendance/manual", "/api/hr/tasks", "/api/smart/sites/branch", "/api/hr/settings/save",
                           "/api/requests/create", "/api/requests/balances", "/api/mobile/devices",
                           "/api/backup/list", "/api/backup/restore-file", "/api/smart/geocode-search",
                           "/api/users/meta", "/api/payroll/status", "/api/payroll/set-status",
                           "/api/payroll/salaries", "/api/payroll/items"}) {
    EXPECT_TRUE(std::ranges::any_of(routes.v62.rows(), [&](const Route& r) { return r.path == path; })) << path;
  }
}

TEST(V62RouteOrder, NoRouteOfTheMainTableHidesBehindAVersion62Row) {
  // A main-table path that a version-6.2 row also matches would never be reached.
  ApiRoutes routes = allRoutes();
  for (const Route& row : routes.main.rows()) EXPECT_EQ(routes.v62.match(row.path), nullptr) << row.path;
}

// What the guards of a path answer for a session: 0 when every guard on the way lets it
// through (the handler would run), else the refusal's status and error code.
struct Refusal {
  int status = 0;
  std::string error;
};
Refusal guardsOf(const RouteTable& table, const std::string& path, const Session& s) {
  const Route* row = table.match(path);
  if (!row) return {404, "no row"};
  Response w;
  if (row->guard.check && !row->guard.check(w, s)) return {w.status, Json::parse(w.body)["error"].get<std::string>()};
  if (row->sub) return guardsOf(*row->sub, path, s);
  return {};
}

Session sessionWith(const std::string& role, const std::string& perms) {
  Session s;
  s.Role = role;
  s.Permissions = perms;
  return s;
}

TEST(V62RouteOrder, GuardsRefuseWithTheirOwnCodes) {
  ApiRoutes routes = allRoutes();
  struct Case {
    const char* path;
    const char* role;
    const char* perms;
    int status;
    const char* error;
  } cases[] = {
      {"/api/calendar", "user", "dashboard.view", 0, ""},
      {"/api/calendar", "user", "settings.manage", 403, "permission_denied"},
      {"/api/calendar/save", "user", "payroll.manage", 0, ""},
      {"/api/calendar/delete", "user", "settings.manage", 0, ""},
      {"/api/calendar/refresh", "user", "dashboard.view", 403, "forbidden"},
      {"/api/calendar/other", "user", "", 404, "no row"},  // answered 404 by the prefix row
      {"/api/hr/settings/save", "user", "settings.manage", 0, ""},
      {"/api/hr/settings/save", "user", "payroll.manage", 0, ""},
      {"/api/hr/settings/save", "user", "payroll.view,requests.manage", 403, "forbidden"},
      {"/api/smart/sites/branch", "user", "*", 403, "admin_only"},
      {"/api/users/meta", "admin", "", 0, ""},
      {"/api/backup/list", "user", "backup.manage", 0, ""},
      {"/api/backup/restore-file", "user", "settings.manage", 403, "permission_denied"},
      {"/api/smart/geocode-search", "user", "", 0, ""},
      {"/api/payroll/status", "user", "payroll.manage", 403, "permission_denied"},
      {"/api/payroll/set-status", "user", "payroll.view", 403, "permission_denied"},
      {"/api/payroll/salaries", "user", "payroll.view,payroll.manage", 0, ""},
      {"/api/payroll/items", "user", "payroll.view", 0, ""},
      {"/api/payroll/items/save", "user", "payroll.view", 403, "permission_denied"},
      {"/api/payroll/items/delete", "user", "payroll.manage", 403, "permission_denied"},
      {"/api/payroll/items/other", "user", "", 403, "permission_denied"},  // the prefix's guard first
      {"/api/payroll/items/other", "user", "payroll.view", 404, "no row"},
  };
  for (const auto& c : cases) {
    Refusal got = guardsOf(routes.v62, c.path, sessionWith(c.role, c.perms));
    EXPECT_EQ(got.status, c.status) << c.path << " " << c.perms;
    EXPECT_EQ(got.error, c.error) << c.path << " " << c.perms;
  }
}

}  // namespace
}  // namespace mivak
