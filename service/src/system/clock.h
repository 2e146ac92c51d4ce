// Instants seen in a named IANA zone: the business clock's arithmetic.
#pragma once
#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "system/result.h"

namespace mivak {

using TimePoint = std::chrono::system_clock::time_point;

// An instant together with its wall-clock reading in one zone.
struct ZoneTime {
  TimePoint instant;
  std::string zone;                    // the zone name actually used ("UTC" for unknown names)
  std::chrono::seconds offset{0};      // local minus UTC at that instant
  // The wall clock as seconds since 1970-01-01 00:00 local.
  std::chrono::sys_seconds wall() const;
  // Formats the wall clock: "%Y-%m-%d %H:%M:%S" style (strftime codes).
  std::string format(const char* fmt) const;
  std::string dateText() const { return format("%Y-%m-%d"); }
  std::string dateTimeText() const { return format("%Y-%m-%d %H:%M:%S"); }
};

// The instant in the zone named tz: blank means Africa/Cairo, an unknown name means UTC.
// The name is only matched against the zone database's list, never used as a path.
ZoneTime timeInZone(TimePoint instant, std::string_view tz);

// Whether the business clock can run in the zone named by the setting (blank is
// Africa/Cairo). A misspelt name is usable (it means UTC); a real name is not when the zone
// data itself cannot be read (the system's zone files missing): every late, early and
// overtime figure would silently move to UTC. `known` looks a name up (the zone database
// by default; tests pass their own).
Status businessZoneUsable(std::string_view name,
                          const std::function<bool(std::string_view)>& known = nullptr);

// The computer's own zone (TZ when set, else the system's local zone; unknown names mean
// UTC), resolved once so that many conversions cost no lookup. Conversions never fail: a
// wall-clock reading that does not exist (the hour skipped when summer time starts) is read
// with the offset in force before the change, so 00:30 on a day whose midnight is skipped
// becomes 01:30; a reading that occurs twice takes the earlier instant.
class LocalZone {
 public:
  static LocalZone computer();
  static LocalZone named(std::string_view name);  // unknown names mean UTC

  TimePoint toInstant(std::chrono::local_seconds wall) const;
  std::chrono::local_seconds toWall(TimePoint t) const;

  // The offset in force at t and the instants [begin, end) it holds for (the whole time
  // line for UTC), so that a caller converting many times of one season can reuse it.
  struct Span {
    std::chrono::sys_seconds begin, end;
    std::chrono::seconds offset{0};
  };
  Span spanAt(std::chrono::sys_seconds t) const;
  const std::string& name() const { return name_; }

 private:
  const void* zone_ = nullptr;  // the zone database entry; null means UTC
  std::string name_ = "UTC";
};

// RFC 3339 in UTC with the fraction of a second (trailing zeros dropped) and "Z".
std::string rfc3339UTC(TimePoint t);

}  // namespace mivak
