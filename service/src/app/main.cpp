// The service process: command line, single-instance probe, App, server, shutdown.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "app/app.h"
#include "app/stop_signals.h"
#include "build_config.h"
#include "platform/desktop.h"
#include "platform/fd_limit.h"
#include "platform/folders.h"
#include "platform/installation.h"
#include "platform/local_group.h"
#include "platform/service_account.h"
#include "platform/process.h"
#include "system/paths.h"
#include "system/util.h"

using namespace mivak;

namespace {

// "--server" and "--open" read left to right, the last one wins; default opens the window.
bool wantWindow(int argc, char** argv) {
  bool open = true;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--server") open = false;
    else if (a == "--open") open = true;
  }
  return open;
}

// The installed program started by root gives root's rights up before it touches anything
// (see platform/service_account.h). A build run from its own folder keeps its data of its
// own and is left as it was started.
Status leaveRoot() {
  if (::geteuid() != 0 || platform::installedDataRoot(platform::selfExecutable()).empty()) return {};
  auto installation = platform::readInstallRecord();
  if (!installation) return fail(installation.error());
  std::string refused;
  auto account = platform::serviceAccount(*installation, &refused);
  // An account that may not run it, named by sudo or pkexec, is told what a non-member
  // starting it is told, and nothing runs as it.
  if (!account && !refused.empty()) return fail(notMemberText(installation->dataRoot));
  if (!account) {
    return fail(fmt::format("The installed MIVAK does not run as root, and no desktop user is named to run it as. "
                            "Start MIVAK from the applications menu as a member of the group \"{}\".",
                            platform::kDataGroup));
  }
  return platform::becomeAccount(*account);
}

// A start that failed: the box's text on standard error and in the day log when its folder
// exists (none is made for it), and on the desktop when one is open, since a start from the
// menu has no terminal that would show it.
void startFailed(const std::string& text, const std::string& logDir) {
  struct stat st;
  AppLogger fallback(logDir);
  bool canLog = !logDir.empty() && ::stat(logDir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  platform::messageBox("MIVAK", text,
                       canLog ? std::function<void(const std::string&)>([&](const std::string& l) { fallback.Print(l); })
                              : nullptr);
  platform::desktopNotice("MIVAK", text);
}

// Whether a copy of the service answers within a few seconds: one that has just taken the
// port answers as soon as its listener is open.
bool anotherCopyAnswers(std::chrono::milliseconds probeLimit) {
  for (int i = 0; i < 8; ++i) {
    if (serviceReachable(build::kProbeURL, probeLimit)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  tzset();
  bool openUI = wantWindow(argc, argv);
  if (auto left = leaveRoot(); !left) {
    startFailed("MIVAK could not start:\n" + left.error(), "");
    return 1;
  }

  std::chrono::milliseconds probeLimit(600);
#ifdef MIVAK_TEST_BUILD
  // Tests of what a start decides when a copy answers may give the probe longer, so that
  // a loaded machine cannot turn a prompt copy into a late one.
  if (const char* v = std::getenv("MIVAK_TEST_PROBE_MS")) {
    if (long ms = std::strtol(v, nullptr, 10); ms > 0) probeLimit = std::chrono::milliseconds(ms);
  }
#endif
  // A copy already serves: show its window when wanted and touch nothing else.
  if (serviceReachable(build::kProbeURL, probeLimit)) {
    if (openUI) openBrowser(build::kBaseURL);
    return 0;
  }

  // Every connection holds a descriptor: the usual soft limit of 1,024 is far below what
  // the connection cap of the server allows for.
  platform::raiseOpenFileLimit();

  // Signals are taken by a watcher thread, not by asynchronous handlers.
  sigset_t sigs = blockStopSignals();

  AppOptions opts;
  DataRootPlace place = locateDataRoot();
  opts.paths = pathsUnder(place.root);
#ifdef MIVAK_TEST_BUILD
  // Tests that start the program may space the start-up sync ("status,users,logs" in
  // milliseconds), so that a loaded machine cannot make one sweep find the terminal busy.
  if (const char* d = std::getenv("MIVAK_TEST_STARTUP_SWEEPS")) {
    long a = 0, b = 0, c = 0;
    if (std::sscanf(d, "%ld,%ld,%ld", &a, &b, &c) == 3 && a >= 0 && b >= 0 && c >= 0) {
      opts.timing.startupSync = std::chrono::milliseconds(a);
      opts.timing.startupUsersAfter = std::chrono::milliseconds(b);
      opts.timing.startupLogsAfter = std::chrono::milliseconds(c);
    }
  }
  // Tests of the database file under the automatic backup may bring its first check
  // forward (milliseconds after start) instead of waiting the usual 30 seconds.
  if (const char* v = std::getenv("MIVAK_TEST_BACKUP_FIRST_MS")) {
    if (long ms = std::strtol(v, nullptr, 10); ms >= 0) opts.timing.backupFirst = std::chrono::milliseconds(ms);
  }
#endif
#ifdef MIVAK_UPDATE_KEY_FROM_ENV
  // Only the update road's test program is built with this: the update publisher's key,
  // origin and marker and the trusted authorities of a test that signs its own updates.
  for (auto [name, field] : {std::pair{"MIVAK_TEST_UPDATE_KEY", &opts.outside.updatePublicKey},
                             std::pair{"MIVAK_TEST_UPDATE_ORIGIN", &opts.outside.updateDownloadOrigin},
                             std::pair{"MIVAK_TEST_UPDATE_MARKER", &opts.outside.updateKeyMarker},
                             std::pair{"MIVAK_TEST_UPDATE_CA", &opts.outside.caFile}}) {
    if (const char* v = std::getenv(name)) *field = v;
  }
#endif
  std::string logDir = opts.paths.LogDir;
  // The installed program works on its installation's data or not at all.
  Status usable = place.installed ? checkInstalledDataRoot(place.root) : Status{};
  auto app = usable ? newApp(std::move(opts)) : Result<std::unique_ptr<App>>(std::unexpected(usable.error()));
  if (!app) {
    startFailed("MIVAK could not start:\n" + app.error(), logDir);
    return 1;
  }
  App& a = **app;

  cancelOnStopSignal(a, sigs);

  auto served = runServer(a, openUI, build::kListenHost, build::kListenPort, [](int) {
    std::printf("MIVAK %s listening on %s\n", build::kVersion, build::kBaseURL);
    std::fflush(stdout);
  });
  if (!served) {
    a.logger->Printf("Server stopped with error: {}", served.error());
    // Another start (another member's, at the same moment) may have taken the port between
    // the probe and the bind: once that copy answers, this was a start while it runs.
    if (served.error().find(": bind: ") != std::string::npos && anotherCopyAnswers(probeLimit)) {
      a.logger->Printf("Another copy took the port first and answers: {}", build::kBaseURL);
      if (openUI) openBrowser(build::kBaseURL, a.logger.get());
      platform::killAllChildren();
      std::_Exit(0);
    }
    std::string text = "MIVAK local service stopped:\n" + served.error();
    platform::messageBox("MIVAK", text, [&a](const std::string& l) { a.logger->Print(l); });
    platform::desktopNotice("MIVAK", text);
    platform::killAllChildren();
    std::_Exit(1);
  }
  platform::killAllChildren();
  // Workers are not awaited: they end with the process.
  std::_Exit(0);
}
