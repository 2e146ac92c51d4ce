// The places an installation occupies on this computer.
#pragma once

#include <string>

#include "platform/installation.h"

namespace mivak::setup {

struct InstallPlaces {
  std::string programData;    // the machine-wide data folder
  std::string dataRoot;       // <programData>/MIVAK
  std::string programFolder;  // <ProgramFiles>/MIVAK
  std::string program;        // the service program in the program folder
  std::string uninstaller;
  std::string icon;
  std::string adapterHost;    // the stand-in of the 32-bit interpreter, beside the program
};

// The places from the platform's folders.
InstallPlaces installPlaces();

// The places of a recorded installation: its program folder and its data root.
InstallPlaces placesOf(const platform::InstallRecord& r);

// The key of the uninstall entry in the registry stand-in.
inline constexpr const char* kUninstallKey = "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\MIVAK";
// The file name of the desktop and menu entries.
inline constexpr const char* kShortcutFile = "MIVAK.desktop";

}  // namespace mivak::setup
