// The LAN search over one /24 of loopback addresses with 5 simulated terminals: the whole
// search (254 TCP probes 64 at a time, then one adapter status run per live address, 8 at
// a time, rows and de-duplication) beside the same probes and status runs done bare,
// measured in the same run. Loopback answers a ping from every address, so the ping is
// replaced by "no answer": only the TCP probe finds the terminals, as on a quiet LAN.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <thread>

#include "platform/network.h"
#include "support/bench_main.h"
#include "support/test_app.h"
#include "terminals/bridge_deadlines.h"
#include "terminals/device_manager.h"
#include "terminals/discovery.h"
#include "zksim.h"

namespace mivak {
namespace {

using std::chrono::milliseconds;
const bool kTarget = bench::ratioTarget("DiscoverLoopback", 1.5);

struct Fixture {
  testing::TempDir dir;
  std::unique_ptr<App> app;
  std::vector<std::unique_ptr<zksim::Simulator>> sims;
  int port = 0;
};

Fixture& fixture() {
  static Fixture* f = [] {
    auto* fx = new Fixture;
    fx->app = testing::makeApp(fx->dir.path());
    for (int i = 0; i < 5; ++i) {
      auto sim = std::make_unique<zksim::Simulator>(zksim::json{{"serial", "SN-D" + std::to_string(i)}});
      std::string err;
      if (!sim->start("127.0.0." + std::to_string(101 + i * 30), fx->port, &err)) {
        std::fprintf(stderr, "simulator: %s\n", err.c_str());
        std::abort();
      }
      fx->port = sim->port();
      fx->sims.push_back(std::move(sim));
    }
    return fx;
  }();
  return *f;
}

void parallel(size_t n, int limit, const std::function<void(size_t)>& fn) {
  std::atomic<size_t> next{0};
  std::vector<std::thread> pool;
  for (int w = 0; w < limit && static_cast<size_t>(w) < n; ++w) {
    pool.emplace_back([&] {
      for (size_t i; (i = next.fetch_add(1)) < n;) fn(i);
    });
  }
  for (auto& t : pool) t.join();
}

void DiscoverLoopback_raw(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    std::vector<std::string> live(254);
    parallel(254, 64, [&](size_t i) {
      std::string ip = "127.0.0." + std::to_string(i + 1);
      if (platform::tcpPortOpen(ip, f.port, milliseconds(240))) live[i] = ip;
    });
    std::erase(live, std::string());
    std::atomic<int> found{0};
    parallel(live.size(), 8, [&](size_t i) {
      deviceConfig cfg;
      cfg.IP = live[i];
      cfg.Port = f.port;
      if (f.app->devices->runBridge(bridge::kDiscoveryStatus, "status", std::nullopt, cfg).ok()) ++found;
    });
    if (found != 5) return state.SkipWithError("the bare probes did not find 5 terminals");
  }
}

void DiscoverLoopback_ours(benchmark::State& state) {
  Fixture& f = fixture();
  DiscoveryHooks hooks{.localNets = [] { return LocalNets{{"127.0.0"}, {}}; },
                       .arp = [] { return std::string(); },
                       .tcp = nullptr,
                       .ping = [](const std::string&, milliseconds) { return false; }};
  for (auto _ : state) {
    DiscoveryResult r = Discover(*f.app, f.port, hooks);
    if (r.rows.size() != 5) return state.SkipWithError("the search did not find 5 terminals");
  }
}

BENCHMARK(DiscoverLoopback_raw)->Name("DiscoverLoopback/raw")->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(DiscoverLoopback_ours)->Name("DiscoverLoopback/ours")->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
}  // namespace mivak
