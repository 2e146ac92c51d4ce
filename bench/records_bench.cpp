// The employee list (with and without a search) and one month of the punch list, each
// answered through HTTP, beside the same SELECT stepped raw over SQLite in the same run.
// 5,000 employees with thumbnails; about 400,000 punches in the month (the list sends
// the newest 20,000). The HTTP figure includes row reading, JSON writing and transfer.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <memory>

#include "db/row_json.h"
#include "db/rows_text.h"
#include "db/sqlite.h"
#include "records/employees.h"
#include "records/punches.h"
#include "support/bench_app.h"
#include "support/bench_main.h"
#include "support/test_app.h"

namespace mivak {
namespace {

constexpr int kEmployees = 5000;
constexpr int kPunchesPerEmployee = 80;  // 400,000 in the month
constexpr const char* kMonthFrom = "2026-03-01";
constexpr const char* kMonthTo = "2026-03-31";
constexpr const char* kSearch = "12";  // matches a few hundred codes and phones

using Fixture = bench::SeededServer;

Status seed(db::SQLiteDB& db) {
  std::string thumb = "data:image/jpeg;base64," + std::string(2000, 'A');
  Status st = db.Transaction([&](db::SQLiteConn& c) -> Status {
    if (auto r = c.Exec("INSERT INTO shifts(name) VALUES('Day')"); !r) return std::unexpected(r.error());
    if (auto r = c.Exec("INSERT INTO devices(name,ip) VALUES('Gate','127.0.0.11')"); !r)
      return std::unexpected(r.error());
    auto e = c.Prepare(
        "INSERT INTO employees(employee_code,biometric_user_id,name_ar,name_en,department,branch,phone,"
        "photo_thumb_data,shift_id,is_active) VALUES(?,?,?,?,?,?,?,?,?,1)");
    if (!e) return std::unexpected(e.error());
    for (int i = 1; i <= kEmployees; ++i) {
      std::string n = std::to_string(i);
      if (auto b = e->Bind({"E" + n, n, "موظف تجريبي " + n, "Employee " + n, "Dept " + std::to_string(i % 20),
                            "Branch " + std::to_string(i % 5), "0100" + n, thumb, (i % 3) ? db::Arg(1) : db::Arg()});
          !b)
        return b;
      if (auto s = e->StepDone(); !s) return s;
      e->Reset();
    }
    auto p = c.Prepare(
        "INSERT INTO attendance(employee_id,punch_time,device_id,device_log_key,punch_type) VALUES(?,?,1,?,?)");
    if (!p) return std::unexpected(p.error());
    // Imports store punches roughly in time order: day by day, every employee's in and out.
    char when[32];
    const int days = kPunchesPerEmployee / 2;
    for (int day = 0; day < days; ++day) {
      for (int half = 0; half < 2; ++half) {
        for (int i = 1; i <= kEmployees; ++i) {
          int minute = (i * 7 + day * 13) % 60;
          std::snprintf(when, sizeof when, "2026-03-%02d %02d:%02d:%02d", 1 + day * 31 / days, half ? 17 : 8,
                        minute, i % 60);
          std::string key = std::to_string(i) + "-" + std::to_string(day) + "-" + std::to_string(half);
          if (auto b = p->Bind({i, std::string(when), key, half ? "out" : "in"}); !b) return b;
          if (auto s = p->StepDone(); !s) return s;
          p->Reset();
        }
      }
    }
    return {};
  });
  if (!st) return st;
  // A live database checkpoints every 1000 pages; the seed's one big transaction would
  // otherwise leave every page in the write-ahead log.
  bench::settleSeed(db);
  return {};
}

Fixture& fixture() {
  static Fixture* f = new Fixture(bench::seededServer(seed));
  return *f;
}

// Steps a prepared statement to its end reading every column; the row count.
std::size_t stepAll(sqlite3_stmt* h) {
  std::size_t rows = 0, bytes = 0;
  while (sqlite3_step(h) == SQLITE_ROW) {
    ++rows;
    int n = sqlite3_column_count(h);
    for (int i = 0; i < n; ++i) {
      if (sqlite3_column_type(h, i) == SQLITE_INTEGER) bytes += sqlite3_column_int64(h, i) != 0;
      else bytes += sqlite3_column_bytes(h, i) + (sqlite3_column_text(h, i) != nullptr);
    }
  }
  benchmark::DoNotOptimize(bytes);
  return rows;
}

// The statement stepped raw. Warm: one connection kept for the whole run, so its page
// cache stays filled. Fresh: a connection opened per run (with the service's connection
// settings), as every operation of the service does.
void rawSelect(benchmark::State& state, const std::string& sql, const db::Args& args, bool fresh) {
  const std::string& path = fixture().srv->app().db->path();
  auto kept = db::openSQLite(path);
  if (!kept) return state.SkipWithError(kept.error().c_str());
  std::size_t rows = 0;
  for (auto _ : state) {
    db::SQLiteConn own;
    db::SQLiteConn* conn = &*kept;
    if (fresh) {
      auto c = db::openSQLite(path);
      if (!c) return state.SkipWithError(c.error().c_str());
      own = std::move(*c);
      conn = &own;
    }
    auto stmt = conn->Prepare(sql);
    if (!stmt) return state.SkipWithError(stmt.error().c_str());
    (void)stmt->Bind(args);
    rows = stepAll(stmt->handle());
  }
  state.counters["rows"] = static_cast<double>(rows);
}

void httpList(benchmark::State& state, const std::string& target, const std::string& name) {
  Fixture& f = fixture();
  std::size_t size = 0;
  bool written = false;  // the first answer of each run
  for (auto _ : state) {
    auto r = f.srv->get(target, f.token);
    if (r.status != 200) return state.SkipWithError(("status " + std::to_string(r.status)).c_str());
    size = r.body.size();
    benchmark::DoNotOptimize(r.body.data());
    if (!written) {
      bench::keepAnswer(name, r.body);
      written = true;
    }
  }
  state.counters["answer_MB"] = static_cast<double>(size) / 1e6;
}

// The steps between the two: rows read through the binding, then made into the answer.
void bindingAndJSON(benchmark::State& state, const std::string& sql, const db::Args& args, bool encode) {
  db::SQLiteDB& db = *fixture().srv->app().db;
  for (auto _ : state) {
    auto rows = db.Query(sql, args);
    if (!rows) return state.SkipWithError(rows.error().c_str());
    if (encode) {
      auto text = encodeJSON(Json{{"ok", true}, {"rows", db::rowsJSON(*rows)}});
      benchmark::DoNotOptimize(text);
    }
    benchmark::DoNotOptimize(rows);
  }
}

// The statement written as JSON text on a connection of its own, as the handler does.
void rowsText(benchmark::State& state, const std::string& sql, const db::Args& args) {
  db::SQLiteDB& db = *fixture().srv->app().db;
  std::size_t size = 0;
  for (auto _ : state) {
    auto text = db::queryRowsText(db, sql, args);
    if (!text) return state.SkipWithError(text.error().c_str());
    size = text->json.size();
    benchmark::DoNotOptimize(text->json.data());
  }
  state.counters["text_MB"] = static_cast<double>(size) / 1e6;
}

void BM_EmployeesList_RowsText(benchmark::State& state) {
  auto q = records::employeeListQuery("");
  rowsText(state, q.sql, q.args);
}
void BM_PunchMonth_RowsText(benchmark::State& state) {
  auto q = records::punchListQuery(kMonthFrom, kMonthTo, 0);
  rowsText(state, q.sql, q.args);
}

void BM_EmployeesList_Binding(benchmark::State& state) {
  auto q = records::employeeListQuery("");
  bindingAndJSON(state, q.sql, q.args, false);
}
void BM_EmployeesList_BindingJSON(benchmark::State& state) {
  auto q = records::employeeListQuery("");
  bindingAndJSON(state, q.sql, q.args, true);
}

void BM_EmployeesList_RawWarm(benchmark::State& state) {
  auto q = records::employeeListQuery("");
  rawSelect(state, q.sql, q.args, false);
}
void BM_EmployeesList_RawFresh(benchmark::State& state) {
  auto q = records::employeeListQuery("");
  rawSelect(state, q.sql, q.args, true);
}
void BM_EmployeesList_HTTP(benchmark::State& state) { httpList(state, "/api/employees/list", "employees_list.json"); }

void BM_EmployeesSearch_RawWarm(benchmark::State& state) {
  auto q = records::employeeListQuery(kSearch);
  rawSelect(state, q.sql, q.args, false);
}
void BM_EmployeesSearch_RawFresh(benchmark::State& state) {
  auto q = records::employeeListQuery(kSearch);
  rawSelect(state, q.sql, q.args, true);
}
void BM_EmployeesSearch_HTTP(benchmark::State& state) {
  httpList(state, std::string("/api/employees/list?q=") + kSearch, "employees_search.json");
}

void BM_PunchMonth_RawWarm(benchmark::State& state) {
  auto q = records::punchListQuery(kMonthFrom, kMonthTo, 0);
  rawSelect(state, q.sql, q.args, false);
}
void BM_PunchMonth_RawFresh(benchmark::State& state) {
  auto q = records::punchListQuery(kMonthFrom, kMonthTo, 0);
  rawSelect(state, q.sql, q.args, true);
}
void BM_PunchMonth_HTTP(benchmark::State& state) {
  httpList(state, std::string("/api/attendance/list?from=") + kMonthFrom + "&to=" + kMonthTo,
           "punch_month.json");
}

// The answer through HTTP ("ours") against the same statement stepped raw on a warm
// connection ("raw"); the fresh-connection and binding figures show where the rest goes.
// The list of every employee was 4.5x before its answer was streamed. The goals are set
// with room below what a loaded machine measured (list 2.05-2.67x, search 3.01x), so that
// a loaded machine still keeps 2x and 3x: list 1.6x and search 2.4x on a quiet one.
const bool kListTarget = bench::ratioTarget("EmployeesList", 1.6);
const bool kSearchTarget = bench::ratioTarget("EmployeesSearch", 2.4);
const bool kPunchTarget = bench::ratioTarget("PunchMonth", 3.0);

BENCHMARK(BM_EmployeesList_RawWarm)->Name("EmployeesList/raw")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EmployeesList_RawFresh)->Name("EmployeesList/raw_fresh")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EmployeesList_Binding)->Name("EmployeesList/binding")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EmployeesList_BindingJSON)
    ->Name("EmployeesList/binding_json")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_EmployeesList_RowsText)->Name("EmployeesList/rows_text")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EmployeesList_HTTP)->Name("EmployeesList/ours")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EmployeesSearch_RawWarm)->Name("EmployeesSearch/raw")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EmployeesSearch_RawFresh)
    ->Name("EmployeesSearch/raw_fresh")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_EmployeesSearch_HTTP)->Name("EmployeesSearch/ours")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PunchMonth_RawWarm)->Name("PunchMonth/raw")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PunchMonth_RawFresh)->Name("PunchMonth/raw_fresh")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PunchMonth_RowsText)->Name("PunchMonth/rows_text")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PunchMonth_HTTP)->Name("PunchMonth/ours")->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace mivak

