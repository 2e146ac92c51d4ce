// MIVAK_Uninstall: removes MIVAK from this computer, keeping or deleting its local data,
// straight through from top to bottom, talking to the person only through message boxes.
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "platform/desktop.h"
#include "platform/desktop_entry.h"
#include "platform/elevation.h"
#include "platform/file_tree.h"
#include "platform/folders.h"
#include "platform/installation.h"
#include "platform/local_group.h"
#include "platform/process.h"
#include "platform/program_stop.h"
#include "platform/registry.h"
#include "system/paths.h"
#include "system/secret_box.h"

#include <dirent.h>

using namespace mivak;
using namespace std::chrono_literals;

namespace {

constexpr const char* kTitle = "MIVAK Uninstall";
constexpr const char* kUninstallKey = "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\MIVAK";
constexpr const char* kShortcutFile = "MIVAK.desktop";

std::string nameOf(const std::string& file) {
  auto slash = file.rfind('/');
  return slash == std::string::npos ? file : file.substr(slash + 1);
}

void note(const std::string& what, const Status& s) {
  if (!s) std::fprintf(stderr, "%s: %s\n", what.c_str(), s.error().c_str());
}

// Every entry of the program folder but the uninstaller's own file, removed with its contents.
void emptyProgramFolder(const std::string& folder, const std::string& ownName) {
  DIR* d = ::opendir(folder.c_str());
  if (!d) return;
  std::vector<std::string> names;
  while (dirent* e = ::readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != ".." && n != ownName) names.push_back(n);
  }
  ::closedir(d);
  for (const auto& n : names) note(n, platform::removeTree(joinPath(folder, n)));
}

// The local data and what exists only for it: the data root, the machine key that seals
// its secrets, the registry stand-in and the service's group. Kept data keeps them all.
void removeData(const std::string& dataRoot) {
  note("data root", platform::removeTree(dataRoot));
  note("machine key", platform::removeTree(platform::folderOf(machineKeyPath(pathsUnder(dataRoot)))));
  note("registry", platform::removeTree(platform::registryDir()));
  note("group", platform::removeLocalGroup(platform::kDataGroup));
}

// Removes the uninstaller's own file and the program folder about two seconds after this
// process has ended. The paths reach the shell as arguments, never inside its command text.
void scheduleSelfRemoval(const std::string& self, const std::string& folder) {
  note("self-removal", platform::startDetached("/bin/sh", {"-c", "sleep 2; rm -f -- \"$1\"; rm -rf -- \"$2\"",
                                                           "mivak-uninstall", self, folder}));
}

}  // namespace

int main() {
  if (!platform::isElevated()) {
    note("elevation", platform::elevateSelf({"--elevated"}));
    return 0;
  }
  std::string self = platform::selfExecutable();
  std::string ownFolder = platform::canonicalPath(platform::folderOf(self));
  std::string installFolder = joinPath(platform::programFilesDir(), "MIVAK");
  // The data root the installation recorded; an installation that recorded none used this.
  auto record = platform::readInstallRecord();
  std::string dataRoot = record ? record->dataRoot : joinPath(platform::programDataDir(), "MIVAK");

  if (platform::askBox(kTitle,
                       "Remove MIVAK Time Attendance from this computer?\n\nThe next prompt lets you keep or delete the "
                       "local database and backups.",
                       platform::kBoxYesNo | platform::kIconQuestion) != platform::kAnswerYes) {
    return 0;
  }

  // Only the installed program is stopped, never another program of the same name.
  platform::killProgram(joinPath(installFolder, "MIVAK"));
  std::this_thread::sleep_for(400ms);

  int keep = platform::askBox(kTitle,
                              "Keep MIVAK local data, database and backups?\n\nYES = keep data (recommended)\nNO = "
                              "permanently delete local data",
                              platform::kBoxYesNoCancel | platform::kIconQuestion);
  if (keep != platform::kAnswerYes && keep != platform::kAnswerNo) return 0;

  // Exactly the shortcuts the installation wrote, and the folders it made for them; an
  // installation that recorded none wrote them into this user's folders.
  auto shortcuts = platform::readShortcutRecord();
  for (const auto& s : shortcuts) platform::removeShortcutAt(s.base, {s.file, s.madeFolders});
  if (shortcuts.empty()) {
    for (const auto& folder : {platform::desktopFolder(), platform::programsMenuFolder()}) {
      note("shortcut", platform::removeTree(joinPath(folder, kShortcutFile)));
    }
  }
  note("shortcut record", platform::regDeleteKey(platform::kShortcutsKey));
  note("uninstall entry", platform::regDeleteKey(kUninstallKey));
  note("install record", platform::regDeleteKey(platform::kInstallKey));
  if (keep == platform::kAnswerNo) removeData(dataRoot);

  // The program folder is emptied only when this copy runs from the installation's own
  // folder; the paths are compared in their canonical form, exactly.
  bool fromInstallFolder = !ownFolder.empty() && ownFolder == platform::canonicalPath(installFolder);
  if (fromInstallFolder) emptyProgramFolder(ownFolder, nameOf(self));

  platform::askBox("MIVAK", "MIVAK was uninstalled successfully.", platform::kBoxOK | platform::kIconInfo);

  if (fromInstallFolder) scheduleSelfRemoval(joinPath(ownFolder, nameOf(self)), ownFolder);
  return 0;
}
