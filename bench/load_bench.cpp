// The service under load through the real server: 50 connections at once, each sending a
// mix of 18 read routes in turn (one request per connection, as the browser's fetches do
// without keep-alive), over 300 employees, while the terminal sweeps run against three
// simulated terminals on loopback. It prints requests per second, the median and the 99th
// percentile of the answer time and the number of failed answers (any status but 200,
// which must stay 0). The baseline is the same 50 connections asking the cheapest route
// with the terminals idle.
//
// KeepAlive: 16 keep-alive clients asking one route each time, in turns of the bare route
// (the system information, no database), the branch list and the settings (small
// database answers), each database route once with the kept connections and once with a
// connection opened and closed per operation (as the binding did before it kept them).
// It prints the rates, the bare rate divided by each database route's (target <= 3) and
// the same for the old way. Run by hand:
//   build/bin/load_bench            (MIVAK_LOAD_SECONDS sets the length of each run, 20 s;
//                                    MIVAK_KEEPALIVE_SECONDS each turn of KeepAlive, 4 s;
//                                    MIVAK_KEEPALIVE_OLD=0 leaves out the old way, so that
//                                    a profile of the run shows the kept connections alone)
#include <benchmark/benchmark.h>
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <map>
#include <mutex>
#include <string>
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
const bool kBranchesTarget = mivak::bench::ratioTarget("KeepAliveBranches", 3.0);
const bool kSettingsTarget = mivak::bench::ratioTarget("KeepAliveSettings", 3.0);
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

std::chrono::seconds turnLength() {
  const char* s = std::getenv("MIVAK_KEEPALIVE_SECONDS");
  int n = s ? std::atoi(s) : 0;
  return std::chrono::seconds(n > 0 ? n : 4);
}

// Requests per second of 16 keep-alive clients asking one route (failed answers counted).
double keepAliveRate(World& w, const char* route, std::atomic<std::int64_t>& failed) {
  constexpr int kClients = 16;
  std::atomic<std::int64_t> done{0};
  auto until = std::chrono::steady_clock::now() + turnLength();
  std::vector<std::thread> clients;
  auto started = std::chrono::steady_clock::now();
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&] {
      httplib::Client cli("127.0.0.1", w.server.port());
      cli.set_keep_alive(true);
      httplib::Headers h{{"X-MIVAK-SESSION", w.token}};
      std::int64_t mine = 0;
      while (std::chrono::steady_clock::now() < until) {
        auto r = cli.Get(route, h);
        if (!r || r->status != 200) ++failed;
        ++mine;
      }
      done += mine;
    });
  }
  for (auto& t : clients) t.join();
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  return static_cast<double>(done) / secs;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n == 0 ? 0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct KeepAliveFigures {
  std::map<std::string, std::vector<double>> rates;  // per route, one per round
  // bare rate / route rate per round, with the kept connections and the old way
  std::vector<double> branches, settings, branchesOld, settingsOld;
  std::int64_t failed = 0;
};

// Three rounds; in each the bare route and every database route the two ways, one after
// another, so that a busy moment of the machine touches all of them alike. Measured once
// for both groups.
const KeepAliveFigures& keepAliveFigures() {
  static const KeepAliveFigures f = [] {
    KeepAliveFigures k;
    auto& w = world();
    auto& db = *w.server.app().db;
    std::atomic<std::int64_t> failed{0};
    for (int round = 0; round < 3; ++round) {
      double bare = keepAliveRate(w, "/api/system/info", failed);
      k.rates["bare"].push_back(bare);
      const char* old = std::getenv("MIVAK_KEEPALIVE_OLD");
      for (bool kept : {true, false}) {
        if (!kept && old && std::string(old) == "0") continue;
        db.setKeepConnections(kept);
        db.CloseConnections();
        double b = keepAliveRate(w, "/api/branches", failed);
        double s = keepAliveRate(w, "/api/settings", failed);
        k.rates[kept ? "branches" : "branches_old"].push_back(b);
        k.rates[kept ? "settings" : "settings_old"].push_back(s);
        (kept ? k.branches : k.branchesOld).push_back(bare / b);
        (kept ? k.settings : k.settingsOld).push_back(bare / s);
      }
      db.setKeepConnections(true);
    }
    k.failed = failed;
    auto line = [](const char* what, std::vector<double> v) {
      std::sort(v.begin(), v.end());
      std::printf("  %-34s %.2f (spread %.2f-%.2f)\n", what, median(v), v.front(), v.back());
    };
    std::printf("KeepAlive, 16 keep-alive clients, medians of 3 rounds (req/s):\n");
    for (const auto& [route, v] : k.rates) std::printf("  %-34s %.0f\n", route.c_str(), median(v));
    line("bare / branches (target <= 3)", k.branches);
    if (!k.branchesOld.empty()) line("bare / branches, old way", k.branchesOld);
    line("bare / settings (target <= 3)", k.settings);
    if (!k.settingsOld.empty()) line("bare / settings, old way", k.settingsOld);
    std::printf("  the old way as the issue measured it: 144-178 k/s bare, 6.7-9.2 k/s employee list of 300\n");
    return k;
  }();
  return f;
}

void keepAliveReport(benchmark::State& state, bool branches) {
  for (auto _ : state) {
    const auto& f = keepAliveFigures();
    const auto& route = f.rates.at(branches ? "branches" : "settings");
    state.SetIterationTime(1.0 / median(route));
    state.counters["per_s"] = median(route);
    state.counters["bare_per_s"] = median(f.rates.at("bare"));
    if (auto old = f.rates.find(branches ? "branches_old" : "settings_old"); old != f.rates.end())
      state.counters["old_per_s"] = median(old->second);
    state.counters["ratio"] = median(branches ? f.branches : f.settings);
    if (f.failed) state.SkipWithError("failed answers under load");
  }
}

void KeepAliveBranches(benchmark::State& state) { keepAliveReport(state, true); }
void KeepAliveSettings(benchmark::State& state) { keepAliveReport(state, false); }

// Baseline: the cheapest route, terminals idle.
void LoadRaw(benchmark::State& state) { report(state, false); }
// The 18-route mix with the terminal sweeps running.
void LoadOurs(benchmark::State& state) { report(state, true); }

BENCHMARK(LoadRaw)->Name("Load/raw")->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(LoadOurs)->Name("Load/ours")->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(KeepAliveBranches)->Name("KeepAliveBranches")->Iterations(1)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(KeepAliveSettings)->Name("KeepAliveSettings")->Iterations(1)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
