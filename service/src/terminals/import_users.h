// Bringing a terminal's users into the employee table.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "db/sqlite.h"
#include "http/json_fwd.h"
#include "system/result.h"

namespace mivak {

class App;

// The terminal user ids the service knows for a branch (all active employees when the
// branch is blank): cleaned biometric ids and codes, each once, in first-seen order.
std::vector<std::string> knownIDsForBranch(App& app, std::string_view branch);

// The number of employees, active or not; 0 when the query fails.
std::int64_t localEmployeeCount(App& app);

struct UserImport {
  int added = 0, updated = 0, cards = 0, skipped = 0;
  Error error;  // empty on success; on error nothing of the import stays
};

// Matches each user record (by biometric id, then code, then card) and updates the match
// or adds an active employee, all in one transaction.
UserImport importUsers(App& app, std::int64_t deviceID, const db::Row& device, const Json& records);

// Reads the terminal's users under its lock, sets placeholders aside, imports, repairs
// phantoms after a complete read and records the terminal's counters.
Result<Json> PullUsers(App& app, std::int64_t id);

}  // namespace mivak
