#include "platform/installation.h"

#include <algorithm>

#include "platform/folders.h"
#include "platform/registry.h"

namespace mivak::platform {

Status writeInstallRecord(const InstallRecord& r) {
  if (auto s = regSetValue(kInstallKey, {"InstallLocation", "REG_SZ", r.programFolder}); !s) return s;
  if (auto s = regSetValue(kInstallKey, {"DataRoot", "REG_SZ", r.dataRoot}); !s) return s;
  if (r.serviceUser.empty()) return {};
  return regSetValue(kInstallKey, {"ServiceUser", "REG_SZ", r.serviceUser});
}

Result<InstallRecord> readInstallRecord() {
  auto values = regReadKey(kInstallKey);
  if (!values) return fail(values.error());
  InstallRecord r;
  for (const auto& v : *values) {
    if (v.name == "InstallLocation") r.programFolder = v.data;
    if (v.name == "DataRoot") r.dataRoot = v.data;
    if (v.name == "ServiceUser") r.serviceUser = v.data;
  }
  if (r.programFolder.empty() || r.dataRoot.empty()) return fail("not_found");
  return r;
}

namespace {

std::vector<std::string> splitLines(const std::string& s) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < s.size()) {
    size_t nl = s.find('\n', start);
    if (nl == std::string::npos) nl = s.size();
    if (nl > start) out.push_back(s.substr(start, nl - start));
    start = nl + 1;
  }
  return out;
}

}  // namespace

Status writeShortcutRecord(const std::vector<RecordedShortcut>& shortcuts) {
  // Every install and update adds to the record, whoever runs it: the uninstaller removes
  // what all of them made, each user's shortcut among them.
  std::vector<RecordedShortcut> all = readShortcutRecord();
  for (const auto& s : shortcuts) {
    auto same = std::find_if(all.begin(), all.end(), [&](const RecordedShortcut& e) { return e.file == s.file; });
    if (same == all.end()) {
      all.push_back(s);
      continue;
    }
    // Written again: the folders the earlier run made stay recorded, outermost first.
    same->base = s.base;
    for (const auto& m : s.madeFolders) {
      if (std::find(same->madeFolders.begin(), same->madeFolders.end(), m) == same->madeFolders.end()) {
        same->madeFolders.push_back(m);
      }
    }
  }
  (void)regDeleteKey(kShortcutsKey);
  for (size_t i = 0; i < all.size(); ++i) {
    const RecordedShortcut& s = all[i];
    std::string made;
    for (const auto& m : s.madeFolders) made += m + "\n";
    std::string n = std::to_string(i + 1);
    for (const RegValue& v : {RegValue{"Base" + n, "REG_SZ", s.base}, RegValue{"File" + n, "REG_SZ", s.file},
                              RegValue{"Made" + n, "REG_MULTI_SZ", made}}) {
      if (auto w = regSetValue(kShortcutsKey, v); !w) return w;
    }
  }
  return {};
}

std::vector<RecordedShortcut> readShortcutRecord() {
  std::vector<RecordedShortcut> out;
  auto values = regReadKey(kShortcutsKey);
  if (!values) return out;
  for (size_t i = 1;; ++i) {
    std::string n = std::to_string(i);
    RecordedShortcut s;
    bool found = false;
    for (const auto& v : *values) {
      if (v.name == "Base" + n) s.base = v.data;
      if (v.name == "File" + n) s.file = v.data, found = true;
      if (v.name == "Made" + n) s.madeFolders = splitLines(v.data);
    }
    if (!found) break;
    out.push_back(std::move(s));
  }
  return out;
}

std::string installedDataRoot(const std::string& program) {
  auto r = readInstallRecord();
  if (!r) return "";
  std::string own = canonicalPath(folderOf(program));
  return !own.empty() && own == canonicalPath(r->programFolder) ? r->dataRoot : "";
}

}  // namespace mivak::platform
