// Inline admin handlers of the version-6.2 router: a smart site's branch, the registered
// phones, and the users page's branch scope and role preset.
#include "app/app.h"
#include "auth/audit.h"
#include "auth/audit_actions.h"
#include "db/row_json.h"

namespace mivak {

// "/api/smart/sites/branch": "ok" tells only whether the statement ran; no audit row.
void apiSmartSiteBranch(App& app, Response& w, Request& r, const Session&) {
  auto up = app.db->Exec("UPDATE smart_attendance_sites SET branch=? WHERE id=?",
                         {formValue(r, "branch"), formInt(r, "id")});
  writeJSON(w, 200, Json{{"ok", up.has_value()}});
}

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

// "/api/users/meta": POST stores one user's branch scope and role preset (they grant
// nothing; permissions stay those of the permissions column), any other method lists them.
void apiUsersMeta(App& app, Response& w, Request& r, const Session& s) {
  if (r.method == "POST") {
    std::string preset = formValue(r, "role_preset");
    auto up = app.db->Exec("UPDATE users SET branch_scope=?, role_preset=? WHERE id=?",
                           {formValue(r, "branch_scope"), preset, formInt(r, "id")});
    if (up) audit(app, s, audit_action::kUserRole, audit_entity::kUsers, formValue(r, "id"), preset);
    return writeJSON(w, 200, Json{{"ok", up.has_value()}});
  }
  auto rows = app.db->Query("SELECT id, branch_scope, role_preset FROM users ORDER BY id");
  writeOK(w, Json{{"rows", rows ? db::rowsJSON(*rows) : Json(nullptr)}});
}

}  // namespace mivak
