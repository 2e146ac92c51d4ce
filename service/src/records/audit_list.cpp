// "/api/audit/list": the newest entries of the audit trail.
#include "app/app.h"
#include "db/rows_text.h"

namespace mivak {
namespace {

void apiAudit(App& app, Response& w, Request&, const Session&) {
  std::string body = "{\"ok\":true,\"rows\":";
  auto n = db::appendRowsText(*app.db, body,
                              "SELECT id, username, action, entity, entity_id, details, created_at FROM audit_logs "
                              "ORDER BY id DESC LIMIT 2000");
  if (!n) return writeError(w, 500, n.error());
  body += '}';
  writeJSONText(w, 200, std::move(body));
}

}  // namespace

void registerAuditListRoutes(ApiRoutes& routes) {
  routes.main.add("/api/audit/list", Guard::perm("audit.view"), apiAudit);
}

}  // namespace mivak
