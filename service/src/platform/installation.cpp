#include "platform/installation.h"

#include <climits>
#include <cstdlib>

#include "platform/registry.h"

namespace mivak::platform {
namespace {

std::string canonical(const std::string& p) {
  char buf[PATH_MAX];
  return !p.empty() && ::realpath(p.c_str(), buf) ? std::string(buf) : std::string();
}

std::string folderOf(const std::string& file) {
  auto slash = file.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : file.substr(0, slash);
}

}  // namespace

Status writeInstallRecord(const InstallRecord& r) {
  if (auto s = regSetValue(kInstallKey, {"InstallLocation", "REG_SZ", r.programFolder}); !s) return s;
  return regSetValue(kInstallKey, {"DataRoot", "REG_SZ", r.dataRoot});
}

Result<InstallRecord> readInstallRecord() {
  auto values = regReadKey(kInstallKey);
  if (!values) return fail(values.error());
  InstallRecord r;
  for (const auto& v : *values) {
    if (v.name == "InstallLocation") r.programFolder = v.data;
    if (v.name == "DataRoot") r.dataRoot = v.data;
  }
  if (r.programFolder.empty() || r.dataRoot.empty()) return fail("not_found");
  return r;
}

std::string installedDataRoot(const std::string& program) {
  auto r = readInstallRecord();
  if (!r) return "";
  std::string own = canonical(folderOf(program));
  return !own.empty() && own == canonical(r->programFolder) ? r->dataRoot : "";
}

}  // namespace mivak::platform
