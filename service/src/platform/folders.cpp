#include "platform/folders.h"

#include <unistd.h>

#include <climits>
#include <cstdlib>

namespace mivak::platform {

std::string envValue(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

std::string homeDir(const std::string& fallback) {
  std::string h = envValue("HOME");
  return h.empty() ? fallback : h;
}

std::string systemPrefix() { return envValue("MIVAK_SYSTEM_PREFIX"); }

std::string machineDataDir() {
  if (auto v = envValue("ProgramData"); !v.empty()) return v;
  return systemPrefix() + "/var/lib";
}

std::string programDataDir() {
  // Root's data folder is the machine's.
  if (!envValue("ProgramData").empty() || geteuid() == 0) return machineDataDir();
  if (auto x = envValue("XDG_DATA_HOME"); !x.empty()) return x;
  return homeDir("/tmp") + "/.local/share";
}

std::string programFilesDir() {
  if (auto v = envValue("ProgramFiles"); !v.empty()) return v;
  if (geteuid() == 0) return systemPrefix() + "/opt";
  return homeDir("/tmp") + "/.local/opt";
}

std::string tempDir() {
  if (auto v = envValue("TMPDIR"); !v.empty()) return v;
  return "/tmp";
}

std::string computerName() {
  if (const char* v = std::getenv("COMPUTERNAME")) return v;
  char buf[HOST_NAME_MAX + 1] = {};
  if (gethostname(buf, sizeof buf - 1) == 0) return buf;
  return "";
}

std::string selfExecutable() {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "";
  return std::string(buf, static_cast<size_t>(n));
}

std::string folderOf(const std::string& file) {
  auto slash = file.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : file.substr(0, slash);
}

std::string canonicalPath(const std::string& path) {
  char buf[PATH_MAX];
  return !path.empty() && ::realpath(path.c_str(), buf) ? std::string(buf) : std::string();
}

}  // namespace mivak::platform
