// "/api/smart/geocode-search": place search for the site editor, passed through to the
// public search service. Nothing is cached or stored.
#include "app/app.h"
#include "http/json.h"
#include "portal/portal_routes.h"
#include "system/http_exchange.h"

namespace mivak {
namespace {

constexpr size_t kMaxQueryBytes = 200;
constexpr size_t kMaxAnswerBytes = 524288;

std::string searchUserAgent() { return std::string("MIVAK-Time-Attendance/6.2 (") + build::kGeocoderContact + ")"; }

// The service's answer as rows; anything that is not a list of objects gives none.
Json placeRows(const std::string& body) {
  Json rows = Json::array();
  Json list = Json::parse(body, nullptr, false);
  if (!list.is_array()) return rows;
  for (const auto& place : list) {
    if (!place.is_object()) return Json::array();
    auto pick = [&](const char* k) { return place.contains(k) ? place[k] : Json(nullptr); };
    rows.push_back(Json{{"name", pick("display_name")}, {"lat", pick("lat")}, {"lon", pick("lon")}});
  }
  return rows;
}

}  // namespace

void apiGeocodeSearch(App& app, Response& w, Request& r, const Session&) {
  std::string q = qValue(r, "q");
  if (q.empty() || q.size() > kMaxQueryBytes) return writeError(w, 400, "required_fields");
  HttpExchange job;
  job.url = app.outside.geocodeSearchURL +
             "?format=jsonv2&limit=6&accept-language=ar,en&countrycodes=eg,sa,ae,kw,qa,jo&q=" + queryEscape(q);
  job.userAgent = searchUserAgent();
  job.limit = app.outside.geocodeLimit;
  job.maxBytes = kMaxAnswerBytes;
  job.cancelled = [&app] { return app.ctx.cancelled(); };
  auto answer = httpExchange(job);
  if (!answer) return writeError(w, 502, "geocoder_unavailable");
  writeOK(w, Json{{"rows", placeRows(answer->body)}});
}

}  // namespace mivak
