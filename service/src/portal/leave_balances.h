// The leave balances of all active employees for one year (the HR balances table).
#pragma once

#include "db/sqlite.h"

namespace mivak {

class App;

// One row per active employee: employee_id, entitled (the employee's entitled_days of the
// year, else `defaultEntitled` as the engine hands back its text binding), carry, used
// (approved "leave" days whose from_date lies in the year) and remaining.
Result<db::Rows> leaveBalancesOfYear(App& app, int year, double defaultEntitled);

}  // namespace mivak
