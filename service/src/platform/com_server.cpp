/*
 * Registering reads class names from a text file and stores that file's path under each class's
 * registry key; the later check reads the path back and tests the file on disk, so both must build
 * the key through classKey.
 */
#include "platform/com_server.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <vector>

#include "platform/registry.h"

namespace mivak::platform {
namespace {

std::string classKey(const std::string& progId) { return "HKLM\\Software\\WOW6432Node\\Classes\\" + progId; }

}  // namespace

std::string systemFolder32() {
  // An empty WINDIR counts as unset.
  if (const char* w = std::getenv("WINDIR"); w && *w) return std::string(w) + "/SysWOW64";
  if (::geteuid() == 0) return "/usr/local/lib/zksdk";
  const char* h = std::getenv("HOME");
  return std::string(h && *h ? h : "/tmp") + "/.local/lib/zksdk";
}

Status registerComServer(const std::string& dllPath) {
  std::ifstream in(dllPath, std::ios::binary);
  if (!in) return fail("cannot read " + dllPath);
  std::string line;
  if (!std::getline(in, line) || line != kComStandInHeader) return fail("not a server library of this platform: " + dllPath);
  std::vector<std::string> classes;
  while (std::getline(in, line)) {
    // The prefix is six characters, so "class A.B" yields "A.B"; a bare "class " and other lines
    // are skipped.
    if (line.rfind("class ", 0) == 0 && line.size() > 6) classes.push_back(line.substr(6));
  }
  if (classes.empty()) return fail("the library declares no class: " + dllPath);
  for (const auto& c : classes) {
    // The first failed write ends the loop, and classes recorded before it stay recorded.
    if (auto s = regSetValue(classKey(c), {"InprocServer32", "REG_SZ", dllPath}); !s) return s;
  }
  return {};
}

bool comClassRegistered(const std::string& progId) {
  auto values = regReadKey(classKey(progId));
  if (!values) return false;
  for (const auto& v : *values) {
    struct stat st;
    // stat follows symbolic links, so a link to a regular file counts but a directory does not.
    if (v.name == "InprocServer32") return ::stat(v.data.c_str(), &st) == 0 && S_ISREG(st.st_mode);
  }
  return false;
}

}  // namespace mivak::platform
