// The punch list's statement, shared with its benchmark.
#pragma once

#include <cstdint>
#include <string>

#include "auth/branch_scope.h"
#include "db/sqlite.h"

namespace mivak::records {

struct PunchListQuery {
  std::string sql;
  db::Args args;
};

// The list of "/api/attendance/list": punches of existing employees between the days
// `from` and `to` (either may be empty), of one employee when employeeID > 0; newest
// first, at most 20000 rows; of the scope's branch only when `scope` (on "e.branch") is not
// empty.
PunchListQuery punchListQuery(const std::string& from, const std::string& to, std::int64_t employeeID,
                              const ScopeFilter& scope = {});

}  // namespace mivak::records
