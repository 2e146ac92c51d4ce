// What every smart attendance route shares: face descriptors and their distance, the
// great-circle distance, the evidence image check and the clocks that stamp smart records.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "system/clock.h"
#include "system/result.h"

namespace mivak {

class App;

using Descriptor = std::vector<double>;

// A JSON array of exactly 128 finite numbers within -100..100, else
// "invalid_face_descriptor".
Result<Descriptor> parseDescriptor(std::string_view text);

// The Euclidean distance; infinite when the lengths differ or are 0.
double descriptorDistance(const Descriptor& a, const Descriptor& b);

// Metres between two positions in degrees (Earth radius 6,371,000 m).
double haversineMeters(double lat1, double lon1, double lat2, double lon2);

// The largest evidence or reference photo the routes accept, in bytes.
inline constexpr size_t kSmartImageLimit = 2200000;

// The trimmed text when it is a JPEG, PNG or WebP base64 data URL within `limit` bytes;
// "" for a blank text; else "evidence_too_large" or "invalid_evidence_image".
Result<std::string> cleanDataURL(std::string_view text, size_t limit);

// The time every smart request takes once, at its start: the computer clock.
TimePoint smartSignedServerNowUTC(App& app);
// That instant in the business zone (setting timezone_id; blank means Africa/Cairo).
ZoneTime smartBusinessFromUTC(App& app, TimePoint utc);

// UTC stamp of smart records: RFC 3339, nanoseconds without trailing zeros, "Z".
std::string smartUTCStamp(TimePoint t);

}  // namespace mivak
