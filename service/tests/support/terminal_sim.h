// A fixture for terminal tests: an App whose terminal manager runs the real adapter host,
// and simulated terminals on loopback addresses of their own.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "support/test_app.h"
#include "terminals/device_manager.h"
#include "zksim.h"

namespace mivak::testing {

// True when process `pid` has ended (or is only a zombie) within `within`.
inline bool processEnds(int pid, std::chrono::milliseconds within) {
  auto end = std::chrono::steady_clock::now() + within;
  for (;;) {
    std::ifstream st("/proc/" + std::to_string(pid) + "/stat");
    std::string id, comm, state;
    if (!(st >> id >> comm >> state) || state == "Z") return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

class SimTerminalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app_ = makeApp(root_.path());
    sim_ = startSim("127.0.0.11", seed());
  }

  // The terminal contents every test starts from; a test may seed again.
  virtual zksim::json seed() { return zksim::json::object(); }

  std::unique_ptr<zksim::Simulator> startSim(const std::string& host, const zksim::json& s) {
    auto sim = std::make_unique<zksim::Simulator>(s);
    std::string err;
    EXPECT_TRUE(sim->start(host, 0, &err)) << err;
    return sim;
  }

  static deviceConfig configFor(const zksim::Simulator& sim, std::int64_t key = 0) {
    deviceConfig c;
    c.IP = sim.host();
    c.Port = sim.port();
    c.CommKey = key;
    return c;
  }

  BridgeResult bridge(const std::string& action, std::optional<Json> payload = std::nullopt,
                      std::chrono::milliseconds deadline = std::chrono::seconds(30)) {
    return app_->devices->runBridge(deadline, action, payload, configFor(*sim_));
  }

  // The SDK calls the simulator saw with this op name.
  std::vector<zksim::json> callsNamed(const std::string& op) {
    std::vector<zksim::json> out;
    for (const auto& c : sim_->calls()) if (c.value("op", "") == op) out.push_back(c);
    return out;
  }

  // The keypad was released after the last lock, and the terminal is usable.
  void expectKeypadReleased() {
    auto en = callsNamed("EnableDevice");
    ASSERT_FALSE(en.empty()) << "the action never locked the keypad";
    EXPECT_TRUE(en.back().value("on", false));
    EXPECT_TRUE(sim_->state()["enabled"].get<bool>());
  }

  zksim::json userOnSim(const std::string& id) {
    zksim::json state = sim_->state();
    for (const auto& u : state["users"]) if (u["id"] == id) return u;
    return nullptr;
  }

  TempDir root_;
  std::unique_ptr<App> app_;
  std::unique_ptr<zksim::Simulator> sim_;
};

}  // namespace mivak::testing
