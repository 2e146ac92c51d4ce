// "/api/audit/list": the newest entries of the audit trail.
#include "app/app.h"
#include "db/rows_text.h"

namespace mivak {
namespace {

// The trail names employees, terminals and accounts of every branch in its details, and
// its entries carry no branch: an account scoped to a branch reads only its own entries.
void apiAudit(App& app, Response& w, Request&, const Session& s) {
  // Held sign-in attempts are counted in memory and written every few seconds.
  app.loginFailures.flush(app);
  std::string sql = "SELECT id, username, action, entity, entity_id, details, created_at FROM audit_logs";
  db::Args args;
  if (s.Scoped()) {
    sql += " WHERE user_id=?";
    args.emplace_back(s.UserID);
  }
  sql += " ORDER BY id DESC LIMIT 2000";
  if (auto st = db::writeRowsStream(w, *app.db, "{\"ok\":true,\"rows\":", sql, args, "}"); !st)
    return writeError(w, 500, st.error());
}

}  // namespace

void registerAuditListRoutes(ApiRoutes& routes) {
  routes.main.add("/api/audit/list", Guard::perm("audit.view"), apiAudit);
}

}  // namespace mivak
