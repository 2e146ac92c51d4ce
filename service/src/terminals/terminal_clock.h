// Terminal clocks: they follow the business clock, and a terminal more than five minutes
// off it is set.
#pragma once

#include <cstdint>
#include <string_view>

#include "http/json_fwd.h"
#include "system/clock.h"
#include "system/result.h"
#include "terminals/device_manager.h"

namespace mivak {

class App;

// The largest drift a terminal clock may have before it is set.
inline constexpr std::chrono::seconds kMaxClockDrift{300};

// True when the terminal's "YYYY-MM-DD hh:mm:ss" reading, taken in the zone of `expected`,
// is at most 300 s away from it in either direction. Blank or unreadable text, or a zero
// expected time, is false.
bool deviceTimeValid(std::string_view deviceTime, const ZoneTime& expected);

// The current time in the business zone (the setting timezone_id; blank is Africa/Cairo,
// an unknown name UTC).
ZoneTime trustedLocalTime(App& app);

// Sets the terminal's clock to `target`; the caller holds the terminal's lock.
BridgeResult setDeviceTime(App& app, const ZoneTime& target, const deviceConfig& cfg);

// Sets a saved terminal's clock to the business time under its lock:
// {"ok", "device_time", "timezone", "transport"}.
Result<Json> SyncTime(App& app, std::int64_t id);

}  // namespace mivak
