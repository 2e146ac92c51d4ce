// The account the installed service runs as. The service writes all over its data root,
// a tree whose folders the group's members may rename or swap for links: a root process
// there would follow a member's link into any folder of the machine. So root never runs
// it: started by root (the setup, an update, "sudo"), the installed program first becomes
// the desktop user it was started for, a member of the group, with the same rights over
// the data as when that user starts it from the menu.
#pragma once

#include <optional>
#include <string>

#include "platform/installation.h"
#include "platform/local_group.h"
#include "system/result.h"

namespace mivak::platform {

// Whether `a` may run the service: an account of a person (not root, not a system account
// such as "nobody": its id lies in the range login.defs gives people) that belongs to the
// service's group.
bool mayRunService(const Account& a);

// The account an installed service started by root runs as: the user sudo or pkexec names
// (the one who installed or updated it), else the user the installation recorded; nothing
// when that account may not run the service (or is no account of the machine). A named
// user who may not is never passed over for the recorded one: `refused`, when given,
// receives the name.
std::optional<Account> serviceAccount(const InstallRecord& installation, std::string* refused = nullptr);

// Gives this process the rights of `a` for good: its groups and the service's group, its
// group and user ids; HOME, USER and LOGNAME follow. Fails when root's rights remain.
Status becomeAccount(const Account& a);

}  // namespace mivak::platform
