// A portal account follows its employee record: it may be used only while the employee
// exists and is active.
#pragma once

#include <cstdint>
#include <string>

#include "system/result.h"

namespace mivak {

class App;

// Why the employee may not use the portal now: "employee_not_found" (the record was
// deleted), "employee_inactive", or empty when they may. A database error is the error.
Result<std::string> portalRefusal(App& app, std::int64_t employeeID);

}  // namespace mivak
