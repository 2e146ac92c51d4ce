// The users page's branch scope and role preset of each account.
#include "app/app.h"
#include "http/json.h"
#include "records/users_meta.h"
#include "auth/audit.h"
#include "auth/audit_actions.h"
#include "db/row_json.h"

namespace mivak {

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
