// The SQLite binding against the raw C interface on the same work: 100,000 single-row
// inserts in one transaction, and 100,000 rows read by one query. Both sides use
// connections with the same settings; the reads run on a connection kept open (the raw side
// opens its own once, the binding keeps its own), so they compare reading the rows alone:
// the raw side into plain records, the binding into rows that share one column index.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "db/sqlite.h"
#include "support/bench_main.h"

namespace {

using mivak::db::Args;
using mivak::db::SQLiteConn;
using mivak::db::SQLiteDB;

constexpr int kRows = 100000;

const bool kInsertTarget = mivak::bench::ratioTarget("Insert100k", 1.3);
const bool kReadTarget = mivak::bench::ratioTarget("Read100k", 1.5);

constexpr const char* kCreate =
    "CREATE TABLE IF NOT EXISTS attendance(id INTEGER PRIMARY KEY AUTOINCREMENT, employee_id INTEGER NOT NULL, "
    "punch_time TEXT NOT NULL, source TEXT NOT NULL DEFAULT 'device', device_log_key TEXT NOT NULL UNIQUE, "
    "latitude REAL NOT NULL DEFAULT 0)";
constexpr const char* kInsert =
    "INSERT INTO attendance(employee_id,punch_time,source,device_log_key,latitude) VALUES(?,?,?,?,?)";
constexpr const char* kSelect = "SELECT id,employee_id,punch_time,source,device_log_key,latitude FROM attendance";

// The input rows, made once so that neither side pays for formatting them.
struct Punch {
  std::int64_t employee;
  std::string time;
  std::string key;
  double latitude;
};

const std::vector<Punch>& punches() {
  static const std::vector<Punch> rows = [] {
    std::vector<Punch> v;
    v.reserve(kRows);
    for (int i = 0; i < kRows; ++i) {
      v.push_back({1 + i % 500, fmt::format("2026-{:02}-{:02} {:02}:{:02}:{:02}", 1 + i % 12, 1 + i % 28, i % 24,
                                            i % 60, (i * 7) % 60),
                   fmt::format("dev1|{}|{}", 1 + i % 500, i), 30.0 + (i % 1000) * 0.0001});
    }
    return v;
  }();
  return rows;
}

// Files live in memory (/dev/shm) where there is such a folder: the figures compare the
// binding's own work with the raw calls, and on a shared disk the neighbours' writes and
// the checkpoints' flushes would decide them instead.
std::string benchDir() {
  static const std::string dir = [] {
    std::error_code ec;
    std::filesystem::path base = std::filesystem::is_directory("/dev/shm", ec)
                                     ? std::filesystem::path("/dev/shm")
                                     : std::filesystem::temp_directory_path();
    std::string t = (base / "mivak-bench-XXXXXX").string();
    if (!mkdtemp(t.data())) throw std::runtime_error("mkdtemp");
    return t;
  }();
  // The folder goes when the program ends (its files would otherwise hold memory).
  static const struct Remover {
    ~Remover() {
      std::error_code ec;
      std::filesystem::remove_all(dir, ec);
    }
  } remover;
  return dir;
}

void check(int rc, sqlite3* h, const char* what) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW)
    throw std::runtime_error(std::string(what) + ": " + (h ? sqlite3_errmsg(h) : "open"));
}

// A raw connection with the binding's connection settings.
sqlite3* rawOpen(const std::string& path) {
  sqlite3* h = nullptr;
  check(sqlite3_open_v2(path.c_str(), &h, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                        nullptr),
        h, "open");
  sqlite3_busy_timeout(h, 10000);
  for (const char* p : {"PRAGMA synchronous=NORMAL", "PRAGMA foreign_keys=ON", "PRAGMA temp_store=MEMORY",
                        "PRAGMA wal_autocheckpoint=1000", "PRAGMA cache_size=-20000"})
    check(sqlite3_exec(h, p, nullptr, nullptr, nullptr), h, p);
  return h;
}

// A fresh file with an empty table in WAL mode.
std::string freshFile(const char* name) {
  std::string path = benchDir() + "/" + name;
  for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path + suffix);
  sqlite3* h = rawOpen(path);
  check(sqlite3_exec(h, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr), h, "wal");
  check(sqlite3_exec(h, kCreate, nullptr, nullptr, nullptr), h, "create");
  sqlite3_close_v2(h);
  return path;
}

void Insert100k_raw(benchmark::State& state) {
  const auto& rows = punches();
  for (auto _ : state) {
    state.PauseTiming();
    std::string path = freshFile("insert_raw.db");
    state.ResumeTiming();
    sqlite3* h = rawOpen(path);
    check(sqlite3_exec(h, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), h, "begin");
    sqlite3_stmt* st = nullptr;
    check(sqlite3_prepare_v2(h, kInsert, -1, &st, nullptr), h, "prepare");
    for (const auto& p : rows) {
      sqlite3_bind_int64(st, 1, p.employee);
      sqlite3_bind_text(st, 2, p.time.data(), static_cast<int>(p.time.size()), SQLITE_TRANSIENT);
      sqlite3_bind_text(st, 3, "device", 6, SQLITE_TRANSIENT);
      sqlite3_bind_text(st, 4, p.key.data(), static_cast<int>(p.key.size()), SQLITE_TRANSIENT);
      sqlite3_bind_double(st, 5, p.latitude);
      check(sqlite3_step(st), h, "step");
      sqlite3_reset(st);
      sqlite3_clear_bindings(st);
    }
    sqlite3_finalize(st);
    check(sqlite3_exec(h, "COMMIT", nullptr, nullptr, nullptr), h, "commit");
    sqlite3_close_v2(h);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

void Insert100k_ours(benchmark::State& state) {
  const auto& rows = punches();
  for (auto _ : state) {
    state.PauseTiming();
    SQLiteDB db(freshFile("insert_ours.db"));
    state.ResumeTiming();
    auto s = db.Transaction([&](SQLiteConn& c) -> mivak::Status {
      auto st = c.Prepare(kInsert);
      if (!st) return std::unexpected(st.error());
      for (const auto& p : rows) {
        if (auto b = st->Bind({p.employee, p.time, "device", p.key, p.latitude}); !b) return b;
        if (auto r = st->StepDone(); !r) return r;
        st->Reset();
      }
      return {};
    });
    if (!s) state.SkipWithError(s.error().c_str());
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

// The file both read benchmarks scan, filled once.
const std::string& readFile() {
  static const std::string path = [] {
    std::string p = freshFile("read.db");
    SQLiteDB db(p);
    auto s = db.Transaction([](SQLiteConn& c) -> mivak::Status {
      auto st = c.Prepare(kInsert);
      if (!st) return std::unexpected(st.error());
      for (const auto& r : punches()) {
        if (auto b = st->Bind({r.employee, r.time, "device", r.key, r.latitude}); !b) return b;
        if (auto x = st->StepDone(); !x) return x;
        st->Reset();
      }
      return {};
    });
    if (!s) throw std::runtime_error(s.error());
    return p;
  }();
  return path;
}

// The raw side keeps what it reads, as a caller collecting rows would.
struct PunchRow {
  std::int64_t id, employee;
  std::string time, source, key;
  double latitude;
};

std::string columnText(sqlite3_stmt* st, int i) {
  const unsigned char* t = sqlite3_column_text(st, i);
  return t ? std::string(reinterpret_cast<const char*>(t), sqlite3_column_bytes(st, i)) : std::string();
}

void Read100k_raw(benchmark::State& state) {
  const std::string& path = readFile();
  sqlite3* h = rawOpen(path);
  for (auto _ : state) {
    sqlite3_stmt* st = nullptr;
    check(sqlite3_prepare_v2(h, kSelect, -1, &st, nullptr), h, "prepare");
    std::vector<PunchRow> out;
    while (sqlite3_step(st) == SQLITE_ROW) {
      out.push_back({sqlite3_column_int64(st, 0), sqlite3_column_int64(st, 1), columnText(st, 2), columnText(st, 3),
                     columnText(st, 4), sqlite3_column_double(st, 5)});
    }
    sqlite3_finalize(st);
    if (out.size() != kRows) state.SkipWithError("row count");
    benchmark::DoNotOptimize(out.data());
  }
  sqlite3_close_v2(h);
  state.SetItemsProcessed(state.iterations() * kRows);
}

void Read100k_ours(benchmark::State& state) {
  SQLiteDB db(readFile());
  for (auto _ : state) {
    auto rows = db.Query(kSelect);
    if (!rows || rows->size() != kRows) state.SkipWithError("query");
    benchmark::DoNotOptimize(rows->data());
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

BENCHMARK(Insert100k_raw)->Name("Insert100k/raw")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Insert100k_ours)->Name("Insert100k/ours")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Read100k_raw)->Name("Read100k/raw")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Read100k_ours)->Name("Read100k/ours")->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
