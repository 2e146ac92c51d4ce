// Query rows written straight as JSON text, for list answers of many rows: the same
// text that encoding db::rowsJSON of the same rows would give, without building the
// row maps and JSON values in between.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "db/sqlite.h"
#include "http/response.h"

namespace mivak::db {

struct RowsText {
  std::string json;     // a JSON list of objects, keys sorted by bytes; "[]" when empty
  std::size_t count = 0;
};

// Runs the query on a connection of its own. Fails with the database error, or with
// "json_unsupported_value" when a float column holds a value that is not finite.
Result<RowsText> queryRowsText(const SQLiteDB& db, std::string_view sql, const Args& args = {});

// The same list appended to `out`, so that an answer can be written around it without
// copying the rows; the number of rows, or the error (`out` then holds a partial list).
// `expectedRows` (0: unknown) lets a long list reserve its room once, after its first rows
// show their size: the text then never moves while it grows, so a list of hundreds of
// megabytes never needs that much again for the copy.
Result<std::size_t> appendRowsText(const SQLiteDB& db, std::string& out, std::string_view sql,
                                   const Args& args = {}, std::size_t expectedRows = 0);

// Writes the answer {"count": n, "ok": true, "rows": [...]} of a query's rows, keys in byte
// order as writeOK puts them. The rows are written once, into the answer's own text: the
// count, known only at the end, goes into room kept before them. The database error when
// the query fails (nothing is written then).
Status writeRowsAnswer(Response& w, const SQLiteDB& db, std::string_view sql, const Args& args = {});

}  // namespace mivak::db
