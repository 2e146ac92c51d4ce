// Rows written straight as JSON text must read exactly like the encoded row maps.
#include <gtest/gtest.h>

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

  EXPECT_EQ(db::queryRowsText(db, "SELECT 1e999 AS f").error(), "json_unsupported_value");
  EXPECT_FALSE(db::queryRowsText(db, "SELECT * FROM missing"));
}

}  // namespace
}  // namespace mivak::testing
