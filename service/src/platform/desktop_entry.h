// The stand-in for the home platform's shortcuts: freedesktop desktop-entry files in the
// user's desktop folder and applications menu.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/folder_fd.h"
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

// Where a shortcut goes: the folder `rel` beneath `base`, made when missing, and whose the
// folders made there and the entry are. An installer run as root for a desktop user puts
// the user's shortcut into the user's home: what it makes there is the user's (the owner
// of the home folder), with the home's own modes.
struct ShortcutPlace {
  std::string base;
  std::string rel;
  std::optional<Owner> owner;  // nothing: this process's user
  mode_t folderMode = 0755;
  mode_t fileMode = 0755;
  std::string folder() const { return rel.empty() ? base : (base == "/" ? "" : base) + "/" + rel; }
};

// The desktop folder as a place beneath the home folder ($HOME) when it lies there.
ShortcutPlace desktopPlace();
// The applications menu as a place: for root the system's menu folder that every user's
// menu reads (<prefix>/usr/local/share/applications), else the user's own.
ShortcutPlace menuPlace();

struct WrittenShortcut {
  std::string file;
  std::vector<std::string> madeFolders;  // outermost first
};

// Writes `<place>/<fileName>` as a desktop entry, making the missing folders; never through
// a link beneath the place's base.
Result<WrittenShortcut> writeShortcutAt(const ShortcutPlace& place, const std::string& fileName, const Shortcut& s);

// Removes a shortcut written by writeShortcutAt, then the folders made for it when they are
// empty, deepest first; never through a link beneath `base`.
void removeShortcutAt(const std::string& base, const WrittenShortcut& w);

}  // namespace mivak::platform
