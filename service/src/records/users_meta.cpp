// The users page's branch scope and role preset of each account.
#include "app/app.h"
#include "http/json.h"
#include "records/users_meta.h"
#include "auth/audit.h"
#include "auth/audit_actions.h"
#include "db/convert.h"
#include "db/row_json.h"
#include "system/util.h"

namespace mivak {

// "/api/users/meta": POST stores one user's branch scope and role preset, any other method
// lists them. The preset grants nothing (permissions stay those of the permissions
// column); the scope limits a "user" account to one branch, so a change of it ends the
// account's sessions, as a change of its rights does.
void apiUsersMeta(App& app, Response& w, Request& r, const Session& s) {
  if (r.method == "POST") {
    std::string preset = formValue(r, "role_preset");
    std::int64_t id = formInt(r, "id");
    std::string scope = trimSpace(formValue(r, "branch_scope"));
    auto before = app.db->Query("SELECT branch_scope FROM users WHERE id=?", {id});
    if (!before) return writeError(w, 500, before.error());
    auto up = app.db->Exec("UPDATE users SET branch_scope=?, role_preset=? WHERE id=?", {scope, preset, id});
    if (!up) return writeJSON(w, 200, Json{{"ok", false}});
    if (!before->empty() && trimSpace(db::str(before->front(), "branch_scope")) != scope)
      app.sessions->EndUser(id, s.UserID == id ? std::string_view(s.Token) : std::string_view());
    audit(app, s, audit_action::kUserRole, audit_entity::kUsers, formValue(r, "id"), preset);
    return writeJSON(w, 200, Json{{"ok", true}});
  }
  auto rows = app.db->Query("SELECT id, branch_scope, role_preset FROM users ORDER BY id");
  writeOK(w, Json{{"rows", rows ? db::rowsJSON(*rows) : Json(nullptr)}});
}

}  // namespace mivak
