// The branch scope on the terminals: an account scoped to a branch sees and drives only the
// terminals whose branch (devices.branch) is that branch, by the branches' comparison.
#pragma once

#include <cstdint>

#include "auth/session.h"
#include "http/routes.h"
#include "system/result.h"

namespace mivak {

class App;
struct Response;

// The guard of a terminal action: true when it may go on (an id of no terminal goes on, and
// is answered as it always was); otherwise the 403 "outside_branch_scope" (or a 500 of the
// lookup) is written and false returned.
bool requireTerminalInScope(App& app, Response& w, const Session& s, std::int64_t deviceID);

// A handler that first keeps the scope on the terminal named by the form's "id".
Handler terminalScoped(Handler h);

}  // namespace mivak
