// Cleaning of the texts that terminals hand back: ids, names, cards.
#pragma once

#include <string>

namespace zkhost {

// Control characters (U+0000-U+001F, U+007F-U+009F) and U+FFFD removed, then trimmed.
std::string cleanText(const std::string& s);
// cleanText with every white space removed.
std::string cleanId(const std::string& s);
// cleanId; the values terminals report for "no card" become ""; a negative 32-bit card
// number becomes its unsigned value.
std::string cleanCard(const std::string& s);
// Not blank, at most 40 characters, at least one letter or digit.
bool goodId(const std::string& s);
// 1 to 10 ASCII digits with a value above 0.
bool goodNumericId(const std::string& s);
// The id as a terminal keeps it, for comparing ids: a numeric id without its leading zeros
// (it is written as a number), any other id as it is.
std::string terminalKey(const std::string& id);
// The numeric value of an id that passed goodNumericId.
long long idValue(const std::string& s);
// Characters outside U+0020-U+007E removed, then trimmed.
std::string asciiName(const std::string& s);

}  // namespace zkhost
