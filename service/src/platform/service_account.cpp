#include "platform/service_account.h"

#include <grp.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace mivak::platform {

std::optional<Account> serviceAccount(const InstallRecord& installation) {
  for (const std::string& name : {installingUser(), installation.serviceUser}) {
    if (auto a = accountNamed(name); a && a->uid != 0) return a;
  }
  return std::nullopt;
}

Status becomeAccount(const Account& a) {
  if (a.uid == 0) return fail("root is no service account");
  std::vector<gid_t> groups = groupsOf(a);
  if (auto g = groupNamed(kDataGroup); g && std::find(groups.begin(), groups.end(), *g) == groups.end()) {
    groups.push_back(*g);
  }
  // Groups first, then the group id, then the user id: once the user id is given up, the
  // others can no longer be changed.
  if (::setgroups(groups.size(), groups.data()) != 0 || ::setresgid(a.gid, a.gid, a.gid) != 0 ||
      ::setresuid(a.uid, a.uid, a.uid) != 0) {
    return fail(a.name + ": " + std::strerror(errno));
  }
  if (::setuid(0) == 0 || ::geteuid() == 0) return fail(a.name + ": root's rights remained");
  ::setenv("HOME", a.home.c_str(), 1);
  ::setenv("USER", a.name.c_str(), 1);
  ::setenv("LOGNAME", a.name.c_str(), 1);
  return {};
}

}  // namespace mivak::platform
