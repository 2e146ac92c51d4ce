// Work rows, reports and payroll of one month over a year of punches of 5,000 employees,
// each figure beside a raw SQLite scan of the same punch rows measured in the same run.
//
// MIVAK_BENCH_EMPLOYEES scales the seed (default 5000). Seeding a year takes a while; it
// happens once, before the first measurement.
#include <benchmark/benchmark.h>
#include <httplib.h>

#include <chrono>
#include <cstdio>

#include "app/app.h"
#include "auth/session.h"
#include "http/json.h"
#include "attendance/payroll.h"
#include "attendance/reports.h"
#include "attendance/work_rows.h"
#include "support/bench_app.h"
#include "support/bench_main.h"

namespace mivak {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kFrom = "2025-03-01";
constexpr const char* kTo = "2025-03-31";

// The App on a temporary root, seeded once, then served on an ephemeral loopback port.
struct World {
  long punches = 0;
  bench::SeededApp served{nullptr, [this](App& app) { seed(app); }};

  // 5 shifts, N active employees with salaries in 4 branches, 4 punches a day on Sunday to
  // Thursday of 2025.
  void seed(App& app) {
    int n = bench::employeeCount();
    bench::seedInOneTransaction(*app.db, [&](db::SQLiteConn& c) -> Status {
      if (auto r = bench::insertShifts(c, {7, 8, 9, 10, 11}); !r) return r;
      auto emp = c.Prepare(
          "INSERT INTO employees(employee_code, biometric_user_id, name_ar, shift_id, base_salary, branch) "
          "VALUES(?, ?, ?, ?, ?, ?)");
      if (!emp) return std::unexpected(emp.error());
      for (int i = 1; i <= n; ++i) {
        emp->Reset();
        (void)emp->Bind({"E" + std::to_string(100000 + i), std::to_string(i), "موظف " + std::to_string(i), 1 + i % 5,
                         4000.0 + (i % 50) * 250, "Branch " + std::to_string(i % 4)});
        if (auto r = emp->StepDone(); !r) return r;
      }
      auto ins = c.Prepare(
          "INSERT INTO attendance(employee_id, punch_time, source, attendance_method, device_log_key) "
          "VALUES(?, ?, 'device', 'device', ?)");
      if (!ins) return std::unexpected(ins.error());
      const char* times[] = {" 08:55:10", " 12:30:00", " 13:00:40", " 17:20:05"};
      return bench::eachWorkday(2025, [&](const std::string& date) -> Status {
        for (int i = 1; i <= n; ++i) {
          for (const char* t : times) {
            std::string when = date + t;
            ins->Reset();
            (void)ins->Bind({i, when, std::to_string(i) + "|" + when});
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

// The branch manager of one of the four branches: its token and its session.
const std::string& managerToken() {
  static const std::string token = bench::scopedToken(world().served.app(), "branch 1");
  return token;
}
Session managerSession() {
  Session s;
  if (!world().served.app().sessions->Get(managerToken(), &s)) throw std::runtime_error("no manager session");
  return s;
}

// The baseline: a raw scan that reads the same punch rows of the window.
double rawScanSeconds(App& app) { return bench::rawPunchScanSeconds(app, kFrom, kTo); }

double workRowsSeconds(App& app) {
  auto t0 = Clock::now();
  auto rows = workRows(app, kFrom, kTo, 0, "");
  benchmark::DoNotOptimize(rows);
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Peak resident memory since the last reset, in MB.
double peakMB() { return bench::statusMB("VmHWM:"); }

// The size of the answer; the client keeps none of it, so the process's peak memory is
// the service's own (the client runs in the same process).
size_t httpGet(int port, const std::string& target, const std::string& token) {
  httplib::Client cli("127.0.0.1", port);
  cli.set_read_timeout(600, 0);
  size_t bytes = 0;
  auto res = cli.Get(target.c_str(), httplib::Headers{{"X-MIVAK-SESSION", token}},
                     [&](const char*, size_t n) {
                       bytes += n;
                       return true;
                     });
  if (!res || res->status != 200) throw std::runtime_error("report request failed");
  return bytes;
}

void baseline(benchmark::State& state, double seconds, double raw) {
  state.counters["raw_scan_ms"] = raw * 1000;
  state.counters["x_raw_scan"] = seconds / raw;
}

void BM_RawScan(benchmark::State& state) {
  World& w = world();
  for (auto _ : state) rawScanSeconds(w.served.app());
  state.counters["punches_total"] = static_cast<double>(w.punches);
}

void BM_WorkRowsMonth(benchmark::State& state) {
  World& w = world();
  double total = 0, raw = 0;
  for (auto _ : state) {
    total += workRowsSeconds(w.served.app());
    state.PauseTiming();
    raw += rawScanSeconds(w.served.app());
    state.ResumeTiming();
  }
  baseline(state, total, raw);
}

// The peak memory above the idle service of the same report's rows built whole in one
// text, as the answers were made before they were streamed: the baseline of the peak.
double wholeRowsPeakMB(App& app, const std::string& type, const Session& viewer) {
  bench::resetPeakMemory();
  const double before = peakMB();
  auto rep = report(app, type, kFrom, kTo, 0, viewer);
  if (!rep) throw std::runtime_error("report failed: " + rep.error());
  Response w;
  w.stream = std::move(rep->rows);
  if (auto st = collectBody(w); !st) throw std::runtime_error("report failed: " + st.error());
  benchmark::DoNotOptimize(w.body.data());
  return peakMB() - before;
}

// One report through HTTP: its time beside the raw scan, and the peak memory the service
// grew by while it answered (the goal: under 100 MB) beside that of its rows built whole.
void report(benchmark::State& state, const std::string& type, bool scoped = false) {
  World& w = world();
  const std::string& token = scoped ? managerToken() : w.served.token();
  std::string target = "/api/reports/run?type=" + type + "&from=" + kFrom + "&to=" + kTo;
  double total = 0, raw = 0, peak = 0;
  size_t bytes = 0;
  for (auto _ : state) {
    bench::resetPeakMemory();
    double before = peakMB();
    auto t0 = Clock::now();
    // Through the same HTTP front end a browser uses.
    size_t answer = httpGet(w.served.port(), target, token);
    total += std::chrono::duration<double>(Clock::now() - t0).count();
    peak = std::max(peak, peakMB() - before);
    bytes = answer;
    state.PauseTiming();
    raw += rawScanSeconds(w.served.app());
    state.ResumeTiming();
  }
  baseline(state, total, raw);
  state.counters["answer_MB"] = bytes / 1048576.0;
  state.counters["peak_rss_growth_MB"] = peak;
  state.counters["whole_peak_MB"] = wholeRowsPeakMB(w.served.app(), type, scoped ? managerSession() : Session{});
  state.counters["peak_rss_MB"] = peakMB();
}

void BM_ReportHTTP(benchmark::State& state, const char* type) { report(state, type); }
// A branch manager's report: a quarter of the employees, against the raw scan of every
// punch of the month.
void BM_ReportHTTPScoped(benchmark::State& state, const char* type) { report(state, type, true); }

void BM_PayrollMonth(benchmark::State& state, bool scoped) {
  World& w = world();
  const Session viewer = scoped ? managerSession() : Session{};
  double total = 0, base = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    auto rows = payroll(w.served.app(), "2025-03", 0, viewer);
    benchmark::DoNotOptimize(rows);
    total += std::chrono::duration<double>(Clock::now() - t0).count();
    state.PauseTiming();
    base += workRowsSeconds(w.served.app());
    state.ResumeTiming();
  }
  state.counters["work_rows_ms"] = base * 1000 / state.iterations();
  state.counters["x_work_rows"] = total / base;
}

// The month's work rows against the raw scan of the same punches (3x, as the list answers).
const bool kWorkRowsTarget = bench::ratioTarget("WorkRowsMonth", 3.0);
BENCHMARK(BM_RawScan)->Name("WorkRowsMonth/raw")->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_WorkRowsMonth)->Name("WorkRowsMonth/ours")->Unit(benchmark::kMillisecond)->Iterations(5);
// Every report type; "movements" (every punch of the month with its columns) is the
// largest answer.
BENCHMARK_CAPTURE(BM_ReportHTTP, daily, "daily")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_ReportHTTP, late, "late")->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK_CAPTURE(BM_ReportHTTP, early, "early")->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK_CAPTURE(BM_ReportHTTP, overtime, "overtime")->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK_CAPTURE(BM_ReportHTTP, summary, "summary")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_ReportHTTP, monthly, "monthly")->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK_CAPTURE(BM_ReportHTTP, absence, "absence")->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK_CAPTURE(BM_ReportHTTP, movements, "movements")->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK_CAPTURE(BM_ReportHTTP, shifts, "shifts")->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK_CAPTURE(BM_ReportHTTP, devices, "devices")->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK_CAPTURE(BM_ReportHTTP, employees, "employees")->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK_CAPTURE(BM_ReportHTTPScoped, daily_scoped, "daily")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_ReportHTTPScoped, summary_scoped, "summary")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_ReportHTTPScoped, absence_scoped, "absence")->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK_CAPTURE(BM_ReportHTTPScoped, movements_scoped, "movements")->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK_CAPTURE(BM_PayrollMonth, all, false)->Name("BM_PayrollMonth")->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(BM_PayrollMonth, scoped, true)->Name("BM_PayrollMonthScoped")->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
}  // namespace mivak
