// Rows written straight as JSON text must read exactly like the encoded row maps.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <functional>

#include "db/row_json.h"
#include "db/rows_text.h"
#include "support/test_app.h"

namespace mivak::testing {
namespace {

TEST(RowsText, SameTextAsEncodedRowMaps) {
  TempDir dir;
  db::SQLiteDB db(dir.path() + "/t.db");
  ASSERT_TRUE(db.Exec("CREATE TABLE t(i INTEGER, r REAL, s TEXT, b BLOB, n TEXT)"));
  const char* inserts[] = {
      "INSERT INTO t VALUES(-9223372036854775808, 0.1, 'a<b>&\"q\"\\ \n\t', x'00ff10', NULL)",
      "INSERT INTO t VALUES(9223372036854775807, 8.0, 'عربي ' || char(8232) || char(1), x'', 'x')",
      "INSERT INTO t VALUES(0, 1e-7, CAST(x'c3' AS TEXT), NULL, '')",
      "INSERT INTO t VALUES(42, 1e21, 'data:image/png;base64,AAAA', x'41', 'y')",
      // Floats of more than 15 significant digits read through the engine's text form.
      "INSERT INTO t VALUES(43, 0.1 + 0.2, 's', NULL, NULL)",
      "INSERT INTO t VALUES(44, 1.0 / 3, 's', NULL, NULL)",
      // Floats that JSON cannot hold, as a careless write may store them: null in both forms.
      "INSERT INTO t VALUES(7, 1e308 * 10, 's', NULL, NULL)",
      "INSERT INTO t VALUES(8, -1e308 * 10, 's', NULL, NULL)",
  };
  for (const char* sql : inserts) ASSERT_TRUE(db.Exec(sql)) << sql;

  const char* queries[] = {
      "SELECT * FROM t ORDER BY rowid",
      "SELECT i AS x, s AS x, r FROM t ORDER BY rowid",  // the later column of a name wins
      "SELECT * FROM t WHERE i = 12345",                // no rows
  };
  for (const char* sql : queries) {
    auto rows = db.Query(sql);
    ASSERT_TRUE(rows) << sql;
    auto want = encodeJSON(db::rowsJSON(*rows));
    ASSERT_TRUE(want);
    auto got = db::queryRowsText(db, sql);
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(got->json, *want) << sql;
    EXPECT_EQ(got->count, rows->size());
  }

  auto inf = db::queryRowsText(db, "SELECT 1e999 AS f, -1e999 AS g, 0.0 / 0 AS n");
  ASSERT_TRUE(inf) << inf.error();
  EXPECT_EQ(inf->json, R"([{"f":null,"g":null,"n":null}])");
  EXPECT_FALSE(db::queryRowsText(db, "SELECT * FROM missing"));
}

// The list read piece by piece: the same text in any piece size, the count read in the
// same snapshot as the rows however the table changes meanwhile, and the snapshot let go of
// once the last row is read, while the cursor itself still lives.
TEST(RowsText, CursorPiecesOneSnapshotReleasedAtTheEnd) {
  TempDir dir;
  db::SQLiteDB db(dir.path() + "/t.db");
  ASSERT_TRUE(db.Exec("PRAGMA journal_mode=WAL"));
  ASSERT_TRUE(db.Exec("CREATE TABLE t(i INTEGER, s TEXT)"));
  for (int i = 0; i < 300; ++i) ASSERT_TRUE(db.Exec("INSERT INTO t VALUES(?, ?)", {i, std::string(i % 7, 'x')}));
  const std::string sql = "SELECT * FROM t ORDER BY i DESC";
  auto want = db::queryRowsText(db, sql);
  ASSERT_TRUE(want);

  for (std::size_t piece : {std::size_t{1}, std::size_t{100}, std::size_t{1} << 20}) {
    auto cur = db::RowsCursor::open(db, sql, {}, true);
    ASSERT_TRUE(cur) << cur.error();
    EXPECT_EQ((*cur)->total(), 300u);
    // Written while the list is read: neither the count nor the rows see them.
    ASSERT_TRUE(db.Exec("INSERT INTO t VALUES(1000, 'new')"));
    ASSERT_TRUE(db.Exec("DELETE FROM t WHERE i = 5"));
    std::string text;
    for (;;) {
      auto more = (*cur)->append(text, text.size() + piece);
      ASSERT_TRUE(more) << more.error();
      if (!*more) break;
    }
    EXPECT_EQ(text, want->json) << piece;
    EXPECT_EQ((*cur)->count(), 300u);
    // A full checkpoint waits for no reader once the rows are read.
    auto ck = db.Query("PRAGMA wal_checkpoint(TRUNCATE)");
    ASSERT_TRUE(ck && !ck->empty());
    EXPECT_EQ(std::get<std::int64_t>(ck->front().at("busy")), 0) << piece;
    ASSERT_TRUE(db.Exec("DELETE FROM t WHERE i = 1000"));
    ASSERT_TRUE(db.Exec("INSERT INTO t VALUES(5, 'xxxxx')"));
  }

  auto empty = db::RowsCursor::open(db, "SELECT * FROM t WHERE i < 0", {}, true);
  ASSERT_TRUE(empty);
  std::string text;
  EXPECT_EQ((*empty)->append(text, 1 << 20), Result<bool>(false));
  EXPECT_EQ(text, "[]");
  EXPECT_FALSE(db::RowsCursor::open(db, "SELECT * FROM missing"));
  // A first row that the engine cannot read fails the open, while an answer can still say so.
  EXPECT_FALSE(db::RowsCursor::open(db, "SELECT json(s) AS f FROM t WHERE s = 'x'"));
}

// The cursor reads on one of the handle's kept read connections, and gives it back clean
// on every way out: the rows read to the end, the cursor dropped in the middle (a client
// gone), and a row that the engine cannot read after the first ones went out.
TEST(RowsText, CursorGivesItsConnectionBackOnEveryWayOut) {
  TempDir dir;
  db::SQLiteDB db(dir.path() + "/t.db");
  ASSERT_TRUE(db.Exec("PRAGMA journal_mode=WAL"));
  // Rows of some kilobytes: a counted cursor reads the first megabyte ahead, and the cases
  // below end it after that.
  ASSERT_TRUE(db.Exec("CREATE TABLE t(i INTEGER, pad TEXT)"));
  for (int i = 0; i < 300; ++i) ASSERT_TRUE(db.Exec("INSERT INTO t VALUES(?, ?)", {i, std::string(8192, 'p')}));
  auto outside = db::openSQLite(db.path());
  ASSERT_TRUE(outside);
  // The one kept connection, marked so that it is known again when it comes back (a
  // connection opened anew may well have the same address).
  constexpr sqlite3_int64 kMark = 4242;
  ASSERT_TRUE(db.withConn([](db::SQLiteConn& c) -> Status {
    sqlite3_set_last_insert_rowid(c.handle(), kMark);
    return {};
  }));
  struct Case {
    const char* what;
    const char* sql;
    std::function<void(db::RowsCursor&)> read;
    bool counted = true;
  };
  const Case cases[] = {
      {"read to the end", "SELECT i, pad FROM t ORDER BY i",
       [](db::RowsCursor& c) {
         std::string out;
         EXPECT_EQ(c.append(out, std::string::npos), Result<bool>(false));
       }},
      {"dropped in the middle", "SELECT i, pad FROM t ORDER BY i",
       [](db::RowsCursor& c) {
         std::string out;
         EXPECT_EQ(c.append(out, db::RowsCursor::kCountAhead + 10), Result<bool>(true));
       }},
      // json() of text that is not JSON stops the statement at that row (in rowid order:
      // a sort would read every row before the first).
      {"failed after the first rows", "SELECT CASE WHEN i = 250 THEN json(pad) ELSE i END AS f, pad FROM t ORDER BY rowid",
       [](db::RowsCursor& c) {
         std::string out;
         auto more = c.append(out, std::string::npos);
         ASSERT_FALSE(more);
         EXPECT_NE(more.error().find("malformed JSON"), std::string::npos) << more.error();
       },
       // Uncounted: the count's own read of the rows would meet that row before the answer.
       false},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    {
      auto cur = db::RowsCursor::open(db, k.sql, {}, k.counted);
      ASSERT_TRUE(cur) << cur.error();
      k.read(**cur);
    }
    ASSERT_TRUE(db.Exec("INSERT INTO t(i) VALUES(1000)"));
    ASSERT_TRUE(db.withConn([](db::SQLiteConn& c) -> Status {
      EXPECT_EQ(sqlite3_last_insert_rowid(c.handle()), kMark) << "not the kept connection";
      EXPECT_TRUE(sqlite3_get_autocommit(c.handle())) << "left in its read transaction";
      return {};
    }));
    // On a connection of its own: a PRAGMA would keep the marked one from being kept.
    auto ck = outside->Query("PRAGMA wal_checkpoint(TRUNCATE)");
    ASSERT_TRUE(ck && !ck->empty());
    EXPECT_EQ(std::get<std::int64_t>(ck->front().at("busy")), 0);
    ASSERT_TRUE(db.Exec("DELETE FROM t WHERE i = 1000"));
  }
}

}  // namespace
}  // namespace mivak::testing
