// The application record: built once at start, shared by every request and worker.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "auth/login_failures.h"
#include "auth/login_throttle.h"
#include "auth/session.h"
#include "build_config.h"
#include "db/settings.h"
#include "db/store.h"
#include "db/sqlite.h"
#include "http/routes.h"
#include "http/work_gate.h"
#include "portal/smart_geocode.h"
#include "system/cancel.h"
#include "system/clock.h"
#include "system/logger.h"
#include "system/paths.h"
#include "terminals/user_roster.h"

namespace mivak {

class DeviceManager;
class UpdateManager;
class P2PManager;

// The intervals of the background workers; tests shorten them.
struct WorkerTiming {
  std::chrono::milliseconds sessionSweep{std::chrono::minutes(10)};
  std::chrono::milliseconds backupFirst{std::chrono::seconds(30)};
  std::chrono::milliseconds backupEvery{std::chrono::hours(1)};
  std::chrono::milliseconds evidenceFirst{std::chrono::seconds(45)};
  std::chrono::milliseconds evidenceEvery{std::chrono::hours(6)};
  // The terminals' start-up sync: the status sweep this long after start, the users
  // sweep after it, the punches sweep after that.
  std::chrono::milliseconds startupSync{std::chrono::seconds(5)};
  std::chrono::milliseconds startupUsersAfter{std::chrono::seconds(3)};
  std::chrono::milliseconds startupLogsAfter{std::chrono::seconds(4)};
  // The relay agent: wait while disabled, after a failed heartbeat, after a failed poll,
  // and at least between two polls of one task that brought nothing.
  std::chrono::milliseconds relayIdle{std::chrono::seconds(3)};
  std::chrono::milliseconds relayHeartbeatRetry{std::chrono::seconds(5)};
  std::chrono::milliseconds relayPollRetry{std::chrono::seconds(2)};
  std::chrono::milliseconds relayPollGap{std::chrono::milliseconds(250)};
};

// Addresses and time limits of outside services that are not named by a setting; tests
// point them at loopback fakes.
struct OutsideServices {
  std::string geocodeSearchURL = build::kGeocoderSearchURL;  // place search ("/search")
  std::chrono::milliseconds geocodeLimit{std::chrono::seconds(6)};
  // The update publisher: its Ed25519 public key (base64), download origin and the marker
  // of its signed text (build settings; tests use a pair of their own).
  std::string updatePublicKey = build::kUpdatePublicKey;
  std::string updateDownloadOrigin = build::kUpdateDownloadOrigin;
  std::string updateKeyMarker = build::kUpdateKeyMarker;
  // Certificate authorities trusted for the broker and the update service ("" the system's).
  std::string caFile;
  // Starts a downloaded and verified setup (not awaited); "" means the platform's start.
  std::function<Status(const std::string& path)> launchSetup;
  std::chrono::milliseconds reverseGeocodeLimit{std::chrono::seconds(4)};  // punch addresses
};

// Terminal pretests: "ip|port|serial" to the time of the last successful pretest.
class PretestMap {
 public:
  void put(const std::string& key, TimePoint t) {
    std::lock_guard lk(mu_);
    m_[key] = t;
  }
  bool get(const std::string& key, TimePoint* t) const {
    std::lock_guard lk(mu_);
    auto it = m_.find(key);
    if (it == m_.end()) return false;
    *t = it->second;
    return true;
  }

 private:
  mutable std::mutex mu_;
  std::unordered_map<std::string, TimePoint> m_;
};

struct AppOptions {
  AppPaths paths;                     // the folder set to use
  std::function<TimePoint()> now;     // the computer clock (tests replace it)
  WorkerTiming timing;
  OutsideServices outside;
  // How many heavy requests run at once (0: no bound); unset, the bound for the computer's
  // cores (WorkGate::slotsForCores).
  std::optional<std::size_t> heavyRequests;
  // The hold on guessing of secrets (tests shrink its table).
  LoginHoldPolicy loginHold;
};

class App {
 public:
  explicit App(AppOptions opts);
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  AppPaths paths;
  std::unique_ptr<db::SQLiteDB> db;
  std::unique_ptr<SessionStore> sessions;
  // Failed logins: the hold on guessing through the relay, and their rows in the audit trail.
  LoginThrottle loginThrottle;
  // The same for sign-ins that carry a device key, by key: apart, so that a flood of
  // strangers' keys in the table above never touches them.
  LoginThrottle deviceThrottle;
  LoginFailureLog loginFailures;
  std::unique_ptr<DeviceManager> devices;
  std::unique_ptr<UpdateManager> updater;
  std::unique_ptr<P2PManager> p2p;
  std::unique_ptr<AppLogger> logger;
  PretestMap pretests;
  GeocodeCache geocodeCache;  // punch addresses by position cell, for the process's life
  TerminalRosters rosters;  // user ids of each terminal's last complete read
  Cancellation ctx;
  ApiRoutes routes;
  // The turns of the heavy rows (Route::heavy).
  std::unique_ptr<WorkGate> heavyGate;
  WorkerTiming timing;
  OutsideServices outside;
  std::function<TimePoint()> now;
  // The port the HTTP server listens on (the relay agent replays requests there).
  std::atomic<int> listenPort{build::kListenPort};
  // The file-open dialog of the restore (folder to start in -> chosen path, "" when
  // cancelled); tests replace it.
  std::function<Result<std::string>(const std::string& folder)> chooseBackupFile;
  // Whether that dialog can be shown here, asked before the restore's confirmation.
  std::function<bool()> fileChooserAvailable;
  // Serialises backup creation: two backups never write the same archive at once.
  std::mutex backupMu;
  // One restore at a time: a second one meanwhile is refused.
  std::mutex restoreMu;

 private:
  std::mutex tasksMu_;
  std::vector<std::thread> tasks_;

 public:

  void cancel() { ctx.cancel(); }
  // Runs fn on a thread of its own. The App's destructor cancels and then waits for every
  // such thread, so none outlives the record it uses (the process itself never waits:
  // it exits without destroying the App).
  void startTask(std::function<void()> fn);

  // Settings, read afresh.
  Settings getSettings() const { return mivak::getSettings(*db); }
  Status setSettings(const Settings& m) { return mivak::setSettings(*db, m); }

  // The database, folders, log, clock and callbacks that the database-level tasks
  // (schema, backups, restore, name repair) work with.
  DataStore store();
  // The same view where a database-level task is handed the App itself.
  operator DataStore() { return store(); }

  // The computer's clock read in the zone of the setting timezone_id.
  ZoneTime businessNow() const;
  std::string businessDate() const { return businessNow().dateText(); }

  // Writes the embedded adapter scripts into the adapter folder.
  Status extractAdapters();
  // Starts the background workers and returns at once.
  void startWorkers();
};

// Builds the App on the given folders: folders with their write test, log, database
// handle, sessions, adapter scripts, the schema, the managers, the name repair task.
Result<std::unique_ptr<App>> newApp(AppOptions opts);

// One-off tasks that start while the App is built and run beside the first requests
// (the Arabic name repair).
void startStartupTasks(App& app);

// Serves HTTP on host:port until the App is cancelled; the port is taken before any
// worker starts, so a copy that cannot listen runs none. `onListening` (may be empty) is
// told the bound port.
Status runServer(App& app, bool openUI, const std::string& host, int port,
                 std::function<void(int)> onListening = nullptr);

}  // namespace mivak
