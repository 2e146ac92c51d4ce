/*
 * Reads the smart settings as text and turns them into a typed SmartConfig, which toJSON then
 * renders for answers. smartConfig fetches the settings and hands them to smartConfigFrom, which
 * starts from the struct's own defaults and runs each value through the parser for its type.
 * Numbers are parsed but not range-checked here, so zero or a negative value reaches the user of
 * the field: smartPunchHold, for one, replaces an interval below 1 with 20.
 */
#include "portal/smart_config.h"

#include "app/app.h"
#include "build_config.h"
#include "db/convert.h"
#include "http/request.h"
#include "system/util.h"

namespace mivak {

// A row ties three places together: its key must match the name toJSON writes, its setting the
// name smartConfigFrom reads, and its kind the parser used there. A setting name that differs
// would be saved but not read back. The size is part of the type, so a new row means changing the
// extern declaration too.
const std::array<SmartKey, 16> kSmartEditableKeys = {{
    {"enabled", "smart_attendance_enabled", SmartKind::Switch},
    {"face_required", "smart_face_required", SmartKind::Switch},
    {"location_mode", "smart_location_mode", SmartKind::Text},
    {"save_evidence", "smart_save_evidence", SmartKind::Switch},
    {"face_distance_threshold", "smart_face_distance_threshold", SmartKind::Real},
    {"max_accuracy_m", "smart_max_accuracy_m", SmartKind::Real},
    {"require_liveness", "smart_require_liveness", SmartKind::Switch},
    {"require_approved_enrollment", "smart_require_approved_enrollment", SmartKind::Switch},
    {"allow_employee_enrollment", "smart_allow_employee_enrollment", SmartKind::Switch},
    {"photo_retention_days", "smart_photo_retention_days", SmartKind::Integer},
    {"location_min_samples", "smart_location_min_samples", SmartKind::Integer},
    {"location_max_spread_m", "smart_location_max_spread_m", SmartKind::Real},
    {"single_device", "smart_single_device", SmartKind::Switch},
    {"min_punch_interval_seconds", "smart_min_punch_interval_seconds", SmartKind::Integer},
    {"challenge_seconds", "smart_challenge_seconds", SmartKind::Integer},
    {"reverse_geocode", "smart_reverse_geocode", SmartKind::Switch},
}};

// Unlike the two number parsers, text that is not recognised does not fall back: "enabled" reads
// as false even when def is true.
bool smartBool(std::string_view text, bool def) {
  std::string t = asciiLower(trimSpaceView(text));
  if (t.empty()) return def;
  return t == "1" || t == "true" || t == "yes" || t == "on";
}

double smartFloat(std::string_view text, double def) {
  double v = 0;
  return tryParseFloatText(trimSpace(text), &v) ? v : def;
}

std::int64_t smartInt(std::string_view text, std::int64_t def) {
  std::string t = trimSpace(text);
  size_t i = (!t.empty() && (t[0] == '+' || t[0] == '-')) ? 1 : 0;
  // The first test catches blank text and a lone sign. The second keeps the value inside 64 bits:
  // 18 digits reach at most 999,999,999,999,999,999, while 19 could overflow. Leading zeros count
  // towards the 18.
  if (i >= t.size() || t.size() - i > 18) return def;
  for (size_t k = i; k < t.size(); ++k)
    if (t[k] < '0' || t[k] > '9') return def;
  return parseIntText(t);
}

SmartConfig smartConfigFrom(const Settings& s) {
  SmartConfig c;
  auto get = [&](std::string_view key) { return settingOr(s, key); };
  c.enabled = smartBool(get("smart_attendance_enabled"), c.enabled);
  c.faceRequired = smartBool(get("smart_face_required"), c.faceRequired);
  // The mode is taken as text and not compared with a list of known modes.
  c.locationMode = firstNonEmpty({get("smart_location_mode"), c.locationMode});
  c.saveEvidence = smartBool(get("smart_save_evidence"), c.saveEvidence);
  c.faceDistanceThreshold = smartFloat(get("smart_face_distance_threshold"), c.faceDistanceThreshold);
  c.maxAccuracyM = smartFloat(get("smart_max_accuracy_m"), c.maxAccuracyM);
  c.requireLiveness = smartBool(get("smart_require_liveness"), c.requireLiveness);
  c.requireApprovedEnrollment = smartBool(get("smart_require_approved_enrollment"), c.requireApprovedEnrollment);
  c.allowEmployeeEnrollment = smartBool(get("smart_allow_employee_enrollment"), c.allowEmployeeEnrollment);
  c.photoRetentionDays = smartInt(get("smart_photo_retention_days"), c.photoRetentionDays);
  c.locationMinSamples = smartInt(get("smart_location_min_samples"), c.locationMinSamples);
  c.locationMaxSpreadM = smartFloat(get("smart_location_max_spread_m"), c.locationMaxSpreadM);
  c.singleDevice = smartBool(get("smart_single_device"), c.singleDevice);
  c.minPunchIntervalSeconds = smartInt(get("smart_min_punch_interval_seconds"), c.minPunchIntervalSeconds);
  c.challengeSeconds = smartInt(get("smart_challenge_seconds"), c.challengeSeconds);
  c.reverseGeocode = smartBool(get("smart_reverse_geocode"), c.reverseGeocode);
  // The one field without a row in kSmartEditableKeys; its default comes from the build, not from
  // the struct.
  c.geocoderURL = firstNonEmpty({get("smart_geocoder_url"), build::kGeocoderReverseURL});
  return c;
}

// The result is a copy, so a handler that calls this once judges its whole request by one set of
// values, even if the settings change meanwhile.
SmartConfig smartConfig(App& app) { return smartConfigFrom(app.getSettings()); }

// The "time_source" text here is not kSmartTimeSource, the label stored with refusals and sent
// with challenges, so the two must not be compared.
Json SmartConfig::toJSON() const {
  return Json{
      {"enabled", enabled},
      {"face_required", faceRequired},
      {"location_mode", locationMode},
      {"save_evidence", saveEvidence},
      {"face_distance_threshold", faceDistanceThreshold},
      {"max_accuracy_m", maxAccuracyM},
      {"require_liveness", requireLiveness},
      {"require_approved_enrollment", requireApprovedEnrollment},
      {"allow_employee_enrollment", allowEmployeeEnrollment},
      {"photo_retention_days", photoRetentionDays},
      {"location_min_samples", locationMinSamples},
      {"location_max_spread_m", locationMaxSpreadM},
      {"single_device", singleDevice},
      {"min_punch_interval_seconds", minPunchIntervalSeconds},
      {"challenge_seconds", challengeSeconds},
      {"reverse_geocode", reverseGeocode},
      {"geocoder_url", geocoderURL},
      {"server_time_required", true},
      {"time_source", "MIVAK server clock"},
      {"location_source", "High accuracy browser geolocation + server validation"},
      {"engine", "face-api.js descriptor + server-side distance"},
      {"security_note",
       "GPS is sampled multiple times and validated server-side; native attestation remains the highest-assurance "
       "option."},
  };
}

}  // namespace mivak
