/*
 * Settles whether a session's branch scope covers a terminal before work on it goes on, by direct
 * call or by wrapping a route handler.
 */
#include "terminals/terminal_scope.h"

#include "app/app.h"
#include "auth/branch_scope.h"
#include "db/convert.h"
#include "http/request.h"
#include "http/response.h"

namespace mivak {

bool requireTerminalInScope(App& app, Response& w, const Session& s, std::int64_t deviceID) {
  return requireSelectedBranchInScope(app, w, s, "SELECT branch FROM devices WHERE id=?", deviceID);
}

Handler terminalScoped(Handler h) {
  return [h = std::move(h)](App& app, Response& w, Request& r, const Session& s) {
    // On false the answer is already written, so the handler must not run.
    if (!requireTerminalInScope(app, w, s, formInt(r, "id"))) return;
    h(app, w, r, s);
  };
}

}  // namespace mivak
