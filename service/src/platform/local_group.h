// The local group whose members may write the service's data root.
#pragma once

#include <sys/types.h>

#include <optional>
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

// An account of the machine, as the accounts above name it.
struct Account {
  std::string name;
  uid_t uid = 0;
  gid_t gid = 0;
  std::string home;
};

// The account of that name, or of that id; nothing when the accounts have none.
std::optional<Account> accountNamed(const std::string& name);
std::optional<Account> accountWithId(uid_t uid);

// The groups `a` belongs to: its own, and each group that lists it as a member.
std::vector<gid_t> groupsOf(const Account& a);

// The id of the group `name` in the accounts above, or nothing.
std::optional<gid_t> groupNamed(const std::string& name);

// The person who started an elevated program: the user sudo or pkexec names, "" when the
// program was started by root itself or the user cannot be told.
std::string installingUser();

// The home folder of installingUser(), as the accounts above name it; "" when there is no
// such user or no home.
std::string installingUserHome();

}  // namespace mivak::platform
