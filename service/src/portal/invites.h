// Invitations to the employee portal and their activation.
#pragma once

#include <string_view>

#include "db/sqlite.h"

namespace mivak {

class App;

// The open invitation of a raw token joined with its employee (employee_code, name_ar,
// name_en, phone, employee_active), or "invalid_invite", "invite_used", "invite_expired",
// "employee_inactive" or the database's error text.
Result<db::Row> inviteRow(App& app, std::string_view token);

// The invitation lifetime in hours from the setting's text: 1 to 168, else 48.
int inviteLifetimeHours(std::string_view setting);

}  // namespace mivak
