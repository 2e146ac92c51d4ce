// The name of the API's JSON value type, for headers that only pass it by reference or
// declare functions that take or return it. Code that builds, reads or copies values
// includes "http/json.h", which defines it.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <functional>
#include <memory>
#include <utility>

namespace mivak {

template <class Key, class T, class IgnoredLess = std::less<Key>,
          class Allocator = std::allocator<std::pair<const Key, T>>>
struct KeyedMap;

using Json = nlohmann::basic_json<KeyedMap>;

}  // namespace mivak
