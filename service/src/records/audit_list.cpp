// "/api/audit/list": the newest entries of the audit trail.
#include "app/app.h"
#include "db/rows_text.h"

namespace mivak {
namespace {

void apiAudit(App& app, Response& w, Request&, const Session&) {
  if (auto st = db::writeRowsStream(w, *app.db, "{\"ok\":true,\"rows\":",
                                   "SELECT id, username, action, entity, entity_id, details, created_at FROM audit_logs "
                                   "ORDER BY id DESC LIMIT 2000",
                                   {}, "}");
      !st)
    return writeError(w, 500, st.error());
}

}  // namespace

void registerAuditListRoutes(ApiRoutes& routes) {
  routes.main.add("/api/audit/list", Guard::perm("audit.view"), apiAudit);
}

}  // namespace mivak
