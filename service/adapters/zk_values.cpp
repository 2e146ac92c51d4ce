/*
 * Turns the raw text a terminal reports into ids, card numbers and names that can be compared and
 * stored. Text is decoded to code points, filtered, trimmed and encoded again, and the cleaners
 * stack: cleanCard works on the result of cleanId, which works on that of cleanText. The id checks
 * do no cleaning, so callers pass them text that is already clean.
 */
#include "zk_values.h"

#include <cstdint>
#include <vector>

#include "system/utf8.h"

namespace zkhost {
namespace {

using mivak::utf8::decode;
using mivak::utf8::encode;
using mivak::utf8::isSpace;

void trim(std::vector<char32_t>& v) {
  size_t a = 0, b = v.size();
  while (a < b && isSpace(v[a])) ++a;
  while (b > a && isSpace(v[b - 1])) --b;
  v = std::vector<char32_t>(v.begin() + static_cast<long>(a), v.begin() + static_cast<long>(b));
}

bool parseInt64(const std::string& s, long long* out) {
  if (s.empty()) return false;
  size_t i = (s[0] == '-' || s[0] == '+') ? 1 : 0;
  if (i == s.size()) return false;
  // Checked by hand because stoll alone would skip leading spaces and read "12ab" as 12.
  for (size_t k = i; k < s.size(); ++k) if (s[k] < '0' || s[k] > '9') return false;
  // Digits beyond the 64-bit range make stoll throw; the caller then gets false and *out keeps its
  // value.
  try {
    *out = std::stoll(s);
  } catch (...) {
    return false;
  }
  return true;
}

}  // namespace

std::string cleanText(const std::string& s) {
  std::vector<char32_t> out;
  for (char32_t c : decode(s)) {
    if (c <= 0x1F || (c >= 0x7F && c <= 0x9F) || c == 0xFFFD) continue;
    out.push_back(c);
  }
  trim(out);
  return encode(out);
}

std::string cleanId(const std::string& s) {
  std::vector<char32_t> out;
  for (char32_t c : decode(cleanText(s))) if (!isSpace(c)) out.push_back(c);
  return encode(out);
}

std::string cleanCard(const std::string& s) {
  std::string c = cleanId(s);
  if (c.empty() || c == "0" || c == "-1" || c == "-256" || c == "4294967295" || c == "4294967040") return "";
  long long n = 0;
  // A card with letters, or too long for 64 bits, is kept as text.
  if (!parseInt64(c, &n)) return c;
  // -2 becomes 4294967294. A "-01" slips past the text comparison above, becomes 4294967295 here
  // and is dropped by the next line.
  if (n < 0 && n > -4294967296LL) n += 4294967296LL;
  if (n <= 0 || n == 4294967295LL || n == 4294967040LL) return "";
  return std::to_string(n);
}

bool goodId(const std::string& s) {
  auto cps = decode(s);
  if (cps.empty() || cps.size() > 40) return false;
  bool blank = true, letterOrDigit = false;
  for (char32_t c : cps) {
    if (!isSpace(c)) blank = false;
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) letterOrDigit = true;
    // Letters of other scripts (Arabic names used as ids, for instance).
    if (c >= 0xC0 && c != 0xD7 && c != 0xF7 && c != 0xFFFD && !isSpace(c)) letterOrDigit = true;
  }
  return !blank && letterOrDigit;
}

bool goodNumericId(const std::string& s) {
  if (s.empty() || s.size() > 10) return false;
  for (char c : s) if (c < '0' || c > '9') return false;
  return std::stoll(s) > 0;
}

// "007" becomes "7", but "000" stays as it is because goodNumericId refuses the value 0. Its limit
// of 10 digits also keeps stoll from overflowing.
std::string terminalKey(const std::string& id) {
  return goodNumericId(id) ? std::to_string(std::stoll(id)) : id;
}

long long idValue(const std::string& s) {
  long long n = 0;
  return parseInt64(s, &n) ? n : 0;
}

std::string asciiName(const std::string& s) {
  std::vector<char32_t> out;
  for (char32_t c : decode(s)) if (c >= 0x20 && c <= 0x7E) out.push_back(c);
  // Trimming comes last, since removing a non-ASCII word can leave its space at the edge; a name
  // without ASCII characters ends up empty.
  trim(out);
  return encode(out);
}

}  // namespace zkhost
