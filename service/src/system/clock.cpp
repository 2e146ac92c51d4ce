/*
 * Turns instants into wall-clock readings of named zones, and back, through the date library's
 * zone database. Names reach that database through lookupZone, which answers null for anything it
 * cannot find, and callers then fall back to UTC. timeInZone looks the zone up on each call and
 * returns a self-contained ZoneTime, while LocalZone keeps the entry it found for repeated
 * conversions.
 */
#include "system/clock.h"

#include <date/tz.h>

#include <cstdlib>
#include <ctime>

#include "system/util.h"

namespace mivak {
namespace {

// Limits a name to the characters and shape of a zone name before the database sees it:
// "Etc/GMT+3" passes, while "../x", "/etc/x" and a name with a space do not.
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
  // locate_zone throws both for an unknown name and when the zone data cannot be loaded. Null
  // stands for either, so businessZoneUsable probes reference zones to tell them apart.
  try {
    return date::locate_zone(std::string(name));
  } catch (...) {
    return nullptr;
  }
}

}  // namespace

std::chrono::sys_seconds ZoneTime::wall() const {
  // floor rounds towards the past, so half a second before 1970 counts as second -1, not 0.
  return std::chrono::floor<std::chrono::seconds>(instant) + offset;
}

std::string ZoneTime::format(const char* fmt) const {
  std::time_t tt = wall().time_since_epoch().count();
  std::tm tm{};
  // The offset is already added, so the UTC breakdown is the right one; localtime_r would shift
  // the reading a second time.
  gmtime_r(&tt, &tm);
  char buf[128];
  // strftime returns 0 when the text does not fit the buffer, which gives an empty string.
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
  // The offset belongs to this instant, so summer time is included: 22:30 UTC at +2 h reads 00:30
  // on the next day.
  auto info = zone->get_info(std::chrono::floor<std::chrono::seconds>(instant));
  z.zone = name;
  z.offset = info.offset;
  return z;
}

Status businessZoneUsable(std::string_view name, const std::function<bool(std::string_view)>& known) {
  auto find = [&](std::string_view z) { return known ? known(z) : lookupZone(z) != nullptr; };
  std::string zone = trimSpace(name);
  if (zone.empty()) zone = "Africa/Cairo";
  // UTC needs no zone data, so both its names pass without a lookup.
  if (zone == "UTC" || zone == "Etc/UTC" || find(zone)) return {};
  // A database that knows its own reference zones is there: the name is just not one of
  // its zones, and the business clock runs in UTC as it does for any unknown name.
  if (find("Etc/UTC") || find("Africa/Cairo")) return {};
  return fail("the time zone \"" + zone +
              "\" of the setting timezone_id cannot be read: the computer's time zone data "
              "(/usr/share/zoneinfo, package tzdata) is missing. Install it, then start MIVAK again");
}

LocalZone LocalZone::named(std::string_view name) {
  LocalZone z;
  if (const date::time_zone* tz = lookupZone(name)) {
    z.zone_ = tz;
    z.name_ = std::string(name);
  }
  return z;
}

LocalZone LocalZone::computer() {
  // A TZ that is set but empty ends in UTC, not in the system's zone.
  // ":/usr/share/zoneinfo/Africa/Cairo" loses its colon, then everything through "zoneinfo/" (9
  // characters), leaving "Africa/Cairo".
  if (const char* env = std::getenv("TZ")) {
    std::string_view v = env;
    if (!v.empty() && v.front() == ':') v.remove_prefix(1);
    // A file path of the zone database names the zone after its "zoneinfo/" folder.
    if (auto pos = v.find("zoneinfo/"); pos != std::string_view::npos) v.remove_prefix(pos + 9);
    return named(v);
  }
  LocalZone z;
  try {
    if (const date::time_zone* tz = date::current_zone()) {
      z.zone_ = tz;
      z.name_ = std::string(tz->name());
    }
  } catch (...) {
  }
  return z;
}

TimePoint LocalZone::toInstant(std::chrono::local_seconds wall) const {
  using namespace std::chrono;
  if (!zone_) return TimePoint(wall.time_since_epoch());
  const auto* tz = static_cast<const date::time_zone*>(zone_);
  date::local_seconds lw{wall.time_since_epoch()};
  // If clocks go from +2 to +3 at midnight, the skipped 00:30 less 2 h is 22:30 UTC, which toWall
  // reads as 01:30.
  date::local_info info = tz->get_info(lw);
  // Nonexistent and ambiguous readings both take the first offset: the one before the change.
  return TimePoint(wall.time_since_epoch() - info.first.offset);
}

std::chrono::local_seconds LocalZone::toWall(TimePoint t) const {
  using namespace std::chrono;
  auto secs = floor<seconds>(t);
  if (!zone_) return local_seconds(secs.time_since_epoch());
  const auto* tz = static_cast<const date::time_zone*>(zone_);
  auto info = tz->get_info(date::sys_seconds(secs.time_since_epoch()));
  return local_seconds(secs.time_since_epoch() + info.offset);
}

LocalZone::Span LocalZone::spanAt(std::chrono::sys_seconds t) const {
  using namespace std::chrono;
  if (!zone_) return Span{sys_seconds::min(), sys_seconds::max(), seconds(0)};
  auto info = static_cast<const date::time_zone*>(zone_)->get_info(date::sys_seconds(t.time_since_epoch()));
  return Span{sys_seconds(info.begin.time_since_epoch()), sys_seconds(info.end.time_since_epoch()), info.offset};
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
    // Nine padded digits keep the leading zeros: 5 ms is ".005000000", then ".005". As ns is above
    // 0, the trimming stops at a digit before it reaches the point.
    std::snprintf(frac, sizeof frac, ".%09lld", static_cast<long long>(ns));
    std::string f = frac;
    while (f.back() == '0') f.pop_back();
    s += f;
  }
  return s + "Z";
}

}  // namespace mivak
