// The record an installation leaves in the registry stand-in: where its program lies and
// which data root it uses. The installed program finds its data through it, whoever runs it.
#pragma once

#include <string>
#include <vector>

#include "system/result.h"

namespace mivak::platform {

// The key of the record.
inline constexpr const char* kInstallKey = "HKLM\\Software\\MIVAK";

struct InstallRecord {
  std::string programFolder;  // value "InstallLocation"
  std::string dataRoot;       // value "DataRoot"
  std::string serviceUser;    // value "ServiceUser": the desktop user the service runs as
};

// Writes the values of the record; an empty service user keeps the recorded one.
Status writeInstallRecord(const InstallRecord& r);

// The record; fails with "not_found" when there is none or it lacks a folder.
Result<InstallRecord> readInstallRecord();

// The shortcuts an installation wrote and the folders it made for them, so that its
// uninstaller removes exactly those. Kept under its own key beside the record.
inline constexpr const char* kShortcutsKey = "HKLM\\Software\\MIVAK\\Shortcuts";

struct RecordedShortcut {
  std::string base;                      // what the removal walks beneath
  std::string file;                      // the entry written
  std::vector<std::string> madeFolders;  // outermost first
};

// Adds the shortcuts of this run to the record, which keeps those of every earlier install
// and update. A shortcut written again over an earlier one keeps the folders the earlier
// run made (they exist now, so this run made none).
Status writeShortcutRecord(const std::vector<RecordedShortcut>& shortcuts);

// The recorded shortcuts; nothing when none were recorded (an earlier version's install).
std::vector<RecordedShortcut> readShortcutRecord();

// The data root of the installation whose program folder holds `program`; "" when the
// program is not an installed one (a build run from its own folder, a copy elsewhere).
// Folders are compared in their canonical form.
std::string installedDataRoot(const std::string& program);

}  // namespace mivak::platform
