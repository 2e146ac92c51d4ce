/*
 * Turns the ids, card numbers and names that pass between the program and its terminals into one
 * fixed form. The id functions build on cleanZKID, which yields "" for text that is no usable id,
 * so they differ in how they treat length and leading zeros.
 */
#include "terminals/zk_text.h"

#include <charconv>
#include <cstdint>

#include "system/util.h"

namespace mivak {
namespace {

std::string withoutSpaces(std::string_view s) {
  std::string out;
  for (char c : s) if (c != ' ') out += c;
  return trimSpace(out);
}

bool allDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) if (c < '0' || c > '9') return false;
  return true;
}

bool isSpaceByte(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

}  // namespace

std::string cleanZKID(std::string_view s) {
  std::string id = withoutSpaces(s);
  // Digits only and above 0; a digit string too long for 64 bits still counts as above 0.
  if (!allDigits(id) || id.find_first_not_of('0') == std::string::npos) return "";
  return id;
}

bool numericZKID(std::string_view s) { return terminalNumber(s) > 0; }

bool terminalIDTooLong(std::string_view s) { return cleanZKID(s).size() > kTerminalIDDigits; }

std::string terminalID(std::string_view s) {
  std::string id = cleanZKID(s);
  return id.size() > kTerminalIDDigits ? "" : id;
}

std::string terminalKey(std::string_view s) {
  std::string id = cleanZKID(s);
  // "0012" becomes "12", but an id of 11 digits or more keeps its zeros.
  if (!numericZKID(id)) return id;
  return id.substr(id.find_first_not_of('0'));
}

std::int64_t terminalNumber(std::string_view s) {
  std::string id = cleanZKID(s);
  // Ten digits fit easily in 64 bits, so the cap also rules out overflow below.
  if (id.empty() || id.size() > kTerminalIDDigits) return 0;
  std::int64_t v = 0;
  auto [p, ec] = std::from_chars(id.data(), id.data() + id.size(), v);
  return ec == std::errc() && p == id.data() + id.size() && v > 0 ? v : 0;
}

std::string cleanCard(std::string_view s) {
  std::string c = withoutSpaces(s);
  // 4294967295 and 4294967040 are -1 and -256 as unsigned 32-bit numbers.
  if (c.empty() || c == "0" || c == "-1" || c == "-256" || c == "4294967040" || c == "4294967295") return "";
  return c;
}

std::string deviceEnglishName(std::string_view name, std::string_view deviceUserID) {
  std::string ascii;
  for (char c : name) {
    auto u = static_cast<unsigned char>(c);
    // Tabs and the bytes of non-ASCII letters are dropped, not replaced by a space.
    if (u >= 0x20 && u <= 0x7E) ascii += c;
  }
  std::string out;
  bool pendingSpace = false;
  for (char c : trimSpace(ascii)) {
    if (isSpaceByte(c)) {
      pendingSpace = true;
      continue;
    }
    if (pendingSpace && !out.empty()) out += ' ';
    pendingSpace = false;
    out += c;
  }
  if (out.empty()) out = "Employee " + cleanZKID(deviceUserID);
  // A cut at 24 bytes can end on a space, hence the second trim.
  if (out.size() >= 25) out = trimSpace(out.substr(0, 24));
  return out;
}

}  // namespace mivak
