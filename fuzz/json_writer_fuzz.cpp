// The JSON writer against a parser: a value built from any bytes is written, the text must
// parse, and it must give back the same value.
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "http/json.h"

namespace {

using mivak::Json;

// Splits the input into a small tree: strings, numbers and nested containers.
Json buildValue(const std::uint8_t*& p, const std::uint8_t* end, int depth) {
  if (p == end) return nullptr;
  std::uint8_t op = *p++;
  auto take = [&](std::size_t n) {
    n = std::min<std::size_t>(n, static_cast<std::size_t>(end - p));
    std::string s(reinterpret_cast<const char*>(p), n);
    p += n;
    return s;
  };
  switch (op % 8) {
    case 0: return take(op / 8);
    case 1: { std::int64_t v = 0; for (char c : take(8)) v = (v << 8) | static_cast<std::uint8_t>(c); return v; }
    case 2: { double d = 0; auto b = take(sizeof d); std::memcpy(&d, b.data(), b.size()); return d; }
    case 3: return op & 8 ? true : false;
    case 4:
    case 5: {
      if (depth > 8) return nullptr;
      Json a = Json::array();
      for (int i = 0, n = op / 16; i < n && p != end; ++i) a.push_back(buildValue(p, end, depth + 1));
      return a;
    }
    case 6: {
      if (depth > 8) return nullptr;
      Json o = Json::object();
      for (int i = 0, n = op / 16; i < n && p != end; ++i) {
        std::string key = take(*p++ % 12);
        o[key] = buildValue(p, end, depth + 1);
      }
      return o;
    }
    default: return nullptr;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::uint8_t* p = data;
  Json value = buildValue(p, data + size, 0);
  auto text = mivak::encodeJSON(value);
  if (!text) return 0;
  Json back = Json::parse(*text, nullptr, false);
  if (back.is_discarded()) std::abort();
  // Where every string is valid UTF-8 the text gives back the very value. (Invalid bytes
  // become U+FFFD; how many replacement characters a broken sequence gives is a choice of
  // the writer, so those values are only required to give parseable text.)
  std::string strict;
  try {
    strict = value.dump();
  } catch (const Json::exception&) {
    return 0;
  }
  if (back != Json::parse(strict)) std::abort();
  return 0;
}
