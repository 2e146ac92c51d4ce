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

namespace {

// The fields of each line of one of the account files, split at ":".
std::vector<std::vector<std::string>> accountLines(const std::string& file) {
  std::vector<std::vector<std::string>> out;
  std::ifstream in(accountsPrefix() + file);
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> f;
    size_t start = 0;
    for (size_t colon; (colon = line.find(':', start)) != std::string::npos; start = colon + 1) {
      f.push_back(line.substr(start, colon - start));
    }
    f.push_back(line.substr(start));
    out.push_back(std::move(f));
  }
  return out;
}

std::optional<long> number(const std::string& s) {
  char* end = nullptr;
  long v = std::strtol(s.c_str(), &end, 10);
  if (s.empty() || !end || *end != '\0' || v < 0) return std::nullopt;
  return v;
}

// The passwd entry whose name (or, when `name` is empty, whose id) matches.
std::optional<Account> findAccount(const std::string& name, uid_t uid) {
  for (const auto& f : accountLines("/etc/passwd")) {
    if (f.size() < 6) continue;
    auto u = number(f[2]);
    auto g = number(f[3]);
    if (!u || !g) continue;
    if (name.empty() ? static_cast<uid_t>(*u) == uid : f[0] == name) {
      return Account{f[0], static_cast<uid_t>(*u), static_cast<gid_t>(*g), f[5]};
    }
  }
  // The machine's own accounts may come from elsewhere than its passwd file.
  if (!accountsPrefix().empty()) return std::nullopt;
  passwd* pw = name.empty() ? ::getpwuid(uid) : ::getpwnam(name.c_str());
  if (!pw) return std::nullopt;
  return Account{pw->pw_name, pw->pw_uid, pw->pw_gid, pw->pw_dir ? pw->pw_dir : ""};
}

}  // namespace

std::optional<Account> accountNamed(const std::string& name) {
  if (name.empty()) return std::nullopt;
  return findAccount(name, 0);
}

std::optional<Account> accountWithId(uid_t uid) { return findAccount("", uid); }

std::vector<gid_t> groupsOf(const Account& a) {
  std::vector<gid_t> out{a.gid};
  for (const auto& f : accountLines("/etc/group")) {
    if (f.size() < 4) continue;
    auto g = number(f[2]);
    if (!g) continue;
    std::stringstream members(f[3]);
    for (std::string m; std::getline(members, m, ',');) {
      if (m == a.name && static_cast<gid_t>(*g) != a.gid) out.push_back(static_cast<gid_t>(*g));
    }
  }
  return out;
}

std::optional<gid_t> groupNamed(const std::string& name) {
  long gid = groupIdFromFile(accountsPrefix() + "/etc/group", name);
  if (gid < 0) return std::nullopt;
  return static_cast<gid_t>(gid);
}

std::string installingUser() {
  std::string u = envValue("SUDO_USER");
  if (!u.empty() && u != "root") return u;
  if (auto uid = number(envValue("PKEXEC_UID")); uid && *uid > 0) {
    if (auto a = accountWithId(static_cast<uid_t>(*uid))) return a->name;
  }
  return "";
}

std::string installingUserHome() {
  auto a = accountNamed(installingUser());
  return a ? a->home : "";
}

}  // namespace mivak::platform
