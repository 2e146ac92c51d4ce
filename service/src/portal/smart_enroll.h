// Face enrolment of the signed-in employee and the challenges that open enrolments and
// punches.
#pragma once

#include <cstdint>

#include "http/json.h"

namespace mivak {

class App;

// {exists: true, status, has_photo, enrolled_at, approved_at, updated_at} of the
// employee's enrolment, or {exists: false, status: "none"} (also when the read fails).
Json smartEnrollment(App& app, std::int64_t employeeID);

}  // namespace mivak
