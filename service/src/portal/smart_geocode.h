// Addresses of punch positions from the reverse-geocoding service, with a cache that
// lives as long as the process so repeated punches at one place make no outside call.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace mivak {

class App;

// Position cell ("%.4f,%.4f", about 11 m) to address; entries are never removed.
class GeocodeCache {
 public:
  std::optional<std::string> get(const std::string& key) const {
    std::lock_guard lk(mu_);
    auto it = m_.find(key);
    if (it == m_.end()) return std::nullopt;
    return it->second;
  }
  void put(const std::string& key, std::string address) {
    std::lock_guard lk(mu_);
    m_[key] = std::move(address);
  }

 private:
  mutable std::mutex mu_;
  std::unordered_map<std::string, std::string> m_;
};

// The address of a position; never fails: when the lookup is off or the service does not
// give a usable answer, the coordinates ("%.6f, %.6f"), which are not cached.
std::string smartReverseGeocode(App& app, double lat, double lon);

// The first `limit` bytes of a UTF-8 text, shortened further so no character is split.
std::string cutUTF8(std::string_view text, size_t limit);

}  // namespace mivak
