#include "system/clock.h"

#include <date/tz.h>

#include <ctime>

#include "system/util.h"

namespace mivak {
namespace {

bool plausibleZoneName(std::string_view name) {
  if (name.empty() || name.size() > 64 || name.front() == '/') return false;
  if (name.find("..") != std::string_view::npos) return false;
  for (char c : name) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '/' ||
              c == '_' || c == '-' || c == '+';
    if (!ok) return false;
  }
  return true;
}

const date::time_zone* lookupZone(std::string_view name) {
  if (!plausibleZoneName(name)) return nullptr;
  try {
    return date::locate_zone(std::string(name));
  } catch (...) {
    return nullptr;
  }
}

}  // namespace

bool isKnownZone(std::string_view name) { return lookupZone(name) != nullptr; }

std::chrono::sys_seconds ZoneTime::wall() const {
  return std::chrono::floor<std::chrono::seconds>(instant) + offset;
}

std::string ZoneTime::format(const char* fmt) const {
  std::time_t tt = wall().time_since_epoch().count();
  std::tm tm{};
  gmtime_r(&tt, &tm);
  char buf[128];
  size_t n = std::strftime(buf, sizeof buf, fmt, &tm);
  return std::string(buf, n);
}

ZoneTime timeInZone(TimePoint instant, std::string_view tz) {
  std::string name = trimSpace(tz);
  if (name.empty()) name = "Africa/Cairo";
  ZoneTime z;
  z.instant = instant;
  const date::time_zone* zone = lookupZone(name);
  if (!zone) {
    z.zone = "UTC";
    return z;
  }
  auto info = zone->get_info(std::chrono::floor<std::chrono::seconds>(instant));
  z.zone = name;
  z.offset = info.offset;
  return z;
}

std::string rfc3339UTC(TimePoint t) {
  auto secs = std::chrono::floor<std::chrono::seconds>(t);
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t - secs).count();
  std::time_t tt = secs.time_since_epoch().count();
  std::tm tm{};
  gmtime_r(&tt, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  std::string s = buf;
  if (ns > 0) {
    char frac[32];
    std::snprintf(frac, sizeof frac, ".%09lld", static_cast<long long>(ns));
    std::string f = frac;
    while (f.back() == '0') f.pop_back();
    s += f;
  }
  return s + "Z";
}

}  // namespace mivak
