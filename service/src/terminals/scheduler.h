// The terminal scheduler: a start-up sync, a status sweep every minute, and the punch and
// user sweeps at the intervals of the settings. A sweep never waits for a busy terminal.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "db/settings.h"

namespace mivak {

class App;
class DeviceManager;

enum class Sweep { Status, Logs, Users };

// The waits of the scheduler, told apart so that tests can answer each one.
enum class SchedulerWait { Startup, StartupUsers, StartupLogs, Status, Logs, Users };

// What the scheduler needs from the outside world; tests replace any of them so that
// nothing waits minutes. Empty members take the defaults.
struct SchedulerHooks {
  // Waits d, or less when the App is cancelled; false when cancelled.
  std::function<bool(SchedulerWait, std::chrono::milliseconds)> sleep;
  // The clock the status ticker keeps its beat by.
  std::function<std::chrono::steady_clock::time_point()> clock;
  // One terminal's operation of a sweep (Test, PullLogs or PullUsers).
  std::function<void(Sweep, std::int64_t)> run;
};

// The punch sweep period: device_sync_interval_seconds, at least 300 s; the user sweep
// period: six times it, at least 1800 s. A value that is no whole number counts as 0.
std::chrono::seconds logsPeriod(const Settings& s);
std::chrono::seconds usersPeriod(const Settings& s);

// The ids of the active terminals; empty when the query fails.
std::vector<std::int64_t> deviceIDs(App& app);
// True when nobody holds the terminal's lock at this moment.
bool deviceIdle(DeviceManager& dm, std::int64_t id);

class TerminalScheduler : public std::enable_shared_from_this<TerminalScheduler> {
 public:
  TerminalScheduler(App& app, SchedulerHooks hooks);

  // Starts the four tasks on the App and returns; they end on the App's cancellation
  // signal, each after the terminal tasks it started have ended.
  void start();

  // The start-up sequence: when startup_sync_enabled is exactly "1", a status sweep, and
  // a task that sweeps users 3 s later and punches 4 s after that.
  void startupSync();
  // One sweep each: a task per idle active terminal. The ids swept are returned.
  std::vector<std::int64_t> statusSweep() { return sweep(Sweep::Status); }
  std::vector<std::int64_t> logsSweep() { return sweep(Sweep::Logs); }
  std::vector<std::int64_t> usersSweep() { return sweep(Sweep::Users); }

  // Waits until every terminal task started so far has ended.
  void waitIdle();
  // Waits until the four tasks of start() have ended (each ends at its first wait after
  // the cancellation signal) together with their terminal tasks.
  void waitEnded();

 private:
  std::vector<std::int64_t> sweep(Sweep kind);
  void spawn(std::function<void()> fn);
  void periodic(SchedulerWait wait, Sweep kind, std::chrono::seconds (*period)(const Settings&),
                std::chrono::seconds first);
  void statusTicker();

  App& app_;
  SchedulerHooks hooks_;
  std::mutex mu_;
  std::condition_variable idle_;
  int running_ = 0;  // terminal tasks
  int tasks_ = 0;    // the scheduler's own tasks
};

}  // namespace mivak
