#include "auth/login_throttle.h"

#include <algorithm>
#include <tuple>

namespace mivak {

std::chrono::seconds LoginThrottle::begin(const std::vector<std::string>& keys, TimePoint now) {
  std::lock_guard lk(mu_);
  std::chrono::seconds longest{0};
  size_t unknown = 0;
  for (const auto& k : keys) {
    auto it = tallies_.find(k);
    if (it == tallies_.end()) {
      ++unknown;
      continue;
    }
    if (it->second.until <= now) continue;
    // Rounded up: a wait of 0.2 s still says "1 second", never "now".
    longest = std::max(longest, std::chrono::ceil<std::chrono::seconds>(it->second.until - now));
  }
  if (longest.count() > 0) return longest;
  if (tallies_.size() + unknown > policy_.maxKeys && !makeRoomLocked(unknown, now))
    return std::max<std::chrono::seconds>(std::chrono::seconds(1),
                                          std::chrono::ceil<std::chrono::seconds>(fullUntil_ - now));
  for (const auto& k : keys) {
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
  return std::chrono::seconds{0};
}

void LoginThrottle::succeeded(const std::vector<std::string>& keys) {
  std::lock_guard lk(mu_);
  for (const auto& k : keys) tallies_.erase(k);
}

void LoginThrottle::refund(const std::vector<std::string>& keys) {
  std::lock_guard lk(mu_);
  for (const auto& k : keys) {
    auto it = tallies_.find(k);
    if (it == tallies_.end()) continue;
    Tally& t = it->second;
    if (t.failures > 0) --t.failures;
    // The hold this attempt's count began is lifted; one of earlier failures stays.
    if (t.failures <= policy_.freeFailures) t.until = {};
  }
}

size_t LoginThrottle::size() {
  std::lock_guard lk(mu_);
  return tallies_.size();
}

// A held key is never forgotten: a guesser who floods the table with names and clients of
// their own must not free the account they are guessing. Among the keys not held the ones
// with the fewest failures go first, so that junk keys of one failure each make room for
// each other, and an account that was guessed at keeps its count the longest.
bool LoginThrottle::makeRoomLocked(size_t needed, TimePoint now) {
  if (now < fullUntil_) return false;
  std::erase_if(tallies_, [&](const auto& e) { return e.second.until <= now && now - e.second.last > policy_.longestWait; });
  if (tallies_.size() + needed <= policy_.maxKeys) return true;
  std::vector<std::tuple<int, TimePoint, const std::string*>> free;
  TimePoint firstEnd = TimePoint::max();
  for (const auto& [k, t] : tallies_) {
    if (t.until > now) firstEnd = std::min(firstEnd, t.until);
    else free.emplace_back(t.failures, t.last, &k);
  }
  size_t over = tallies_.size() + needed - policy_.maxKeys;
  if (free.size() < over) {
    fullUntil_ = firstEnd == TimePoint::max() ? now + std::chrono::seconds(1) : firstEnd;
    return false;
  }
  size_t drop = std::clamp<size_t>(tallies_.size() / 4, over, free.size());
  std::nth_element(free.begin(), free.begin() + static_cast<std::ptrdiff_t>(drop - 1), free.end());
  std::vector<std::string> gone;
  gone.reserve(drop);
  for (size_t i = 0; i < drop; ++i) gone.push_back(*std::get<2>(free[i]));
  for (const auto& k : gone) tallies_.erase(k);
  return true;
}

}  // namespace mivak
