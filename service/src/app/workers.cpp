// The background workers started with the server, and the one-off start-up tasks.
#include <thread>

#include "app/app.h"
#include "portal/evidence_retention.h"
#include "remote/p2p.h"
#include "system/backup.h"
#include "system/name_repair.h"
#include "terminals/device_manager.h"

namespace mivak {
namespace {

// Runs fn every `every` (the first time after `first`) until the App is cancelled.
void startPeriodic(App& app, std::chrono::milliseconds first, std::chrono::milliseconds every,
                   std::function<void()> fn) {
  app.startTask([&app, first, every, fn = std::move(fn)] {
    if (!app.ctx.sleepFor(first)) return;
    for (;;) {
      fn();
      if (!app.ctx.sleepFor(every)) return;
    }
  });
}

}  // namespace

void App::startWorkers() {
  if (devices) devices->StartScheduler();
  if (p2p) p2p->Start();
  startPeriodic(*this, timing.sessionSweep, timing.sessionSweep, [this] { sessions->Cleanup(); });
  startTask([this] { backupWorker(*this); });
  startTask([this] { smartEvidenceRetentionWorker(*this); });
}

void startStartupTasks(App& app) {
  // The name repair runs beside the first requests; it writes one row at a time.
  app.startTask([&app] {
    int n = repairMojibakeNames(app);
    if (n > 0) app.logger->Printf("Repaired {} Arabic employee names (cp1256)", n);
  });
}

}  // namespace mivak
