#include "terminals/terminal_scope.h"

#include "app/app.h"
#include "auth/branch_scope.h"
#include "db/convert.h"
#include "http/request.h"
#include "http/response.h"

namespace mivak {

Result<bool> terminalInScope(App& app, const Session& s, std::int64_t deviceID) {
  if (!s.Scoped()) return true;
  auto rows = app.db->Query("SELECT branch FROM devices WHERE id=?", {deviceID});
  if (!rows) return fail(rows.error());
  if (rows->empty()) return true;
  return branchInScope(s, db::str(rows->front(), "branch"));
}

bool requireTerminalInScope(App& app, Response& w, const Session& s, std::int64_t deviceID) {
  return answerScopeLookup(w, terminalInScope(app, s, deviceID));
}

Handler terminalScoped(Handler h) {
  return [h = std::move(h)](App& app, Response& w, Request& r, const Session& s) {
    if (!requireTerminalInScope(app, w, s, formInt(r, "id"))) return;
    h(app, w, r, s);
  };
}

}  // namespace mivak
