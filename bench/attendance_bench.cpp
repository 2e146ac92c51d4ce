// Work rows, reports and payroll of one month over a year of punches of 5,000 employees,
// each figure beside a raw SQLite scan of the same punch rows measured in the same run.
//
// MIVAK_BENCH_EMPLOYEES scales the seed (default 5000). Seeding a year takes a while; it
// happens once, before the first measurement.
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "app/app.h"
#include "http/json.h"
#include "attendance/payroll.h"
#include "attendance/work_rows.h"
#include "support/bench_main.h"
#include "system/paths.h"

namespace mivak {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kFrom = "2025-03-01";
constexpr const char* kTo = "2025-03-31";

int employeeCount() {
  const char* v = std::getenv("MIVAK_BENCH_EMPLOYEES");
  int n = v ? std::atoi(v) : 0;
  return n > 0 ? n : 5000;
}

std::string dateOf(std::chrono::sys_days d) {
  std::chrono::year_month_day ymd{d};
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", int(ymd.year()), unsigned(ymd.month()), unsigned(ymd.day()));
  return buf;
}

// The App on a temporary root, served on an ephemeral loopback port, seeded once.
struct World {
  std::string root;
  std::unique_ptr<App> app;
  std::thread server;
  int port = 0;
  std::string token;
  long punches = 0;
  // Members, not locals of the constructor: the server thread touches them again when
  // the server stops at the end of the run.
  std::mutex mu;
  std::condition_variable cv;
  bool ready = false;

  World() {
    ::setenv("TZ", "UTC", 1);
    std::string tmpl = (std::filesystem::temp_directory_path() / "mivak-bench-XXXXXX").string();
    root = mkdtemp(tmpl.data());
    AppOptions opts;
    opts.paths = pathsUnder(root + "/MIVAK");
    auto made = newApp(std::move(opts));
    if (!made) throw std::runtime_error(made.error());
    app = std::move(*made);
    seed();
    db::Row admin{{"id", std::int64_t{1}}, {"username", "admin"}, {"role", "admin"}, {"permissions", "*"}};
    token = app->sessions->New(admin).Token;
    server = std::thread([&] {
      (void)runServer(*app, false, "127.0.0.1", 0, [&](int p) {
        std::lock_guard lk(mu);
        port = p;
        ready = true;
        cv.notify_all();
      });
      std::lock_guard lk(mu);
      ready = true;
      cv.notify_all();
    });
    std::unique_lock lk(mu);
    cv.wait(lk, [&] { return ready; });
  }
  ~World() {
    app->cancel();
    if (server.joinable()) server.join();
    std::filesystem::remove_all(root);
  }

  // 5 shifts, N active employees with salaries, 4 punches a day on Sunday to Thursday of 2025.
  void seed() {
    int n = employeeCount();
    auto st = app->db->Transaction([&](db::SQLiteConn& c) -> Status {
      for (int s = 0; s < 5; ++s) {
        char start[8];
        std::snprintf(start, sizeof start, "%02d:00", 7 + s);
        if (auto r = c.Exec("INSERT INTO shifts(name, start_time, end_time) VALUES(?, ?, '17:00')",
                            {"s" + std::to_string(s), std::string(start)});
            !r)
          return std::unexpected(r.error());
      }
      auto emp = c.Prepare(
          "INSERT INTO employees(employee_code, biometric_user_id, name_ar, shift_id, base_salary) VALUES(?, ?, ?, ?, ?)");
      if (!emp) return std::unexpected(emp.error());
      for (int i = 1; i <= n; ++i) {
        emp->Reset();
        (void)emp->Bind({"E" + std::to_string(100000 + i), std::to_string(i), "موظف " + std::to_string(i), 1 + i % 5,
                         4000.0 + (i % 50) * 250});
        if (auto r = emp->StepDone(); !r) return r;
      }
      auto ins = c.Prepare(
          "INSERT INTO attendance(employee_id, punch_time, source, attendance_method, device_log_key) "
          "VALUES(?, ?, 'device', 'device', ?)");
      if (!ins) return std::unexpected(ins.error());
      const char* times[] = {" 08:55:10", " 12:30:00", " 13:00:40", " 17:20:05"};
      for (auto d = std::chrono::sys_days(std::chrono::year(2025) / 1 / 1);
           d <= std::chrono::sys_days(std::chrono::year(2025) / 12 / 31); d += std::chrono::days(1)) {
        if (std::chrono::weekday(d).c_encoding() > 4) continue;
        std::string date = dateOf(d);
        for (int i = 1; i <= n; ++i) {
          for (const char* t : times) {
            std::string when = date + t;
            ins->Reset();
            (void)ins->Bind({i, when, std::to_string(i) + "|" + when});
            if (auto r = ins->StepDone(); !r) return r;
            ++punches;
          }
        }
      }
      return {};
    });
    if (!st) throw std::runtime_error(st.error());
    (void)app->db->Exec("ANALYZE");
    // The seed went into the write-ahead log; fold it into the file so that reads measure
    // the database and no report's audit write pays for a checkpoint of millions of rows.
    (void)app->db->Exec("PRAGMA wal_checkpoint(TRUNCATE)");
  }
};

World& world() {
  static World w;
  return w;
}

// The baseline: a raw scan that reads the same punch rows of the window.
double rawScanSeconds(App& app) {
  auto t0 = Clock::now();
  long bytes = 0;
  (void)app.db->withConn([&](db::SQLiteConn& c) -> Status {
    auto st = c.Prepare(
        "SELECT employee_id, punch_time, source, attendance_method FROM attendance "
        "WHERE punch_time >= ? AND punch_time <= ?");
    if (!st) return std::unexpected(st.error());
    (void)st->Bind({std::string(kFrom) + " 00:00:00", std::string(kTo) + " 23:59:59"});
    while (sqlite3_step(st->handle()) == SQLITE_ROW) {
      bytes += sqlite3_column_int64(st->handle(), 0) + sqlite3_column_bytes(st->handle(), 1) +
               sqlite3_column_bytes(st->handle(), 2) + sqlite3_column_bytes(st->handle(), 3);
    }
    return {};
  });
  benchmark::DoNotOptimize(bytes);
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

double workRowsSeconds(App& app) {
  auto t0 = Clock::now();
  auto rows = workRows(app, kFrom, kTo, 0, "");
  benchmark::DoNotOptimize(rows);
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Peak resident memory since the last reset, in MB (Linux: clear_refs 5 resets VmHWM).
void resetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }
double peakMB() {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
  return 0;
}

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
  for (auto _ : state) rawScanSeconds(*w.app);
  state.counters["punches_total"] = static_cast<double>(w.punches);
}

void BM_WorkRowsMonth(benchmark::State& state) {
  World& w = world();
  double total = 0, raw = 0;
  for (auto _ : state) {
    total += workRowsSeconds(*w.app);
    state.PauseTiming();
    raw += rawScanSeconds(*w.app);
    state.ResumeTiming();
  }
  baseline(state, total, raw);
}

void report(benchmark::State& state, const std::string& type) {
  World& w = world();
  std::string target = "/api/reports/run?type=" + type + "&from=" + kFrom + "&to=" + kTo;
  double total = 0, raw = 0, peak = 0;
  size_t bytes = 0;
  for (auto _ : state) {
    resetPeak();
    double before = peakMB();
    auto t0 = Clock::now();
    // Through the same HTTP front end a browser uses.
    size_t answer = httpGet(w.port, target, w.token);
    total += std::chrono::duration<double>(Clock::now() - t0).count();
    peak = std::max(peak, peakMB() - before);
    bytes = answer;
    state.PauseTiming();
    raw += rawScanSeconds(*w.app);
    state.ResumeTiming();
  }
  baseline(state, total, raw);
  state.counters["answer_MB"] = bytes / 1048576.0;
  state.counters["peak_rss_growth_MB"] = peak;
  state.counters["peak_rss_MB"] = peakMB();
}

void BM_ReportDailyHTTP(benchmark::State& state) { report(state, "daily"); }
void BM_ReportSummaryHTTP(benchmark::State& state) { report(state, "summary"); }
// Every punch of the month with its columns: the largest answer of the reports.
void BM_ReportMovementsHTTP(benchmark::State& state) { report(state, "movements"); }

void BM_PayrollMonth(benchmark::State& state) {
  World& w = world();
  double total = 0, base = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    auto rows = payroll(*w.app, "2025-03");
    benchmark::DoNotOptimize(rows);
    total += std::chrono::duration<double>(Clock::now() - t0).count();
    state.PauseTiming();
    base += workRowsSeconds(*w.app);
    state.ResumeTiming();
  }
  state.counters["work_rows_ms"] = base * 1000 / state.iterations();
  state.counters["x_work_rows"] = total / base;
}

// The month's work rows against the raw scan of the same punches (3x, as the list answers).
const bool kWorkRowsTarget = bench::ratioTarget("WorkRowsMonth", 3.0);
BENCHMARK(BM_RawScan)->Name("WorkRowsMonth/raw")->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_WorkRowsMonth)->Name("WorkRowsMonth/ours")->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ReportDailyHTTP)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ReportMovementsHTTP)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_ReportSummaryHTTP)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_PayrollMonth)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
}  // namespace mivak
