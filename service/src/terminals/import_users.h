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
struct Session;

// The terminal user ids the service knows for a branch (all active employees when the
// branch is blank): cleaned biometric ids and codes, each once, in first-seen order.
std::vector<std::string> knownIDsForBranch(App& app, std::string_view branch);

// The number of employees, active or not, that `account` reaches (the whole company for
// null or an unscoped account); 0 when the query fails.
std::int64_t localEmployeeCount(App& app, const Session* account = nullptr);

struct UserImport {
  int added = 0, updated = 0, cards = 0, skipped = 0;
  int outsideScope = 0;  // matches outside the asking account's scope, left as they were
  Error error;  // empty on success; on error nothing of the import stays
};

// Matches each user record (by biometric id, then code, then card) and updates the match
// or adds an active employee, all in one transaction. `account` is who asked: null for the
// company's own sweep; for an account with a branch scope, a match outside the scope (of
// another branch, or of none) is left exactly as it was and counted in `outsideScope`, so
// that nobody is changed, moved into the scope or out of it by the account's pull.
UserImport importUsers(App& app, std::int64_t deviceID, const db::Row& device, const Json& records,
                       const Session* account = nullptr);

// Reads the terminal's users under its lock, sets placeholders aside, imports, repairs
// phantoms after a complete read and records the terminal's counters. For a scoped
// `account` the answer also carries "outside_scope".
Result<Json> PullUsers(App& app, std::int64_t id, const Session* account = nullptr);

}  // namespace mivak
