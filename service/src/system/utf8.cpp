/*
 * Decodes, encodes, measures and displays UTF-8 text one code point at a time. nextChar is the
 * core: it takes the caller's index, returns one character and moves the index on by at least one
 * byte, so the loops in validLength, decode and withInvisibleShown end even on malformed input.
 * appendChar does the reverse for encode. No state is kept between calls.
 */
#include "system/utf8.h"

#include <cstdio>
#include <utility>

namespace mivak::utf8 {

// The caller must ensure i < s.size(): the first byte is read unchecked, and just the continuation
// bytes are tested against the end.
char32_t nextChar(std::string_view s, size_t& i) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  if (c < 0x80) {
    ++i;
    return c;
  }
  auto cont = [&](size_t k, unsigned char lo = 0x80, unsigned char hi = 0xBF) {
    return k < s.size() && b(k) >= lo && b(k) <= hi;
  };
  // C0 and C1 are left out because they could only start overlong forms of ASCII.
  if (c >= 0xC2 && c <= 0xDF && cont(i + 1)) {
    char32_t r = (char32_t(c & 0x1F) << 6) | (b(i + 1) & 0x3F);
    i += 2;
    return r;
  }
  if (c >= 0xE0 && c <= 0xEF) {
    // The second byte carries the tighter limits: after E0 it starts at A0 to refuse overlong
    // forms, and after ED it stops at 9F to refuse surrogates. E2 82 AC passes and gives 0x2000 |
    // 0x80 | 0x2C = U+20AC.
    unsigned char lo = c == 0xE0 ? 0xA0 : 0x80, hi = c == 0xED ? 0x9F : 0xBF;
    if (cont(i + 1, lo, hi) && cont(i + 2)) {
      char32_t r = (char32_t(c & 0x0F) << 12) | (char32_t(b(i + 1) & 0x3F) << 6) | (b(i + 2) & 0x3F);
      i += 3;
      return r;
    }
  }
  if (c >= 0xF0 && c <= 0xF4) {
    // After F0 the second byte starts at 90, which refuses overlong forms; after F4 it stops at
    // 8F, which caps the result at U+10FFFF.
    unsigned char lo = c == 0xF0 ? 0x90 : 0x80, hi = c == 0xF4 ? 0x8F : 0xBF;
    if (cont(i + 1, lo, hi) && cont(i + 2) && cont(i + 3)) {
      char32_t r = (char32_t(c & 0x07) << 18) | (char32_t(b(i + 1) & 0x3F) << 12) |
                   (char32_t(b(i + 2) & 0x3F) << 6) | (b(i + 3) & 0x3F);
      i += 4;
      return r;
    }
  }
  ++i;
  return kReplacement;
}

std::optional<size_t> validLength(std::string_view s) {
  size_t chars = 0;
  // The count rises in the loop header, so the continue of the ASCII shortcut counts its character
  // too.
  for (size_t i = 0; i < s.size(); ++chars) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    // A malformed byte reads as U+FFFD and moves on by one; a real U+FFFD takes three.
    size_t at = i;
    if (nextChar(s, i) == kReplacement && i - at != 3) return std::nullopt;
  }
  return chars;
}

void appendChar(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::vector<char32_t> decode(std::string_view s) {
  std::vector<char32_t> out;
  // A character takes at least one byte, so the byte count is an upper bound and the vector does
  // not grow again.
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) out.push_back(nextChar(s, i));
  return out;
}

std::string encode(const std::vector<char32_t>& chars) {
  std::string out;
  out.reserve(chars.size());
  for (char32_t c : chars) appendChar(out, c);
  return out;
}

bool isSpace(char32_t c) {
  return c == ' ' || (c >= 0x09 && c <= 0x0D) || c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
         c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool isInvisible(char32_t c) {
  if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return true;
  if (c != ' ' && isSpace(c)) return true;
  static constexpr std::pair<char32_t, char32_t> kRanges[] = {
      {0x00AD, 0x00AD}, {0x034F, 0x034F}, {0x061C, 0x061C}, {0x115F, 0x1160}, {0x17B4, 0x17B5},
      {0x180B, 0x180F}, {0x200B, 0x200F}, {0x202A, 0x202E}, {0x2060, 0x206F}, {0x3164, 0x3164},
      {0xFE00, 0xFE0F}, {0xFEFF, 0xFEFF}, {0xFFA0, 0xFFA0}, {0xFFF0, 0xFFFB}, {0x1D173, 0x1D17A},
      {0xE0000, 0xE0FFF},
  };
  for (auto [lo, hi] : kRanges) {
    if (c >= lo && c <= hi) return true;
  }
  return false;
}

std::string withInvisibleShown(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    size_t at = i;
    char32_t c = nextChar(s, i);
    // The source bytes tell a malformed byte, shown as <?>, from a real U+FFFD, which is kept.
    if (c == kReplacement && s.substr(at, 3) != "\xEF\xBF\xBD") {
      out += "<?>";
    } else if (isInvisible(c)) {
      char buf[16];
      // Four digits are a minimum: U+00AD gives <U+00AD>, U+E0001 gives <U+E0001>.
      std::snprintf(buf, sizeof buf, "<U+%04X>", static_cast<unsigned>(c));
      out += buf;
    } else {
      out.append(s.substr(at, i - at));
    }
  }
  return out;
}

}  // namespace mivak::utf8
