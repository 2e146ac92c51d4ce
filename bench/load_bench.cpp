// The service under load through the real server: 50 connections at once, each sending a
// mix of 18 read routes in turn (one request per connection, as the browser's fetches do
// without keep-alive), over 300 employees, while the terminal sweeps run against three
// simulated terminals on loopback. It prints requests per second, the median and the 99th
// percentile of the answer time and the number of failed answers (any status but 200,
// which must stay 0). The baseline is the same 50 connections asking the cheapest route
// with the terminals idle. Run by hand:
//   build/bin/load_bench            (MIVAK_LOAD_SECONDS sets the length of each run, 20 s)
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "build_config.h"
#include "support/bench_main.h"
#include "support/test_app.h"
#include "terminals/scheduler.h"
#include "zksim.h"

namespace {

using namespace std::chrono_literals;
using mivak::testing::TestServer;

const bool kTarget = mivak::bench::ratioTarget("Load", 30.0);
constexpr int kConnections = 50;

const char* const kRoutes[] = {
    "/api/system/info",       "/api/auth/me",          "/api/employees/list",     "/api/branches",
    "/api/branches/overview", "/api/departments/list", "/api/departments/summary", "/api/shifts/list",
    "/api/devices/list",      "/api/devices/live",     "/api/attendance/board",   "/api/attendance/list",
    "/api/dashboard",         "/api/dashboard/analytics", "/api/audit/list",      "/api/settings",
    "/api/users/list",        "/api/calendar",
};
static_assert(std::size(kRoutes) == 18);

std::chrono::seconds runLength() {
  const char* s = std::getenv("MIVAK_LOAD_SECONDS");
  int n = s ? std::atoi(s) : 0;
  return std::chrono::seconds(n > 0 ? n : 20);
}

struct World {
  TestServer server;
  std::string token;
  std::vector<std::unique_ptr<zksim::Simulator>> terminals;

  World() {
    token = server.login("admin", mivak::build::kDefaultAdminPassword);
    if (token.empty()) throw std::runtime_error("login failed");
    auto& db = *server.app().db;
    for (int i = 0; i < 300; ++i) {
      auto r = db.Exec("INSERT INTO employees(employee_code, biometric_user_id, name_ar, branch, department, is_active) "
                       "VALUES(?,?,?,?,?,1)",
                       {"E" + std::to_string(i), std::to_string(1000 + i), "موظف " + std::to_string(i),
                        i % 3 ? "Cairo" : "Alex", "Dept " + std::to_string(i % 7)});
      if (!r) throw std::runtime_error(r.error());
    }
    for (int t = 0; t < 3; ++t) {
      zksim::json seed = zksim::json::object();
      seed["serial"] = "SN-LOAD-" + std::to_string(t);
      seed["users"] = zksim::json::array();
      seed["logs"] = zksim::json::array();
      for (int i = 0; i < 100; ++i) {
        std::string id = std::to_string(1000 + t * 100 + i);
        seed["users"].push_back({{"id", id}, {"name", "U" + id}});
        for (int d = 1; d <= 10; ++d) {
          char when[32];
          std::snprintf(when, sizeof when, "2026-12-%02d 08:%02d:00", d, i % 60);
          seed["logs"].push_back({{"id", id}, {"time", when}, {"verify", 1}, {"inout", 0}});
        }
      }
      auto sim = std::make_unique<zksim::Simulator>(seed);
      std::string err;
      if (!sim->start("127.0.0." + std::to_string(21 + t), 0, &err)) throw std::runtime_error(err);
      auto r = db.Exec("INSERT INTO devices(name, ip, port, branch) VALUES(?,?,?,'Cairo')",
                       {"T" + std::to_string(t), sim->host(), sim->port()});
      if (!r) throw std::runtime_error(r.error());
      terminals.push_back(std::move(sim));
    }
  }
};

World& world() {
  static World w;
  return w;
}

struct Figures {
  double perSecond = 0, p50 = 0, p99 = 0;
  std::int64_t failed = 0;
};

Figures drive(World& w, bool mix) {
  std::mutex mu;
  std::vector<double> times;
  std::atomic<std::int64_t> failed{0};
  std::atomic<bool> stop{false};
  auto until = std::chrono::steady_clock::now() + runLength();
  std::vector<std::thread> clients;
  for (int c = 0; c < kConnections; ++c) {
    clients.emplace_back([&, c] {
      std::vector<double> mine;
      for (std::size_t i = c; std::chrono::steady_clock::now() < until; ++i) {
        const char* route = mix ? kRoutes[i % std::size(kRoutes)] : kRoutes[0];
        auto t0 = std::chrono::steady_clock::now();
        auto r = mivak::testing::httpRequest(w.server.port(), "GET", route, "", {{"X-MIVAK-SESSION", w.token}});
        mine.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
        if (r.status != 200) {
          if (failed++ < 5) std::cerr << route << " answered " << r.status << "\n";
        }
      }
      std::lock_guard lk(mu);
      times.insert(times.end(), mine.begin(), mine.end());
    });
  }
  // The terminal sweeps, one after another, for as long as the clients run.
  std::thread sweeps;
  if (mix) {
    sweeps = std::thread([&] {
      auto sched = std::make_shared<mivak::TerminalScheduler>(w.server.app(), mivak::SchedulerHooks{});
      while (!stop) {
        sched->statusSweep();
        sched->logsSweep();
        sched->usersSweep();
        std::this_thread::sleep_for(200ms);
      }
    });
  }
  auto started = std::chrono::steady_clock::now();
  for (auto& t : clients) t.join();
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  stop = true;
  if (sweeps.joinable()) sweeps.join();
  std::sort(times.begin(), times.end());
  Figures f;
  f.perSecond = times.size() / secs;
  if (!times.empty()) {
    f.p50 = times[times.size() / 2];
    f.p99 = times[std::min(times.size() - 1, times.size() * 99 / 100)];
  }
  f.failed = failed;
  return f;
}

void report(benchmark::State& state, bool mix) {
  auto& w = world();
  for (auto _ : state) {
    Figures f = drive(w, mix);
    state.SetIterationTime(f.p50 / 1000.0);
    state.counters["req_per_s"] = f.perSecond;
    state.counters["p50_ms"] = f.p50;
    state.counters["p99_ms"] = f.p99;
    state.counters["failed"] = static_cast<double>(f.failed);
    if (f.failed) state.SkipWithError("failed answers under load");
  }
}

// Baseline: the cheapest route, terminals idle.
void LoadRaw(benchmark::State& state) { report(state, false); }
// The 18-route mix with the terminal sweeps running.
void LoadOurs(benchmark::State& state) { report(state, true); }

BENCHMARK(LoadRaw)->Name("Load/raw")->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(LoadOurs)->Name("Load/ours")->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
