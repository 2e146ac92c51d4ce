// "/api/employee/smart/punch": one phone punch, checked in a fixed order and written to
// attendance like every other punch. The first failing check answers; from the device
// check on, refusals are written to the attempts log.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "app/app.h"
#include "auth/audit.h"
#include "auth/audit_actions.h"
#include "db/convert.h"
#include "http/value_limits.h"
#include "portal/smart_challenges.h"
#include "portal/smart_checks.h"
#include "portal/smart_geocode.h"
#include "system/util.h"

namespace mivak {

void apiSmartPunch(App& app, Response& w, Request& r, const Session& s);

namespace {

constexpr const char* kSmartSource = "smart_face_location";

// The defaults mean that no site was matched. Outside "sites" mode they go on unchanged:
// attendance stores site id 0, while the attempts log stores NULL.
struct MatchedSite {
  std::int64_t id = 0;
  std::string name, address;
  double distance = 0;
};

// The nearest active site; a later site wins only when strictly nearer, so among equally
// near sites the lowest id wins. Refusal codes as the punch answers them.
Result<MatchedSite> matchSite(App& app, const SmartLocationFix& fix, double accuracyLimit) {
  auto sites = app.db->Query(
      "SELECT id, name, address, latitude, longitude, radius_m, required_accuracy_m FROM smart_attendance_sites"
      " WHERE is_active=1 ORDER BY id");
  // A failed query answers like an empty site list, so a database error refuses the punch instead
  // of letting it through unmatched.
  if (!sites || sites->empty()) return fail("no_allowed_locations");
  const db::Row* best = nullptr;
  double bestDistance = INFINITY;
  for (const auto& site : *sites) {
    double d = haversineMeters(fix.Latitude, fix.Longitude, db::f64(site, "latitude"), db::f64(site, "longitude"));
    // A distance that is not finite skips the site, so unusable coordinates in one row cannot
    // become the best match.
    if (std::isfinite(d) && d < bestDistance) {
      bestDistance = d;
      best = &site;
    }
  }
  if (!best) return fail("outside_allowed_location");
  double required = db::f64(*best, "required_accuracy_m");
  // The handler has already applied the general limit, so a site's own value can only tighten it:
  // with a general limit of 80, a site asking for 30 refuses a fix of 50, but one asking for 120
  // still gets nothing above 80.
  if (required <= 0) required = accuracyLimit;
  if (fix.Accuracy > required) return fail("location_accuracy_low");
  double radius = db::f64(*best, "radius_m");
  if (radius <= 0) radius = 100;
  // Only the nearest site is judged. A fix 60 m from a site of radius 50 is refused here even if a
  // site 90 m away has a radius of 200.
  if (bestDistance > radius) return fail("outside_allowed_location");
  return MatchedSite{db::i64(*best, "id"), db::str(*best, "name"), db::str(*best, "address"), bestDistance};
}

// A percentage for the answer only; acceptance is decided on the raw distance. With a threshold of
// 0.6, a distance of 0.3 scores 50 and one of 0.6 scores 0. The early return avoids a division by
// zero.
double faceScore(double distance, double threshold) {
  if (threshold <= 0) return 0;
  return std::clamp((1 - distance / threshold) * 100, 0.0, 100.0);
}

}  // namespace

void apiSmartPunch(App& app, Response& w, Request& r, const Session& s) {
  SmartConfig cfg = smartConfig(app);
  // Read once and passed on, so challenge lookup, device check, hold and both stored times refer
  // to the same instant.
  TimePoint now = smartSignedServerNowUTC(app);
  ZoneTime local = smartBusinessFromUTC(app, now);
  if (!cfg.enabled) return writeError(w, 403, "smart_attendance_disabled");
  // The trace is stored with every logged refusal: an oversized one is refused before the
  // challenge is even looked at.
  SmartRefusal refusal;
  refusal.trace = formValue(r, "liveness_trace");
  if (refusal.trace.size() > kMaxLivenessTraceBytes) return writeError(w, 400, "invalid_liveness_trace");
  auto challenge = findSmartChallenge(app, s.EmployeeID, formValue(r, "challenge"), "punch", now);
  if (!challenge) return writeError(w, 400, challenge.error());
  // The challenge is spent before the other checks run, so a punch refused later needs a new
  // challenge and one challenge cannot be tried with several faces or positions.
  if (auto used = consumeSmartChallenge(app, db::i64(*challenge, "id"), now); !used)
    return writeError(w, used.error() == "challenge_used" ? 400 : 500, used.error());

  // Captures the refusal by reference, so the logged attempt holds whatever was filled in up to
  // that point. A new check should set its refusal fields before it can reject, or the log row
  // lacks them.
  auto reject = [&](std::string reason) {
    refusal.reason = std::move(reason);
    smartRejectSecure(app, w, s.EmployeeID, refusal, now);
  };
  std::string rawDevice = formValue(r, "mobile_device_id");
  refusal.deviceHash = smartDeviceHash(rawDevice);
  if (auto dev = smartValidateOrBindDevice(app, cfg, s.EmployeeID, rawDevice, now, false); !dev)
    return reject(dev.error());
  if (auto hold = smartPunchHold(app, cfg, s.EmployeeID, now)) {
    refusal.hold = *hold;
    return reject("punch_too_soon");
  }

  // A photo that is too large or of the wrong type becomes an empty text here and is not refused
  // by itself; it stops the punch only when evidence must be saved.
  std::string evidence = cleanDataURL(formValue(r, "evidence_photo"), kSmartImageLimit).value_or("");
  refusal.evidence = evidence;
  // The expected action comes from the stored challenge, not from the form, so the phone cannot
  // choose which movement it is checked against.
  if (cfg.requireLiveness && !validateSmartLivenessTrace(refusal.trace, db::str(*challenge, "action")))
    return reject("liveness_failed");
  if (cfg.saveEvidence && evidence.empty()) return reject("evidence_photo_required");

  auto enrolled = app.db->Query("SELECT descriptor_json, status FROM face_enrollments WHERE employee_id=?",
                                {s.EmployeeID});
  if (!enrolled || enrolled->empty() ||
      (cfg.requireApprovedEnrollment && db::str(enrolled->front(), "status") != "approved"))
    return reject("face_enrollment_required");
  // The stored template passes the same parser as the phone's descriptor, but has its own code,
  // which tells a bad enrollment from a bad capture.
  auto tmpl = parseDescriptor(db::str(enrolled->front(), "descriptor_json"));
  if (!tmpl) return reject("face_template_invalid");
  auto face = parseDescriptor(formValue(r, "descriptor"));
  if (!face) return reject("face_not_detected");
  double distance = descriptorDistance(*tmpl, *face);
  refusal.faceDistance = distance;
  // Written as a negated "within" so that a NaN on either side refuses; "distance > threshold"
  // would be false for NaN and accept the face.
  if (!(distance <= cfg.faceDistanceThreshold)) return reject("face_not_matched");

  // Never more readings than the phone page waits for: a setting stored before its bound
  // would otherwise refuse every phone punch.
  const auto mostSamples = static_cast<std::int64_t>(kMaxLocationSamples);
  // The clamp raises a setting of 0 or 1 to 2 readings and lowers one above the maximum to it.
  // std::clamp needs its bounds in order, so kMaxLocationSamples must stay at least 2.
  auto fix = parseSmartLocationSamples(formValue(r, "location_samples"),
                                       static_cast<int>(std::clamp<std::int64_t>(cfg.locationMinSamples, 2, mostSamples)),
                                       formFloat(r, "latitude"), formFloat(r, "longitude"),
                                       formFloat(r, "location_accuracy"), cfg.locationMaxSpreadM);
  if (!fix) return reject(fix.error());
  refusal.fix = *fix;
  double accuracyLimit = cfg.maxAccuracyM <= 0 ? 80 : cfg.maxAccuracyM;
  if (fix->Accuracy > accuracyLimit) return reject("location_accuracy_low");

  // Placed after the accuracy check, so a fix refused as too coarse costs no lookup, and before
  // the site match, so an "outside" refusal is logged with its address.
  std::string address = smartReverseGeocode(app, fix->Latitude, fix->Longitude);
  refusal.address = address;
  MatchedSite site;
  // In any other mode no site is looked up and the position is recorded without being limited to a
  // place.
  if (cfg.locationMode == "sites") {
    auto matched = matchSite(app, *fix, accuracyLimit);
    if (!matched) return reject(matched.error());
    site = *matched;
  }

  std::string punchType = formValue(r, "punch_type");
  punchType = asciiLower(punchType);
  // Anything but "out", a blank or unknown value included, counts as "in".
  punchType = punchType == "out" ? "out" : "in";
  // Both texts come from the same instant: the stamp in UTC, the punch time in the business zone.
  std::string stamp = smartUTCStamp(now), punchTime = local.dateTimeText();
  std::string verification = "SV-" + randomToken(9);
  verification = asciiUpper(verification);

  // The phone is kept only as its hash, here as in its binding.
  auto id = app.db->Exec(
      "INSERT INTO attendance(employee_id, punch_time, punch_type, source, attendance_method, notes, device_log_key,"
      " latitude, longitude, location_accuracy, location_address, location_site_id, face_verified, face_distance,"
      " liveness_status, evidence_photo_data, mobile_device_id, verification_id, server_time_utc, time_source,"
      " location_verified, location_sample_count, location_spread_m, location_source, device_id_hash)"
      " VALUES(?,?,?,?,?,'',?,?,?,?,?,?,1,?,'pass',?,?,?,?,?,1,?,?,?,?)",
      {s.EmployeeID, punchTime, punchType, kSmartSource, kSmartSource,
       fmt::format("smart:{}:{}:{}", verification, s.EmployeeID, stamp), fix->Latitude, fix->Longitude,
       fix->Accuracy, address, site.id, distance, evidence, refusal.deviceHash, verification, stamp, kSmartTimeSource,
       fix->SampleCount, fix->SpreadM, kSmartLocationSource, refusal.deviceHash});
  // A failed insert answers directly, without reject, and the challenge stays spent. Once the
  // insert succeeds the punch stands: the result of writing the accepted attempt below is ignored,
  // so a log failure does not report a stored punch as failed.
  if (!id) return writeError(w, 500, id.error());

  (void)app.db->Exec(
      "INSERT INTO smart_attendance_attempts(employee_id, attendance_id, result, reason, face_distance, latitude,"
      " longitude, location_accuracy, location_address, location_site_id, evidence_photo_data, liveness_trace_json,"
      " created_at, server_time_utc, time_source, location_sample_count, location_spread_m, location_source,"
      " device_id_hash) VALUES(?,?,'accepted','',?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)",
      {s.EmployeeID, *id, distance, fix->Latitude, fix->Longitude, fix->Accuracy, address,
       site.id > 0 ? db::Arg(site.id) : db::Arg(nullptr), evidence, refusal.trace, punchTime, stamp,
       kSmartTimeSource, fix->SampleCount, fix->SpreadM, kSmartLocationSource, refusal.deviceHash});
  // Outside "sites" mode the site is blank and distance_m reads 0.0, which then means not measured
  // rather than exactly on the spot.
  audit(app, s, audit_action::kSmartAttendance, audit_entity::kAttendance, std::to_string(*id),
        fmt::format("type={} dist={:.4f} site={} distance_m={:.1f} verification={} time_source={} gps_samples={} "
                    "gps_spread={:.1f}",
                    punchType, distance, site.name, site.distance, verification, kSmartTimeSource, fix->SampleCount,
                    fix->SpreadM));
  writeOK(w, Json{{"attendance_id", *id},
                  {"punch_time", punchTime},
                  {"server_time_utc", stamp},
                  {"time_source", kSmartTimeSource},
                  {"punch_type", punchType},
                  {"source", kSmartSource},
                  {"face_distance", distance},
                  {"face_score", faceScore(distance, cfg.faceDistanceThreshold)},
                  {"location_site", site.name},
                  {"location_site_address", site.address},
                  {"location_address", address},
                  {"latitude", fix->Latitude},
                  {"longitude", fix->Longitude},
                  {"location_accuracy", fix->Accuracy},
                  {"location_samples", fix->SampleCount},
                  {"location_spread_m", fix->SpreadM},
                  {"distance_m", site.distance},
                  {"verification_id", verification}});
}

}  // namespace mivak
