// Reading the loosely typed values of an adapter answer: numbers arrive as floating-point
// values, texts may be missing, and a record may be any JSON value.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "http/json_fwd.h"

namespace mivak {

// The key's value as text: a text as it is, a number in its shortest decimal form ("1",
// "15", "2.5"), true/false as words; "" when the key is missing, null or the value is not
// an object.
std::string answerText(const Json& obj, std::string_view key);
// The key's value as a whole number: numbers truncated toward zero, texts read as decimal
// integers; 0 when missing or unreadable.
std::int64_t answerInt(const Json& obj, std::string_view key);
// An id of an answer's list ("verified_ids", "cleared_ids", "failed") as text: a text as
// it is, a whole number in decimal; "" for anything else.
std::string listedID(const Json& v);
// The key's value when it is a JSON array; an empty array otherwise.
const Json& answerList(const Json& obj, std::string_view key);

}  // namespace mivak
