// The HR page's settings save.
#pragma once

#include "http/routes.h"

#include <string_view>

namespace mivak {

// The HR page's keys: the payroll rules, leave days and rest days of the whole company.
bool isHRSettingKey(std::string_view key);

// "/api/hr/settings/save": stores the HR and payroll keys of the request body.
void apiHRSettingsSave(App& app, Response& w, Request& r, const Session& s);

}  // namespace mivak
