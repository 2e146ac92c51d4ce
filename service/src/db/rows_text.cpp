#include "db/rows_text.h"

#include <sqlite3.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <memory>
#include <optional>
#include <vector>

#include "http/json.h"

namespace mivak::db {
namespace {

// The columns a row map would keep (of two with one name, the later), in key order.
std::vector<std::pair<std::string, int>> keyOrder(sqlite3_stmt* h) {
  std::vector<std::pair<std::string, int>> cols;
  int n = sqlite3_column_count(h);
  for (int i = 0; i < n; ++i) {
    const char* name = sqlite3_column_name(h, i);
    std::string key = name ? name : "";
    auto it = std::find_if(cols.begin(), cols.end(), [&](const auto& c) { return c.first == key; });
    if (it != cols.end()) it->second = i;
    else cols.emplace_back(std::move(key), i);
  }
  std::sort(cols.begin(), cols.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return cols;
}

// Appends one column of the current row as the binding reads it and the row maps are
// encoded: a float that is not finite (a stored 1e308 * 10) is null, as JSON has no such
// number and one row must not make the list fail for everyone. The column is fetched once
// and read through the value interface, which skips the error check each column_* call
// makes.
void appendColumn(std::string& out, sqlite3_stmt* h, int i) {
  sqlite3_value* v = sqlite3_column_value(h, i);
  switch (sqlite3_value_type(v)) {
    case SQLITE_INTEGER: {
      char buf[24];
      auto r = std::to_chars(buf, buf + sizeof buf, static_cast<std::int64_t>(sqlite3_value_int64(v)));
      out.append(buf, r.ptr);
      return;
    }
    case SQLITE_FLOAT: {
      double d = readReal(v);
      out += std::isfinite(d) ? formatJSONFloat(d) : std::string("null");
      return;
    }
    case SQLITE_TEXT: {
      const char* t = reinterpret_cast<const char*>(sqlite3_value_text(v));
      int len = sqlite3_value_bytes(v);
      appendJSONString(out, t ? std::string_view(t, static_cast<size_t>(len)) : std::string_view());
      return;
    }
    case SQLITE_BLOB: {
      const char* b = static_cast<const char*>(sqlite3_value_blob(v));
      int len = sqlite3_value_bytes(v);
      out += '"';
      out += base64Encode(b ? std::string_view(b, static_cast<size_t>(len)) : std::string_view());
      out += '"';
      return;
    }
    default:
      out += "null";
      return;
  }
}

// The keys of a statement's row objects, each encoded once with its quotes and colon, and
// the writing of the current row with them.
struct RowWriter {
  std::vector<std::pair<std::string, int>> cols;
  std::vector<std::string> keys;

  explicit RowWriter(sqlite3_stmt* h) : cols(keyOrder(h)) {
    for (const auto& [name, idx] : cols) {
      std::string k;
      appendJSONString(k, name);
      keys.push_back(k + ":");
    }
  }

  void append(std::string& out, sqlite3_stmt* h) const {
    out += '{';
    for (size_t k = 0; k < cols.size(); ++k) {
      if (k) out += ',';
      out += keys[k];
      appendColumn(out, h, cols[k].second);
    }
    out += '}';
  }
};

}  // namespace

struct RowsCursor::State {
  // One of the handle's read connections, held until the last row is read.
  std::optional<ReadConnection> lease;
  SQLiteStmt stmt;
  std::optional<RowWriter> row;
  bool inTransaction = false;
  // The text written ahead: the first row, written by open().
  std::string ahead;
  bool started = false;  // "[" written
  bool onRow = false;    // the statement stands on a row not yet written
  bool finished = false;

  // On every way out (the rows read, a failure, a client gone mid-answer) the statement is
  // finalized before the connection goes back, which closes it instead when it is left in
  // a transaction.
  ~State() { release(); }

  SQLiteConn& conn() { return lease->conn(); }
  // Ends the read: the statement is finalized and the connection given back, so that the
  // snapshot is let go of at once, however long the client still takes.
  void release() {
    stmt.Finalize();
    if (inTransaction && lease && !lease->error()) (void)conn().Exec("COMMIT");
    inTransaction = false;
    lease.reset();
  }
  // Steps to the next row; false at the end.
  Result<bool> step() {
    auto rc = stmt.Step();
    if (!rc) return std::unexpected(rc.error());
    onRow = *rc == SQLITE_ROW;
    return onRow;
  }
};

RowsCursor::RowsCursor(std::unique_ptr<State> s) : s_(std::move(s)) {}
RowsCursor::~RowsCursor() = default;

Result<std::unique_ptr<RowsCursor>> RowsCursor::open(const SQLiteDB& db, std::string_view sql, const Args& args,
                                                     bool counted, std::string_view countSql) {
  auto s = std::make_unique<State>();
  s->lease.emplace(db);
  if (const Error* e = s->lease->error()) return std::unexpected(*e);
  if (counted) {
    // One read transaction for the rows and their count, so that the two agree.
    if (auto b = s->conn().Exec("BEGIN"); !b) return std::unexpected(b.error());
    s->inTransaction = true;
  }
  auto stmt = s->conn().Prepare(sql);
  if (!stmt) return std::unexpected(stmt.error());
  if (auto b = stmt->Bind(args); !b) return std::unexpected(b.error());
  s->stmt = std::move(*stmt);
  auto first = s->step();
  if (!first) return std::unexpected(first.error());
  std::unique_ptr<RowsCursor> cur(new RowsCursor(std::move(s)));
  // The first row is written now: a row that the engine cannot read fails here too. A counted
  // list reads on ahead: a short one needs no count of its own.
  auto more = cur->append(cur->s_->ahead, counted ? kCountAhead : 0);
  if (!more) return std::unexpected(more.error());
  if (counted) {
    std::size_t total = cur->count_;
    if (*more) {
      // The statement stands in the middle of its rows; the count reads the same snapshot.
      std::string generic;
      if (countSql.empty()) generic = "SELECT COUNT(*) AS n FROM (" + std::string(sql) + ")";
      auto n = cur->s_->conn().Query(countSql.empty() ? std::string_view(generic) : countSql, args);
      if (!n) return std::unexpected(n.error());
      total = 0;
      if (!n->empty()) {
        if (const auto* v = std::get_if<std::int64_t>(&n->front().begin()->second); v && *v > 0)
          total = static_cast<std::size_t>(*v);
      }
      if (total < cur->count_) return fail("row_count_changed");
    }
    cur->total_ = total;
    cur->counted_ = true;
  }
  return cur;
}

Result<bool> RowsCursor::append(std::string& out, std::size_t until) {
  State& s = *s_;
  if (!s.ahead.empty()) {
    out += s.ahead;
    s.ahead.clear();
    s.ahead.shrink_to_fit();
  }
  if (s.finished) return false;
  if (!s.started) {
    s.started = true;
    out += '[';
  }
  sqlite3_stmt* h = s.stmt.handle();
  do {
    if (!s.onRow) {
      if (counted_ && count_ != total_) return fail("row_count_changed");
      s.release();
      s.finished = true;
      out += ']';
      return false;
    }
    if (!s.row) s.row.emplace(h);
    if (count_) out += ',';
    s.row->append(out, h);
    if (++count_ > total_ && counted_) return fail("row_count_changed");
    if (auto more = s.step(); !more) return std::unexpected(more.error());
  } while (out.size() < until);
  return true;
}

Result<RowsText> queryRowsText(const SQLiteDB& db, std::string_view sql, const Args& args) {
  auto cur = RowsCursor::open(db, sql, args);
  if (!cur) return std::unexpected(cur.error());
  RowsText out;
  auto more = (*cur)->append(out.json, std::string::npos);
  if (!more) return std::unexpected(more.error());
  out.count = (*cur)->count();
  return out;
}

BodyPieces RowsCursor::pieces(std::unique_ptr<RowsCursor> cursor) {
  std::shared_ptr<RowsCursor> c(std::move(cursor));
  return [c](std::string& out) { return c->append(out, out.size() + kBodyPiece); };
}

Status writeRowsAnswer(Response& w, const SQLiteDB& db, std::string_view sql, const Args& args,
                       std::string_view countSql) {
  auto cur = RowsCursor::open(db, sql, args, true, countSql);
  if (!cur) return std::unexpected(cur.error());
  std::string head = "{\"count\":" + std::to_string((*cur)->total()) + ",\"ok\":true,\"rows\":";
  writeJSONStream(w, 200, std::move(head), RowsCursor::pieces(std::move(*cur)), "}");
  return {};
}

Status writeRowsStream(Response& w, const SQLiteDB& db, std::string head, std::string_view sql, const Args& args,
                       std::string tail) {
  auto cur = RowsCursor::open(db, sql, args);
  if (!cur) return std::unexpected(cur.error());
  writeJSONStream(w, 200, std::move(head), RowsCursor::pieces(std::move(*cur)), std::move(tail));
  return {};
}

}  // namespace mivak::db
