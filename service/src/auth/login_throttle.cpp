#include "auth/login_throttle.h"

#include <algorithm>

namespace mivak {

std::chrono::seconds LoginThrottle::heldFor(const std::vector<std::string>& keys, TimePoint now) {
  std::lock_guard lk(mu_);
  std::chrono::seconds longest{0};
  for (const auto& k : keys) {
    auto it = tallies_.find(k);
    if (it == tallies_.end() || it->second.until <= now) continue;
    // Rounded up: a wait of 0.2 s still says "1 second", never "now".
    auto left = std::chrono::ceil<std::chrono::seconds>(it->second.until - now);
    longest = std::max(longest, left);
  }
  return longest;
}

void LoginThrottle::failed(const std::vector<std::string>& keys, TimePoint now) {
  std::lock_guard lk(mu_);
  for (const auto& k : keys) {
    if (!tallies_.contains(k) && tallies_.size() >= policy_.maxKeys) forgetStaleLocked(now);
    Tally& t = tallies_[k];
    if (t.failures > 0 && now - t.last > policy_.forgetAfter) t = Tally{};
    ++t.failures;
    t.last = now;
    int beyond = t.failures - policy_.freeFailures;
    if (beyond <= 0) continue;
    // 1 s, 2 s, 4 s ... up to the longest wait; the shift is bounded so it cannot overflow.
    auto wait = policy_.firstWait * (std::int64_t{1} << std::min(beyond - 1, 20));
    t.until = now + std::min<std::chrono::seconds>(wait, policy_.longestWait);
  }
}

void LoginThrottle::succeeded(const std::vector<std::string>& keys) {
  std::lock_guard lk(mu_);
  for (const auto& k : keys) tallies_.erase(k);
}

// Drops every key that is no longer held and has been quiet a while, then, if the table
// is still full, the quarter quiet longest: names typed by a guesser must not grow the
// table without bound, and a key being held is the last to go.
void LoginThrottle::forgetStaleLocked(TimePoint now) {
  std::erase_if(tallies_, [&](const auto& e) { return e.second.until <= now && now - e.second.last > policy_.longestWait; });
  if (tallies_.size() < policy_.maxKeys) return;
  std::vector<std::pair<TimePoint, std::string>> byAge;
  byAge.reserve(tallies_.size());
  for (const auto& [k, t] : tallies_) byAge.emplace_back(t.last, k);
  size_t drop = std::max<size_t>(1, byAge.size() / 4);
  std::nth_element(byAge.begin(), byAge.begin() + static_cast<std::ptrdiff_t>(drop - 1), byAge.end());
  for (size_t i = 0; i < drop; ++i) tallies_.erase(byAge[i].second);
}

}  // namespace mivak
