// mivaksetup: installs or updates MIVAK on this computer, straight through from top to
// bottom, talking to the person only through message boxes.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <vector>

#include "boxes.h"
#include "build_config.h"
#include "data_root.h"
#include "install_record.h"
#include "payload.h"
#include "places.h"
#include "platform/desktop.h"
#include "platform/elevation.h"
#include "platform/file_tree.h"
#include "platform/folder_fd.h"
#include "platform/folders.h"
#include "platform/installation.h"
#include "platform/process.h"
#include "platform/service_account.h"
#include "platform/program_stop.h"
#include "remote/updater.h"
#include "service_wait.h"
#include "system/paths.h"
#include "system/timefmt.h"
#include "system/update_status.h"

using namespace mivak;
using namespace mivak::setup;
using namespace std::chrono_literals;

namespace {

// The name the updater downloaded the setup as, passed on to the elevated copy (which runs
// from a private copy) so that it can remove the download once installed.
constexpr const char* kDownloadedArgument = "--downloaded=";

// One run of the installer. Started by hand, its boxes ask the person. Started by the
// service's updater with kSetupUpdateArgument, it runs the update the administrator already
// confirmed in the browser: every box is answered as an update over a running system answers
// it (install: yes; keep the data: yes; notices: OK), each box and its answer goes into the
// setup's log in the data root's Logs folder, and the update's status file follows the run,
// so that the settings page learns whether the new version came up or why not.
//
// The argument alone is the signal. It lets its caller skip questions, never rights: the
// run elevates through the system's prompt as any other, its answers are the ones that keep
// everything (never "move the data aside", never a stop), and nothing it writes as root is
// named by its arguments (the log and the status file lie in the installation's own data
// root). A one-time ticket from the updater would prove no more: whoever can start this
// program can answer its boxes with the same answers.
struct Run {
  InstallPlaces p;
  bool update = false;
  std::string downloaded;  // the file name the updater downloaded this setup as (elevated copy)

  // The setup's log of an update run.
  std::string logPath() const {
    return joinPath(joinPath(p.dataRoot, "Logs"), std::string("MIVAK_Setup_") + kSetupVersion + ".log");
  }

  // Appends one line to the setup's log (update runs). The log lies in a folder the
  // group's members may write, and this run is root's: the folder is reached without
  // following a link and only a plain file with one link is written into.
  void note(const std::string& line) const {
    if (!update) return;
    auto root = platform::openFolderFd(p.dataRoot);
    if (!root) return;
    auto logs = platform::openFolderBeneath(*root, p.dataRoot, "Logs", /*create=*/true, 02770);
    if (!logs) return;
    auto file = platform::openForAppendAt(*logs, std::string("MIVAK_Setup_") + kSetupVersion + ".log", 0660);
    if (!file) {
      std::fprintf(stderr, "setup log refused: %s\n", file.error().c_str());
      return;
    }
    std::string text = localRFC3339Text(std::chrono::system_clock::now()) + " " + line + "\n";
    ssize_t w = ::write(file->get(), text.data(), text.size());
    (void)w;
  }

  // The update's state for the settings page (update runs only).
  // `running` names the version that answers after a failure.
  void status(const std::string& state, const std::string& reason = "", const std::string& detail = "",
              const std::string& running = "") const {
    if (!update) return;
    note("update " + state + (reason.empty() ? "" : ": " + reason) + (detail.empty() ? "" : " (" + detail + ")") +
         (running.empty() ? "" : "; running: " + running));
    UpdateStatus st;
    st.state = state;
    st.version = kSetupVersion;
    st.reason = reason;
    st.detail = detail;
    st.log = logPath();
    st.running = running;
    if (auto w = writeUpdateStatus(p.dataRoot, st); !w) note("update status not written: " + w.error());
  }

  // The setup the updater downloaded, at every ending of its run (installed, failed, put
  // back, refused at the prompt): each attempt downloads under a name of its own, and none
  // is run twice. Only a setup's name in the checked Updates folder is removed.
  void removeDownloadedSetup() const {
    if (!update || downloaded.rfind("MIVAK_Setup_", 0) != 0 || downloaded.find('/') != std::string::npos) return;
    auto dir = openUpdatesFolder(p.dataRoot);
    if (dir && ::unlinkat(dir->get(), downloaded.c_str(), 0) == 0) note("downloaded setup removed: " + downloaded);
  }

  // INSTALL_INFO.txt names the installation: the version that runs, readable by every user.
  void writeInstallInfo(const std::string& text) const {
    std::string moved;
    auto w = writeInstallInfoFile(p.dataRoot, text, &moved);
    if (!moved.empty()) say("INSTALL_INFO.txt was no plain file: moved aside as " + moved);
    if (!w) say("INSTALL_INFO.txt not written: " + w.error());
  }

  // A finding about the data root: on standard error, and in the log of an update run.
  void say(const std::string& line) const {
    std::fprintf(stderr, "%s\n", line.c_str());
    note(line);
  }

  int box(const std::string& title, const std::string& text, unsigned flags) const {
    if (!update) return platform::askBox(title, text, flags);
    int answer = (flags & 0x0f) == platform::kBoxOK ? platform::kAnswerOK : platform::kAnswerYes;
    answer = platform::answeredBox(title, text, flags, answer);
    std::string shown = text;
    for (size_t i = shown.find('\n'); i != std::string::npos; i = shown.find('\n', i + 5)) shown.replace(i, 1, "\n    ");
    note("box \"" + title + "\" (" + std::to_string(flags) + "):\n    " + shown + "\n  answer: " +
         (answer == platform::kAnswerYes ? "yes" : "ok"));
    return answer;
  }
};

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

// The programs of the installation this run replaces, kept beside them until the new
// version has answered its version check, and put back when it does not: a failed update
// leaves the earlier version running, not a broken one. The program folder is root's alone.
struct PreviousPrograms {
  std::vector<std::string> files;
  static std::string keptName(const std::string& f) { return f + ".previous"; }
  void keep(const std::vector<std::string>& programs) {
    for (const auto& f : programs) {
      ::unlink(keptName(f).c_str());
      if (::link(f.c_str(), keptName(f).c_str()) == 0) files.push_back(f);
    }
  }
  bool empty() const { return files.empty(); }
  void restore() const {
    for (const auto& f : files) note("previous " + f, ::rename(keptName(f).c_str(), f.c_str()) == 0 ? Status{} : fail(std::strerror(errno)));
  }
  void drop() const {
    for (const auto& f : files) ::unlink(keptName(f).c_str());
  }
};

// Stops the installed service: only processes whose executable is the installed program.
// It is asked to stop first, so that the answers it is writing reach their callers (an
// update started from the settings page answers that page just before this setup runs),
// then killed. Yes when nothing answers on the service's port afterwards.
bool stopRunningService(const InstallPlaces& p, EarlierService& earlier) {
  if (platform::killProgram(p.program, SIGTERM) > 0) earlier.stopped = true;
  if (waitForLocalStop(8s)) return true;
  if (platform::killProgram(p.program) > 0) earlier.stopped = true;
  return waitForLocalStop(5s);
}

// Keeps, or moves aside, the data of an earlier installation. False ends the run.
bool handleEarlierData(const Run& run) {
  const InstallPlaces& p = run.p;
  if (!hasDatabaseFile(p.dataRoot)) return true;
  std::string why;
  bool production = isProductionData(p.dataRoot, &why);
  if (!why.empty()) run.say(why);
  if (production) {
    int a = run.box(kExistingDataTitle, kExistingDataText, kFlagsYesNoCancel);
    if (a == platform::kAnswerYes) return true;
    if (a != platform::kAnswerNo) return false;
    auto moved = moveDataRoot(p.programData, p.dataRoot, "MIVAK_Previous_");
    if (!moved) {
      run.box(kSetupTitle, kMoveFailedText + moved.error(), kFlagsError);
      return false;
    }
    return true;
  }
  auto moved = moveDataRoot(p.programData, p.dataRoot, "MIVAK_Legacy_Backup_");
  if (!moved) {
    run.box(kSetupTitle, kLegacyMoveFailedText + moved.error(), kFlagsError);
    return false;
  }
  run.box(kLegacyTitle, legacyMovedText(*moved), kFlagsInfo);
  return true;
}

// Where no box can reach anyone (no terminal, no dialog, no scripted answers), a run that
// went on would take every safe choice and end as if the person had said no. Started from a
// file manager by a user, it opens itself in a terminal where the desktop has one; otherwise
// it stops and says how to run it. Answers the exit status when this copy ends here.
std::optional<int> handOverWhenNoOneCanAnswer(bool elevated) {
  // The elevation prompt keeps the terminal but not the desktop: a copy that elevates next
  // can ask only where it has a terminal (or a script).
  if (platform::boxesCanBeAnswered(/*onThisDesktop=*/elevated)) return std::nullopt;
  std::string self = platform::selfExecutable();
  if (!elevated && platform::onGraphicalDesktop()) {
    if (std::string term = platform::findOnPath("x-terminal-emulator"); !term.empty()) {
      if (platform::startDetached(term, {"-e", self})) return 0;
    }
  }
  std::string text = noOneToAskText(self);
  std::fprintf(stderr, "[%s] %s\n", kNoOneToAskTitle, text.c_str());
  platform::desktopNotice(kNoOneToAskTitle, text);
  return 1;
}

// After a new program failed its start or its version check: it is stopped, the kept
// programs go back in place and the earlier version is started again, and INSTALL_INFO.txt
// names it again (`earlierInfo`, its text before this run). Answers the version that
// answers then ("" when none does, or nothing was kept).
std::string putBackPrevious(const Run& run, const PreviousPrograms& previous, const std::string& earlierInfo) {
  const InstallPlaces& p = run.p;
  if (previous.empty()) return "";
  platform::killProgram(p.program);
  waitForLocalStop(5s);
  previous.restore();
  note("restarting the earlier program", platform::startDetached(p.program, {"--server"}));
  std::string running = waitForAnyVersion(15s);
  if (!running.empty()) {
    run.writeInstallInfo(earlierInfo.find("MIVAK V" + running + "\r\n") == 0 ? earlierInfo
                                                                              : installInfoText(running, localStampRFC3339(), p));
  }
  return running;
}

// The name of this program's file when it lies in the data root's Updates folder (the
// updater downloaded it there), else "".
std::string downloadedName(const InstallPlaces& p) {
  std::string self = platform::canonicalPath(platform::selfExecutable());
  std::string updates = platform::canonicalPath(joinPath(p.dataRoot, "Updates"));
  if (self.empty() || updates.empty() || platform::folderOf(self) != updates) return "";
  return self.substr(updates.size() + 1);
}

// A copy of this program in a new folder of this user's alone. The prompt runs what it is
// given as root, and the downloaded file lies in a folder that the group's members may swap
// for one of their own: the copy is the program this user started, whatever happens there.
Result<std::string> privateCopyOfSelf() {
  std::string tmpl = joinPath(platform::tempDir(), "mivak-setup-XXXXXX");
  std::vector<char> name(tmpl.begin(), tmpl.end());
  name.push_back('\0');
  if (!::mkdtemp(name.data())) return fail(std::string("private folder: ") + std::strerror(errno));
  std::string copy = joinPath(name.data(), "mivaksetup");
  std::ifstream in("/proc/self/exe", std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!in.good() && !in.eof()) return fail("own program file unreadable");
  if (auto w = platform::writeFileAtomic(copy, bytes, 0700); !w) return fail(w.error());
  return copy;
}

// The run itself, elevated, from the first box to the last.
int install(const Run& run) {
  const InstallPlaces& p = run.p;
  if (run.box(kSetupTitle, welcomeText(p.dataRoot), kFlagsYesNo) != platform::kAnswerYes) return 0;
  run.status("installing");

  EarlierService earlier{p.program};
  if (!stopRunningService(p, earlier)) {
    run.box(kStillRunningTitle, kStillRunningText, kFlagsError);
    run.status("failed", "update_setup_service_still_running");
    return 0;
  }

  note("data root permissions", repairDataPermissions(p.dataRoot));
  // No service runs now, so no download is under way: what earlier attempts left goes.
  if (int gone = removeSetupLeftovers(p.dataRoot); gone > 0) run.say("setups left in Updates removed: " + std::to_string(gone));
  if (!handleEarlierData(run)) {
    run.status("failed", "update_setup_data_move_failed");
    earlier.restart();
    return 0;
  }

  std::error_code ec;
  std::filesystem::create_directories(p.programFolder, ec);
  if (payloadEntry("sqlite3.dll")) note("sqlite3.dll", writeEmbedded("sqlite3.dll", joinPath(p.programFolder, "sqlite3.dll")));
  PreviousPrograms previous;
  std::string earlierInfo;
  if (run.update) {
    previous.keep({p.program, p.uninstaller, p.adapterHost});
    earlierInfo = installInfoOf(p.dataRoot).value_or("");
  }
  // The program is replaced in one step, so a failure leaves the earlier one able to run.
  if (auto w = writeEmbedded("MIVAK", p.program); !w) {
    run.box(kSetupTitle, kWriteProgramFailedText + w.error(), kFlagsError);
    run.status("failed", "update_setup_write_failed", w.error());
    previous.drop();
    earlier.restart();
    return 0;
  }
  if (auto w = writeEmbedded("MIVAK_Uninstall", p.uninstaller); !w) {
    run.box(kSetupTitle, kWriteUninstallerFailedText + w.error(), kFlagsError);
    run.status("failed", "update_setup_write_failed", w.error(), putBackPrevious(run, previous, earlierInfo));
    return 0;
  }
  note("adapter host", writeEmbedded("zk-host", p.adapterHost));
  note("icon", writeEmbedded("mivak.png", p.icon));
  ::chmod(p.icon.c_str(), 0644);

  if (auto s = writeShortcuts(p); !s) {
    note("shortcuts", s);
    run.box(kSetupTitle, kShortcutsFailedText, kFlagsWarning);
  }
  writeUninstallEntry(p);
  // The installed program finds its data root here, whoever starts it.
  // It runs as the desktop user this run is for, never as root (platform/service_account.h).
  note("install record", platform::writeInstallRecord({p.programFolder, p.dataRoot, platform::installingUser()}));
  // A setup run by hand ends the state of an update the page was following: what is
  // installed now is this version, whatever the last update said.
  if (!run.update) removeUpdateStatus(p.dataRoot);

  // The service's own folders are made here, so that they are the group's from the start.
  // An entry of such a name that is a link or no folder is left alone and named: the
  // service refuses it in turn, and says so.
  AppPaths folders = pathsUnder(p.dataRoot);
  for (const char* d : {"Data", "Backups", "Logs", "Adapters", "Attachments"}) {
    if (auto s = makeServiceFolder(p.dataRoot, d); !s) run.say(std::string("data folder ") + d + " refused: " + s.error());
  }
  note("data root permissions", repairDataPermissions(p.dataRoot));
  // The downloads folder is root's, and its sticky bit keeps each member's setups from the
  // others (the service takes it as it is, whoever runs it).
  note("updates folder", openUpdatesFolder(p.dataRoot) ? Status{} : fail("updates folder refused"));
  note("machine key", shareMachineKey(p.dataRoot));
  run.writeInstallInfo(installInfoText(kSetupVersion, localStampRFC3339(), p));

  bool sdkPresent = ensureTerminalSdk(p);

  // The service runs as the desktop user this run is for; without one it is not started.
  if (auto rec = platform::readInstallRecord(); !rec || !platform::serviceAccount(*rec)) {
    previous.drop();
    run.box(kSetupTitle, installedNotStartedText(p.dataRoot), kFlagsInfo);
    run.status("installed");
    return 0;
  }
  // An update started from the settings page restarts the service behind the page that is
  // already open; a window of its own would be a second one.
  if (auto s = platform::startDetached(p.program, {run.update ? "--server" : "--open"}); !s) {
    run.box(kSetupTitle, kLaunchFailedText + s.error(), kFlagsError);
    run.status("failed", "update_setup_launch_failed", s.error(), putBackPrevious(run, previous, earlierInfo));
    return 0;
  }
  if (waitForApp(kSetupVersion, 15s)) {
    previous.drop();
    // The database and the day log exist now: they become the group's too.
    note("data root permissions", repairDataPermissions(p.dataRoot));
    // "installed" is the last word: whoever follows the status finds the download gone and
    // the closing box shown (an update run answers its boxes itself, so none waits).
    run.removeDownloadedSetup();
    std::string done = successText(p.dataRoot, sdkPresent);
    if (platform::findOnPath("zenity").empty()) done += fileChooserMissingNote(folders.BackupDir);
    run.box(kSetupTitle, done, kFlagsInfo);
    run.status("installed");
    return 0;
  }
  run.box(kStartupFailedTitle, startupFailedText(p.dataRoot), kFlagsError);
  run.status("failed", "update_setup_startup_failed", "", putBackPrevious(run, previous, earlierInfo));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  tzset();
  Run run;
  run.p = installPlaces();
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], kSetupUpdateArgument) == 0) run.update = true;
    if (std::strncmp(argv[i], kDownloadedArgument, std::strlen(kDownloadedArgument)) == 0) {
      run.downloaded = argv[i] + std::strlen(kDownloadedArgument);
    }
  }
  bool elevated = platform::isElevated();
  if (!run.update) {
    if (auto ended = handOverWhenNoOneCanAnswer(elevated)) return *ended;
  }

  if (!elevated) {
    if (!run.update) {
      note("elevation", platform::elevateSelf({"--elevated"}));
      return 0;
    }
    // An update is one of the recorded installation, whoever's service started it: its log
    // and status go into that installation's data root, where the page looks.
    if (auto rec = platform::readInstallRecord()) run.p = placesOf(*rec);
    // An update waits for its elevated copy, so that a refused prompt is known to the page.
    run.note("setup started without root rights: asking the system's elevation prompt");
    run.downloaded = downloadedName(run.p);
    std::vector<std::string> args{"--elevated", kSetupUpdateArgument};
    if (!run.downloaded.empty()) args.push_back(std::string(kDownloadedArgument) + run.downloaded);
    auto copy = privateCopyOfSelf();
    // The prompt runs the copy: the download (this user's file) is not needed from here on,
    // whatever the prompt answers.
    run.removeDownloadedSetup();
    if (!copy) {
      run.status("failed", "update_setup_elevation_failed", copy.error(), waitForAnyVersion(2s));
      return 1;
    }
    auto rc = platform::elevateSelfAndWait(args, *copy);
    platform::removeTree(platform::folderOf(*copy));
    if (!rc || *rc == 126 || *rc == 127) {
      // The service that started this setup goes on: the page names the version it runs.
      run.status("failed", "update_setup_elevation_failed",
                 rc ? "elevation prompt: exit status " + std::to_string(*rc) : rc.error(), waitForAnyVersion(2s));
      return 1;
    }
    return *rc;
  }
  if (run.update) run.note(std::string("setup ") + kSetupVersion + " started by the updater: the boxes answer as an update does");
  // Started as root by the updater itself, this program is the downloaded file.
  if (run.update && run.downloaded.empty()) run.downloaded = downloadedName(run.p);
  int rc = install(run);
  run.removeDownloadedSetup();
  return rc;
}
