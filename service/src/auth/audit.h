// The audit trail: one row in audit_logs per state-changing action.
#pragma once

#include <string_view>

#include "auth/session.h"

namespace mivak {

class App;

// Writes one audit row for the session's user, after the caller's change succeeded.
// Details are cut to their first 4000 bytes. A failed write is ignored.
void audit(App& app, const Session& s, std::string_view action, std::string_view entity,
           std::string_view entityID, std::string_view details);

}  // namespace mivak
