// The phones registered at portal activation: listed and disconnected by administrators.
#include "app/app.h"
#include "http/json.h"
#include "portal/portal_routes.h"
#include "auth/audit.h"
#include "auth/audit_actions.h"
#include "auth/branch_scope.h"
#include "auth/device_keys.h"
#include "db/convert.h"
#include "db/row_json.h"

namespace mivak {

namespace {

// Disconnects one phone as the screen's dialog promises: the employee needs a new
// activation link. Password logins carry nothing that tells one phone from another, so
// the portal account is switched off until an activation switches it on again with a new
// password, and every open portal session of the employee ends. A phone already
// disconnected changes nothing more, so an account activated again since stays on.
Status disconnectPhone(App& app, std::int64_t id) {
  std::int64_t employeeID = 0;
  auto tx = app.db->Transaction([&](db::SQLiteConn& c) -> Status {
    auto phone = c.Query("SELECT employee_id FROM employee_mobile_devices WHERE id=? AND is_active=1", {id});
    if (!phone) return std::unexpected(phone.error());
    if (auto up = c.Exec("UPDATE employee_mobile_devices SET is_active=0 WHERE id=?", {id}); !up)
      return std::unexpected(up.error());
    if (phone->empty()) return {};
    employeeID = db::i64(phone->front(), "employee_id");
    auto off = c.Exec(
        "UPDATE users SET is_active=0, updated_at=CURRENT_TIMESTAMP WHERE employee_id=? AND role='employee'",
        {employeeID});
    if (!off) return std::unexpected(off.error());
    return {};
  });
  if (tx) {
    app.sessions->EndEmployee(employeeID);
    endEmployeeDeviceKeys(app, employeeID);
  }
  return tx;
}

}  // namespace

// "/api/mobile/devices": POST disconnects one phone, any other method lists the active ones.
void apiMobileDevices(App& app, Response& w, Request& r, const Session& s) {
  if (r.method == "POST") {
    if (!requireSelectedBranchInScope(app, w, s,
                                      "SELECT e.branch FROM employee_mobile_devices d JOIN employees e"
                                      " ON e.id = d.employee_id WHERE d.id=?",
                                      formInt(r, "id")))
      return;
    auto done = disconnectPhone(app, formInt(r, "id"));
    audit(app, s, audit_action::kMobileDeviceRevoke, audit_entity::kEmployeeMobileDevices, formValue(r, "id"),
          "");
    return writeJSON(w, 200, Json{{"ok", done.has_value()}});
  }
  // Administrators only today, whom no scope binds; the list keeps the scope all the same.
  const ScopeFilter scope = branchColumnFilter(s, "e.branch");
  auto rows = app.db->Query(
      "SELECT d.id, d.device_name, d.platform, d.last_seen_at, d.created_at, e.name_ar, e.employee_code, e.phone"
      " FROM employee_mobile_devices d JOIN employees e ON e.id = d.employee_id"
      " WHERE d.is_active = 1" + scope.sql + " ORDER BY d.last_seen_at DESC",
      scope.args);
  writeOK(w, Json{{"rows", rows ? db::rowsJSON(*rows) : Json(nullptr)}});
}

}  // namespace mivak
