// The terminal scheduler with its waits answered at once: which sweeps run when, which
// terminals they visit, and that nothing starts after the cancellation signal.
#include <atomic>
#include <map>
#include <set>

#include "terminal_data_fixture.h"
#include "terminals/scheduler.h"

namespace mivak {
namespace {

using testing::TerminalDataTest;
using namespace std::chrono_literals;

TEST(TerminalScheduler, Periods) {
  struct Case {
    const char* interval;
    long long logs, users;
  } cases[] = {
      {"120", 300, 1800}, {"600", 600, 3600}, {"abc", 300, 1800}, {"", 300, 1800},
      {"300", 300, 1800}, {"301", 301, 1806}, {"-50", 300, 1800}, {"600.5", 300, 1800},
      {" 600", 300, 1800},
      // Past ten years the interval stays at ten years, so the waits cannot overflow.
      {"99999999999", 315360000, 6 * 315360000LL}, {"999999999999999999999", 315360000, 6 * 315360000LL},
  };
  for (const auto& c : cases) {
    Settings s{{"device_sync_interval_seconds", c.interval}};
    EXPECT_EQ(logsPeriod(s).count(), c.logs) << c.interval;
    EXPECT_EQ(usersPeriod(s).count(), c.users) << c.interval;
  }
  EXPECT_EQ(logsPeriod(Settings{}).count(), 300);
}

// Records what the scheduler waits for and runs. Each kind of wait is answered "slept"
// `cycles` times and "cancelled" after that.
struct Recorder {
  std::mutex mu;
  std::map<SchedulerWait, std::vector<std::chrono::milliseconds>> waits;
  std::vector<std::pair<Sweep, std::int64_t>> runs;
  int cycles = 1;

  SchedulerHooks hooks(App& app) {
    SchedulerHooks h;
    (void)app;
    h.sleep = [this](SchedulerWait w, std::chrono::milliseconds d) {
      std::lock_guard lk(mu);
      auto& list = waits[w];
      list.push_back(d);
      return static_cast<int>(list.size()) <= cycles;
    };
    h.run = [this](Sweep s, std::int64_t id) {
      std::lock_guard lk(mu);
      runs.emplace_back(s, id);
    };
    return h;
  }
  std::multiset<std::pair<Sweep, std::int64_t>> ran() {
    std::lock_guard lk(mu);
    return {runs.begin(), runs.end()};
  }
};

class Scheduler : public TerminalDataTest {
 protected:
  // Runs the scheduler until every task has ended on its own (each wait answers
  // "cancelled" after the recorder's cycles), then stops the App.
  void runToEnd(Recorder& rec) {
    auto s = std::make_shared<TerminalScheduler>(*app_, rec.hooks(*app_));
    s->start();
    s->waitEnded();
    app_.reset();
  }

  Recorder rec_;
};

TEST_F(Scheduler, TheFourTasks) {
  std::int64_t a = saveTerminal(*sim_, "Cairo", "A");
  std::int64_t b = saveTerminal(*sim_, "Cairo", "B");
  saveTerminal(*sim_, "Cairo", "Off", 0);
  setSetting("device_sync_interval_seconds", "600");
  runToEnd(rec_);

  EXPECT_EQ(rec_.waits[SchedulerWait::Startup].front(), 5s);
  EXPECT_EQ(rec_.waits[SchedulerWait::StartupUsers].front(), 3s);
  EXPECT_EQ(rec_.waits[SchedulerWait::StartupLogs].front(), 4s);
  auto status = rec_.waits[SchedulerWait::Status].front();
  EXPECT_TRUE(status > 59s && status <= 60s) << status.count();
  EXPECT_EQ(rec_.waits[SchedulerWait::Logs], (std::vector<std::chrono::milliseconds>{600s, 600s}));
  EXPECT_EQ(rec_.waits[SchedulerWait::Users], (std::vector<std::chrono::milliseconds>{3600s, 3600s}));
  // Start-up: status, users, punches; then one cycle of each periodic task. The inactive
  // terminal is never visited.
  std::multiset<std::pair<Sweep, std::int64_t>> want{
      {Sweep::Status, a}, {Sweep::Status, b}, {Sweep::Status, a}, {Sweep::Status, b},
      {Sweep::Users, a},  {Sweep::Users, b},  {Sweep::Users, a},  {Sweep::Users, b},
      {Sweep::Logs, a},   {Sweep::Logs, b},   {Sweep::Logs, a},   {Sweep::Logs, b}};
  EXPECT_EQ(rec_.ran(), want);
}

TEST_F(Scheduler, Switches) {
  const std::int64_t a = saveTerminal(*sim_);
  struct Case {
    const char* autoSync;
    const char* startup;
    int status, logs, users;
  } cases[] = {
      {"1", "0", 1, 1, 1},       // no start-up sequence; the periodic sweeps run
      {"1 ", "1", 2, 1, 1},      // only the start-up sequence sweeps punches and users
      {"true", "1", 2, 1, 1},
      {"0", "1 ", 1, 0, 0},
      {"0", "yes", 1, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("auto '") + c.autoSync + "' startup '" + c.startup + "'");
    if (!app_) app_ = testing::makeApp(root_.path());
    setSetting("auto_device_sync_enabled", c.autoSync);
    setSetting("startup_sync_enabled", c.startup);
    Recorder rec;
    runToEnd(rec);
    auto ran = rec.ran();
    EXPECT_EQ(static_cast<int>(ran.count({Sweep::Status, a})), c.status);
    EXPECT_EQ(static_cast<int>(ran.count({Sweep::Logs, a})), c.logs);
    EXPECT_EQ(static_cast<int>(ran.count({Sweep::Users, a})), c.users);
  }
}

TEST_F(Scheduler, SweepsSkipBusyTerminalsAndStopOnCancel) {
  std::int64_t idle = saveTerminal(*sim_, "Cairo", "Idle");
  std::int64_t busy = saveTerminal(*sim_, "Cairo", "Busy");
  saveTerminal(*sim_, "Cairo", "Off", 0);
  auto s = std::make_shared<TerminalScheduler>(*app_, rec_.hooks(*app_));
  {
    std::lock_guard held(app_->devices->lockFor(busy));  // an import still running
    EXPECT_FALSE(deviceIdle(*app_->devices, busy));
    EXPECT_EQ(s->logsSweep(), std::vector<std::int64_t>{idle});
    EXPECT_EQ(s->statusSweep(), std::vector<std::int64_t>{idle});
  }
  EXPECT_TRUE(deviceIdle(*app_->devices, busy));
  EXPECT_EQ(s->usersSweep().size(), 2u);
  s->waitIdle();
  EXPECT_EQ(rec_.ran(), (std::multiset<std::pair<Sweep, std::int64_t>>{
                            {Sweep::Logs, idle}, {Sweep::Status, idle}, {Sweep::Users, idle}, {Sweep::Users, busy}}));

  app_->cancel();
  EXPECT_TRUE(s->statusSweep().empty());
  EXPECT_TRUE(s->logsSweep().empty());
  s->startupSync();
  s->waitIdle();
  EXPECT_EQ(rec_.ran().size(), 4u) << "nothing new after the cancellation signal";
}

// The status ticker keeps a fixed beat: a sweep that took a while shortens the next wait.
TEST_F(Scheduler, StatusTickerKeepsItsBeat) {
  std::atomic<long long> clockMs{0};
  SchedulerHooks h = rec_.hooks(*app_);
  rec_.cycles = 3;
  h.clock = [&] { return std::chrono::steady_clock::time_point(std::chrono::milliseconds(clockMs.load())); };
  auto inner = h.sleep;
  h.sleep = [&, inner](SchedulerWait w, std::chrono::milliseconds d) {
    bool slept = inner(w, d);
    if (w == SchedulerWait::Status) clockMs += d.count() + 2500;  // each sweep costs 2.5 s
    return slept;
  };
  setSetting("startup_sync_enabled", "0");
  auto s = std::make_shared<TerminalScheduler>(*app_, h);
  s->start();
  s->waitEnded();
  EXPECT_EQ(rec_.waits[SchedulerWait::Status],
            (std::vector<std::chrono::milliseconds>{60000ms, 57500ms, 57500ms, 57500ms}));
}

}  // namespace
}  // namespace mivak
