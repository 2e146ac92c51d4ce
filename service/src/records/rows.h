// Small pieces shared by the record handlers: id lists and search patterns.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace mivak::records {

// A comma-separated id list: each piece trimmed and read as a decimal integer; pieces
// that do not read, or read below 1, are dropped; repeats are dropped after their first
// occurrence, which keeps its place.
std::vector<std::int64_t> parseIDList(std::string_view text);

// The text of a LIKE pattern that finds `q` anywhere, with "%", "_" and the escape
// character itself taken literally (the statement must say ESCAPE '\').
std::string likeContains(std::string_view q);

}  // namespace mivak::records
