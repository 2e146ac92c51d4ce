// The branch of a smart-attendance site, set from the site card.
#include "app/app.h"
#include "http/json.h"
#include "portal/portal_routes.h"

namespace mivak {

// "/api/smart/sites/branch": "ok" tells only whether the statement ran; no audit row.
void apiSmartSiteBranch(App& app, Response& w, Request& r, const Session&) {
  auto up = app.db->Exec("UPDATE smart_attendance_sites SET branch=? WHERE id=?",
                         {formValue(r, "branch"), formInt(r, "id")});
  writeJSON(w, 200, Json{{"ok", up.has_value()}});
}

}  // namespace mivak
