// The installer's message boxes: titles, flags and texts. Where the texts name the data
// root, they name this computer's real folder.
#pragma once

#include <string>

#include "build_config.h"
#include "platform/desktop.h"

namespace mivak::setup {

// The version this installer installs, names and waits for: the build's own, unless the
// installer was built to carry another program (the tests' older and newer ones).
#ifdef MIVAK_SETUP_VERSION
inline constexpr const char* kSetupVersion = MIVAK_SETUP_VERSION;
#else
inline constexpr const char* kSetupVersion = build::kVersion;
#endif

inline constexpr const char* kSetupTitle = "MIVAK Setup";

inline constexpr unsigned kFlagsError = platform::kBoxOK | platform::kIconError;            // 16
inline constexpr unsigned kFlagsYesNoCancel = platform::kBoxYesNoCancel | platform::kIconQuestion;  // 35
inline constexpr unsigned kFlagsYesNo = platform::kBoxYesNo | platform::kIconQuestion;      // 36
inline constexpr unsigned kFlagsWarning = platform::kBoxOK | platform::kIconWarning;        // 48
inline constexpr unsigned kFlagsInfo = platform::kBoxOK | platform::kIconInfo;              // 64

inline std::string welcomeText(const std::string& dataRoot) {
  return std::string("Install MIVAK Time Attendance V") + kSetupVersion +
         "?\n\nThis setup installs the application, Desktop shortcut, Start Menu shortcut and Windows uninstall "
         "entry.\n\nOperational data is stored separately in " + dataRoot + ".";
}

inline const char* kStillRunningTitle = "MIVAK Setup - Previous Version Still Running";
inline const char* kStillRunningText =
    "The previous MIVAK local service is still using port 61777.\n\nPlease close MIVAK completely and run Setup again.";

inline const char* kExistingDataTitle = "MIVAK Setup - Existing Production Data";
inline const char* kExistingDataText =
    "An existing MIVAK Production database was found.\n\n"
    "YES = keep current data, employees and terminals from V4/V5 (recommended for update)\n"
    "NO = move it to a safety folder and start completely clean\n"
    "CANCEL = stop setup";

inline const char* kMoveFailedText = "Could not move the previous MIVAK Production data folder:\n";
inline const char* kLegacyMoveFailedText = "A legacy MIVAK database was found, but Setup could not move it to a safety folder:\n";

inline const char* kLegacyTitle = "MIVAK Setup - Clean Production Database";
inline std::string legacyMovedText(const std::string& newPath) {
  return "A previous/legacy MIVAK database was detected.\n\nIt was preserved safely at:\n" + newPath +
         "\n\nMIVAK V5 will now start with a clean production database so old test data cannot appear in the customer "
         "installation.";
}

inline const char* kWriteProgramFailedText = "Installation failed while writing MIVAK.exe:\n";
inline const char* kWriteUninstallerFailedText = "Installation failed while writing uninstaller:\n";
inline const char* kShortcutsFailedText =
    "MIVAK was installed, but Windows could not create one or more shortcuts.\nYou can still run MIVAK.exe from "
    "Program Files.";
inline const char* kLaunchFailedText = "MIVAK files were installed, but Windows could not launch MIVAK.exe:\n";

// Said where no one can be asked: on standard error and, where a desktop can show it, there.
inline const char* kNoOneToAskTitle = "MIVAK Setup - Run It From a Terminal";
inline std::string noOneToAskText(const std::string& self) {
  return "MIVAK Setup asks its questions in a terminal or in a dialog window, and neither is available here, so it "
         "stopped without changing anything.\n\nOpen a terminal and run:\n  sudo '" + self + "'";
}

inline std::string successText(const std::string& dataRoot, bool sdkPresent) {
  std::string t = std::string("MIVAK V") + kSetupVersion +
                  " installed and started successfully.\n\nDesktop shortcut: MIVAK\nLocal database: " + dataRoot +
                  "/Data/mivak.db\n\nFirst login:\nUsername: admin\nPassword: " + build::kDefaultAdminPassword;
  if (!sdkPresent) {
    t += "\n\nNote: ZKTeco Standalone SDK (zkemkeeper) was not detected on this PC. The application and database are "
         "ready, but direct fingerprint-device communication requires the vendor SDK/driver for the terminal.";
  }
  return t;
}

// Added to the success box where the desktop's file chooser is missing: the settings
// page's "restore from file" cannot ask for a file then.
inline std::string fileChooserMissingNote(const std::string& backupDir) {
  return "\n\nNote: the desktop's file chooser (the package zenity) is not installed, so \"Restore from file\" on the "
         "settings page cannot ask for a file. Restore from the list of backups there (an archive copied into " +
         backupDir + " joins the list), or install it: sudo apt-get install zenity";
}

// Said instead of starting the service when no desktop user is known to run it as (the
// setup was run by root itself, neither through sudo nor through the elevation prompt).
inline std::string installedNotStartedText(const std::string& dataRoot) {
  return std::string("MIVAK V") + kSetupVersion + " was installed.\n\nMIVAK runs as a desktop user, never as root, "
         "and this setup was not started by one, so MIVAK was not started. Log in as a member of the group \"mivak\" "
         "(add a user with: sudo usermod -aG mivak NAME) and start MIVAK from the applications menu.\n\nLocal database: " +
         dataRoot + "/Data/mivak.db";
}

inline const char* kStartupFailedTitle = "MIVAK Setup - Startup Check Failed";
inline std::string startupFailedText(const std::string& dataRoot) {
  return std::string("MIVAK files were installed, but V") + kSetupVersion +
         " did not start correctly.\n\nThe installer will NOT report success until the local service answers with the "
         "expected version.\n\nLogs: " + dataRoot + "/Logs";
}

}  // namespace mivak::setup
