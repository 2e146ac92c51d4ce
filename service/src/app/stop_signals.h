// Ending the process on SIGINT and SIGTERM without asynchronous signal handlers.
#pragma once

#include <signal.h>

namespace mivak {

class App;

// Blocks SIGINT and SIGTERM in the calling thread (and so in every thread it starts
// afterwards) and ignores SIGPIPE; returns the blocked set. Call before any thread is made.
sigset_t blockStopSignals();

// Starts a detached watcher that cancels app when one of sigs arrives.
void cancelOnStopSignal(App& app, sigset_t sigs);

}  // namespace mivak
