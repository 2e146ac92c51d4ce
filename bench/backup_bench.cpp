// Backup, restore and start of a large database (5,000 employees, 950 days of punches,
// about 5.2 million rows): the backup beside the SQLite shell's ".backup" of the same
// file, the restore beside the shell's ".backup" and ".restore" pair and a full integrity
// check of the copy, and a start on the current file beside opening the file alone, each measured
// in the same run; every figure is the median of the iterations.
//
// The seeded data root is kept between runs (MIVAK_BENCH_DIR, default
// $TMPDIR/mivak-bench-backup); delete it to seed afresh.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include <fmt/format.h>

#include "app/app.h"
#include "support/bench_main.h"
#include "platform/folders.h"
#include "platform/process.h"
#include "db/schema.h"
#include "system/backup.h"
#include "system/parallel_deflate.h"

namespace mivak {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kEmployees = 5000;
constexpr int kDays = 950;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Two punches on about 55 % of the employee-days: roughly 5.2 million rows.
Status seed(App& app) {
  return app.db->Transaction([](db::SQLiteConn& c) -> Status {
    auto emp = c.Prepare("INSERT INTO employees(employee_code,biometric_user_id,name_ar,name_en,department,branch) "
                         "VALUES(?,?,?,?,?,?)");
    if (!emp) return std::unexpected(emp.error());
    for (int e = 1; e <= kEmployees; ++e) {
      if (auto r = emp->Bind({fmt::format("E{:05}", e), std::to_string(e), "موظف " + std::to_string(e),
                              fmt::format("Employee {}", e), fmt::format("Dept {}", e % 20),
                              fmt::format("Branch {}", e % 5)});
          !r)
        return r;
      if (auto r = emp->StepDone(); !r) return r;
      emp->Reset();
    }
    auto punch = c.Prepare("INSERT INTO attendance(employee_id,punch_time,punch_type,source,device_log_key) "
                           "VALUES(?,?,?,'device',?)");
    if (!punch) return std::unexpected(punch.error());
    const std::chrono::sys_days start = std::chrono::year{2024} / 1 / 1;
    for (int d = 0; d < kDays; ++d) {
      std::chrono::year_month_day ymd{start + std::chrono::days(d)};
      std::string date = fmt::format("{:04}-{:02}-{:02}", int(ymd.year()), unsigned(ymd.month()), unsigned(ymd.day()));
      for (int e = 1; e <= kEmployees; ++e) {
        unsigned h = static_cast<unsigned>(e) * 2654435761u ^ static_cast<unsigned>(d) * 40503u;
        if (h % 100 >= 55) continue;
        int inMin = 7 * 60 + 30 + static_cast<int>(h % 60), outMin = 16 * 60 + static_cast<int>((h >> 8) % 90);
        for (auto [minute, type] : {std::pair{inMin, "in"}, std::pair{outMin, "out"}}) {
          std::string t = fmt::format("{} {:02}:{:02}:{:02}", date, minute / 60, minute % 60, (h >> 16) % 60);
          if (auto r = punch->Bind({e, t, type, fmt::format("sim-{}-{}", e, t)}); !r) return r;
          if (auto r = punch->StepDone(); !r) return r;
          punch->Reset();
        }
      }
    }
    return {};
  });
}

struct Fixture {
  std::string root;
  std::unique_ptr<App> app;
  std::int64_t rows = 0;
  std::int64_t bytes = 0;
};

AppOptions benchOptions(const std::string& root) {
  AppOptions opts;
  opts.paths = pathsUnder(root + "/MIVAK");
  opts.timing.backupFirst = std::chrono::hours(24 * 365);  // no automatic backup here
  return opts;
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

Fixture& fixture() {
  static Fixture* f = [] {
    auto* fx = new Fixture;
    const char* env = std::getenv("MIVAK_BENCH_DIR");
    fx->root = env && *env ? env : platform::tempDir() + "/mivak-bench-backup";
    // The marker names the seed's size, so a root seeded with another size is seeded anew.
    std::string marker = fmt::format("{}/seeded-{}x{}", fx->root, kEmployees, kDays);
    bool seeded = fs::exists(marker);
    if (!seeded) fs::remove_all(fx->root);
    auto app = newApp(benchOptions(fx->root));
    if (!app) {
      std::fprintf(stderr, "newApp: %s\n", app.error().c_str());
      std::exit(1);
    }
    fx->app = std::move(*app);
    if (!seeded) {
      std::fprintf(stderr, "seeding %d employees and %d days of punches...\n", kEmployees, kDays);
      if (auto r = seed(*fx->app); !r) {
        std::fprintf(stderr, "seed: %s\n", r.error().c_str());
        std::exit(1);
      }
      (void)fx->app->db->Exec("PRAGMA wal_checkpoint(TRUNCATE)");
      std::ofstream(marker) << "ok\n";
    }
    auto n = fx->app->db->Query("SELECT count(*) AS n FROM attendance");
    fx->rows = n && !n->empty() ? std::get<std::int64_t>((*n)[0].at("n")) : 0;
    fx->bytes = static_cast<std::int64_t>(fs::file_size(fx->app->paths.DBPath));
    return fx;
  }();
  return *f;
}

// The SQLite shell's own copy of the same file, the baseline of both figures.
double shellSeconds(const std::string& db, const std::string& command) {
  platform::ProcessSpec job;
  job.program = "sqlite3";
  job.args = {db, command};
  job.deadline = std::chrono::minutes(10);
  auto t0 = Clock::now();
  auto r = platform::runProcess(job);
  double s = seconds(Clock::now() - t0);
  if (!r || r->exitCode != 0) std::fprintf(stderr, "sqlite3 %s failed: %s\n", command.c_str(), r ? r->errors.c_str() : r.error().c_str());
  return s;
}

void clearBackups(App& app) {
  for (const auto& e : fs::directory_iterator(app.paths.BackupDir)) fs::remove(e.path());
}

// The time of each iteration beside its baseline's; the counters get their medians.
struct Paired {
  std::vector<double> ours, base, ratios;
  void add(double o, double b) {
    ours.push_back(o);
    base.push_back(b);
    ratios.push_back(b > 0 ? o / b : 0);
  }
  void put(benchmark::State& state, const char* oursName, const char* baseName) const {
    state.counters[oursName] = median(ours);
    state.counters[baseName] = median(base);
    state.counters["ratio"] = median(ratios);
    auto [lo, hi] = std::minmax_element(ratios.begin(), ratios.end());
    state.counters["ratio_lo"] = ratios.empty() ? 0 : *lo;  // the spread of the iterations
    state.counters["ratio_hi"] = ratios.empty() ? 0 : *hi;
    state.counters["raw_ms"] = median(base) * 1000;  // the baseline beside the ratio's summary line
  }
};

void report(benchmark::State& state, const Fixture& fx) {
  state.counters["rows"] = static_cast<double>(fx.rows);
  state.counters["db_MiB"] = static_cast<double>(fx.bytes) / (1 << 20);
}

void BM_Backup(benchmark::State& state) {
  Fixture& fx = fixture();
  App& app = *fx.app;
  std::string scratch = fx.root + "/shell_copy.db";
  Paired fig;
  for (auto _ : state) {
    fs::remove(scratch);
    double base = shellSeconds(app.paths.DBPath, ".backup " + scratch);
    clearBackups(app);
    auto t0 = Clock::now();
    auto r = createBackup(app.store(), "MANUAL");
    double s = seconds(Clock::now() - t0);
    if (!r) state.SkipWithError(r.error().c_str());
    fig.add(s, base);
    state.SetIterationTime(s);
    if (r) state.counters["archive_MiB"] = static_cast<double>(fs::file_size(*r)) / (1 << 20);
  }
  fs::remove(scratch);
  clearBackups(app);
  report(state, fx);
  fig.put(state, "backup_s", "sqlite_backup_s");
}

void BM_Restore(benchmark::State& state) {
  Fixture& fx = fixture();
  App& app = *fx.app;
  clearBackups(app);
  auto archive = createBackup(app.store(), "MANUAL");
  if (!archive) {
    state.SkipWithError(archive.error().c_str());
    return;
  }
  std::string kept = fx.root + "/restore_source.zip";
  fs::rename(*archive, kept);
  std::string scratch = fx.root + "/shell_copy.db";
  Paired fig;
  for (auto _ : state) {
    fs::remove(scratch);
    double pair = shellSeconds(app.paths.DBPath, ".backup " + scratch);
    pair += shellSeconds(app.paths.DBPath, ".restore " + scratch);
    pair += shellSeconds(scratch, "PRAGMA integrity_check;");
    auto t0 = Clock::now();
    auto r = restoreBackup(app.store(), kept);  // the safety archive included, as always
    double s = seconds(Clock::now() - t0);
    if (!r) state.SkipWithError(r.error().c_str());
    fig.add(s, pair);
    state.SetIterationTime(s);
    clearBackups(app);
  }
  fs::remove(scratch);
  fs::remove(kept);
  // Two of the restore's own steps, measured once more on their own.
  auto m0 = Clock::now();
  (void)initDatabase(app.store());
  ensureV62(app.store());
  state.counters["schema_update_s"] = seconds(Clock::now() - m0);
  auto b0 = Clock::now();
  if (auto r = createBackup(app.store(), "PRE_RESTORE"); r) fs::remove(*r);
  state.counters["safety_backup_s"] = seconds(Clock::now() - b0);
  report(state, fx);
  // A restore takes the archive's database out, checks it whole, puts it in place and
  // keeps the file it took out as the safety archive: the shell's ".backup" and ".restore"
  // and a full integrity check of the copy are the work of the same shape.
  fig.put(state, "restore_s", "sqlite_pair_s");
}

// A start on the current file (the schema, the default settings, the version-6.2 layer
// and everything else newApp does before the service could answer) beside opening the
// file alone: one connection and a read of its schema.
void BM_Start(benchmark::State& state) {
  Fixture& fx = fixture();
  std::string dbPath = fx.app->paths.DBPath;
  Paired fig;
  for (auto _ : state) {
    fx.app.reset();
    auto t0 = Clock::now();
    {
      auto c = db::openSQLite(dbPath);
      if (!c || !c->Query("SELECT count(*) AS n FROM sqlite_master")) state.SkipWithError("open failed");
    }
    double open = seconds(Clock::now() - t0);
    auto t1 = Clock::now();
    auto app = newApp(benchOptions(fx.root));
    double start = seconds(Clock::now() - t1);
    if (!app) {
      std::fprintf(stderr, "newApp: %s\n", app.error().c_str());
      std::exit(1);
    }
    fx.app = std::move(*app);
    fig.add(start, open);
    state.SetIterationTime(start);
  }
  report(state, fx);
  fig.put(state, "start_s", "open_s");
  // Once more on the same file as an earlier build left it: every data step runs.
  if (auto r = fx.app->db->Exec("PRAGMA user_version=0"); !r) state.SkipWithError(r.error().c_str());
  fx.app.reset();
  auto t0 = Clock::now();
  auto app = newApp(benchOptions(fx.root));
  state.counters["start_earlier_build_s"] = seconds(Clock::now() - t0);
  if (!app) {
    std::fprintf(stderr, "newApp: %s\n", app.error().c_str());
    std::exit(1);
  }
  fx.app = std::move(*app);
}

// Where a backup's time goes: the online snapshot, then the Deflate of the snapshot on one
// thread, on four and on as many as a backup uses.
void BM_BackupPhases(benchmark::State& state) {
  Fixture& fx = fixture();
  App& app = *fx.app;
  std::string snap = fx.root + "/phase_snapshot.db";
  double snapshot = 0, one = 0, four = 0, all = 0, base = 0;
  const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 2u, 17u) - 1;
  for (auto _ : state) {
    fs::remove(snap);
    base += shellSeconds(app.paths.DBPath, ".backup " + fx.root + "/shell_copy.db");
    auto t0 = Clock::now();
    if (auto r = app.db->BackupTo(snap); !r) state.SkipWithError(r.error().c_str());
    auto t1 = Clock::now();
    (void)deflateFile(snap, snap + ".1", 1, 1);
    auto t2 = Clock::now();
    (void)deflateFile(snap, snap + ".4", 1, 4);
    auto t3 = Clock::now();
    (void)deflateFile(snap, snap + ".n", 1, threads);
    auto t4 = Clock::now();
    snapshot += seconds(t1 - t0);
    one += seconds(t2 - t1);
    four += seconds(t3 - t2);
    all += seconds(t4 - t3);
    state.SetIterationTime(seconds(t4 - t0));
  }
  for (const char* ext : {"", ".1", ".4", ".n"}) fs::remove(snap + ext);
  fs::remove(fx.root + "/shell_copy.db");
  double n = static_cast<double>(state.iterations());
  state.counters["sqlite_backup_s"] = base / n;
  state.counters["snapshot_s"] = snapshot / n;
  state.counters["deflate_1thread_s"] = one / n;
  state.counters["deflate_4threads_s"] = four / n;
  state.counters["deflate_threads"] = threads;
  state.counters["deflate_threads_s"] = all / n;
}

BENCHMARK(BM_BackupPhases)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
// A backup against the SQLite shell's ".backup" of the same file, a restore against the
// shell's pair and integrity check (their "ratio" counters, medians of the iterations).
const bool kBackupTarget = bench::ratioTarget("BM_Backup", 1.3);
const bool kRestoreTarget = bench::ratioTarget("BM_Restore", 1.3);
BENCHMARK(BM_Backup)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Restore)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Start)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace mivak
