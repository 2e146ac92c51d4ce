/*
 * Turns text from forms, settings and the database into checked values, measures faces and
 * positions, and reads the clock for smart records. The parsers return either a usable value or a
 * refusal code that the punch handler can answer with. Nothing here keeps state, and only the
 * clock and zone helpers need the App.
 */
#include "portal/smart_primitives.h"

#include <cmath>
#include <numbers>

#include "app/app.h"
#include "http/json.h"
#include "system/util.h"

namespace mivak {

Result<Descriptor> parseDescriptor(std::string_view text) {
  // The last argument turns exceptions off: broken JSON becomes a discarded value, which is no
  // array and so fails the next check.
  Json j = Json::parse(text.begin(), text.end(), nullptr, false);
  if (!j.is_array() || j.size() != 128) return fail("invalid_face_descriptor");
  Descriptor d;
  d.reserve(128);
  for (const auto& v : j) {
    if (!v.is_number()) return fail("invalid_face_descriptor");
    double x = v.get<double>();
    if (!std::isfinite(x) || std::fabs(x) > 100) return fail("invalid_face_descriptor");
    d.push_back(x);
  }
  return d;
}

double descriptorDistance(const Descriptor& a, const Descriptor& b) {
  if (a.size() != b.size() || a.empty()) return INFINITY;
  double sum = 0;
  for (size_t i = 0; i < a.size(); ++i) sum += (a[i] - b[i]) * (a[i] - b[i]);
  return std::sqrt(sum);
}

double haversineMeters(double lat1, double lon1, double lat2, double lon2) {
  constexpr double kRad = std::numbers::pi / 180;
  double p1 = lat1 * kRad, p2 = lat2 * kRad;
  double dp = (lat2 - lat1) * kRad, dl = (lon2 - lon1) * kRad;
  double a = std::sin(dp / 2) * std::sin(dp / 2) + std::cos(p1) * std::cos(p2) * std::sin(dl / 2) * std::sin(dl / 2);
  // The factor is twice the Earth radius; one degree of latitude gives about 111,195 m.
  return 12742000 * std::atan2(std::sqrt(a), std::sqrt(1 - a));
}

Result<std::string> cleanDataURL(std::string_view text, size_t limit) {
  std::string t = trimSpace(text);
  if (t.empty()) return t;
  // The limit counts the trimmed base64 text with its prefix, not the decoded picture.
  if (t.size() > limit) return fail("evidence_too_large");
  for (std::string_view prefix : {"data:image/jpeg;base64,", "data:image/png;base64,", "data:image/webp;base64,"})
    if (t.starts_with(prefix)) return t;
  return fail("invalid_evidence_image");
}

TimePoint smartSignedServerNowUTC(App& app) { return app.now(); }

ZoneTime smartBusinessFromUTC(App& app, TimePoint utc) {
  std::string tz = trimSpace(settingOr(app.getSettings(), "timezone_id"));
  return timeInZone(utc, tz.empty() ? "Africa/Cairo" : tz);
}

std::string smartUTCStamp(TimePoint t) { return rfc3339UTC(t); }

}  // namespace mivak
