// The employee gate: the only way into the portal's own routes, and the portal's
// user-name rule.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "http/routes.h"

namespace mivak {

class App;

// The guard of the portal's own route rows. The router has already checked the session;
// this admits only a portal session: role exactly "employee" and an employee id above 0,
// else 403 "employee_only". The employee must still exist and be active (403
// "employee_not_found" or "employee_inactive", and the employee's portal sessions end).
Guard employeeGuard();

// The portal user name of an employee: the trimmed code, else "EMP" and the id.
std::string employeeLoginName(std::string_view code, std::int64_t employeeID);

}  // namespace mivak
