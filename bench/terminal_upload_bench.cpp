// The bulk upload of 3,000 employees to one simulated terminal, end to end (database
// reads and writes, 15 adapter runs of 200, the terminal's read-back of each chunk), beside
// the same 15 adapter runs with payloads built beforehand, measured in the same run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>

#include "db/convert.h"
#include "support/bench_main.h"
#include "support/test_app.h"
#include "terminals/bridge_deadlines.h"
#include "terminals/device_manager.h"
#include "terminals/employee_upload.h"
#include "zksim.h"

namespace mivak {
namespace {

constexpr int kEmployees = 3000;
const bool kTarget = bench::ratioTarget("UploadEmployees", 1.5);

struct Fixture {
  testing::TempDir dir;
  std::unique_ptr<App> app;
  std::unique_ptr<zksim::Simulator> sim;
  std::int64_t device = 0;
  std::vector<std::int64_t> ids;
  std::vector<Json> chunks;  // the payloads of the 15 runs, as the upload sends them
};

Fixture& fixture() {
  static Fixture* f = [] {
    auto* fx = new Fixture;
    fx->app = testing::makeApp(fx->dir.path());
    fx->sim = std::make_unique<zksim::Simulator>(zksim::json{{"serial", "SN-UPLOAD"}});
    std::string err;
    if (!fx->sim->start("127.0.0.11", 0, &err)) {
      std::fprintf(stderr, "simulator: %s\n", err.c_str());
      std::abort();
    }
    auto& db = *fx->app->db;
    (void)db.Exec(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<?) "
        "INSERT INTO employees(employee_code, biometric_user_id, name_ar, name_en, branch, card_number) "
        "SELECT 'E'||i, ''||i, 'موظف '||i, 'Employee Name '||i, 'Main', ''||(100000+i) FROM n",
        {kEmployees});
    auto dev = db.Exec("INSERT INTO devices(name, ip, port, branch) VALUES('Gate', ?, ?, 'Main')",
                       {fx->sim->host(), fx->sim->port()});
    fx->device = dev ? *dev : 0;
    auto rows = db.Query("SELECT id FROM employees ORDER BY id");
    for (const auto& r : *rows) fx->ids.push_back(db::i64(r, "id"));
    Json chunk = Json::array();
    for (std::int64_t id : fx->ids) {
      chunk.push_back(*employeePayload(*fx->app, id, ""));
      if (chunk.size() == 200) {
        fx->chunks.push_back(chunk);
        chunk = Json::array();
      }
    }
    return fx;
  }();
  return *f;
}

// The snapshot that follows an upload runs in the background; the next round starts once
// it has let go of the terminal.
void awaitBackground(Fixture& f) {
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  std::lock_guard lk(f.app->devices->lockFor(f.device));
}

// Each round writes 3,000 new users: the read-back of a chunk reads every user the
// terminal holds, so both sides must start from the same empty terminal.
void emptyTerminal(Fixture& f) { f.sim->seed(zksim::json{{"users", zksim::json::array()}}); }

void UploadEmployees_raw(benchmark::State& state) {
  Fixture& f = fixture();
  deviceConfig cfg = configFromRow(*f.app->devices->loadDevice(f.device));
  for (auto _ : state) {
    state.PauseTiming();
    emptyTerminal(f);
    state.ResumeTiming();
    for (const Json& c : f.chunks) {
      BridgeResult r = f.app->devices->runBridge(bridge::upsertUsers(200), "upsert-users", c, cfg);
      if (!r.ok()) return state.SkipWithError(("upsert: " + r.error).c_str());
    }
  }
  state.counters["employees"] = kEmployees;
}

void UploadEmployees_ours(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    state.PauseTiming();
    emptyTerminal(f);
    state.ResumeTiming();
    Outcome r = SyncEmployeesBulk(*f.app, f.ids);
    if (!r.ok()) return state.SkipWithError(("upload: " + r.error).c_str());
    state.PauseTiming();
    awaitBackground(f);
    state.ResumeTiming();
  }
  state.counters["employees"] = kEmployees;
}

BENCHMARK(UploadEmployees_raw)->Name("UploadEmployees/raw")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(UploadEmployees_ours)->Name("UploadEmployees/ours")->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
}  // namespace mivak
