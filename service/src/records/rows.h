// Small pieces shared by the record handlers: rows as JSON objects and id lists.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "db/sqlite.h"
#include "http/json.h"

namespace mivak::records {

// One column value as JSON: integers, floats and texts as they are, bytes as base64,
// null as null.
Json valueJson(const db::Value& v);
// A row as a JSON object (keys written sorted).
Json rowJson(const db::Row& row);
// Rows as a JSON list ([] when there are none).
Json rowsJson(const db::Rows& rows);

// A comma-separated id list: each piece trimmed and read as a decimal integer; pieces
// that do not read, or read below 1, are dropped; repeats are dropped after their first
// occurrence, which keeps its place.
std::vector<std::int64_t> parseIDList(std::string_view text);

// The text of a LIKE pattern that finds `q` anywhere, with "%", "_" and the escape
// character itself taken literally (the statement must say ESCAPE '\').
std::string likeContains(std::string_view q);

}  // namespace mivak::records
