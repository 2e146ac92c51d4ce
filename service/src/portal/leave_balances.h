// Leave balances: one employee's balance of a year, and the balances of all active
// employees for one year (the HR balances table).
#pragma once

#include <cstdint>

#include "auth/branch_scope.h"
#include "db/sqlite.h"
#include "http/json_fwd.h"

namespace mivak {

class App;

// One row per active employee: employee_id, entitled (the employee's entitled_days of the
// year, else `defaultEntitled` as the engine hands back its text binding), carry, used
// (approved "leave" days whose from_date lies in the year) and remaining.
// One employee's balance of a year: {"year", "entitled_days", "carry_days", "used_days",
// "remaining_days"}. Without a balance row the employee is entitled to 21 days with none
// carried; used days are the approved "leave" days whose from_date lies in the year (a
// leave across New Year counts wholly in the year it starts). A failing read counts as
// empty.
Json employeeLeaveBalance(App& app, std::int64_t employeeID, int year);

// `scope` is a filter over the employees `e` (an account's branch scope).
Result<db::Rows> leaveBalancesOfYear(App& app, int year, double defaultEntitled, const ScopeFilter& scope = {});

}  // namespace mivak
