#include "portal/smart_checks.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "app/app.h"
#include "db/convert.h"
#include "system/timefmt.h"
#include "system/util.h"

namespace mivak {
namespace {

// 19 bytes, fixed for the life of the product: changing it unbinds every phone.
constexpr std::string_view kDeviceHashPrefix = "MIVAK-SMART-DEVICE|";
static_assert(kDeviceHashPrefix.size() == 19);
constexpr size_t kDeviceIDBytes = 240;

double number(const Json& o, const char* key) {
  if (!o.is_object() || !o.contains(key) || !o[key].is_number()) return 0;
  return o[key].get<double>();
}

struct Range {
  bool any = false;
  double lo = 0, hi = 0;
  void add(double v) {
    if (!any) lo = hi = v;
    lo = std::min(lo, v);
    hi = std::max(hi, v);
    any = true;
  }
  double span() const { return any ? hi - lo : 0; }
};

}  // namespace

Result<SmartLocationFix> parseSmartLocationSamples(std::string_view raw, int minSamples, double fallbackLat,
                                                   double fallbackLon, double fallbackAccuracy, double maxSpread) {
  struct Sample {
    double lat, lon, acc;
  };
  std::vector<Sample> decoded;
  if (!trimSpace(raw).empty()) {
    Json list = Json::parse(raw.begin(), raw.end(), nullptr, false);
    if (list.is_array())
      for (const auto& s : list) decoded.push_back({number(s, "latitude"), number(s, "longitude"), number(s, "accuracy")});
  }
  if (decoded.empty() && fallbackLat != 0 && fallbackLon != 0)
    decoded.push_back({fallbackLat, fallbackLon, fallbackAccuracy});
  std::vector<Sample> kept;
  for (const auto& s : decoded) {
    bool inRange = s.lat >= -90 && s.lat <= 90 && s.lon >= -180 && s.lon <= 180 && !(s.lat == 0 && s.lon == 0);
    if (inRange && s.acc > 0 && s.acc <= 5000) kept.push_back(s);
  }
  if (static_cast<int>(kept.size()) < minSamples || kept.empty()) return fail("location_samples_insufficient");
  const Sample& best = *std::min_element(kept.begin(), kept.end(),
                                         [](const Sample& a, const Sample& b) { return a.acc < b.acc; });
  double spread = 0;
  for (const auto& s : kept) spread = std::max(spread, haversineMeters(best.lat, best.lon, s.lat, s.lon));
  if (maxSpread > 0 && spread > maxSpread) return fail("location_inconsistent");
  return SmartLocationFix{best.lat, best.lon, best.acc, static_cast<int>(kept.size()), spread};
}

bool validateSmartLivenessTrace(std::string_view trace, std::string_view expected) {
  if (trimSpace(trace).empty()) return false;
  Json t = Json::parse(trace.begin(), trace.end(), nullptr, false);
  if (!t.is_object()) return false;
  if (!t.contains("passed") || !t["passed"].is_boolean() || !t["passed"].get<bool>()) return false;
  if (!t.contains("action") || !t["action"].is_string() || t["action"].get<std::string>() != expected) return false;
  if (!t.contains("values") || !t["values"].is_array() || t["values"].size() < 3) return false;
  Range m, eye, yaw;
  for (const auto& v : t["values"]) {
    if (!v.is_object()) return false;
    m.add(number(v, "m"));
    double e = number(v, "eye"), y = number(v, "yaw");
    if (e > 0 && e < 2) eye.add(e);
    if (y > -2 && y < 2 && y != 0) yaw.add(y);
  }
  bool blinkSignal = (eye.any && eye.span() >= 0.02 && eye.lo < 0.265) || (m.span() >= 0.032 && m.lo < 0.26);
  bool headSignal = (yaw.any && yaw.span() >= 0.03) || m.span() >= 0.03;
  if (expected == "blink") return blinkSignal || (yaw.any && yaw.span() >= 0.045);
  if (expected == "turn_left" || expected == "turn_right")
    return headSignal || (eye.any && eye.span() >= 0.026 && eye.lo < 0.27);
  return false;
}

bool enrollmentDescriptorsConsistent(const std::vector<Descriptor>& ds) {
  if (ds.size() < 3) return false;
  for (size_t i = 0; i < ds.size(); ++i)
    for (size_t j = i + 1; j < ds.size(); ++j)
      if (!(descriptorDistance(ds[i], ds[j]) <= 0.48)) return false;
  return true;
}

std::string smartDeviceHash(std::string_view raw) {
  std::string id = trimSpace(raw);
  if (id.empty()) return "";
  if (id.size() > kDeviceIDBytes) id.resize(kDeviceIDBytes);
  return sha256Hex(std::string(kDeviceHashPrefix) + id);
}

Status smartValidateOrBindDevice(App& app, const SmartConfig& cfg, std::int64_t employeeID, std::string_view raw,
                                 TimePoint now, bool bindingAllowed) {
  if (!cfg.singleDevice) return {};
  std::string hash = smartDeviceHash(raw);
  if (hash.empty()) return fail("device_identity_required");
  auto rows = app.db->Query("SELECT device_id_hash, status FROM smart_employee_devices WHERE employee_id=?",
                            {employeeID});
  if (rows && !rows->empty()) {
    const db::Row& r = rows->front();
    if (db::str(r, "status") != "active" || db::str(r, "device_id_hash") != hash) return fail("device_not_authorized");
    (void)app.db->Exec("UPDATE smart_employee_devices SET last_seen_at=? WHERE employee_id=?",
                       {smartBusinessFromUTC(app, now).dateTimeText(), employeeID});
    return {};
  }
  if (!bindingAllowed) return fail("device_not_authorized");
  return {};  // the enrolment binds it once everything else has passed
}

std::optional<SmartPunchHold> smartPunchHold(App& app, const SmartConfig& cfg, std::int64_t employeeID,
                                             TimePoint now) {
  std::int64_t interval = cfg.minPunchIntervalSeconds < 1 ? 20 : cfg.minPunchIntervalSeconds;
  // The newest smart punch, and the newest face that did not match: a wrong face waits out
  // the interval like an accepted punch, so that faces cannot be tried (and their photos
  // stored) as fast as challenges are fetched. A fence, a fix or a liveness trace is not
  // guessed by trying again, so those refusals hold nothing.
  auto accepted = app.db->Query(
      "SELECT server_time_utc FROM attendance WHERE employee_id=? AND attendance_method LIKE 'smart_%'"
      " AND server_time_utc<>'' ORDER BY id DESC LIMIT 1",
      {employeeID});
  auto refused = app.db->Query(
      "SELECT server_time_utc FROM smart_attendance_attempts WHERE employee_id=? AND result='rejected'"
      " AND reason='face_not_matched' AND server_time_utc<>'' ORDER BY created_at DESC, id DESC LIMIT 1",
      {employeeID});
  std::optional<SmartPunchHold> hold;
  for (const auto* found : {&accepted, &refused}) {
    if (!*found || (*found)->empty()) continue;
    TimePoint last;
    if (!parseRFC3339(db::str((*found)->front(), "server_time_utc"), &last)) continue;
    // A stamp ahead of the clock (a negative age) holds as well, until it is the interval old.
    auto left = std::chrono::seconds(interval) - (now - last);
    if (left <= decltype(left)::zero()) continue;
    std::int64_t seconds = std::chrono::ceil<std::chrono::seconds>(left).count();
    if (!hold || seconds > hold->retryAfterSeconds) hold = SmartPunchHold{found == &refused, seconds};
  }
  return hold;
}

void smartRejectSecure(App& app, Response& w, std::int64_t employeeID, const SmartRefusal& r, TimePoint now) {
  std::string local = smartBusinessFromUTC(app, now).dateTimeText();
  // The photo and the trace of a refusal are kept for the first few refusals of the
  // employee's day, enough for an administrator to see what was tried; later refusals of
  // that day keep everything else. Counted in the insert itself, so that refusals arriving
  // together cannot all pass the count.
  const std::string day = local.substr(0, 10);
  (void)app.db->Exec(
      "INSERT INTO smart_attendance_attempts(employee_id, result, reason, face_distance, latitude, longitude,"
      " location_accuracy, location_address, evidence_photo_data, liveness_trace_json, created_at, server_time_utc,"
      " time_source, location_sample_count, location_spread_m, location_source, device_id_hash)"
      " SELECT ?1,'rejected',?2,?3,?4,?5,?6,?7,"
      " CASE WHEN (SELECT COUNT(*) FROM smart_attendance_attempts WHERE employee_id=?1 AND result='rejected'"
      "   AND created_at BETWEEN ?17 AND ?18 AND evidence_photo_data<>'') < ?19 THEN ?8 ELSE '' END,"
      " CASE WHEN (SELECT COUNT(*) FROM smart_attendance_attempts WHERE employee_id=?1 AND result='rejected'"
      "   AND created_at BETWEEN ?17 AND ?18 AND liveness_trace_json<>'') < ?19 THEN ?9 ELSE '' END,"
      " ?10,?11,?12,?13,?14,?15,?16",
      {employeeID, r.reason, r.faceDistance, r.fix.Latitude, r.fix.Longitude, r.fix.Accuracy, r.address, r.evidence,
       r.trace, local, smartUTCStamp(now), kSmartTimeSource, r.fix.SampleCount, r.fix.SpreadM, kSmartLocationSource,
       r.deviceHash, day + " 00:00:00", day + " 23:59:59", kRefusalEvidencePerDay});
  Json answer{{"ok", false}, {"error", r.reason}, {"face_distance", r.faceDistance}, {"server_time", local},
              {"time_source", kSmartTimeSource}};
  // A held try says when the next one is taken and whether a refusal set the wait, so the
  // phone does not read as if a punch had been taken.
  if (r.reason == "punch_too_soon") {
    answer["retry_after_seconds"] = r.hold.retryAfterSeconds;
    answer["last_attempt"] = r.hold.afterRefusal ? "refused" : "accepted";
  }
  writeJSON(w, 400, answer);
}

}  // namespace mivak
