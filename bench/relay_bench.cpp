// Relayed requests through a loopback broker against the same requests sent straight to
// the local port by as many clients as the agent has polls (six). Each relayed request
// costs a poll, the replay and the answer post, so it cannot be as fast as a direct one;
// what the ratio guards is that the agent's tasks go back to the broker at once after a
// request, instead of pausing and serving a handful of requests a second.
#include <benchmark/benchmark.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "remote/p2p.h"
#include "support/accounts.h"
#include "support/bench_main.h"
#include "support/fake_broker.h"
#include "support/test_app.h"

namespace {

using namespace std::chrono_literals;
using mivak::testing::FakeBroker;
using mivak::testing::TestServer;

constexpr int kBatch = 120;  // requests per iteration
constexpr int kClients = 6;  // the agent's polls in flight

const bool kTarget = mivak::bench::ratioTarget("Relay", 10);

struct Served {
  TestServer server{[](mivak::AppOptions& o) {
    o.timing.relayIdle = 50ms;
    o.timing.relayHeartbeatRetry = 50ms;
    o.timing.relayPollRetry = 50ms;
  }};
  FakeBroker broker;
  std::string token;
  Served() {
    mivak::testing::addUser(server.app(), {.username = "boss", .password = "Boss#2024", .role = "admin", .permissions = "*"});
    token = server.login("boss", "Boss#2024");
    if (!server.app().setSettings({{"p2p_broker_url", broker.base()}, {"p2p_enabled", "1"}}))
      throw std::runtime_error("settings not written");
    if (!mivak::testing::waitFor([&] { return server.get("/api/p2p/status", token).json().value("online", false); }))
      throw std::runtime_error("the agent did not come online");
  }
};

Served& served() {
  static Served s;
  return s;
}

void report(benchmark::State& state) {
  state.counters["req_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kBatch, benchmark::Counter::kIsRate);
}

// Baseline: the same requests straight to the local port, six clients at once.
void RelayRaw(benchmark::State& state) {
  auto& s = served();
  for (auto _ : state) {
    std::atomic<int> next{0}, failed{0};
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c) {
      clients.emplace_back([&] {
        while (next++ < kBatch) {
          if (s.server.get("/api/auth/me", s.token).status != 200) ++failed;
        }
      });
    }
    for (auto& t : clients) t.join();
    if (failed) throw std::runtime_error("a direct request failed");
  }
  report(state);
}

// The requests queued at the broker at once, answered through the agent.
void RelayOurs(benchmark::State& state) {
  auto& s = served();
  static int round = 0;
  for (auto _ : state) {
    std::vector<nlohmann::json> batch;
    ++round;
    for (int i = 0; i < kBatch; ++i) {
      batch.push_back({{"id", "b" + std::to_string(round) + "-" + std::to_string(i)}, {"method", "GET"},
                       {"path", "/api/auth/me"}, {"headers", {{"X-MIVAK-SESSION", s.token}}}});
    }
    if (s.broker.relayAll(batch) != batch.size()) throw std::runtime_error("relayed requests went unanswered");
  }
  report(state);
}

BENCHMARK(RelayRaw)->Name("Relay/raw")->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(RelayOurs)->Name("Relay/ours")->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

}  // namespace
