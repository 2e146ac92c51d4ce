#include "http/json.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace mivak {
namespace {

const char kHex[] = "0123456789abcdef";

// Length of the valid UTF-8 sequence at s[i], or 0 when the bytes there are not one.
size_t utf8SeqLen(std::string_view s, size_t i) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  size_t n = s.size();
  auto cont = [&](size_t k) { return k < n && (b(k) & 0xC0) == 0x80; };
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) return cont(i + 1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (!cont(i + 1) || !cont(i + 2)) return 0;
    unsigned char c1 = b(i + 1);
    if (c == 0xE0 && c1 < 0xA0) return 0;   // overlong
    if (c == 0xED && c1 >= 0xA0) return 0;  // surrogate
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (!cont(i + 1) || !cont(i + 2) || !cont(i + 3)) return 0;
    unsigned char c1 = b(i + 1);
    if (c == 0xF0 && c1 < 0x90) return 0;
    if (c == 0xF4 && c1 >= 0x90) return 0;
    return 4;
  }
  return 0;
}

bool encodeValue(std::string& out, const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
      out += "null";
      return true;
    case Json::value_t::boolean:
      out += v.get<bool>() ? "true" : "false";
      return true;
    case Json::value_t::number_integer:
      out += std::to_string(v.get<std::int64_t>());
      return true;
    case Json::value_t::number_unsigned:
      out += std::to_string(v.get<std::uint64_t>());
      return true;
    case Json::value_t::number_float: {
      double d = v.get<double>();
      if (!std::isfinite(d)) return false;
      out += formatJSONFloat(d);
      return true;
    }
    case Json::value_t::string:
      appendJSONString(out, v.get_ref<const std::string&>());
      return true;
    case Json::value_t::binary: {
      const auto& bin = v.get_binary();
      out += '"';
      out += base64Encode(std::string_view(reinterpret_cast<const char*>(bin.data()), bin.size()));
      out += '"';
      return true;
    }
    case Json::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& e : v) {
        if (!first) out += ',';
        first = false;
        if (!encodeValue(out, e)) return false;
      }
      out += ']';
      return true;
    }
    case Json::value_t::object: {
      const auto& obj = v.get_ref<const Json::object_t&>();
      std::vector<const Json::object_t::value_type*> items;
      items.reserve(obj.size());
      for (const auto& kv : obj) items.push_back(&kv);
      if (!obj.declared) {
        std::sort(items.begin(), items.end(),
                  [](auto* a, auto* b) { return a->first < b->first; });
      }
      out += '{';
      bool first = true;
      for (auto* kv : items) {
        if (!first) out += ',';
        first = false;
        appendJSONString(out, kv->first);
        out += ':';
        if (!encodeValue(out, kv->second)) return false;
      }
      out += '}';
      return true;
    }
    case Json::value_t::discarded:
      return false;
  }
  return false;
}

}  // namespace

// True for the ASCII bytes that are written as they are.
inline bool plainJSONByte(unsigned char c) {
  return c >= 0x20 && c < 0x80 && c != '"' && c != '\\' && c != '<' && c != '>' && c != '&';
}

// True when all eight bytes of w are plain. Long answers are mostly plain runs (the
// thumbnails of the employee list are megabytes of base64), so these are tested a word at
// a time. Each test answers exactly whether any byte matches, as the byte test would.
inline bool plainJSONWord(std::uint64_t w) {
  constexpr std::uint64_t ones = 0x0101010101010101ULL, highs = 0x8080808080808080ULL;
  auto anyBelow = [&](std::uint64_t v, std::uint64_t n) { return (v - ones * n) & ~v & highs; };
  auto anyEqual = [&](std::uint64_t v, unsigned char b) { return anyBelow(v ^ (ones * b), 1); };
  if (w & highs) return false;  // a byte of 0x80 or more
  return !(anyBelow(w, 0x20) | anyEqual(w, '"') | anyEqual(w, '\\') | anyEqual(w, '<') | anyEqual(w, '>') |
           anyEqual(w, '&'));
}

// The end of the run of plain bytes that starts at i.
inline size_t plainRunEnd(std::string_view s, size_t i) {
#if defined(__SSE2__)
  // Sixteen bytes at a time first; the word test below then finds where in them the run ends.
  // The compare is signed, so the bytes of 0x80 and more count as below 0x20.
  const __m128i space = _mm_set1_epi8(0x20), quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\'),
                lt = _mm_set1_epi8('<'), gt = _mm_set1_epi8('>'), amp = _mm_set1_epi8('&');
  for (; i + 16 <= s.size(); i += 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + i));
    __m128i stop = _mm_or_si128(_mm_cmplt_epi8(v, space),
                                _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)),
                                             _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, lt), _mm_cmpeq_epi8(v, gt)),
                                                          _mm_cmpeq_epi8(v, amp))));
    if (_mm_movemask_epi8(stop)) break;
  }
#endif
  for (std::uint64_t w; i + 8 <= s.size(); i += 8) {
    std::memcpy(&w, s.data() + i, 8);
    if (!plainJSONWord(w)) break;
  }
  while (i < s.size() && plainJSONByte(static_cast<unsigned char>(s[i]))) ++i;
  return i;
}

void appendJSONString(std::string& out, std::string_view s) {
  out += '"';
  size_t i = 0;
  while (i < s.size()) {
    // Runs of plain bytes (most of a text, all of a data URL) are copied in one piece.
    size_t j = plainRunEnd(s, i);
    if (j > i) {
      out.append(s.data() + i, j - i);
      i = j;
      continue;
    }
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '<': case '>': case '&':
        default:
          if (c < 0x20 || c == '<' || c == '>' || c == '&') {
            out += "\\u00";
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    size_t n = utf8SeqLen(s, i);
    if (n == 0) {
      out += "\\ufffd";
      ++i;
      continue;
    }
    // U+2028 and U+2029 are E2 80 A8 / E2 80 A9.
    if (n == 3 && c == 0xE2 && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(s[i + 2]) == 0xA8 || static_cast<unsigned char>(s[i + 2]) == 0xA9)) {
      out += static_cast<unsigned char>(s[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
    } else {
      out.append(s.substr(i, n));
    }
    i += n;
  }
  out += '"';
}

std::string formatJSONFloat(double v) {
  char buf[64];
  double a = std::fabs(v);
  bool exp = a != 0 && (a < 1e-6 || a >= 1e21);
  auto r = std::to_chars(buf, buf + sizeof buf, v,
                         exp ? std::chars_format::scientific : std::chars_format::fixed);
  std::string s(buf, r.ptr);
  if (exp) {
    // 1e-07 is written 1e-7, as JavaScript does.
    size_t n = s.size();
    if (n >= 4 && s[n - 4] == 'e' && s[n - 3] == '-' && s[n - 2] == '0') {
      s.erase(n - 2, 1);
    }
  }
  return s;
}

std::expected<std::string, std::string> encodeJSON(const Json& value) {
  std::string out;
  if (!encodeValue(out, value)) return std::unexpected("json_unsupported_value");
  return out;
}

std::string base64Encode(std::string_view in) {
  static const char tbl[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((in.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    unsigned v = (static_cast<unsigned char>(in[i]) << 16) | (static_cast<unsigned char>(in[i + 1]) << 8) |
                 static_cast<unsigned char>(in[i + 2]);
    out += tbl[v >> 18]; out += tbl[(v >> 12) & 63]; out += tbl[(v >> 6) & 63]; out += tbl[v & 63];
  }
  if (i + 1 == in.size()) {
    unsigned v = static_cast<unsigned char>(in[i]) << 16;
    out += tbl[v >> 18]; out += tbl[(v >> 12) & 63]; out += "==";
  } else if (i + 2 == in.size()) {
    unsigned v = (static_cast<unsigned char>(in[i]) << 16) | (static_cast<unsigned char>(in[i + 1]) << 8);
    out += tbl[v >> 18]; out += tbl[(v >> 12) & 63]; out += tbl[(v >> 6) & 63]; out += '=';
  }
  return out;
}

std::expected<std::string, std::string> base64Decode(std::string_view in) {
  // The value of each byte as a base64 digit, -1 for a byte that is none: a workbook
  // upload decodes a megabyte of them.
  static constexpr auto kValue = [] {
    std::array<signed char, 256> t{};
    t.fill(-1);
    for (int i = 0; i < 26; ++i) {
      t['A' + i] = static_cast<signed char>(i);
      t['a' + i] = static_cast<signed char>(i + 26);
    }
    for (int i = 0; i < 10; ++i) t['0' + i] = static_cast<signed char>(i + 52);
    t['+'] = 62;
    t['/'] = 63;
    return t;
  }();
  auto val = [](char c) -> int { return kValue[static_cast<unsigned char>(c)]; };
  if (in.size() % 4 != 0) return std::unexpected("invalid_base64");
  std::string out(in.size() / 4 * 3, '\0');
  char* o = out.data();
  for (size_t i = 0; i < in.size(); i += 4) {
    int a = val(in[i]), b = val(in[i + 1]);
    if (a < 0 || b < 0) return std::unexpected("invalid_base64");
    bool last = i + 4 == in.size();
    int c = in[i + 2] == '=' && last ? -2 : val(in[i + 2]);
    int d = in[i + 3] == '=' && last ? -2 : val(in[i + 3]);
    if (c == -1 || d == -1 || (c == -2 && d != -2)) return std::unexpected("invalid_base64");
    *o++ = static_cast<char>((a << 2) | (b >> 4));
    if (c >= 0) *o++ = static_cast<char>(((b & 15) << 4) | (c >> 2));
    if (d >= 0) *o++ = static_cast<char>(((c & 3) << 6) | d);
  }
  out.resize(static_cast<size_t>(o - out.data()));
  return out;
}

}  // namespace mivak
