/*
 * Turns a row's loosely typed values into text, numbers and switches by testing which alternative
 * the variant holds. A missing column becomes a shared null, so the converters treat absent and
 * null alike and fall through to "", 0 or false. asBool is built on asInt64 and asString, so a
 * change to either also changes what counts as true.
 */
#include "db/convert.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "http/request.h"
#include "system/timefmt.h"
#include "system/util.h"

namespace mivak::db {

const Value& field(const Row& row, std::string_view name) {
  // Static, because callers get a reference that must outlive this call.
  static const Value kNull;
  auto it = row.find(name);
  return it == row.end() ? kNull : it->second;
}

std::string floatText(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "+Inf" : "-Inf";
  if (d == 0) return std::signbit(d) ? "-0" : "0";
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string sci(buf, r.ptr);
  // The exponent picks the form: 150000 gives "1.5e+05", so 5 and the fixed form "150000"; 1500000
  // gives 6 and stays "1.5e+06".
  int exp = std::atoi(sci.c_str() + sci.find('e') + 1);
  if (exp < -4 || exp >= 6) return sci;  // "1.5e+06", "1.5e-05"
  r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
  return std::string(buf, r.ptr);
}

std::string asString(const Value& v) {
  if (auto* s = std::get_if<std::string>(&v)) return *s;
  if (auto* b = std::get_if<Blob>(&v)) return b->bytes;
  if (auto* i = std::get_if<std::int64_t>(&v)) return std::to_string(*i);
  if (auto* d = std::get_if<double>(&v)) return floatText(*d);
  return "";
}

std::int64_t asInt64(const Value& v) {
  if (auto* i = std::get_if<std::int64_t>(&v)) return *i;
  if (auto* d = std::get_if<double>(&v)) {
    if (std::isnan(*d)) return 0;
    // The literal is 2^63, one above INT64_MAX. Casting a double outside the range is undefined,
    // so both ends are clamped before the cast.
    if (*d >= 9.2233720368547758e18) return INT64_MAX;
    if (*d <= -9.2233720368547758e18) return INT64_MIN;
    return static_cast<std::int64_t>(*d);
  }
  if (auto* s = std::get_if<std::string>(&v)) return parseIntText(trimSpace(*s));
  // A byte list's default text form is a bracketed list of numbers, never an integer.
  return 0;
}

double asFloat(const Value& v) {
  if (auto* d = std::get_if<double>(&v)) return *d;
  if (auto* i = std::get_if<std::int64_t>(&v)) return static_cast<double>(*i);
  if (auto* s = std::get_if<std::string>(&v)) return parseFloatText(trimSpace(*s));
  // As in asInt64, a byte list never reads as a number.
  return 0;
}

bool asBool(const Value& v) {
  // A byte list counts as 0 here but can still be true below, when its bytes spell "true" in any
  // case.
  if (asInt64(v) != 0) return true;
  std::string s = asString(v);
  if (s.size() != 4) return false;
  s = asciiLower(s);
  return s == "true";
}

}  // namespace mivak::db

namespace mivak {

std::string nowSQL(std::chrono::system_clock::time_point now) { return localTimeText(now, "%Y-%m-%d %H:%M:%S"); }
std::string todaySQL() { return localNowText("%Y-%m-%d"); }

std::string firstNonEmpty(std::initializer_list<std::string_view> texts) {
  for (auto t : texts) {
    std::string s = trimSpace(t);
    if (!s.empty()) return s;
  }
  return "";
}

}  // namespace mivak
