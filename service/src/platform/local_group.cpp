#include "platform/local_group.h"

#include <pwd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

#include "platform/folders.h"
#include "platform/process.h"

namespace mivak::platform {
namespace {

// The account tool by name; sudo's search path may lack the system folders.
std::string accountTool(const std::string& name) {
  std::string p = findOnPath(name);
  if (!p.empty()) return p;
  for (const char* dir : {"/usr/sbin/", "/sbin/"}) {
    std::string full = dir + name;
    if (!findOnPath(full).empty()) return full;
  }
  return name;
}

Result<ProcessResult> runTool(const std::string& tool, std::vector<std::string> args) {
  ProcessSpec job;
  job.program = accountTool(tool);
  std::string prefix = accountsPrefix();
  if (!prefix.empty()) args.insert(args.begin(), {"--prefix", prefix});
  job.args = std::move(args);
  job.deadline = std::chrono::seconds(30);
  job.mergeErrors = true;
  return runProcess(job);
}

// The id of a group as its group file says, or -1.
long groupIdFromFile(const std::string& file, const std::string& name) {
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    std::stringstream ss(line);
    std::string gname, pw, id;
    if (!std::getline(ss, gname, ':') || gname != name) continue;
    if (!std::getline(ss, pw, ':') || !std::getline(ss, id, ':')) return -1;
    char* end = nullptr;
    long v = std::strtol(id.c_str(), &end, 10);
    return end && *end == '\0' && !id.empty() ? v : -1;
  }
  return -1;
}

}  // namespace

std::string accountsPrefix() { return envValue("MIVAK_ACCOUNTS_PREFIX"); }

Result<gid_t> ensureLocalGroup(const std::string& name, const std::vector<std::string>& members) {
  auto made = runTool("groupadd", {"--force", "--system", name});
  if (!made) return fail(made.error());
  if (made->exitCode != 0) return fail("groupadd: " + exitText(*made) + " " + made->output);
  std::string failures;
  for (const auto& m : members) {
    if (m.empty()) continue;
    auto added = runTool("usermod", {"--append", "--groups", name, m});
    if (!added || added->exitCode != 0) failures += (failures.empty() ? "" : "; ") + m;
  }
  long gid = groupIdFromFile(accountsPrefix() + "/etc/group", name);
  if (gid < 0) return fail("group_not_found: " + name);
  // A member that cannot be added keeps the group usable for the others.
  if (!failures.empty()) std::fprintf(stderr, "usermod: could not add %s to %s\n", failures.c_str(), name.c_str());
  return static_cast<gid_t>(gid);
}

Status removeLocalGroup(const std::string& name) {
  if (groupIdFromFile(accountsPrefix() + "/etc/group", name) < 0) return {};
  auto removed = runTool("groupdel", {name});
  if (!removed) return fail(removed.error());
  if (removed->exitCode != 0) return fail("groupdel: " + exitText(*removed) + " " + removed->output);
  return {};
}

std::string installingUser() {
  std::string u = envValue("SUDO_USER");
  if (!u.empty() && u != "root") return u;
  std::string uid = envValue("PKEXEC_UID");
  if (!uid.empty()) {
    char* end = nullptr;
    long v = std::strtol(uid.c_str(), &end, 10);
    if (end && *end == '\0' && v > 0) {
      if (passwd* pw = ::getpwuid(static_cast<uid_t>(v))) return pw->pw_name;
    }
  }
  return "";
}

std::string installingUserHome() {
  std::string user = installingUser();
  if (user.empty()) return "";
  if (accountsPrefix().empty()) {
    passwd* pw = ::getpwnam(user.c_str());
    return pw && pw->pw_dir ? pw->pw_dir : "";
  }
  std::ifstream in(accountsPrefix() + "/etc/passwd");
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> f;
    std::stringstream ss(line);
    for (std::string part; std::getline(ss, part, ':');) f.push_back(part);
    if (f.size() >= 6 && f[0] == user) return f[5];
  }
  return "";
}

}  // namespace mivak::platform
