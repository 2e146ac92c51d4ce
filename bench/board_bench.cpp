// The board of a day, the dashboard, the 30-day analytics (the client polls these every
// 5 s; aim: under 150 ms each), a year-long assistant question (aim: under 1 s), the
// 30-day anomaly scan, the branch overview and the HR task list, over a year of punches of
// 5,000 employees. Each call stands beside a raw SQLite scan of the punch rows of its own
// window (the board and the dashboard one day, the analytics and the anomalies 30 days,
// the assistant the year, the HR scan 60 days), measured right after it in the same
// iteration; each repetition gives one ratio, and the median and spread of the ratios and
// of both times are printed after the run beside the ratio a regression would break.
//
// MIVAK_BENCH_EMPLOYEES scales the seed (default 5000). Seeding happens once, before the
// first measurement.
#include <benchmark/benchmark.h>
#include <httplib.h>

#include <chrono>
#include <cstdio>

#include "app/app.h"
#include "attendance/anomalies.h"
#include "support/bench_app.h"
#include "support/bench_main.h"

namespace mivak {
namespace {

using Clock = std::chrono::steady_clock;

// The clock of the run: the last day of the seeded year, 10:00 UTC.
constexpr const char* kToday = "2025-12-31";
constexpr const char* kWindowFrom = "2025-12-02";  // 30 days inclusive
constexpr const char* kYearFrom = "2025-01-01";
constexpr const char* kHRScanFrom = "2025-11-01";  // the HR scan looks 60 days back

struct World {
  long punches = 0;
  bench::SeededApp served{
      [](AppOptions& opts) {
        opts.now = [] { return std::chrono::sys_days(std::chrono::year(2025) / 12 / 31) + std::chrono::hours(10); };
      },
      [this](App& app) { seed(app); }};

  // 5 shifts, N active employees in 8 departments and 4 branches, 50 terminals; on Sunday
  // to Thursday of 2025 four punches a day at spread minutes, a late arrival now and then,
  // and a share of smart punches.
  void seed(App& app) {
    int n = bench::employeeCount();
    bench::seedInOneTransaction(*app.db, [&](db::SQLiteConn& c) -> Status {
      if (auto r = bench::insertShifts(c, {7, 8, 9, 7, 8}); !r) return r;
      for (int d = 1; d <= 50; ++d) {
        if (auto r = c.Exec("INSERT INTO devices(name, ip, branch, status) VALUES(?, ?, ?, ?)",
                            {"t" + std::to_string(d), "127.0.0." + std::to_string(10 + d),
                             "Branch " + std::to_string(d % 4), d % 3 ? "online" : "offline"});
            !r)
          return std::unexpected(r.error());
      }
      auto emp = c.Prepare(
          "INSERT INTO employees(employee_code, biometric_user_id, name_ar, department, branch, shift_id, base_salary) "
          "VALUES(?, ?, ?, ?, ?, ?, ?)");
      if (!emp) return std::unexpected(emp.error());
      for (int i = 1; i <= n; ++i) {
        emp->Reset();
        (void)emp->Bind({"E" + std::to_string(100000 + i), std::to_string(i), "موظف " + std::to_string(i),
                         "قسم " + std::to_string(i % 8), "Branch " + std::to_string(i % 4), 1 + i % 5,
                         4000.0 + (i % 50) * 250});
        if (auto r = emp->StepDone(); !r) return r;
      }
      auto ins = c.Prepare(
          "INSERT INTO attendance(employee_id, punch_time, source, attendance_method, device_id, verify_mode, "
          "device_log_key) VALUES(?, ?, 'device', ?, ?, '1', ?)");
      if (!ins) return std::unexpected(ins.error());
      int dayNo = 0;
      return bench::eachWorkday(2025, [&](const std::string& date) -> Status {
        ++dayNo;
        for (int i = 1; i <= n; ++i) {
          // Minutes and seconds vary per employee and day without a fixed pattern, so two
          // colleagues rarely punch together at one terminal day after day.
          auto mix = [&](unsigned k) {
            unsigned h = static_cast<unsigned>(i) * 2654435761u ^ static_cast<unsigned>(dayNo) * 40503u ^ k * 97u;
            h ^= h >> 13;
            h *= 0x5bd1e995u;
            return h ^ (h >> 15);
          };
          int minutes[4] = {7 * 60 + 30 + static_cast<int>(mix(1) % 120), 12 * 60 + 20 + static_cast<int>(mix(2) % 30),
                            13 * 60 + static_cast<int>(mix(3) % 30), 17 * 60 + static_cast<int>(mix(4) % 60)};
          for (int k = 0; k < 4; ++k) {
            char when[24];
            std::snprintf(when, sizeof when, "%s %02d:%02d:%02d", date.c_str(), minutes[k] / 60, minutes[k] % 60,
                          static_cast<int>(mix(10 + k) % 60));
            const char* method = (i + dayNo) % 25 == 0 ? "smart_face_location" : "device";
            ins->Reset();
            (void)ins->Bind({i, std::string(when), method, 1 + i % 50, std::to_string(i) + "|" + when});
            if (auto r = ins->StepDone(); !r) return r;
            ++punches;
          }
        }
        return {};
      });
    });
  }
};

World& world() {
  static World w;
  return w;
}

std::string httpCall(int port, const std::string& method, const std::string& target, const std::string& token,
                     const std::string& body = "") {
  httplib::Client cli("127.0.0.1", port);
  cli.set_read_timeout(600, 0);
  httplib::Headers h{{"X-MIVAK-SESSION", token}};
  auto res = method == "GET" ? cli.Get(target.c_str(), h)
                             : cli.Post(target.c_str(), h, body, "application/x-www-form-urlencoded");
  if (!res || res->status != 200) throw std::runtime_error("request failed: " + target);
  return res->body;
}

// A route through the same HTTP front end a browser uses, each call followed by the raw
// scan of the punch rows of the route's window [from, to].
void route(benchmark::State& state, const char* from, const char* to, const std::string& method,
           const std::string& target, const std::string& body = "", bool scoped = false) {
  World& w = world();
  // The branch manager of one of the four branches.
  static const std::string manager = bench::scopedToken(w.served.app(), "branch 1");
  double total = 0, raw = 0;
  size_t bytes = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    bytes = httpCall(w.served.port(), method, target, scoped ? manager : w.served.token(), body).size();
    total += std::chrono::duration<double>(Clock::now() - t0).count();
    state.PauseTiming();
    raw += bench::rawPunchScanSeconds(w.served.app(), from, to);
    state.ResumeTiming();
  }
  state.counters["raw_ms"] = raw * 1000 / state.iterations();
  state.counters["ratio"] = total / raw;
  state.counters["answer_KB"] = bytes / 1024.0;
}

void BM_RawScan30Days(benchmark::State& state) {
  World& w = world();
  for (auto _ : state) bench::rawPunchScanSeconds(w.served.app(), kWindowFrom, kToday);
  state.counters["punches_total"] = static_cast<double>(w.punches);
}
void BM_BoardDay(benchmark::State& state) {
  route(state, kToday, kToday, "GET", std::string("/api/attendance/board?date=") + kToday);
}
void BM_Dashboard(benchmark::State& state) { route(state, kToday, kToday, "GET", "/api/dashboard"); }
void BM_Analytics30Days(benchmark::State& state) {
  route(state, kWindowFrom, kToday, "GET", "/api/dashboard/analytics");
}
void BM_BranchesOverview(benchmark::State& state) { route(state, kToday, kToday, "GET", "/api/branches/overview"); }
void BM_HRTasksList(benchmark::State& state) { route(state, kHRScanFrom, kToday, "GET", "/api/hr/tasks"); }
// "Summary of the year": work rows of the whole year.
void BM_AssistantYear(benchmark::State& state) {
  route(state, kYearFrom, kToday, "POST", "/api/insights/ask",
        "q=%D9%85%D9%84%D8%AE%D8%B5%20%D8%A7%D9%84%D8%B3%D9%86%D8%A9");
}
void BM_Anomalies30Days(benchmark::State& state) {
  route(state, kWindowFrom, kToday, "GET", std::string("/api/insights/anomalies?from=") + kWindowFrom + "&to=" + kToday);
}

// The same routes for a branch manager: a quarter of the employees, against the raw scan
// of every punch of the window, so the ratio stays at or under the administrator's.
void BM_BoardDayScoped(benchmark::State& state) {
  route(state, kToday, kToday, "GET", std::string("/api/attendance/board?date=") + kToday, "", true);
}
void BM_DashboardScoped(benchmark::State& state) { route(state, kToday, kToday, "GET", "/api/dashboard", "", true); }
void BM_Analytics30DaysScoped(benchmark::State& state) {
  route(state, kWindowFrom, kToday, "GET", "/api/dashboard/analytics", "", true);
}
void BM_HRTasksListScoped(benchmark::State& state) {
  route(state, kHRScanFrom, kToday, "GET", "/api/hr/tasks", "", true);
}
void BM_AssistantYearScoped(benchmark::State& state) {
  route(state, kYearFrom, kToday, "POST", "/api/insights/ask",
        "q=%D9%85%D9%84%D8%AE%D8%B5%20%D8%A7%D9%84%D8%B3%D9%86%D8%A9", true);
}
void BM_Anomalies30DaysScoped(benchmark::State& state) {
  route(state, kWindowFrom, kToday, "GET", std::string("/api/insights/anomalies?from=") + kWindowFrom + "&to=" + kToday,
        "", true);
}

// Ratios to the raw scan of the same window, from medians measured at 5,000 employees on
// a loaded machine (board 6-7, dashboard 5-7, analytics 0.4-0.6, year summary 0.25-0.4,
// anomalies 3.6), with headroom: the analytics, the year summary and the anomaly scan miss
// them at their earlier cost (1.0, 1.0 and 6), and the board and the dashboard miss them
// when they read more than their day.
const bool kBoardTarget = bench::ratioTarget("Board1Day", 10.0);
const bool kDashboardTarget = bench::ratioTarget("Dashboard", 10.0);
const bool kAnalyticsTarget = bench::ratioTarget("Analytics30Days", 0.9);
const bool kAssistantTarget = bench::ratioTarget("AssistantYear", 0.6);
const bool kAnomaliesTarget = bench::ratioTarget("Anomalies30Days", 5.0);
// A branch manager's calls read no more than the administrator's.
const bool kBoardScopedTarget = bench::ratioTarget("Board1DayScoped", 10.0);
const bool kDashboardScopedTarget = bench::ratioTarget("DashboardScoped", 10.0);
const bool kAnalyticsScopedTarget = bench::ratioTarget("Analytics30DaysScoped", 0.9);
const bool kAssistantScopedTarget = bench::ratioTarget("AssistantYearScoped", 0.6);
const bool kAnomaliesScopedTarget = bench::ratioTarget("Anomalies30DaysScoped", 5.0);

BENCHMARK(BM_RawScan30Days)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_BoardDay)->Name("Board1Day")->Unit(benchmark::kMillisecond)->Iterations(5)->Repetitions(5);
BENCHMARK(BM_Dashboard)->Name("Dashboard")->Unit(benchmark::kMillisecond)->Iterations(5)->Repetitions(5);
BENCHMARK(BM_Analytics30Days)->Name("Analytics30Days")->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(5);
BENCHMARK(BM_BranchesOverview)->Name("BranchesOverview")->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_HRTasksList)->Name("HRTasksList")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_AssistantYear)->Name("AssistantYear")->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5);
BENCHMARK(BM_Anomalies30Days)->Name("Anomalies30Days")->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5);
BENCHMARK(BM_BoardDayScoped)->Name("Board1DayScoped")->Unit(benchmark::kMillisecond)->Iterations(5)->Repetitions(5);
BENCHMARK(BM_DashboardScoped)->Name("DashboardScoped")->Unit(benchmark::kMillisecond)->Iterations(5)->Repetitions(5);
BENCHMARK(BM_Analytics30DaysScoped)
    ->Name("Analytics30DaysScoped")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->Repetitions(5);
BENCHMARK(BM_HRTasksListScoped)->Name("HRTasksListScoped")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_AssistantYearScoped)->Name("AssistantYearScoped")->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5);
BENCHMARK(BM_Anomalies30DaysScoped)
    ->Name("Anomalies30DaysScoped")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(5);

}  // namespace
}  // namespace mivak
