/*
 * Turns a position into a readable address by asking the configured geocoder, and gives the
 * coordinates as text when no address can be had. smartReverseGeocode tries the cache first, then
 * builds the URL, sends the request and checks the answer. Only an address that was found is
 * cached, so a failed lookup is tried again on the next call.
 */
#include "portal/smart_geocode.h"

#include <fmt/format.h>

#include "app/app.h"
#include "http/request.h"
#include "portal/smart_config.h"
#include "system/http_exchange.h"
#include "system/util.h"

namespace mivak {
namespace {

constexpr size_t kMaxAddressBytes = 600;
constexpr size_t kMaxGeocodeAnswerBytes = 262144;

// The endpoint with its own query kept and the lookup's values set; "" when the text is
// no http(s) address.
std::string reverseURL(const std::string& endpoint, double lat, double lon) {
  std::string base = trimSpace(endpoint);
  size_t scheme = base.find("://");
  if (scheme == std::string::npos || scheme == 0 || base.size() == scheme + 3) return "";
  std::string s = base.substr(0, scheme);
  s = asciiLower(s);
  if (s != "http" && s != "https") return "";
  if (base.find_first_of(" \t\r\n") != std::string::npos) return "";
  std::string query;
  if (size_t q = base.find('?'); q != std::string::npos) {
    query = base.substr(q + 1);
    base.resize(q);
  }
  if (size_t h = query.find('#'); h != std::string::npos) query.resize(h);
  FormValues values = parseQuery(query);
  // Assignment replaces a value the endpoint already had: "?format=xml&zoom=18" keeps its zoom but
  // asks for jsonv2.
  values["format"] = {"jsonv2"};
  values["lat"] = {fmt::format("{:.7f}", lat)};
  values["lon"] = {fmt::format("{:.7f}", lon)};
  values["accept-language"] = {"ar,en"};
  std::string out;
  for (const auto& [k, vs] : values)
    for (const auto& v : vs) out += (out.empty() ? "" : "&") + queryEscape(k) + "=" + queryEscape(v);
  return base + "?" + out;
}

}  // namespace

std::string cutUTF8(std::string_view text, size_t limit) {
  if (text.size() <= limit) return std::string(text);
  // The text is longer than the limit, so text[n] is a valid read. With two-byte letters and a
  // limit of 3, byte 3 is a continuation, n drops to 2 and one whole letter stays.
  size_t n = limit;
  // Step back over continuation bytes (10xxxxxx) to the start of the cut character.
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  return std::string(text.substr(0, n));
}

std::string smartReverseGeocode(App& app, double lat, double lon) {
  std::string fallback = fmt::format("{:.6f}, {:.6f}", lat, lon);
  SmartConfig cfg = smartConfig(app);
  if (!cfg.reverseGeocode) return fallback;
  // Four decimals are about 11 metres of latitude, so nearby punches share an entry: 24.71361 and
  // 24.71364 both become 24.7136.
  std::string key = fmt::format("{:.4f},{:.4f}", lat, lon);
  if (auto hit = app.geocodeCache.get(key)) return *hit;
  std::string url = reverseURL(cfg.geocoderURL, lat, lon);
  if (url.empty()) return fallback;

  HttpExchange job;
  job.url = url;
  job.userAgent = std::string("MIVAK-Time-Attendance/5.4.2 (") + build::kGeocoderContact + ")";
  job.headers = {"Accept: application/json"};
  job.limit = app.outside.reverseGeocodeLimit;
  job.maxBytes = kMaxGeocodeAnswerBytes;
  job.cancelled = [&app] { return app.ctx.cancelled(); };
  auto answer = httpExchange(job);
  if (!answer || answer->status < 200 || answer->status > 299) return fallback;
  // Parsing without exceptions turns malformed text into a discarded value, which fails the
  // is_object test below.
  Json j = Json::parse(answer->body, nullptr, false);
  if (!j.is_object() || !j.contains("display_name") || !j["display_name"].is_string()) return fallback;
  std::string address = cutUTF8(trimSpace(j["display_name"].get<std::string>()), kMaxAddressBytes);
  if (address.empty()) return fallback;
  app.geocodeCache.put(key, address);
  return address;
}

}  // namespace mivak
