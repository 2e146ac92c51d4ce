// The punch import of a terminal with 3,000 users and 200,000 punches: the pull through
// the adapter and the simulator end to end, and the import alone (first import and
// re-import of the same log), each beside a raw INSERT OR IGNORE of the same rows in one
// transaction measured in the same run.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <unordered_map>
#include <memory>

#include "db/convert.h"
#include "db/sqlite.h"
#include "support/bench_main.h"
#include "support/test_app.h"
#include "terminals/device_manager.h"
#include "terminals/import_logs.h"
#include "terminals/zk_text.h"
#include "zksim.h"

namespace mivak {
namespace {

// The same number seeds the terminal's users and the employees table, so each simulated punch has
// an employee to belong to.
constexpr int kUsers = 3000;
// Besides sizing the log, this is the count the pull, the first imports and the raw inserts are
// checked against, so the seed must yield exactly this many distinct punches.
constexpr int kPunches = 200000;

// Runs during static initialization, so the target is registered before main prints the ratios.
// The group name must equal the part before the slash in the benchmark names below. With 2.0, a
// raw median of 400 ms and ours at 700 ms gives 1.75 and passes, while 900 ms gives 2.25 and is
// reported as missed.
const bool kFirst = bench::ratioTarget("ImportLogs", 2.0);
const bool kAgain = bench::ratioTarget("ReimportLogs", 2.0);

// Built once by fixture() and shared by all five benchmarks. They change the stored punches
// between them, so each one clears or refills the attendance table itself rather than relying on
// the order of the runs.
struct Fixture {
  testing::TempDir dir;
  std::unique_ptr<App> app;
  std::unique_ptr<zksim::Simulator> sim;
  std::int64_t device = 0;
  db::Row row;
  Json records;  // the adapter's rows, as one pull gave them
};

// Punches spread over about two years: each user punches in and out on one day in twenty.
zksim::json terminalSeed() {
  zksim::json users = zksim::json::array();
  for (int i = 1; i <= kUsers; ++i) users.push_back({{"id", std::to_string(i)}, {"name", "User " + std::to_string(i)}});
  zksim::json logs = zksim::json::array();
  char when[32];
  // One pass of n over all users is one round of punches, and rounds alternate between in and out.
  // For user 1, n = 0 is 2024-01-01 08:01:07, n = 3000 the same day at 17:01:07, and n = 6000 is
  // 2024-01-21 08:01:07. No user gets the same time twice. The 67th round is partial: it gives
  // only users 1 to 2000 a last punch in.
  for (int n = 0; n < kPunches; ++n) {
    int user = n % kUsers + 1;
    int day = n / (kUsers * 2);  // 2 punches per user and day, one day in 20
    bool out = (n / kUsers) % 2;
    // Going through sys_days lets the offset cross month and year ends: the last day index, 33,
    // adds 660 days and gives 2025-10-22.
    std::chrono::year_month_day ymd{std::chrono::sys_days{std::chrono::year{2024} / 1 / 1} + std::chrono::days{day * 20}};
    std::snprintf(when, sizeof when, "%04d-%02u-%02u %02d:%02d:%02d", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), out ? 17 : 8, user % 60,
                  (user * 7) % 60);
    logs.push_back({{"id", std::to_string(user)}, {"time", when}, {"verify", 1}, {"inout", out ? 1 : 0}});
  }
  return {{"serial", "SN-BENCH"}, {"users", users}, {"logs", logs}};
}

Fixture& fixture() {
  // The initializer runs on the first call only, and the object is never deleted, so the simulator
  // and the App stay up for the rest of the process.
  static Fixture* f = [] {
    auto* fx = new Fixture;
    fx->app = testing::makeApp(fx->dir.path());
    fx->sim = std::make_unique<zksim::Simulator>(terminalSeed());
    std::string err;
    if (!fx->sim->start("127.0.0.11", 0, &err)) {
      std::fprintf(stderr, "simulator: %s\n", err.c_str());
      std::abort();
    }
    auto& db = *fx->app->db;
    Status st = db.Transaction([&](db::SQLiteConn& c) -> Status {
      // The biometric id is the bare number the terminal uses, which ties punches to employees;
      // the "E" in the code marks the seeded rows that clearPunches must keep.
      auto e = c.Prepare("INSERT INTO employees(employee_code, biometric_user_id, name_ar, branch) VALUES(?,?,?,'Main')");
      if (!e) return std::unexpected(e.error());
      for (int i = 1; i <= kUsers; ++i) {
        std::string id = std::to_string(i);
        // SQLite refuses new bindings on a statement that has been stepped and not reset, so the
        // reset comes before each bind.
        e->Reset();
        if (auto b = e->Bind({"E" + id, id, "موظف تجريبي " + id}); !b) return b;
        if (auto s = e->StepDone(); !s) return s;
      }
      return {};
    });
    // The simulator was started with port 0, so its actual port is read back here.
    auto dev = db.Exec("INSERT INTO devices(name, ip, port, branch) VALUES('Gate', ?, ?, 'Main')",
                       {fx->sim->host(), fx->sim->port()});
    if (!st || !dev) {
      std::fprintf(stderr, "seed failed\n");
      std::abort();
    }
    fx->device = *dev;
    fx->row = *fx->app->devices->loadDevice(fx->device);
    deviceConfig cfg = configFromRow(fx->row);
    BridgeResult r = fx->app->devices->runBridge(std::chrono::minutes(10), "logs", std::nullopt, cfg);
    // The error is tested first because the answer is dereferenced only after a successful run. A
    // short log stops the program, since all later counts assume the full one.
    if (!r.ok() || (*r.answer)["rows"].size() != kPunches) {
      std::fprintf(stderr, "logs read failed: %s\n", r.error.c_str());
      std::abort();
    }
    fx->records = std::move((*r.answer)["rows"]);
    return fx;
  }();
  return *f;
}

// Punches go before employees, so none is left pointing at a removed employee. Seeded employees
// keep their ids, which keeps the rows prepared by rawRows valid across iterations.
void clearPunches(Fixture& f) {
  (void)f.app->db->Exec("DELETE FROM attendance");
  (void)f.app->db->Exec("DELETE FROM employees WHERE employee_code NOT LIKE 'E%'");
}

// The same rows inserted raw: employee ids and keys worked out beforehand, one prepared
// statement, one transaction, on a connection with the service's settings.
struct RawRow {
  std::int64_t employee;
  std::string time, key, verify, inout;
};

std::vector<RawRow> rawRows(Fixture& f) {
  std::unordered_map<std::string, std::int64_t> owner;
  auto employees = f.app->db->Query("SELECT id, biometric_user_id FROM employees");
  for (const auto& r : *employees) owner[db::str(r, "biometric_user_id")] = db::i64(r, "id");
  std::vector<RawRow> out;
  out.reserve(f.records.size());
  for (const auto& rec : f.records) {
    // The id is cleaned before both the owner lookup and the key, and must then match a
    // biometric_user_id: the map's operator[] would give an unknown id employee 0.
    std::string id = cleanZKID(rec["device_user_id"].get<std::string>());
    std::string time = rec["punch_time"].get<std::string>();
    std::string v = std::to_string(rec["verify_mode"].get<long long>());
    std::string io = std::to_string(rec["inout_mode"].get<long long>());
    out.push_back({owner[id], time, punchKey(f.device, id, time, v, io), v, io});
  }
  return out;
}

// Opening the connection and preparing the statement happen on each call, so both count in the
// timed figure.
void rawInsert(Fixture& f, const std::vector<RawRow>& rows) {
  auto conn = db::openSQLite(f.app->db->path());
  sqlite3* h = conn->handle();
  sqlite3_exec(h, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(h,
                     "INSERT OR IGNORE INTO attendance(employee_id, punch_time, punch_type, source, device_id, notes, "
                     "device_log_key, verify_mode, inout_mode) VALUES(?,?,'IN','device',?,'',?,?,?)",
                     -1, &st, nullptr);
  for (const auto& r : rows) {
    sqlite3_bind_int64(st, 1, r.employee);
    // SQLITE_STATIC makes SQLite use the strings in place without copying, so rows must stay alive
    // and unchanged until the statement is done with them.
    sqlite3_bind_text(st, 2, r.time.data(), static_cast<int>(r.time.size()), SQLITE_STATIC);
    sqlite3_bind_int64(st, 3, f.device);
    sqlite3_bind_text(st, 4, r.key.data(), static_cast<int>(r.key.size()), SQLITE_STATIC);
    sqlite3_bind_text(st, 5, r.verify.data(), static_cast<int>(r.verify.size()), SQLITE_STATIC);
    sqlite3_bind_text(st, 6, r.inout.data(), static_cast<int>(r.inout.size()), SQLITE_STATIC);
    sqlite3_step(st);
    sqlite3_reset(st);
  }
  sqlite3_finalize(st);
  sqlite3_exec(h, "COMMIT", nullptr, nullptr, nullptr);
}

// Returns -1 when the query fails, which can never equal the expected count.
std::int64_t storedPunches(Fixture& f) {
  auto rows = f.app->db->Query("SELECT COUNT(*) n FROM attendance");
  return rows && !rows->empty() ? db::i64(rows->front(), "n") : -1;
}

void ImportLogs_raw(benchmark::State& state) {
  Fixture& f = fixture();
  // Owners and keys are worked out before the loop, so the baseline times only the database work.
  auto rows = rawRows(f);
  for (auto _ : state) {
    state.PauseTiming();
    clearPunches(f);
    state.ResumeTiming();
    rawInsert(f, rows);
  }
  if (storedPunches(f) != kPunches) state.SkipWithError("the raw insert stored a different count");
}

void ImportLogs_ours(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    state.PauseTiming();
    clearPunches(f);
    state.ResumeTiming();
    LogImport r = importLogs(*f.app, f.device, f.row, f.records);
    if (!r.error.empty() || r.inserted != kPunches) return state.SkipWithError(("import: " + r.error).c_str());
  }
}

void ReimportLogs_raw(benchmark::State& state) {
  Fixture& f = fixture();
  auto rows = rawRows(f);
  clearPunches(f);
  // This untimed insert fills the table, so each timed one meets only rows that are already stored
  // and should leave the count at 200,000.
  rawInsert(f, rows);
  for (auto _ : state) rawInsert(f, rows);
  if (storedPunches(f) != kPunches) state.SkipWithError("the raw insert stored a different count");
}

void ReimportLogs_ours(benchmark::State& state) {
  Fixture& f = fixture();
  clearPunches(f);
  (void)importLogs(*f.app, f.device, f.row, f.records);
  for (auto _ : state) {
    LogImport r = importLogs(*f.app, f.device, f.row, f.records);
    // Any inserted row means a punch was not recognized as already stored, and the run would no
    // longer measure a pure re-import.
    if (!r.error.empty() || r.inserted != 0) return state.SkipWithError("re-import stored something");
  }
}

// The whole pull: adapter process, simulator conversation, parse, import, terminal row.
void PullLogs_endToEnd(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    state.PauseTiming();
    clearPunches(f);
    state.ResumeTiming();
    auto r = PullLogs(*f.app, f.device);
    // The message is chosen by r because error() may be read only when the pull itself failed.
    if (!r || (*r)["inserted"] != kPunches) return state.SkipWithError(r ? "short import" : r.error().c_str());
  }
}

BENCHMARK(ImportLogs_raw)->Name("ImportLogs/raw")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(ImportLogs_ours)->Name("ImportLogs/ours")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(ReimportLogs_raw)->Name("ReimportLogs/raw")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(ReimportLogs_ours)->Name("ReimportLogs/ours")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
// This group has no raw partner and no registered target, so it shows in the console output but
// not among the ratios.
BENCHMARK(PullLogs_endToEnd)->Name("PullLogs/end_to_end")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace
}  // namespace mivak
