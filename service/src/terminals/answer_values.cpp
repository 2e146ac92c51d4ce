/*
 * Turns loosely typed JSON values into text, integers and lists without failing on a missing key
 * or an unexpected type. The readers look the key up through member, which gives null for a
 * non-object, and then choose by the value's type.
 */
#include "terminals/answer_values.h"
#include "http/json.h"

#include <cmath>
#include <cstdlib>

#include "system/util.h"

namespace mivak {
namespace {

const Json* member(const Json& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

}  // namespace

std::string answerText(const Json& obj, std::string_view key) {
  const Json* v = member(obj, key);
  if (!v || v->is_null()) return "";
  if (v->is_string() || v->is_number()) return listedID(*v);
  if (v->is_boolean()) return v->get<bool>() ? "true" : "false";
  return v->dump();
}

std::int64_t answerInt(const Json& obj, std::string_view key) {
  const Json* v = member(obj, key);
  if (!v) return 0;
  if (v->is_number_integer()) return v->get<std::int64_t>();
  if (v->is_number_float()) {
    double d = v->get<double>();
    // The bound lies just under 2^63, about 9.22e18, so the cast below stays defined.
    if (!std::isfinite(d) || std::fabs(d) > 9.2e18) return 0;
    return static_cast<std::int64_t>(d);
  }
  if (v->is_string()) {
    std::string s = trimSpace(v->get<std::string>());
    char* end = nullptr;
    long long n = std::strtoll(s.c_str(), &end, 10);
    // The whole trimmed text must be a number: " 12 " gives 12, "12a" gives 0.
    return (!s.empty() && end && *end == '\0') ? n : 0;
  }
  return 0;
}

std::string listedID(const Json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_number_integer()) return v.dump();
  if (v.is_number_float()) return formatJSONFloat(v.get<double>());
  return "";
}

const Json& answerList(const Json& obj, std::string_view key) {
  // A static array, because the function returns a reference that must outlive the call.
  static const Json empty = Json::array();
  const Json* v = member(obj, key);
  return (v && v->is_array()) ? *v : empty;
}

}  // namespace mivak
