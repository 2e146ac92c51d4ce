// The connection test of a saved terminal: the only operation that records a terminal as
// offline, and the one that keeps its clock right.
#pragma once

#include <cstdint>

#include "http/json_fwd.h"
#include "system/result.h"

namespace mivak {

class App;

// Asks the terminal for its identity, clock and counters under its lock and records them.
// An unreachable terminal is not an error: the answer has "ok" false, "status" "offline"
// and the bridge error, and the row records it. A clock more than 300 s off the business
// clock is set. Errors: "device_not_found", or the database error of the row update.
Result<Json> Test(App& app, std::int64_t id);

}  // namespace mivak
