/*
 * Builds the application record in a fixed order, lends its parts to database-level tasks and
 * takes it down again. newApp prepares the folders, constructs the App, attaches the logger,
 * clears leftovers, brings up the schema, checks the business time zone and then creates the
 * managers. An error in the folders, the schema or the zone ends the start, while a failed adapter
 * extraction is just logged. Background threads started through startTask share the App and are
 * joined by its destructor.
 */
#include "app/app.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "attendance/calendar.h"
#include "auth/password.h"
#include "db/schema.h"
#include "platform/file_dialog.h"
#include "remote/p2p.h"
#include "remote/updater.h"
#include "platform/file_tree.h"
#include "platform/folders.h"
#include "system/backup.h"
#include "system/backup_files.h"
#include "platform/folder_fd.h"
#include "system/data_root_modes.h"
#include "system/embedded.h"
#include "terminals/device_manager.h"
#include "terminals/stale_files.h"

namespace mivak {

App::App(AppOptions opts)
    : paths(std::move(opts.paths)), loginThrottle(opts.loginHold), deviceThrottle(opts.loginHold), timing(opts.timing), outside(std::move(opts.outside)), now(std::move(opts.now)) {
  if (!now) now = [] { return std::chrono::system_clock::now(); };
  chooseBackupFile = platform::chooseBackupFile;
  fileChooserAvailable = platform::fileChooserAvailable;
  db = std::make_unique<db::SQLiteDB>(paths.DBPath);
  // The session clock goes through this->now at the time of the call, so a clock replaced later
  // also applies to sessions. It holds the App's address, which stays fixed because the App cannot
  // be copied.
  sessions = std::make_unique<SessionStore>([this] { return this->now(); });
  // value_or tests whether a number was given, not whether it is zero: an explicit 0 is passed on
  // as "no bound".
  heavyGate = std::make_unique<WorkGate>(
      opts.heavyRequests.value_or(WorkGate::slotsForCores(std::thread::hardware_concurrency())));
  registerAllRoutes(routes);
}

App::~App() {
  // Cancelling comes before the joins so that tasks watching ctx can finish. The joins run in the
  // destructor's body, while the database, the logger and the other members still exist.
  ctx.cancel();
  std::vector<std::thread> tasks;
  {
    // The lock covers just the swap: holding it during the joins would deadlock with a task that
    // is waiting in startTask.
    std::lock_guard lk(tasksMu_);
    tasks.swap(tasks_);
  }
  for (auto& t : tasks) {
    if (t.joinable()) t.join();
  }
}

// The thread may begin running fn before this returns, so whatever fn uses must be ready
// beforehand. An exception that leaves fn ends the process.
void App::startTask(std::function<void()> fn) {
  std::lock_guard lk(tasksMu_);
  tasks_.emplace_back(std::move(fn));
}

// The date can differ from the UTC date: 22:30 UTC in a zone three hours ahead is 01:30 of the
// next day.
ZoneTime App::businessNow() const {
  Settings s = getSettings();
  return timeInZone(now(), settingOr(s, "timezone_id"));
}

Status App::extractAdapters() {
  // The folder is the group's: reached without following a link, and each script written
  // under a fresh name and renamed into place through it.
  auto folder = platform::openDataFolder(paths.AdapterDir);
  if (!folder) return fail(folder.error());
  for (const char* name : {"zk_bridge.ps1", "zk_admin_bridge.ps1"}) {
    auto file = findEmbedded(embeddedAdapterFiles, name);
    if (!file) return fail(std::string("embedded adapter missing: adapters/") + name);
    // The first failure ends the loop, so an error on the first script leaves the second
    // unwritten.
    if (auto w = platform::writeFileAt(*folder, name, *file, kDataFileMode); !w) return w;
  }
  return {};
}

// The view borrows from the App and must not outlive it. Its log pointer is taken at the call, and
// is null until newApp has set the logger.
DataStore App::store() {
  return DataStore{
      .db = *db,
      .paths = paths,
      .log = logger.get(),
      .now = now,
      .hashPassword =
          [](std::string_view password) {
            PasswordHash ph = hashPassword(password);
            return std::pair{std::move(ph.hash), std::move(ph.salt)};
          },
      .seedHolidays =
          [this](int year) {
            // Success is reported as empty text, a failure as its message.
            auto r = seedOfficialHolidays(*this, year, false);
            return r ? std::string() : r.error();
          },
      .dropSessions = [this] { sessions->Clear(); },
      .backupMu = &backupMu,
      .restoreMu = &restoreMu,
      .afterRestoreSwap = nullptr,
  };
}

Result<std::unique_ptr<App>> newApp(AppOptions opts) {
  // The data root holds password hashes and HR data: nothing in it is open to other
  // accounts, neither what is made from now on nor what an earlier version left.
  closeNewFilesToOthers();
  if (auto e = ensurePaths(opts.paths); !e) return std::unexpected(e.error());
  // Uses opts.paths, so it has to come before opts is moved into the App; later steps read
  // app->paths.
  closeDataRootToOthers(opts.paths.Root);
  auto app = std::make_unique<App>(std::move(opts));
  // Set before the first Printf and the first store() below, which both need it.
  app->logger = std::make_unique<AppLogger>(app->paths.LogDir);
  if (int n = removeStaleTerminalFiles(platform::tempDir()); n > 0)
    app->logger->Printf("Removed {} terminal files left by conversations that were cut off", n);
  DataStore early = app->store();
  if (int n = removeStaleScratchDirs(platform::tempDir(), "MIVAK_BACKUP_") +
              removeStaleScratchDirs(app->paths.Root, "MIVAK_RESTORE_",
                                     [&](const std::string& dir) { keepCutOffRestore(early, dir); });
      n > 0)
    app->logger->Printf("Removed {} scratch folders left by backups or restores that were cut off", n);
  if (auto e = app->extractAdapters(); !e) app->logger->Printf("Adapter extraction warning: {}", e.error());
  DataStore st = app->store();
  if (auto e = initDatabase(st); !e) return std::unexpected(e.error());
  ensureV62(st);
  // Every figure of the day is read on the business clock: without the zone data the
  // service does not start, rather than count late and overtime in UTC.
  if (auto zone = businessZoneUsable(settingOr(app->getSettings(), "timezone_id")); !zone) {
    app->logger->Printf("Start refused: {}", zone.error());
    return std::unexpected(zone.error());
  }
  app->devices = std::make_unique<DeviceManager>(*app);
  app->updater = std::make_unique<UpdateManager>(*app);
  // These tasks may run while p2p is still null, so they must not use it; devices and updater are
  // already set.
  startStartupTasks(*app);
  app->p2p = std::make_unique<P2PManager>(*app);
  return app;
}

}  // namespace mivak
