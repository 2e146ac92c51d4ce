// The JSON value type of the API and its encoder.
//
// Answers are mostly maps, written with their keys in ascending byte order; a few
// records (work rows, payroll rows, the update manifest) keep the order in which their
// fields were declared. Both are `Json` objects: `record()` makes one that keeps its
// insertion order, every other object is written sorted.
#pragma once

#include <nlohmann/json.hpp>

#include "http/json_fwd.h"

#include <expected>
#include <string>

namespace mivak {

// Insertion-ordered object storage that remembers whether its order is declared (its
// default arguments are in json_fwd.h).
template <class Key, class T, class IgnoredLess, class Allocator>
struct KeyedMap : nlohmann::ordered_map<Key, T, IgnoredLess, Allocator> {
  using Base = nlohmann::ordered_map<Key, T, IgnoredLess, Allocator>;
  using Base::Base;
  KeyedMap() = default;
  bool declared = false;  // true: write in insertion order; false: sorted by key bytes

  // JSON objects are equal when they hold the same keys with equal values, in any order.
  friend bool operator==(const KeyedMap& a, const KeyedMap& b) {
    if (a.size() != b.size()) return false;
    for (const auto& kv : a) {
      auto it = b.find(kv.first);
      if (it == b.end() || !(it->second == kv.second)) return false;
    }
    return true;
  }
};

// An object whose keys are written in the order they are first set.
inline Json record() {
  Json j = Json::object();
  j.get_ref<Json::object_t&>().declared = true;
  return j;
}

// A byte list, written as standard base64 text.
inline Json bytesValue(std::string_view bytes) {
  return Json::binary(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
}

// Encodes one value as the API writes it (no trailing newline). Fails with
// "json_unsupported_value" for a value that has no JSON form (a float that is not finite).
std::expected<std::string, std::string> encodeJSON(const Json& value);

// Appends `s` as a JSON string literal with the API's escapes.
void appendJSONString(std::string& out, std::string_view s);

// The API's float text: shortest round-trip digits, plain between 1e-6 and 1e21.
std::string formatJSONFloat(double v);

std::string base64Encode(std::string_view bytes);
std::expected<std::string, std::string> base64Decode(std::string_view text);

}  // namespace mivak
