// UTF-8 text, decoded and encoded one character at a time. Shared by the service and the
// adapter host (zk-host), so that both read a malformed byte the same way.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mivak::utf8 {

inline constexpr char32_t kReplacement = 0xFFFD;

// Decodes the character at s[i] and advances i. A byte that does not start a valid UTF-8
// sequence (overlong forms and surrogates included) reads as U+FFFD and moves on by one.
char32_t nextChar(std::string_view s, size_t& i);

// The number of characters of s when all of it is valid UTF-8 (no overlong form, no
// surrogate, no sequence cut short); nullopt when it is not.
std::optional<size_t> validLength(std::string_view s);

// Appends the UTF-8 form of c.
void appendChar(std::string& out, char32_t c);

// Every character of s, and the text of a character list.
std::vector<char32_t> decode(std::string_view s);
std::string encode(const std::vector<char32_t>& chars);

// White space as Unicode defines it: the ASCII spaces, U+0085, U+00A0, U+1680,
// U+2000..U+200A, U+2028, U+2029, U+202F, U+205F and U+3000.
bool isSpace(char32_t c);

// A character that shows nothing, or looks like a plain space, where a name is read: the
// control characters, white space other than the ASCII space, and the format and filler
// characters (zero-width spaces and joiners, direction marks and overrides, the byte order
// mark, variation selectors, tags, the Hangul fillers).
bool isInvisible(char32_t c);

// The text with every invisible character written as "<U+XXXX>", so that a name typed with
// one cannot pass for another in a record a person reads.
std::string withInvisibleShown(std::string_view s);

}  // namespace mivak::utf8
