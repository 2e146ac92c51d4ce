// Terminal user ids, card numbers and the ASCII names that terminals show.
#pragma once

#include <string>
#include <string_view>

namespace mivak {

// Spaces removed, trimmed; the text when it is all digits with a value above 0, else "".
// Leading zeros stay ("007").
std::string cleanZKID(std::string_view s);
// A cleaned id of at most 10 digits that reads as a 64-bit integer above 0.
bool numericZKID(std::string_view s);
// Spaces removed, trimmed; the values terminals report for "no card" become "".
std::string cleanCard(std::string_view s);
// The name a terminal receives: ASCII only, single spaces, under 25 bytes; "Employee <id>"
// when nothing is left.
std::string deviceEnglishName(std::string_view name, std::string_view deviceUserID);

}  // namespace mivak
