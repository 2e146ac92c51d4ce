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
#include <filesystem>
#include <functional>
#include <future>
#include <limits>
#include <random>
#include <stdexcept>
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

// Rows of one result share their column index; a change of names in one row (added or
// erased columns) is its own, and a statement recompiled with other columns reads them.
TEST_F(Binding, RowsShareTheirIndexNotTheirChanges) {
  ASSERT_TRUE(db.Exec("INSERT INTO t(k,txt) VALUES('a','x')"));
  ASSERT_TRUE(db.Exec("INSERT INTO t(k,txt) VALUES('b','y')"));
  auto rows = db.Query("SELECT txt, k FROM t ORDER BY id").value();
  ASSERT_EQ(rows.size(), 2u);
  ASSERT_EQ(rows[0].columns(), rows[1].columns());
  rows[0]["a_first"] = std::int64_t{1};
  rows[0]["zz_last"] = std::string("z");
  rows[1].erase("txt");
  std::vector<std::string> names0, names1;
  for (const auto& [name, value] : rows[0]) names0.push_back(name);
  for (const auto& [name, value] : rows[1]) names1.push_back(name);
  EXPECT_EQ(names0, (std::vector<std::string>{"a_first", "k", "txt", "zz_last"}));
  EXPECT_EQ(names1, (std::vector<std::string>{"k"}));
  EXPECT_EQ(str(rows[0], "txt"), "x");
  EXPECT_EQ(str(rows[1], "k"), "b");
  EXPECT_EQ(rows[1], (Row{{"k", std::string("b")}}));
  EXPECT_NE(rows[0], rows[1]);
  EXPECT_FALSE(rows[0].emplace("k", std::string("other")).second);
  EXPECT_EQ(str(rows[0], "k"), "a");
  EXPECT_THROW((void)rows[1].at("txt"), std::out_of_range);
  EXPECT_EQ(field(rows[1], "txt"), Value());

  ASSERT_TRUE(db.withConn([&](SQLiteConn& c) -> Status {
    auto st = c.Prepare("SELECT * FROM t WHERE k=?");
    if (!st) return std::unexpected(st.error());
    EXPECT_TRUE(st->Bind({"a"}));
    EXPECT_EQ(st->Step().value(), 100);
    EXPECT_FALSE(st->ReadRow().contains("added"));
    st->Reset();
    EXPECT_TRUE(db.Exec("ALTER TABLE t ADD COLUMN added TEXT NOT NULL DEFAULT 'new'"));
    EXPECT_TRUE(st->Bind({"a"}));
    EXPECT_EQ(st->Step().value(), 100);
    EXPECT_EQ(str(st->ReadRow(), "added"), "new");
    return {};
  }));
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
      {"PRAGMA cache_size", -kWriteCacheKiB}, {"PRAGMA wal_autocheckpoint", 1000}, {"PRAGMA busy_timeout", 10000},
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

// ---- the connections the handle keeps ----

Status done(const Result<std::int64_t>& r) {
  if (!r) return std::unexpected(r.error());
  return {};
}

class KeptConnections : public Binding {
 protected:
  // The handle of the read connection an operation gets.
  sqlite3* readerHandle() {
    sqlite3* h = nullptr;
    EXPECT_TRUE(db.withConn([&](SQLiteConn& c) -> Status {
      h = c.handle();
      return {};
    }));
    return h;
  }
  // A database file of its own with one row in t.
  std::string otherFile(const std::string& name, const std::string& k) {
    std::string p = dir.path() + "/" + name;
    SQLiteDB other(p);
    EXPECT_TRUE(other.Exec("CREATE TABLE t(id INTEGER PRIMARY KEY AUTOINCREMENT, k TEXT UNIQUE, txt TEXT, "
                           "num REAL, n INTEGER)"));
    EXPECT_TRUE(other.Exec("INSERT INTO t(k) VALUES(?)", {k}));
    return p;
  }
};

// One connection serves one read after another, and each read sees the writes committed
// before it, through the handle or from another connection.
TEST_F(KeptConnections, ReadsReuseAConnectionAndSeeEachCommit) {
  sqlite3* first = readerHandle();
  for (int i = 1; i <= 3; ++i) {
    ASSERT_TRUE(db.Exec("INSERT INTO t(k) VALUES(?)", {std::to_string(i)}));
    EXPECT_EQ(readerHandle(), first);
    EXPECT_EQ(count(), i);
  }
  auto outside = openSQLite(db.path());
  ASSERT_TRUE(outside);
  ASSERT_TRUE(outside->Exec("INSERT INTO t(k) VALUES('outside')"));
  EXPECT_EQ(count(), 4);

  // The kept connection carries the same settings as a fresh one, with the small page
  // cache of a reader; the write connection keeps the large one.
  ASSERT_TRUE(db.Transaction([&](SQLiteConn& c) -> Status {
    auto rows = c.Query("PRAGMA cache_size");
    EXPECT_TRUE(rows && rows->size() == 1 && asInt64(rows->front().begin()->second) == -kWriteCacheKiB);
    return {};
  }));
  ASSERT_TRUE(db.withConn([&](SQLiteConn& c) -> Status {
    EXPECT_EQ(c.handle(), first);
    for (auto [pragma, want] : {std::pair{"PRAGMA foreign_keys", 1}, {"PRAGMA busy_timeout", 10000},
                                {"PRAGMA cache_size", -kReadCacheKiB}, {"PRAGMA synchronous", 1}}) {
      auto rows = c.Query(pragma);
      EXPECT_TRUE(rows && rows->size() == 1) << pragma;
      if (rows && rows->size() == 1) {
        EXPECT_EQ(asInt64(rows->front().begin()->second), want) << pragma;
      }
    }
    return {};
  }));

  // Closed at shutdown, they open again on the next operation.
  db.CloseConnections();
  EXPECT_EQ(count(), 4);
  db.setKeepConnections(false);
  ASSERT_TRUE(db.Exec("INSERT INTO t(k) VALUES('unkept')"));
  EXPECT_EQ(count(), 5);
}

// A connection an operation left other than it was opened is closed, not handed on.
TEST_F(KeptConnections, AChangedConnectionIsNotKept) {
  struct Case {
    const char* what;
    std::function<Status(SQLiteConn&)> change;
    std::function<void()> check;
  };
  Case cases[] = {
      {"a setting", [](SQLiteConn& c) { return done(c.Exec("PRAGMA foreign_keys=OFF")); },
       [&] { EXPECT_EQ(i64(one("PRAGMA foreign_keys"), "foreign_keys"), 1); }},
      {"a temporary table", [](SQLiteConn& c) { return done(c.Exec("CREATE TEMP TABLE scratch(x)")); },
       [&] { EXPECT_TRUE(db.withConn([](SQLiteConn& c) { return done(c.Exec("CREATE TEMP TABLE scratch(x)")); })); }},
      {"an open transaction", [](SQLiteConn& c) -> Status {
         if (auto b = c.Exec("BEGIN"); !b) return std::unexpected(b.error());
         auto q = c.Query("SELECT COUNT(*) FROM t");
         if (!q) return std::unexpected(q.error());
         return {};
       },
       [&] {
         // A connection kept inside its read transaction would still see the old snapshot.
         ASSERT_TRUE(db.Exec("INSERT INTO t(k) VALUES('after')"));
         EXPECT_EQ(count(), 1);
         ASSERT_TRUE(db.Exec("DELETE FROM t"));
       }},
  };
  for (auto& k : cases) {
    SCOPED_TRACE(k.what);
    ASSERT_TRUE(db.withConn(k.change));
    k.check();
  }
  // A statement still alive when the callback ends (leaked on purpose here), stopped
  // inside its result, would keep the connection's snapshot too.
  ASSERT_TRUE(db.Exec("INSERT INTO t(k) VALUES('before')"));
  sqlite3_stmt* leaked = nullptr;
  ASSERT_TRUE(db.withConn([&](SQLiteConn& c) -> Status {
    EXPECT_EQ(sqlite3_prepare_v2(c.handle(), "SELECT k FROM t", -1, &leaked, nullptr), SQLITE_OK);
    EXPECT_EQ(sqlite3_step(leaked), SQLITE_ROW);
    return {};
  }));
  ASSERT_TRUE(db.Exec("INSERT INTO t(k) VALUES('seen')"));
  EXPECT_EQ(count(), 2);
  sqlite3_finalize(leaked);
}

// A replaced file: readers that were kept reopen on the new one, a read under way keeps
// the replacement waiting until it ends (and may still write meanwhile, as a handler
// streaming its rows does), and a thread holding a read is refused.
TEST_F(KeptConnections, AReplacedFileIsReadAfresh) {
  ASSERT_TRUE(db.Exec("INSERT INTO t(k) VALUES('old')"));
  EXPECT_EQ(str(one("SELECT k FROM t"), "k"), "old");
  std::string next = otherFile("next.db", "new");
  auto swapIn = [&](const std::string& from) {
    return [this, from]() -> Status {
      for (const char* suffix : {"-wal", "-shm"}) std::remove((db.path() + suffix).c_str());
      if (std::rename(from.c_str(), db.path().c_str()) != 0) return fail("rename");
      return {};
    };
  };

  std::promise<void> reading, done;
  auto doneFuture = done.get_future();
  std::string seenByReader;
  std::thread reader([&] {
    ASSERT_TRUE(db.withConn([&](SQLiteConn& c) -> Status {
      reading.set_value();
      doneFuture.wait();
      if (auto w = db.Exec("INSERT INTO t(k) VALUES('while waiting')"); !w) return std::unexpected(w.error());
      auto r = c.Query("SELECT k FROM t ORDER BY id");
      if (r && !r->empty()) seenByReader = str(r->front(), "k");
      return {};
    }));
  });
  reading.get_future().wait();
  std::uint64_t before = db.generation();
  std::atomic<bool> swapped{false};
  std::thread replacer([&] {
    auto swap = swapIn(next);
    ASSERT_TRUE(db.ReplaceFileWith([&]() -> Status {
      auto r = swap();
      swapped = true;
      return r;
    }));
  });
  ASSERT_TRUE(mivak::testing::waitFor([&] { return db.generation() != before; }));
  EXPECT_FALSE(swapped);  // the reader still holds its connection
  done.set_value();
  reader.join();
  replacer.join();
  EXPECT_TRUE(swapped);
  EXPECT_EQ(seenByReader, "old");
  EXPECT_EQ(str(one("SELECT k FROM t"), "k"), "new");
  ASSERT_TRUE(db.Exec("INSERT INTO t(k) VALUES('written')"));
  EXPECT_EQ(count(), 2);

  auto held = db.withConn([&](SQLiteConn&) -> Status { return db.ReplaceFileWith([] { return Status{}; }); });
  ASSERT_FALSE(held);
  EXPECT_EQ(held.error(), "sqlite_connection_held");
  // A swap that fails leaves the handle working on whatever file is in place.
  auto failed = db.ReplaceFileWith([]() -> Status { return fail("swap_failed"); });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "swap_failed");
  EXPECT_EQ(count(), 2);

  // An online restore starts a new generation too.
  std::string copy = otherFile("copy.db", "restored");
  std::uint64_t g = db.generation();
  ASSERT_TRUE(db.RestoreFrom(copy));
  EXPECT_NE(db.generation(), g);
  EXPECT_EQ(str(one("SELECT k FROM t"), "k"), "restored");

  // The file swap of a restore, with a read connection kept from just before.
  std::string swapFile = otherFile("swap.db", "swapped");
  ASSERT_TRUE(db.ReplaceFile(swapFile));
  EXPECT_EQ(str(one("SELECT k FROM t"), "k"), "swapped");
  EXPECT_EQ(str(one("PRAGMA journal_mode"), "journal_mode"), "wal");
  EXPECT_FALSE(std::filesystem::exists(swapFile));
}

// While one thread has the handle to itself, it reads and writes, swaps the file in and puts
// it back as it likes; the writes of another thread wait and land in the file that stays,
// and a nested replacement or exclusive step of the owner runs at once.
TEST_F(KeptConnections, AnExclusiveStepKeepsOtherWritersWaiting) {
  ASSERT_TRUE(db.Exec("INSERT INTO t(k) VALUES('kept')"));
  std::string next = otherFile("next.db", "passing");
  std::atomic<bool> written{false};
  std::thread writer;
  ASSERT_TRUE(db.Exclusive([&]() -> Status {
    writer = std::thread([&] {
      EXPECT_TRUE(db.Exec("INSERT INTO t(k) VALUES('waited')"));
      written = true;
    });
    std::string previous = db.path() + ".previous";
    if (auto r = db.ReplaceFile(next, previous); !r) return r;
    if (auto r = db.Exec("INSERT INTO t(k) VALUES('owner')"); !r) return std::unexpected(r.error());
    EXPECT_EQ(count(), 2);  // "passing" and the owner's row: nothing of the other writer
    if (auto r = db.Exclusive([&] { return db.ReplaceFile(previous); }); !r) return r;
    EXPECT_FALSE(written);
    return {};
  }));
  writer.join();
  EXPECT_TRUE(written);
  auto rows = db.Query("SELECT k FROM t ORDER BY id").value();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(str(rows[0], "k"), "kept");
  EXPECT_EQ(str(rows[1], "k"), "waited");
  auto held = db.withConn([&](SQLiteConn&) -> Status { return db.Exclusive([] { return Status{}; }); });
  ASSERT_FALSE(held);
  EXPECT_EQ(held.error(), "sqlite_connection_held");
}

// Many readers beside one writer, the kept connections closed now and then: every read succeeds, no
// reader sees the count go back, and the last read sees the last write.
TEST_F(KeptConnections, ManyReadersBesideOneWriter) {
  constexpr int kWrites = 300;
  std::atomic<bool> stop{false};
  std::atomic<int> failures{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 8; ++r) {
    readers.emplace_back([&, r] {
      std::int64_t last = 0;
      while (!stop) {
        auto rows = r % 2 ? db.Query("SELECT COUNT(*) AS n FROM t") : Result<Rows>(Rows{});
        if (r % 2 == 0) {
          auto st = db.withConn([&](SQLiteConn& c) -> Status {
            auto q = c.Query("SELECT COUNT(*) AS n FROM t");
            if (!q) return std::unexpected(q.error());
            rows = std::move(*q);
            return {};
          });
          if (!st) rows = std::unexpected(st.error());
        }
        if (!rows || rows->size() != 1) {
          ++failures;
          continue;
        }
        std::int64_t n = i64(rows->front(), "n");
        if (n < last) ++failures;
        last = n;
      }
    });
  }
  for (int i = 0; i < kWrites; ++i) {
    ASSERT_TRUE(db.Exec("INSERT INTO t(k) VALUES(?)", {std::to_string(i)}));
    if (i % 100 == 50) db.CloseConnections();
  }
  stop = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(count(), kWrites);
}

}  // namespace
}  // namespace mivak::db
