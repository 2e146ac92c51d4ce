// The guard against guessing on its own: a table that keeps its bound without forgetting
// a hold, and a check that counts in the same step.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "auth/login_throttle.h"

using namespace std::chrono_literals;

namespace mivak {
namespace {

const TimePoint kStart = TimePoint{} + std::chrono::hours(24 * 365 * 50);

// Six failures in a row on the key: from then it is held.
void hold(LoginThrottle& g, const std::string& key, TimePoint now) {
  for (int i = 0; i < 6; ++i) ASSERT_EQ(g.begin({key}, now).count(), 0) << key << " " << i;
}

TEST(LoginThrottle, AFloodOfNewKeysNeverFreesAHeldKey) {
  struct Case {
    const char* name;
    size_t junkFailures;  // failures on new keys after the hold was made
    int junkRepeats;      // failures on each junk key
    bool clerkKept;       // the count of an account guessed at more than the junk stays
  } cases[] = {
      {"one failure on each of many keys", 5000, 1, true},
      {"junk keys with as many failures as the held key", 3000, 6, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoginThrottle g(LoginHoldPolicy{.maxKeys = 100});
    TimePoint now = kStart;
    hold(g, "account:boss", now);
    // A second, five failures short of its hold, is guessed at more than the junk.
    for (int i = 0; i < 3; ++i) ASSERT_EQ(g.begin({"account:clerk"}, now).count(), 0);
    for (size_t i = 0; i < c.junkFailures; ++i) {
      now += 100us;  // the whole flood inside the hold's first second
      std::string k = "account:junk" + std::to_string(i / c.junkRepeats);
      (void)g.begin({k, "client:" + k}, now);
    }
    EXPECT_LE(g.size(), 100u);
    EXPECT_GT(g.begin({"account:boss"}, now).count(), 0) << "the hold outlived the flood";
    if (!c.clerkKept) continue;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(g.begin({"account:clerk"}, now).count(), 0);
    EXPECT_GT(g.begin({"account:clerk"}, now).count(), 0) << "its three earlier failures were kept";
  }
}

// When every key is held, a new key's attempt is refused (and says when to come back)
// instead of a hold being forgotten; once holds end, new keys come in again.
TEST(LoginThrottle, ATableFullOfHoldsRefusesNewKeys) {
  LoginThrottle g(LoginHoldPolicy{.maxKeys = 10});
  TimePoint now = kStart;
  for (int i = 0; i < 10; ++i) hold(g, "k" + std::to_string(i), now);
  struct Case {
    std::chrono::seconds after;
    std::vector<std::string> keys;
    bool refused;
  } cases[] = {
      {0s, {"new"}, true},
      {0s, {"k3"}, true},      // held: refused as ever
      {0s, {"k3", "new"}, true},
      {2s, {"new"}, false},    // the holds (1 s) have ended: room is made
      {2s, {"k3"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keys.back() + " after " + std::to_string(c.after.count()) + " s");
    auto wait = g.begin(c.keys, now + c.after);
    EXPECT_EQ(wait.count() > 0, c.refused) << wait.count();
    EXPECT_LE(g.size(), 10u);
  }
}

// Sixteen attempts at once on one key: the check and the count are one step, so the
// window of a hold lets exactly one through, and a fresh key its free failures and the one
// that holds.
TEST(LoginThrottle, AttemptsAtOnceGetOneCheckPerWindow) {
  struct Case {
    const char* name;
    int failuresBefore;
    int passed;
  } cases[] = {{"fresh key", 0, 6}, {"held key, its window open", 6, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoginThrottle g;
    TimePoint now = kStart;
    for (int i = 0; i < c.failuresBefore; ++i) ASSERT_EQ(g.begin({"account:boss"}, now).count(), 0);
    if (c.failuresBefore > 0) now += 1s;
    std::atomic<int> passed{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> guessers;
    for (int i = 0; i < 16; ++i) {
      guessers.emplace_back([&] {
        while (!go) std::this_thread::yield();
        if (g.begin({"account:boss"}, now).count() == 0) ++passed;
      });
    }
    go = true;
    for (auto& t : guessers) t.join();
    EXPECT_EQ(passed, c.passed);
  }
}

// What the caller does after the check: a success starts the key afresh, a refund takes
// back the attempt's count (and the hold it began) but not an earlier one.
TEST(LoginThrottle, SuccessAndRefundTakeBackTheCount) {
  LoginThrottle g;
  TimePoint now = kStart;
  for (int i = 0; i < 5; ++i) ASSERT_EQ(g.begin({"a", "c"}, now).count(), 0);
  ASSERT_EQ(g.begin({"a", "c"}, now).count(), 0);  // the sixth: holds both
  g.succeeded({"a"});
  g.refund({"c"});
  EXPECT_EQ(g.begin({"a"}, now).count(), 0);
  EXPECT_EQ(g.begin({"c"}, now).count(), 0) << "the refund lifted the hold the sixth began";
  EXPECT_GT(g.begin({"c"}, now).count(), 0) << "its own sixth failure holds again";
  g.refund({"c"});
  EXPECT_EQ(g.begin({"c"}, now).count(), 0);
}

}  // namespace
}  // namespace mivak
