// Terminal user ids, card numbers and the ASCII names that terminals show.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace mivak {

// Terminals hold user ids of at most 10 digits (the adapters refuse longer ones).
inline constexpr std::size_t kTerminalIDDigits = 10;
inline constexpr std::int64_t kMaxTerminalID = 9'999'999'999;

// Spaces removed, trimmed; the text when it is all digits with a value above 0, else "".
// Leading zeros stay ("007").
std::string cleanZKID(std::string_view s);
// A cleaned id of at most 10 digits that reads as a 64-bit integer above 0.
bool numericZKID(std::string_view s);
// A digit string (after cleaning) with more digits than terminals hold: refused where
// terminal ids come in.
bool terminalIDTooLong(std::string_view s);
// The cleaned id when terminals can hold it, else "".
std::string terminalID(std::string_view s);
// The id as a terminal keeps it, for comparing ids: a numeric id is written as a number,
// so "0012" comes back as "12"; a cleaned id that is no terminal number stays as it is.
std::string terminalKey(std::string_view s);
// The value of a numeric id (numericZKID), else 0.
std::int64_t terminalNumber(std::string_view s);
// Spaces removed, trimmed; the values terminals report for "no card" become "".
std::string cleanCard(std::string_view s);
// The name a terminal receives: ASCII only, single spaces, under 25 bytes; "Employee <id>"
// when nothing is left.
std::string deviceEnglishName(std::string_view name, std::string_view deviceUserID);

}  // namespace mivak
