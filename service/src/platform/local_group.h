// The local group whose members may write the service's data root.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "system/result.h"

namespace mivak::platform {

// The group of the users who run the service: its members may write the data root and read
// the machine key of an installation.
inline constexpr const char* kDataGroup = "mivak";

// The folder whose etc/group, etc/gshadow and etc/passwd are the machine's accounts: "" (the
// real /etc) unless MIVAK_ACCOUNTS_PREFIX names another one (tests keep the real groups
// untouched that way).
std::string accountsPrefix();

// Makes sure the system group `name` exists and that each of `members` belongs to it
// (groupadd and usermod, run on the accounts above); answers the group's id.
Result<gid_t> ensureLocalGroup(const std::string& name, const std::vector<std::string>& members);

// Removes the group `name` (groupdel on the accounts above); a group that does not exist is
// no failure.
Status removeLocalGroup(const std::string& name);

// The person who started an elevated program: the user sudo or pkexec names, "" when the
// program was started by root itself or the user cannot be told.
std::string installingUser();

// The home folder of installingUser(), as the accounts above name it; "" when there is no
// such user or no home.
std::string installingUserHome();

}  // namespace mivak::platform
