// Query rows written straight as JSON text, for list answers of many rows: the same
// text that encoding db::rowsJSON of the same rows would give, without building the
// row maps and JSON values in between.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "db/sqlite.h"
#include "http/response.h"

namespace mivak::db {

struct RowsText {
  std::string json;     // a JSON list of objects, keys sorted by bytes; "[]" when empty
  std::size_t count = 0;
};

// Runs the query on one of the handle's read connections. Fails with the database error. A float
// that is not finite is written null, as in the encoded row maps.
Result<RowsText> queryRowsText(const SQLiteDB& db, std::string_view sql, const Args& args = {});

// The same list read piece by piece, for an answer that goes out while it is read. It holds
// one of the handle's read connections (see ReadConnection), so it may outlive the handler
// that opened it, and must end on the thread that opened it; the read transaction ends and
// the connection goes back as soon as the last row is read (or the cursor goes away), not
// when the client has taken the answer. A file replacement waits for it meanwhile.
class RowsCursor {
 public:
  // Prepares, binds and steps to the first row, and writes that row: the errors that are
  // common (a failing statement, a first row the engine cannot read) show here, while the
  // answer can still say so. With `counted`, the number of rows is known before the first
  // is handed out, from the same read transaction as the rows (see total()): rows are read
  // ahead up to kCountAhead bytes of text, and when they end there they are the count;
  // otherwise `countSql` (with the same args) counts them, or without it the statement
  // wrapped in COUNT(*), which reads every row a second time.
  static Result<std::unique_ptr<RowsCursor>> open(const SQLiteDB& db, std::string_view sql, const Args& args = {},
                                                  bool counted = false, std::string_view countSql = {});
  static constexpr std::size_t kCountAhead = 1u << 20;
  ~RowsCursor();
  RowsCursor(const RowsCursor&) = delete;
  RowsCursor& operator=(const RowsCursor&) = delete;

  // Appends the list's next text ("[" first, "]" last) until `out` holds at least `until`
  // bytes or the rows end; true while more follows. A failure later than open() (the
  // engine's, a count that the rows do not match) leaves
  // `out` holding a partial list.
  Result<bool> append(std::string& out, std::size_t until);
  // The rows written so far.
  std::size_t count() const { return count_; }
  // The number of rows the list will hold (with `counted`; else 0).
  std::size_t total() const { return total_; }

  // The list as the pieces of an answer (see writeJSONStream).
  static BodyPieces pieces(std::unique_ptr<RowsCursor> cursor);

  struct State;

 private:
  explicit RowsCursor(std::unique_ptr<State> s);
  std::unique_ptr<State> s_;
  std::size_t count_ = 0;
  std::size_t total_ = 0;
  bool counted_ = false;
};

// Writes the answer {"count": n, "ok": true, "rows": [...]} of a query's rows, keys in byte
// order as writeOK puts them, streamed as it is read (the count comes first, read in the
// same transaction). The database error when the query fails before its first row (nothing
// is written then).
// `countSql`, when given, counts the same rows more cheaply (see RowsCursor::open); the
// answer breaks off with "row_count_changed" should the two ever disagree.
Status writeRowsAnswer(Response& w, const SQLiteDB& db, std::string_view sql, const Args& args = {},
                       std::string_view countSql = {});

// Writes an answer of the form head + the query's rows + tail (JSON text around the list),
// streamed as it is read. The database error when the query fails before its first row
// (nothing is written then).
Status writeRowsStream(Response& w, const SQLiteDB& db, std::string head, std::string_view sql, const Args& args,
                       std::string tail);

}  // namespace mivak::db
