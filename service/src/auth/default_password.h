// The build's default administrator password is printed by the installer, so it is no
// secret: while an active administrator still has it, remote access stays shut.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "system/result.h"

namespace mivak {

class App;

// True when the text is the build's default administrator password.
bool isDefaultPassword(std::string_view password);

// The refusal of the build's default password as a new password: anyone who has the
// installer knows it, so no account may be given it (and the relay stays shut while one has).
inline constexpr const char* kDefaultPasswordRefused = "default_password_not_allowed";

// The stored names of the active administrators whose password is still the default.
// Each stored key is derived once and the answer kept by its hash, so the status route
// can ask often; a changed password has another hash and is derived afresh.
Result<std::vector<std::string>> adminsWithDefaultPassword(App& app);

}  // namespace mivak
