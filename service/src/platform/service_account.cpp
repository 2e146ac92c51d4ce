/*
 * Picks the account for the service, checks it against the id range and the data group, and
 * switches the process over to it. serviceAccount applies mayRunService to its choice, while
 * becomeAccount itself refuses only root, so the account must be chosen and checked before the
 * switch.
 */
#include "platform/service_account.h"

#include <grp.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <utility>

namespace mivak::platform {

namespace {

// The ids login.defs gives people's accounts ("UID_MIN", "UID_MAX"), Debian's by default.
std::pair<uid_t, uid_t> personIds() {
  uid_t lo = 1000, hi = 60000;
  std::ifstream in(accountsPrefix() + "/etc/login.defs");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream f(line);
    std::string key;
    unsigned long v = 0;
    // Blank lines, comments and settings without a number fail this read and are skipped, so the
    // defaults stand unless a usable line replaces them.
    if (!(f >> key >> v)) continue;
    if (key == "UID_MIN") lo = static_cast<uid_t>(v);
    if (key == "UID_MAX") hi = static_cast<uid_t>(v);
  }
  return {lo, hi};
}

}  // namespace

bool mayRunService(const Account& a) {
  auto [lo, hi] = personIds();
  // Root is refused separately, so a UID_MIN of 0 would not admit it.
  if (a.uid == 0 || a.uid < lo || a.uid > hi) return false;
  auto g = groupNamed(kDataGroup);
  if (!g) return false;
  auto groups = groupsOf(a);
  return std::find(groups.begin(), groups.end(), *g) != groups.end();
}

std::optional<Account> serviceAccount(const InstallRecord& installation, std::string* refused) {
  std::string named = installingUser();
  std::string name = named.empty() ? installation.serviceUser : named;
  auto a = accountNamed(name);
  if (a && mayRunService(*a)) return a;
  // Also set when the recorded user is the one turned down, or when no account has that name.
  if (refused) *refused = name;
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
  // With the real, effective and saved ids all given up, regaining root must fail; success here
  // means the switch did not hold.
  if (::setuid(0) == 0 || ::geteuid() == 0) return fail(a.name + ": root's rights remained");
  ::setenv("HOME", a.home.c_str(), 1);
  ::setenv("USER", a.name.c_str(), 1);
  ::setenv("LOGNAME", a.name.c_str(), 1);
  return {};
}

}  // namespace mivak::platform
