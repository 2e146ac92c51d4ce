// mivaksetup: installs or updates MIVAK on this computer, straight through from top to
// bottom, talking to the person only through message boxes.
#include <sys/stat.h>

#include <cstdio>
#include <ctime>
#include <filesystem>

#include "boxes.h"
#include "build_config.h"
#include "data_root.h"
#include "install_record.h"
#include "payload.h"
#include "places.h"
#include "platform/desktop.h"
#include "platform/elevation.h"
#include "platform/file_tree.h"
#include "platform/installation.h"
#include "platform/process.h"
#include "platform/program_stop.h"
#include "service_wait.h"
#include "system/paths.h"

using namespace mivak;
using namespace mivak::setup;
using namespace std::chrono_literals;

namespace {

int box(const std::string& title, const std::string& text, unsigned flags) {
  return platform::askBox(title, text, flags);
}

void note(const std::string& what, const Status& s) {
  if (!s) std::fprintf(stderr, "%s: %s\n", what.c_str(), s.error().c_str());
}

// The service that this run stopped, started again when the run ends before it replaced
// the program: an update that is called off leaves the computer as it found it.
struct EarlierService {
  std::string program;
  bool stopped = false;
  void restart() const {
    if (!stopped) return;
    note("restarting the earlier service", platform::startDetached(program, {"--server"}));
  }
};

// Stops the installed service: only processes whose executable is the installed program.
// Yes when nothing answers on the service's port afterwards.
bool stopRunningService(const InstallPlaces& p, EarlierService& earlier) {
  if (platform::killProgram(p.program) > 0) earlier.stopped = true;
  if (waitForLocalStop(8s)) return true;
  if (platform::killProgram(p.program) > 0) earlier.stopped = true;
  return waitForLocalStop(5s);
}

// Keeps, or moves aside, the data of an earlier installation. False ends the run.
bool handleEarlierData(const InstallPlaces& p) {
  struct stat st;
  if (::stat(joinPath(p.dataRoot, "Data/mivak.db").c_str(), &st) != 0) return true;
  if (isProductionData(p.dataRoot)) {
    int a = box(kExistingDataTitle, kExistingDataText, kFlagsYesNoCancel);
    if (a == platform::kAnswerYes) return true;
    if (a != platform::kAnswerNo) return false;
    auto moved = moveDataRoot(p.programData, p.dataRoot, "MIVAK_Previous_");
    if (!moved) {
      box(kSetupTitle, kMoveFailedText + moved.error(), kFlagsError);
      return false;
    }
    return true;
  }
  auto moved = moveDataRoot(p.programData, p.dataRoot, "MIVAK_Legacy_Backup_");
  if (!moved) {
    box(kSetupTitle, kLegacyMoveFailedText + moved.error(), kFlagsError);
    return false;
  }
  box(kLegacyTitle, legacyMovedText(*moved), kFlagsInfo);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  tzset();
  InstallPlaces p = installPlaces();

  if (!platform::isElevated()) {
    note("elevation", platform::elevateSelf({"--elevated"}));
    return 0;
  }
  if (box(kSetupTitle, welcomeText(p.dataRoot), kFlagsYesNo) != platform::kAnswerYes) return 0;

  EarlierService earlier{p.program};
  if (!stopRunningService(p, earlier)) {
    box(kStillRunningTitle, kStillRunningText, kFlagsError);
    return 0;
  }

  note("data root permissions", repairDataPermissions(p.dataRoot));
  if (!handleEarlierData(p)) {
    earlier.restart();
    return 0;
  }

  std::error_code ec;
  std::filesystem::create_directories(p.programFolder, ec);
  if (payloadEntry("sqlite3.dll")) note("sqlite3.dll", writeEmbedded("sqlite3.dll", joinPath(p.programFolder, "sqlite3.dll")));
  // The program is replaced in one step, so a failure leaves the earlier one able to run.
  if (auto w = writeEmbedded("MIVAK", p.program); !w) {
    box(kSetupTitle, kWriteProgramFailedText + w.error(), kFlagsError);
    earlier.restart();
    return 0;
  }
  if (auto w = writeEmbedded("MIVAK_Uninstall", p.uninstaller); !w) {
    box(kSetupTitle, kWriteUninstallerFailedText + w.error(), kFlagsError);
    return 0;
  }
  note("adapter host", writeEmbedded("zk-host", p.adapterHost));
  note("icon", writeEmbedded("mivak.png", p.icon));
  ::chmod(p.icon.c_str(), 0644);

  if (auto s = writeShortcuts(p); !s) {
    note("shortcuts", s);
    box(kSetupTitle, kShortcutsFailedText, kFlagsWarning);
  }
  writeUninstallEntry(p);
  // The installed program finds its data root here, whoever starts it.
  note("install record", platform::writeInstallRecord({p.programFolder, p.dataRoot}));

  // The service's own folders are made here, so that they are the group's from the start.
  AppPaths folders = pathsUnder(p.dataRoot);
  for (const auto& d : {folders.DataDir, folders.BackupDir, folders.LogDir, folders.AdapterDir, folders.AttachDir}) {
    std::filesystem::create_directories(d, ec);
  }
  note("data root permissions", repairDataPermissions(p.dataRoot));
  note("machine key", shareMachineKey(p.dataRoot));
  note("INSTALL_INFO.txt", platform::writeFileAtomic(joinPath(p.dataRoot, "INSTALL_INFO.txt"),
                                                     installInfoText(build::kVersion, localStampRFC3339(), p), 0644));

  bool sdkPresent = ensureTerminalSdk(p);

  if (auto s = platform::startDetached(p.program, {"--open"}); !s) {
    box(kSetupTitle, kLaunchFailedText + s.error(), kFlagsError);
    return 0;
  }
  if (waitForApp(build::kVersion, 15s)) {
    // The database and the day log exist now: they become the group's too.
    note("data root permissions", repairDataPermissions(p.dataRoot));
    // The installation's record stays the installer's own.
    ::chmod(joinPath(p.dataRoot, "INSTALL_INFO.txt").c_str(), 0644);
    box(kSetupTitle, successText(p.dataRoot, sdkPresent), kFlagsInfo);
  } else {
    box(kStartupFailedTitle, startupFailedText(p.dataRoot), kFlagsError);
  }
  return 0;
}
