// The user ids each terminal gave in its last complete user read (as the terminal keeps
// them: `terminalKey`), kept for the life of the process. The phantom repair of a branch with several terminals needs to know what the
// other terminals carry before it deactivates anybody.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace mivak {

using UserIDSet = std::unordered_set<std::string>;

class TerminalRosters {
 public:
  void put(std::int64_t deviceID, UserIDSet ids) {
    std::lock_guard lk(mu_);
    m_[deviceID] = std::move(ids);
  }
  // The ids of the terminal's last complete read; nothing when none was seen.
  std::optional<UserIDSet> get(std::int64_t deviceID) const {
    std::lock_guard lk(mu_);
    auto it = m_.find(deviceID);
    if (it == m_.end()) return std::nullopt;
    return it->second;
  }

 private:
  mutable std::mutex mu_;
  std::unordered_map<std::int64_t, UserIDSet> m_;
};

}  // namespace mivak
