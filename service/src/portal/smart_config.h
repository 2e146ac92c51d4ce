// The smart attendance configuration: the settings whose keys begin with "smart_", read
// afresh on every request, with the code defaults for missing, blank or unparsable values.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "db/settings.h"
#include "http/json.h"

namespace mivak {

class App;

// "1", "true", "yes", "on" (any case, trimmed) are true; blank gives the default; any
// other text is false.
bool smartBool(std::string_view text, bool def);
// The trimmed text as a finite real number, else the default: "NaN", "inf" and magnitudes
// beyond the range read as unparsable, so they can neither switch a check off nor refuse
// every punch.
double smartFloat(std::string_view text, double def);
// The trimmed text as a decimal integer, else the default ("20.5" gives the default).
std::int64_t smartInt(std::string_view text, std::int64_t def);

struct SmartConfig {
  bool enabled = false;
  bool faceRequired = true;
  std::string locationMode = "sites";
  bool saveEvidence = true;
  double faceDistanceThreshold = 0.6;
  double maxAccuracyM = 80;
  bool requireLiveness = true;
  bool requireApprovedEnrollment = true;
  bool allowEmployeeEnrollment = true;
  std::int64_t photoRetentionDays = 90;
  std::int64_t locationMinSamples = 3;
  double locationMaxSpreadM = 60;
  bool singleDevice = true;
  std::int64_t minPunchIntervalSeconds = 20;
  std::int64_t challengeSeconds = 60;
  bool reverseGeocode = true;
  std::string geocoderURL;

  // The configuration object of the status, overview and settings-save answers: the 17
  // keys and the five fixed informational ones.
  Json toJSON() const;
};

SmartConfig smartConfigFrom(const Settings& s);
SmartConfig smartConfig(App& app);

// The kind of a configuration key, for the settings save.
enum class SmartKind { Switch, Text, Real, Integer };

struct SmartKey {
  std::string_view key;      // configuration key = form field of the settings save
  std::string_view setting;  // settings table key
  SmartKind kind;
};

// The sixteen keys the administrator may change (every key but geocoder_url).
extern const std::array<SmartKey, 16> kSmartEditableKeys;

// The label of the clock that stamps every smart record.
inline constexpr const char* kSmartTimeSource = "server_clock";
inline constexpr const char* kSmartLocationSource = "browser_geolocation_high_accuracy";

}  // namespace mivak
