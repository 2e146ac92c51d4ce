// The SQLite binding: what Exec returns, how values are bound and read, transactions,
// the write lock, and the online copy.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstring>
#include <cmath>
#include <cstdint>
#include <future>
#include <limits>
#include <random>
#include <thread>

#include "db/convert.h"
#include "db/sqlite.h"
#include "support/test_app.h"

namespace mivak::db {
namespace {

using mivak::testing::TempDir;

class Binding : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(db.Exec("PRAGMA journal_mode=WAL"));
    ASSERT_TRUE(db.Exec("CREATE TABLE t(id INTEGER PRIMARY KEY AUTOINCREMENT, k TEXT UNIQUE, txt TEXT, "
                        "num REAL, n INTEGER)"));
  }
  Row one(const std::string& sql, const Args& args = {}) {
    auto rows = db.Query(sql, args);
    EXPECT_TRUE(rows) << rows.error();
    return rows && !rows->empty() ? rows->front() : Row{};
  }
  std::int64_t count() { return i64(one("SELECT COUNT(*) AS n FROM t"), "n"); }

  TempDir dir;
  SQLiteDB db{dir.path() + "/b.db"};
};

TEST_F(Binding, ExecReturnsTheInsertedRowIdElseZero) {
  ASSERT_EQ(db.Exec("INSERT INTO t(k) VALUES('a')").value(), 1);
  ASSERT_EQ(db.Exec("INSERT INTO t(k) VALUES('b')").value(), 2);
  struct Case {
    const char* sql;
    std::int64_t want;
  } cases[] = {
      {"UPDATE t SET txt='x'", 0},
      {"INSERT OR IGNORE INTO t(k) VALUES('a')", 0},
      {"INSERT INTO t(k,txt) VALUES('a','y') ON CONFLICT(k) DO UPDATE SET txt=excluded.txt", 0},
      {"INSERT INTO t(k,txt) VALUES('c','y') ON CONFLICT(k) DO UPDATE SET txt=excluded.txt", -1},
      {"DELETE FROM t WHERE k='c'", 0},
      {"CREATE INDEX ix_t_txt ON t(txt)", 0},
      {"PRAGMA user_version=3", 0},
  };
  for (const auto& c : cases) {
    auto r = db.Exec(c.sql);
    ASSERT_TRUE(r) << c.sql << ": " << r.error();
    // -1: the id of the row just inserted (ignored attempts may have used ids before it).
    std::int64_t want = c.want == -1 ? i64(one("SELECT id FROM t WHERE k='c'"), "id") : c.want;
    EXPECT_EQ(*r, want) << c.sql;
  }
  EXPECT_EQ(str(one("SELECT txt FROM t WHERE k='a'"), "txt"), "y");
}

TEST_F(Binding, OnlyTheFirstStatementOfATextRuns) {
  ASSERT_TRUE(db.Exec("INSERT INTO t(k) VALUES('a'); INSERT INTO t(k) VALUES('b')"));
  EXPECT_EQ(count(), 1);
  for (const char* sql : {"", "   ", "-- only a comment"}) {
    auto r = db.Exec(sql);
    ASSERT_FALSE(r) << '"' << sql << '"';
    EXPECT_FALSE(r.error().empty());
  }
  auto bad = db.Exec("INSERT INTO nowhere VALUES(1)");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "no such table: nowhere");
  EXPECT_FALSE(db.Query("SELECT * FROM nowhere"));
}

// What each kind of argument stores: the engine's type and the value read back.
TEST_F(Binding, ArgumentsBindAsIntegerTextOrNull) {
  struct Case {
    const char* column;
    Arg arg;
    const char* storedType;
    Value read;
  } cases[] = {
      {"txt", 2.5, "text", std::string("2.5")},
      {"num", 2.5, "real", 2.5},
      {"txt", 1e21, "text", std::string("1000000000000000000000")},
      {"txt", 0.1f, "text", std::string("0.10000000149011612")},
      {"txt", 0.5, "text", std::string("0.5")},
      {"txt", Blob{}, "text", std::string()},
      {"txt", Blob{"ab"}, "text", std::string("ab")},
      {"txt", Arg(), "null", Value()},
      {"n", "12", "integer", std::int64_t{12}},
      {"n", true, "integer", std::int64_t{1}},
      {"n", std::numeric_limits<std::uint64_t>::max(), "integer", std::int64_t{-1}},
      {"txt", "نص عربي", "text", std::string("نص عربي")},
      {"n", std::optional<int>(), "null", Value()},
      {"n", std::optional<int>(5), "integer", std::int64_t{5}},
  };
  for (const auto& c : cases) {
    std::string col = c.column;
    auto id = db.Exec("INSERT INTO t(" + col + ") VALUES(?)", {c.arg});
    ASSERT_TRUE(id) << id.error();
    Row r = one("SELECT typeof(" + col + ") AS ty, " + col + " AS v FROM t WHERE id=?", {*id});
    EXPECT_EQ(str(r, "ty"), c.storedType) << col << " " << asString(c.read);
    EXPECT_EQ(field(r, "v"), c.read) << col << " " << asString(c.read);
  }
}

TEST_F(Binding, RowsReadEveryStorageClass) {
  ASSERT_TRUE(db.Exec("INSERT INTO t(txt,num,n) VALUES('x',0.1,7)"));
  Row r = one("SELECT txt, num, n, NULL AS z, X'00FF' AS b, X'' AS e, 1 AS dup, 2 AS dup, 1.5e300 AS big, "
              "9e999 AS inf FROM t");
  EXPECT_EQ(field(r, "txt"), Value(std::string("x")));
  EXPECT_EQ(field(r, "num"), Value(0.1));
  EXPECT_EQ(field(r, "n"), Value(std::int64_t{7}));
  EXPECT_EQ(field(r, "z"), Value());
  EXPECT_EQ(field(r, "b"), Value(Blob{std::string("\x00\xFF", 2)}));
  EXPECT_EQ(field(r, "e"), Value(Blob{}));  // an empty byte list, not null
  EXPECT_EQ(field(r, "dup"), Value(std::int64_t{2}));
  EXPECT_EQ(field(r, "big"), Value(1.5e300));
  EXPECT_EQ(field(r, "inf"), Value(HUGE_VAL));
  EXPECT_EQ(r.size(), 9u);
}

// A REAL reads as the engine's text form parsed back, whichever way the binding gets there:
// sums and thirds come back as their 15-digit texts, every other value unchanged.
TEST_F(Binding, RealsReadAsTheEngineRendersThem) {
  ASSERT_TRUE(db.Exec("CREATE TABLE r(x REAL)"));
  for (const char* e : {"0.1+0.2", "1.0/3", "-2.0/3", "0.1", "1e-300", "4.9e-324", "9007199254740993.0",
                        "1.7976931348623157e308", "123456789012345.6", "1234567890123456.0", "2.5", "-0.0",
                        "30.0123", "1e15+0.3", "0.000123456789012345678"})
    ASSERT_TRUE(db.Exec(std::string("INSERT INTO r VALUES(") + e + ")")) << e;
  std::mt19937_64 rng(7);
  ASSERT_TRUE(db.Transaction([&](SQLiteConn& c) -> Status {
    for (int i = 0; i < 5000; ++i) {
      std::uint64_t bits = rng();
      double d;
      std::memcpy(&d, &bits, sizeof d);
      if (!std::isfinite(d)) continue;
      // Half of them brought near 1, where punch positions and amounts live.
      int exp = 0;
      double scaled = (i % 2) ? d : std::ldexp(std::frexp(d, &exp), static_cast<int>(rng() % 80) - 40);
      if (auto r = c.Exec("INSERT INTO r VALUES(?)", {scaled}); !r) return std::unexpected(r.error());
    }
    return {};
  }));
  auto rows = db.Query("SELECT x, CAST(x AS TEXT) AS t FROM r").value();
  ASSERT_GT(rows.size(), 4000u);
  for (const auto& r : rows) {
    std::string text = str(r, "t");
    double want = 0;
    std::from_chars(text.data(), text.data() + text.size(), want);
    const double* got = std::get_if<double>(&field(r, "x"));
    ASSERT_NE(got, nullptr) << text;
    EXPECT_EQ(*got, want) << text;
  }
  EXPECT_EQ(field(one("SELECT 0.1+0.2 AS v"), "v"), Value(0.3));
}

// Returned rows are ordinary values: they outlive the query, can be copied, moved, changed
// and dropped on other threads, in any order.
TEST_F(Binding, RowsLiveOnTheirOwn) {
  ASSERT_TRUE(db.Transaction([](SQLiteConn& c) -> Status {
    auto st = c.Prepare("INSERT INTO t(k,txt) VALUES(?,?)");
    if (!st) return std::unexpected(st.error());
    for (int i = 0; i < 2000; ++i) {
      if (auto b = st->Bind({i, std::string(40, 'x')}); !b) return b;
      if (auto r = st->StepDone(); !r) return r;
      st->Reset();
    }
    return {};
  }));
  Row kept;
  Rows moved;
  {
    auto rows = db.Query("SELECT k, txt FROM t ORDER BY id").value();
    kept = rows[7];                        // a copy
    moved.push_back(std::move(rows[9]));   // a move keeps the shared storage alive
    rows[9].clear();
    std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return i64(a, "k") > i64(b, "k"); });
    std::vector<std::thread> workers;
    for (int w = 0; w < 4; ++w) {
      workers.emplace_back([&rows, w] {
        for (size_t j = w; j < rows.size(); j += 4) {
          rows[j]["extra"] = std::string(30, 'e');  // columns added after the query
          rows[j].erase("txt");
        }
      });
    }
    for (auto& t : workers) t.join();
    Row first = rows.front();
    EXPECT_EQ(i64(first, "k"), 1999);
    EXPECT_EQ(str(first, "extra"), std::string(30, 'e'));
    EXPECT_FALSE(first.contains("txt"));
  }  // the result set is gone
  EXPECT_EQ(str(kept, "k"), "7");
  EXPECT_EQ(str(kept, "txt"), std::string(40, 'x'));
  EXPECT_EQ(str(moved[0], "k"), "9");
  std::thread([r = std::move(moved)]() mutable { r.clear(); }).join();
}

TEST_F(Binding, FailedTransactionLeavesNoTrace) {
  auto s = db.Transaction([](SQLiteConn& c) -> Status {
    if (auto r = c.Exec("INSERT INTO t(k) VALUES('a')"); !r) return std::unexpected(r.error());
    if (auto r = c.Exec("CREATE TABLE u(x)"); !r) return std::unexpected(r.error());
    return fail("callback_failed");
  });
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error(), "callback_failed");
  EXPECT_EQ(count(), 0);
  EXPECT_FALSE(db.Query("SELECT * FROM u"));

  // A statement prepared once and run per row; Changes counts the last statement's rows.
  std::int64_t changed = -1;
  ASSERT_TRUE(db.Transaction([&](SQLiteConn& c) -> Status {
    auto st = c.Prepare("INSERT INTO t(k,n) VALUES(?,?)");
    if (!st) return std::unexpected(st.error());
    for (int i = 0; i < 5; ++i) {
      if (auto b = st->Bind({"k" + std::to_string(i), i}); !b) return b;
      if (auto r = st->StepDone(); !r) return r;
      st->Reset();
    }
    st->Finalize();
    if (auto r = c.Exec("UPDATE t SET txt='u' WHERE n>=2"); !r) return std::unexpected(r.error());
    changed = c.Changes();
    return {};
  }));
  EXPECT_EQ(count(), 5);
  EXPECT_EQ(changed, 3);
}

// While a transaction holds the write lock, another writer waits for it and a reader
// runs at once and sees only committed rows.
TEST_F(Binding, WritersWaitForTheLockReadersNever) {
  std::promise<void> inside, release;
  auto releaseFuture = release.get_future();
  std::thread holder([&] {
    ASSERT_TRUE(db.Transaction([&](SQLiteConn& c) -> Status {
      if (auto r = c.Exec("INSERT INTO t(k) VALUES('first')"); !r) return std::unexpected(r.error());
      inside.set_value();
      releaseFuture.wait();
      return {};
    }));
  });
  inside.get_future().wait();

  std::atomic<bool> written{false};
  std::promise<void> writing;
  std::thread writer([&] {
    writing.set_value();
    ASSERT_TRUE(db.Exec("INSERT INTO t(k) VALUES('second')"));
    written = true;
  });
  writing.get_future().wait();
  EXPECT_EQ(count(), 0);  // the reader did not wait and sees no uncommitted row
  EXPECT_FALSE(written);

  release.set_value();
  holder.join();
  writer.join();
  EXPECT_TRUE(written);
  auto rows = db.Query("SELECT k FROM t ORDER BY id").value();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(str(rows[0], "k"), "first");
  EXPECT_EQ(str(rows[1], "k"), "second");
}

// Calling back into the handle from a transaction callback would deadlock on the write
// lock; debug builds stop at once, release builds answer an error.
TEST_F(Binding, ReenteringTheWriteLockIsCaught) {
  auto reenter = [&] {
    return db.Transaction([&](SQLiteConn&) -> Status {
      auto r = db.Exec("INSERT INTO t(k) VALUES('x')");
      if (!r) return std::unexpected(r.error());
      return {};
    });
  };
#ifndef NDEBUG
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(reenter(), "called while this thread holds the write lock");
#else
  auto s = reenter();
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error(), "sqlite_write_lock_reentered");
#endif
}

TEST_F(Binding, BackupAndRestoreCopyTheWholeFile) {
  ASSERT_TRUE(db.Exec("INSERT INTO t(k) VALUES('kept')"));
  std::string copy = dir.path() + "/copy.db";
  ASSERT_TRUE(db.BackupTo(copy));
  ASSERT_TRUE(db.Exec("DELETE FROM t"));
  ASSERT_TRUE(db.Exec("CREATE TABLE later(x)"));

  ASSERT_TRUE(db.RestoreFrom(copy));
  EXPECT_EQ(str(one("SELECT k FROM t"), "k"), "kept");
  EXPECT_FALSE(db.Query("SELECT * FROM later"));

  // A missing source would restore an empty database over the live one.
  auto missing = db.RestoreFrom(dir.path() + "/nothing.db");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "restore_source_missing");
  EXPECT_EQ(count(), 1);
  EXPECT_FALSE(db.BackupTo(dir.path() + "/no/such/folder/x.db"));
}

TEST(BindingOpen, ConnectionsCarryTheirSettings) {
  TempDir dir;
  auto c = openSQLite(dir.path() + "/o.db");
  ASSERT_TRUE(c) << c.error();
  struct Case {
    const char* pragma;
    std::int64_t want;
  } cases[] = {
      {"PRAGMA synchronous", 1}, {"PRAGMA foreign_keys", 1},       {"PRAGMA temp_store", 2},
      {"PRAGMA cache_size", -20000}, {"PRAGMA wal_autocheckpoint", 1000}, {"PRAGMA busy_timeout", 10000},
  };
  for (const auto& k : cases) {
    auto rows = c->Query(k.pragma);
    ASSERT_TRUE(rows && !rows->empty()) << k.pragma;
    EXPECT_EQ(asInt64(rows->front().begin()->second), k.want) << k.pragma;
  }
  c->Close();
  EXPECT_EQ(c->err(), "sqlite_not_open");
  EXPECT_FALSE(c->Exec("SELECT 1"));

  auto bad = openSQLite(dir.path() + "/missing/folder/x.db");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "unable to open database file");
}

}  // namespace
}  // namespace mivak::db
