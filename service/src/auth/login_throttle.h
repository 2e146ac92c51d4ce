// Login guessing held back: failed logins counted per key (an account, a relay client),
// and after a few in a row each further attempt on that key waits, the wait doubling with
// every failure. Kept in memory only; a restart forgets it.
#pragma once

#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "system/clock.h"

namespace mivak {

struct LoginHoldPolicy {
  int freeFailures = 5;                                 // failures in a row before the first wait
  std::chrono::seconds firstWait{1};                    // the wait after the first failure beyond them
  std::chrono::seconds longestWait{std::chrono::minutes(15)};
  std::chrono::seconds forgetAfter{std::chrono::hours(24)};  // a quiet key starts afresh
  size_t maxKeys = 20000;  // beyond it the keys quiet longest are forgotten first
};

class LoginThrottle {
 public:
  explicit LoginThrottle(LoginHoldPolicy policy = {}) : policy_(policy) {}

  // How long the longest held of the keys must still wait; zero when none is held.
  std::chrono::seconds heldFor(const std::vector<std::string>& keys, TimePoint now);
  // Counts one failure on each key.
  void failed(const std::vector<std::string>& keys, TimePoint now);
  // A success starts each key afresh.
  void succeeded(const std::vector<std::string>& keys);

 private:
  struct Tally {
    int failures = 0;
    TimePoint last{};
    TimePoint until{};  // held before this instant
  };
  void forgetStaleLocked(TimePoint now);

  LoginHoldPolicy policy_;
  std::mutex mu_;
  std::unordered_map<std::string, Tally> tallies_;
};

}  // namespace mivak
