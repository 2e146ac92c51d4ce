/*
 * Turns SIGINT and SIGTERM into an ordinary app.cancel() call: one function blocks them, and the
 * other's detached thread collects the first to arrive with sigwait.
 */
#include "app/stop_signals.h"

#include <thread>

#include "app/app.h"

namespace mivak {

sigset_t blockStopSignals() {
  sigset_t sigs;
  sigemptyset(&sigs);
  sigaddset(&sigs, SIGINT);
  sigaddset(&sigs, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &sigs, nullptr);
  signal(SIGPIPE, SIG_IGN);
  return sigs;
}

void cancelOnStopSignal(App& app, sigset_t sigs) {
  std::thread([&app, sigs] {
    int sig = 0;
    sigwait(&sigs, &sig);
    app.cancel();
  }).detach();
}

}  // namespace mivak
