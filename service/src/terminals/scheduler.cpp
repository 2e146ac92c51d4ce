#include "terminals/scheduler.h"

#include <algorithm>
#include <charconv>
#include <mutex>
#include <thread>

#include "app/app.h"
#include "db/convert.h"
#include "system/util.h"
#include "terminals/device_manager.h"
#include "terminals/device_test.h"
#include "terminals/import_logs.h"
#include "terminals/import_users.h"

namespace mivak {
namespace {

using std::chrono::seconds;

constexpr seconds kStatusEvery{60};

// Ten years: a longer interval would overflow the clock arithmetic of the waits (six times
// it included) and turn them into a busy loop.
constexpr long long kLongestInterval = 10LL * 365 * 24 * 3600;

// device_sync_interval_seconds as a whole number, at most ten years; 0 when it is none.
long long intervalSeconds(const Settings& s) {
  std::string v = settingOr(s, "device_sync_interval_seconds");
  long long n = 0;
  auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  if (ec == std::errc::result_out_of_range && p == v.data() + v.size() && v[0] != '-') return kLongestInterval;
  if (ec != std::errc() || p != v.data() + v.size()) return 0;
  return std::min(n, kLongestInterval);
}

bool switchOn(const Settings& s, std::string_view key) { return settingOr(s, key) == "1"; }

void runDefault(App& app, Sweep kind, std::int64_t id) {
  // Answers and errors are not looked at: each operation records its outcome itself.
  switch (kind) {
    case Sweep::Status: (void)Test(app, id); break;
    case Sweep::Logs: (void)PullLogs(app, id); break;
    case Sweep::Users: (void)PullUsers(app, id); break;
  }
}

}  // namespace

seconds logsPeriod(const Settings& s) { return std::max(seconds(300), seconds(intervalSeconds(s))); }

seconds usersPeriod(const Settings& s) { return std::max(seconds(1800), seconds(6 * intervalSeconds(s))); }

std::vector<std::int64_t> deviceIDs(App& app) {
  std::vector<std::int64_t> ids;
  auto rows = app.db->Query("SELECT id FROM devices WHERE is_active=1");
  if (!rows) return ids;
  for (const auto& row : *rows) ids.push_back(db::i64(row, "id"));
  return ids;
}

bool deviceIdle(DeviceManager& dm, std::int64_t id) {
  // The probes of sweeps running side by side take turns: otherwise one probe holding the
  // lock for its instant makes the other sweep skip a terminal nobody is using.
  static std::mutex probes;
  std::lock_guard turn(probes);
  std::mutex& m = dm.lockFor(id);
  if (!m.try_lock()) return false;
  m.unlock();
  return true;
}

TerminalScheduler::TerminalScheduler(App& app, SchedulerHooks hooks) : app_(app), hooks_(std::move(hooks)) {
  if (!hooks_.sleep) hooks_.sleep = [&app](SchedulerWait, std::chrono::milliseconds d) { return app.ctx.sleepFor(d); };
  if (!hooks_.clock) hooks_.clock = [] { return std::chrono::steady_clock::now(); };
  if (!hooks_.run) hooks_.run = [&app](Sweep kind, std::int64_t id) { runDefault(app, kind, id); };
}

void TerminalScheduler::spawn(std::function<void()> fn) {
  {
    std::lock_guard lk(mu_);
    ++running_;
  }
  // Terminal tasks are not joined one by one (a sweep every minute would pile up finished
  // threads); the scheduler's own tasks wait for them before they end.
  std::thread([self = shared_from_this(), fn = std::move(fn)] {
    fn();
    std::lock_guard lk(self->mu_);
    --self->running_;
    self->idle_.notify_all();
  }).detach();
}

void TerminalScheduler::waitIdle() {
  std::unique_lock lk(mu_);
  idle_.wait(lk, [&] { return running_ == 0; });
}

std::vector<std::int64_t> TerminalScheduler::sweep(Sweep kind) {
  std::vector<std::int64_t> started;
  if (app_.ctx.cancelled()) return started;
  for (std::int64_t id : deviceIDs(app_)) {
    // A busy terminal is skipped until the next sweep; the task takes the lock itself, so
    // an operation that comes first in between only makes it wait.
    if (!deviceIdle(*app_.devices, id)) continue;
    spawn([this, kind, id] { hooks_.run(kind, id); });
    started.push_back(id);
  }
  return started;
}

void TerminalScheduler::startupSync() {
  if (!switchOn(app_.getSettings(), "startup_sync_enabled")) return;
  statusSweep();
  spawn([this] {
    if (!hooks_.sleep(SchedulerWait::StartupUsers, app_.timing.startupUsersAfter)) return;
    usersSweep();
    if (!hooks_.sleep(SchedulerWait::StartupLogs, app_.timing.startupLogsAfter)) return;
    logsSweep();
  });
}

void TerminalScheduler::statusTicker() {
  // A fixed beat: each sweep is due 60 s after the previous one was due.
  auto next = hooks_.clock() + kStatusEvery;
  for (;;) {
    auto wait = std::chrono::ceil<std::chrono::milliseconds>(next - hooks_.clock());
    if (wait.count() < 0) wait = std::chrono::milliseconds(0);
    if (!hooks_.sleep(SchedulerWait::Status, wait)) return;
    statusSweep();
    next += kStatusEvery;
  }
}

void TerminalScheduler::periodic(SchedulerWait wait, Sweep kind, seconds (*period)(const Settings&), seconds first) {
  for (seconds next = first;; next = period(app_.getSettings())) {
    if (!hooks_.sleep(wait, next)) return;
    if (switchOn(app_.getSettings(), "auto_device_sync_enabled")) sweep(kind);
  }
}

void TerminalScheduler::waitEnded() {
  std::unique_lock lk(mu_);
  idle_.wait(lk, [&] { return tasks_ == 0 && running_ == 0; });
}

void TerminalScheduler::start() {
  auto self = shared_from_this();
  auto task = [this, self](std::function<void()> body) {
    {
      std::lock_guard lk(mu_);
      ++tasks_;
    }
    app_.startTask([self, body = std::move(body)] {
      body();
      self->waitIdle();
      std::lock_guard lk(self->mu_);
      --self->tasks_;
      self->idle_.notify_all();
    });
  };
  task([this] {
    if (hooks_.sleep(SchedulerWait::Startup, app_.timing.startupSync)) startupSync();
  });
  task([this] { statusTicker(); });
  // The first periods are read here, before the caller goes on to serve: no task touches
  // the database while the service comes up.
  Settings now = app_.getSettings();
  task([this, first = logsPeriod(now)] { periodic(SchedulerWait::Logs, Sweep::Logs, logsPeriod, first); });
  task([this, first = usersPeriod(now)] { periodic(SchedulerWait::Users, Sweep::Users, usersPeriod, first); });
}

void DeviceManager::StartScheduler() { std::make_shared<TerminalScheduler>(app_, SchedulerHooks{})->start(); }

}  // namespace mivak
