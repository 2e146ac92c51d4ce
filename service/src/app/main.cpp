// The service process: command line, single-instance probe, App, server, shutdown.
#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "app/app.h"
#include "app/stop_signals.h"
#include "build_config.h"
#include "platform/desktop.h"
#include "platform/fd_limit.h"
#include "platform/process.h"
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

}  // namespace

int main(int argc, char** argv) {
  tzset();
  bool openUI = wantWindow(argc, argv);

  // A copy already serves: show its window when wanted and touch nothing else.
  if (serviceReachable(build::kProbeURL)) {
    if (openUI) openBrowser(build::kBaseURL);
    return 0;
  }

  // Every connection holds a descriptor: the usual soft limit of 1,024 is far below what
  // the connection cap of the server allows for.
  platform::raiseOpenFileLimit();

  // Signals are taken by a watcher thread, not by asynchronous handlers.
  sigset_t sigs = blockStopSignals();

  AppOptions opts;
  opts.paths = makePaths();
  std::string logDir = opts.paths.LogDir;
  auto app = newApp(std::move(opts));
  if (!app) {
    // The box also goes into the day log when its folder exists; none is made for it.
    struct stat st;
    AppLogger fallback(logDir);
    bool canLog = ::stat(logDir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    platform::messageBox("MIVAK", "MIVAK could not start:\n" + app.error(),
                         canLog ? std::function<void(const std::string&)>([&](const std::string& l) { fallback.Print(l); })
                                : nullptr);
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
    platform::messageBox("MIVAK", "MIVAK local service stopped:\n" + served.error(),
                         [&a](const std::string& l) { a.logger->Print(l); });
    platform::killAllChildren();
    std::_Exit(1);
  }
  platform::killAllChildren();
  // Workers are not awaited: they end with the process.
  std::_Exit(0);
}
