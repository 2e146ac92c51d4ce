// The HR page's settings save.
#pragma once

#include "http/routes.h"

namespace mivak {

// "/api/hr/settings/save": stores the HR and payroll keys of the request body.
void apiHRSettingsSave(App& app, Response& w, Request& r, const Session& s);

}  // namespace mivak
