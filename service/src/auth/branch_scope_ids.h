// The branch scope over many employees at once: the guard of the bulk changes (department
// and shift assignment, upload to the terminals), which change all the listed employees or
// none.
#pragma once

#include <cstdint>
#include <vector>

#include "auth/session.h"
#include "system/result.h"

namespace mivak {

class App;
struct Response;

// Whether every listed employee is inside the session's scope. Ids of no employee do not
// count (the handler then answers for them as it always did).
Result<bool> employeesInScope(App& app, const Session& s, const std::vector<std::int64_t>& employeeIDs);

// True when the change may go on; otherwise the 403 "outside_branch_scope" (or a 500 of
// the lookup) is written and false returned.
bool requireEmployeesInScope(App& app, Response& w, const Session& s, const std::vector<std::int64_t>& employeeIDs);

}  // namespace mivak
