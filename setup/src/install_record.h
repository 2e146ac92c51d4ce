// What the installer records of an installation besides the program files: the desktop and
// menu entries, the uninstall entry, INSTALL_INFO.txt, and the terminal vendor's SDK.
#pragma once

#include <string>

#include "places.h"
#include "system/result.h"

namespace mivak::setup {

// "MIVAK.desktop" in the user's desktop folder and applications menu, starting the program
// with "--open" in the program folder. Fails when either cannot be written.
Status writeShortcuts(const InstallPlaces& p);

// The uninstall entry's eight values, in their fixed order.
void writeUninstallEntry(const InstallPlaces& p);

// The text of INSTALL_INFO.txt.
std::string installInfoText(const std::string& version, const std::string& installedAt, const InstallPlaces& p);

// Makes sure the vendor's COM class answers the probe: when the adapter host is missing,
// no; when the probe already succeeds, yes; otherwise the payload's SDK files that the
// 32-bit system folder lacks are written there (existing ones are never replaced), the
// server library is registered and the probe decides.
bool ensureTerminalSdk(const InstallPlaces& p);

}  // namespace mivak::setup
