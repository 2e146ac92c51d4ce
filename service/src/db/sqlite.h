// The binding over SQLite's C interface: the handle, one connection, one statement.
//
// There is no pool: every operation opens its own connection with the same settings and
// closes it. One process-wide write lock (not re-entrant) serialises every write,
// transaction, online backup and restore; reads take no lock and, in WAL mode, run beside
// the writer. Floats and byte lists are bound as text; nothing is bound as REAL or BLOB.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "db/row_arena.h"
#include "system/result.h"

struct sqlite3;
struct sqlite3_stmt;

namespace mivak::db {

// A byte list as read from a BLOB column or bound as text.
struct Blob {
  std::string bytes;
  bool operator==(const Blob&) const = default;
};

// One column value: null, integer, float, text or bytes.
using Value = std::variant<std::monostate, std::int64_t, double, std::string, Blob>;

// One result row: column name (as the engine reports it) to value. The nodes of the rows
// a query returns share one arena (see row_arena.h); to a caller it is an ordinary map.
using Row = std::map<std::string, Value, std::less<>, RowAllocator<std::pair<const std::string, Value>>>;
using Rows = std::vector<Row>;

// One bound argument. Integers and booleans bind as 64-bit integers; floats as their
// plain shortest text; texts and byte lists as text; nullopt / monostate as NULL.
class Arg {
 public:
  Arg() = default;
  Arg(std::nullptr_t) {}
  Arg(std::monostate) {}
  Arg(bool b) : v_(std::int64_t{b ? 1 : 0}) {}
  Arg(int i) : v_(std::int64_t{i}) {}
  Arg(long i) : v_(std::int64_t{i}) {}
  Arg(long long i) : v_(std::int64_t{i}) {}
  Arg(unsigned i) : v_(std::int64_t{i}) {}
  Arg(unsigned long i) : v_(static_cast<std::int64_t>(i)) {}
  Arg(unsigned long long i) : v_(static_cast<std::int64_t>(i)) {}
  Arg(float f);
  Arg(double d);
  Arg(const char* s) : v_(std::string(s)) {}
  Arg(std::string s) : v_(std::move(s)) {}
  Arg(std::string_view s) : v_(std::string(s)) {}
  Arg(Blob b) : v_(std::move(b.bytes)) {}
  Arg(const Value& v);
  template <class T>
  Arg(const std::optional<T>& o) {
    if (o) *this = Arg(*o);
  }

  bool isNull() const { return std::holds_alternative<std::monostate>(v_); }
  const std::int64_t* integer() const { return std::get_if<std::int64_t>(&v_); }
  const std::string* text() const { return std::get_if<std::string>(&v_); }

 private:
  std::variant<std::monostate, std::int64_t, std::string> v_;
};
using Args = std::vector<Arg>;

// The float text used when binding: plain decimal, never an exponent, fewest digits.
std::string sqlFloatText(double d);

class SQLiteConn;

// One prepared statement; finalized by its destructor on every way out.
class SQLiteStmt {
 public:
  SQLiteStmt() = default;
  SQLiteStmt(SQLiteConn* c, sqlite3_stmt* h) : c_(c), h_(h) {}
  SQLiteStmt(const SQLiteStmt&) = delete;
  SQLiteStmt& operator=(const SQLiteStmt&) = delete;
  SQLiteStmt(SQLiteStmt&& o) noexcept : c_(o.c_), h_(o.h_) { o.h_ = nullptr; }
  SQLiteStmt& operator=(SQLiteStmt&& o) noexcept;
  ~SQLiteStmt() { Finalize(); }

  Status Bind(const Args& args);
  // The same for a braced list: a statement run once per row binds without building a
  // vector (and copying every text) each time.
  Status Bind(std::initializer_list<Arg> args);
  // One step: 100 (a row) and 101 (done) are success.
  Result<int> Step();
  // Steps until done, skipping rows.
  Status StepDone();
  // Reads the current row (after Step returned 100).
  Row ReadRow() const;
  // Resets and clears the bindings so the statement can run again.
  void Reset();
  void Finalize();
  sqlite3_stmt* handle() const { return h_; }

 private:
  Status bindAll(const Arg* args, size_t n);

  SQLiteConn* c_ = nullptr;
  sqlite3_stmt* h_ = nullptr;
};

// One open connection; closed by its destructor. Never shared between threads.
class SQLiteConn {
 public:
  SQLiteConn() = default;
  explicit SQLiteConn(sqlite3* h) : h_(h) {}
  SQLiteConn(const SQLiteConn&) = delete;
  SQLiteConn& operator=(const SQLiteConn&) = delete;
  SQLiteConn(SQLiteConn&& o) noexcept : h_(o.h_) { o.h_ = nullptr; }
  SQLiteConn& operator=(SQLiteConn&& o) noexcept;
  ~SQLiteConn() { Close(); }

  Result<SQLiteStmt> Prepare(std::string_view sql);
  // Runs one statement to its end; the value is the connection's last inserted row id.
  Result<std::int64_t> Exec(std::string_view sql, const Args& args = {});
  Result<Rows> Query(std::string_view sql, const Args& args = {});
  // Rows changed by the most recent INSERT, UPDATE or DELETE of this connection.
  std::int64_t Changes() const;
  void Close();
  // The connection's current error text ("sqlite_not_open" when closed).
  Error err() const;
  sqlite3* handle() const { return h_; }

 private:
  sqlite3* h_ = nullptr;
};

// Opens and configures one connection: busy time-out and the connection PRAGMAs.
Result<SQLiteConn> openSQLite(const std::string& path);

// The database handle: the file's path and the process-wide write lock. From the first
// operation that opened the file on, it also holds one idle connection until it goes
// away, so that closing an operation's connection never closes the last one (which would
// check the log into the file and delete and rebuild the -wal and -shm files each time).
class SQLiteDB {
 public:
  explicit SQLiteDB(std::string path) : path_(std::move(path)) {}
  ~SQLiteDB();
  SQLiteDB(const SQLiteDB&) = delete;
  SQLiteDB& operator=(const SQLiteDB&) = delete;

  const std::string& path() const { return path_; }

  Result<Rows> Query(std::string_view sql, const Args& args = {}) const;
  // Under the write lock; the value is the id of the row this statement inserted, else 0.
  Result<std::int64_t> Exec(std::string_view sql, const Args& args = {});
  // BEGIN IMMEDIATE, fn, COMMIT (or ROLLBACK when fn fails), under the write lock. The
  // callback must only use the connection it is handed.
  Status Transaction(const std::function<Status(SQLiteConn&)>& fn);
  Status BackupTo(const std::string& dest);
  // Refuses ("restore_source_missing") a source that is not an existing regular file.
  Status RestoreFrom(const std::string& srcPath);
  // Opens a connection for fn without taking the lock.
  Status withConn(const std::function<Status(SQLiteConn&)>& fn) const;
  // Under the write lock, on a connection of its own and outside any transaction: for
  // work that needs the file to stand still, such as reading it after a checkpoint.
  Status WithWriteLock(const std::function<Status(SQLiteConn&)>& fn);
  // Puts the complete database file srcPath (on the live file's file system) in the place
  // of the live file, under the write lock. The live file is first taken out of WAL mode,
  // which SQLite allows only while no other connection of any process has it open in
  // that mode; when one has, this fails with "restore_file_busy" and changes nothing. The
  // connections the handle keeps are closed before and after, so that every operation
  // after the swap opens the new file. The new file keeps the live file's mode and group
  // and is put back into WAL mode.
  Status ReplaceFile(const std::string& srcPath);

 private:
  std::unique_lock<std::mutex> lockForWrite(const char* what);
  Status onlineCopy(const std::string& from, const std::string& to, const char* kind);

  // Opens the idle connection once an operation has opened the file.
  void keepOpen() const;
  // Closes the connections the handle keeps; the next operation opens them again.
  void closeKept();

  std::string path_;
  std::mutex writeMu_;
  mutable std::mutex keeperMu_;
  mutable std::atomic<bool> kept_{false};
  mutable SQLiteConn keeper_;
};

}  // namespace mivak::db
