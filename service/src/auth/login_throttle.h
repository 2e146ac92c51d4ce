// Guessing of secrets held back: failed attempts counted per key (an account, a relay
// client, a session, a device key), and after a few in a row each further attempt on that
// key waits, the wait doubling with every failure. Kept in memory only; a restart forgets it.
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
  size_t maxKeys = 20000;  // the most keys kept; only keys not held make room
};

class LoginThrottle {
 public:
  explicit LoginThrottle(LoginHoldPolicy policy = {}) : policy_(policy) {}

  // The check and the count in one step. When a key is held, how long it must still wait,
  // and nothing is counted. Otherwise the attempt is counted at once as a failure of every
  // key (so that attempts running side by side see each other's count) and zero is
  // returned: the caller checks the secret, then calls `succeeded` or `refund` unless it
  // failed. When the table is full of held keys, an attempt that brings a key the table
  // does not know is refused like a held one rather than a hold being forgotten.
  std::chrono::seconds begin(const std::vector<std::string>& keys, TimePoint now);
  // A success starts each of these keys afresh.
  void succeeded(const std::vector<std::string>& keys);
  // The attempt counted by `begin` proved nothing (the secret was not looked at, or it was
  // right but the caller's count must stay): its count is taken back.
  void refund(const std::vector<std::string>& keys);

  // How many keys are kept (for tests of the bound).
  size_t size();

 private:
  struct Tally {
    int failures = 0;
    TimePoint last{};
    TimePoint until{};  // held before this instant
  };
  // Makes room for `needed` more keys by forgetting keys that are not held: first those
  // quiet a while, then the quarter with the fewest failures, quiet longest. False when the
  // keys not held are too few.
  bool makeRoomLocked(size_t needed, TimePoint now);

  LoginHoldPolicy policy_;
  std::mutex mu_;
  std::unordered_map<std::string, Tally> tallies_;
  // While the table was found full of held keys: the instant the first of those holds ends,
  // before which no room can be made (saves walking the whole table on every attempt).
  TimePoint fullUntil_{};
};

}  // namespace mivak
