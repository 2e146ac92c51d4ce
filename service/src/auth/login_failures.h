// The record of failed logins that an administrator reads in the audit trail: one row per
// account, way in (on this computer or through the relay) and clock hour, whose details
// carry the counts so far. The password tried is never part of it.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

#include "system/clock.h"

namespace mivak {

class App;

struct FailedLogin {
  std::int64_t userID = 0;  // 0 for a name without an account
  std::string username;     // the stored spelling, or the name as typed
  bool relayed = false;
  bool held = false;        // refused unchecked because the account or client was held
  std::string client;       // the relay client the broker named, if any
};

class LoginFailureLog {
 public:
  // Counts the attempt and writes its hour's row: inserted on the first attempt, then
  // rewritten on every failure and at most every kHeldWriteGap for held attempts, which a
  // guesser can send as fast as the relay carries them.
  void note(App& app, const FailedLogin& f);
  // Writes the counts that the gap above left unwritten, so that the rows read exact;
  // called before the trail is read.
  void flush(App& app);

  static constexpr std::chrono::seconds kHeldWriteGap{10};
  // Names of no account tallied apart in one hour; further ones share the row of the name
  // "*". An account always has a row of its own (the accounts are few and ours).
  static constexpr size_t kMaxNamesPerHour = 2000;

 private:
  struct Tally {
    std::int64_t rowID = 0;
    std::string name;
    std::int64_t failed = 0, held = 0;
    std::string lastClient;
    TimePoint written{};
    bool unwritten = false;  // counts newer than the row
    FailedLogin last;        // the attempt the row was last written for
  };
  // Writes one tally's row; the lock is held.
  void writeLocked(App& app, Tally& t, TimePoint now);
  std::mutex mu_;
  std::int64_t hour_ = -1;  // the clock hour the tallies belong to
  std::unordered_map<std::string, Tally> tallies_;
  size_t strangers_ = 0;  // tallies of names without an account this hour
};

}  // namespace mivak
