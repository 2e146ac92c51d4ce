// Login for a name that has no account against login for a known name with a wrong
// password, both through the real server: the two must cost the same key derivation, or
// the time of the answer tells an outsider which accounts exist. The ratio is held inside
// a band both ways: an unknown name answered much faster than a known one leaks as
// surely as one answered much slower.
#include <benchmark/benchmark.h>

#include <stdexcept>

#include "support/bench_main.h"
#include "support/test_app.h"

namespace {

using mivak::testing::TestServer;

const bool kTarget = mivak::bench::ratioTarget("LoginRefusal", 1.3, 1 / 1.3);

TestServer& server() {
  static TestServer s;
  return s;
}

void refuse(benchmark::State& state, const std::string& user) {
  auto& s = server();
  for (auto _ : state) {
    auto r = s.post("/api/auth/login", {{"username", user}, {"password", "not-the-password"}});
    if (r.status != 401) throw std::runtime_error("login answered " + std::to_string(r.status));
  }
}

// Baseline: a name without an account.
void LoginRefusalRaw(benchmark::State& state) { refuse(state, "nobody-has-this-name"); }
// The seeded administrator with a wrong password.
void LoginRefusalOurs(benchmark::State& state) { refuse(state, "admin"); }

BENCHMARK(LoginRefusalRaw)->Name("LoginRefusal/raw")->Unit(benchmark::kMillisecond);
BENCHMARK(LoginRefusalOurs)->Name("LoginRefusal/ours")->Unit(benchmark::kMillisecond);

}  // namespace
