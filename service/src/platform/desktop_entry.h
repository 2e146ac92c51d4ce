// The stand-in for the home platform's shortcuts: freedesktop desktop-entry files in the
// user's desktop folder and applications menu.
#pragma once

#include <string>
#include <vector>

#include "system/result.h"

namespace mivak::platform {

// The user's desktop folder: $XDG_DESKTOP_DIR, else $HOME/Desktop.
std::string desktopFolder();
// The user's applications menu: $XDG_DATA_HOME/applications, else $HOME/.local/share/applications.
std::string programsMenuFolder();

struct Shortcut {
  std::string name;         // shown under the icon
  std::string target;       // the program
  std::vector<std::string> args;
  std::string workDir;
  std::string icon;
  std::string description;
};

// The text of the desktop entry for `s`; fails when a field holds a line break or another
// control character, which would end the entry's line early.
Result<std::string> desktopEntryText(const Shortcut& s);

// Writes `<folder>/<fileName>` (creating the folder) as an executable desktop entry.
Status writeShortcut(const std::string& folder, const std::string& fileName, const Shortcut& s);

}  // namespace mivak::platform
