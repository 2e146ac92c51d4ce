// The phones registered for smart attendance: listed and revoked by administrators.
#include "app/app.h"
#include "http/json.h"
#include "portal/portal_routes.h"
#include "auth/audit.h"
#include "auth/audit_actions.h"
#include "db/row_json.h"

namespace mivak {

// "/api/mobile/devices": POST revokes one phone, any other method lists the active ones.
void apiMobileDevices(App& app, Response& w, Request& r, const Session& s) {
  if (r.method == "POST") {
    auto up = app.db->Exec("UPDATE employee_mobile_devices SET is_active=0 WHERE id=?", {formInt(r, "id")});
    audit(app, s, audit_action::kMobileDeviceRevoke, audit_entity::kEmployeeMobileDevices, formValue(r, "id"),
          "");
    return writeJSON(w, 200, Json{{"ok", up.has_value()}});
  }
  auto rows = app.db->Query(
      "SELECT d.id, d.device_name, d.platform, d.last_seen_at, d.created_at, e.name_ar, e.employee_code, e.phone"
      " FROM employee_mobile_devices d JOIN employees e ON e.id = d.employee_id"
      " WHERE d.is_active = 1 ORDER BY d.last_seen_at DESC");
  writeOK(w, Json{{"rows", rows ? db::rowsJSON(*rows) : Json(nullptr)}});
}

}  // namespace mivak
