#include "platform/installation.h"

#include "platform/folders.h"
#include "platform/registry.h"

namespace mivak::platform {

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
  std::string own = canonicalPath(folderOf(program));
  return !own.empty() && own == canonicalPath(r->programFolder) ? r->dataRoot : "";
}

}  // namespace mivak::platform
