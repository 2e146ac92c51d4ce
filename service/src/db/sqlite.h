// The binding over SQLite's C interface: the handle, one connection, one statement.
//
// The handle keeps its connections open between operations: a few read connections, each
// used by one thread at a time, and the one write connection. One process-wide write lock
// (not re-entrant) serialises every write, transaction, online backup and restore; reads
// take no lock and, in WAL mode, run beside the writer, each statement on the last
// committed state. Floats and byte lists are bound as text; nothing is bound as REAL or
// BLOB.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "db/row.h"
#include "system/result.h"

struct sqlite3;
struct sqlite3_stmt;
struct sqlite3_value;

namespace mivak::db {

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

// A REAL column value as the binding reads it: the number of the engine's text form (15
// significant digits), so that a sum such as 0.1+0.2 reads back as 0.3; infinities kept.
double readReal(sqlite3_value* v);

class SQLiteConn;
// How the result columns of a statement map onto a row (made once per statement).
struct ColumnPlan;

// One prepared statement; finalized by its destructor on every way out.
class SQLiteStmt {
 public:
  SQLiteStmt() = default;
  SQLiteStmt(SQLiteConn* c, sqlite3_stmt* h) : c_(c), h_(h) {}
  SQLiteStmt(const SQLiteStmt&) = delete;
  SQLiteStmt& operator=(const SQLiteStmt&) = delete;
  SQLiteStmt(SQLiteStmt&& o) noexcept : c_(o.c_), h_(o.h_), plan_(std::move(o.plan_)) { o.h_ = nullptr; }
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
  // Reads the current row (after Step returned 100). The rows of one statement share
  // their column index.
  Row ReadRow() const;
  // Resets and clears the bindings so the statement can run again.
  void Reset();
  void Finalize();
  sqlite3_stmt* handle() const { return h_; }

 private:
  Status bindAll(const Arg* args, size_t n);

  SQLiteConn* c_ = nullptr;
  sqlite3_stmt* h_ = nullptr;
  mutable std::shared_ptr<const ColumnPlan> plan_;
};

// One open connection; closed by its destructor. Never shared between threads.
class SQLiteConn {
 public:
  SQLiteConn() = default;
  explicit SQLiteConn(sqlite3* h) : h_(h) {}
  SQLiteConn(const SQLiteConn&) = delete;
  SQLiteConn& operator=(const SQLiteConn&) = delete;
  SQLiteConn(SQLiteConn&& o) noexcept : h_(o.h_), changedState_(o.changedState_) { o.h_ = nullptr; }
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
  // Reads n bytes at offset of the connection's main database file through SQLite's own
  // descriptor of it. A descriptor of the process's own would drop every lock SQLite holds
  // on the file once closed (POSIX record locks belong to the process and the file), and
  // another program could then take the live log away. Fails with
  // "backup_read_failed: ..." (a short read included).
  Status ReadMainFile(std::uint64_t offset, void* buf, std::size_t n);
  sqlite3* handle() const { return h_; }
  // Whether a statement prepared here may have changed the connection itself (a PRAGMA,
  // an attached file, a temporary table), so that it must not serve another operation.
  bool changedState() const { return changedState_; }

 private:
  friend Result<SQLiteConn> openSQLite(const std::string& path, int cacheKiB);

  sqlite3* h_ = nullptr;
  bool changedState_ = false;
};

// The page cache of the write connection and of the connections opened on their own
// (backups, restores, file replacement), in KiB: a write touches index pages all over the
// file and its transaction keeps what it changed in the cache.
inline constexpr int kWriteCacheKiB = 20000;
// The page cache of a kept read connection, in KiB. A heavy read (the board, a report, a
// list of every employee with a picture) walks tables far larger than any cache worth
// keeping per connection, so a large cache only holds megabytes of pages per request in
// flight (20 MB each, forty requests 800 MB), while the pages it would keep come back from
// the kernel's page cache, shared by every connection, for a copy.
inline constexpr int kReadCacheKiB = 2000;

// Opens and configures one connection: busy time-out, the connection PRAGMAs and a page
// cache of `cacheKiB`. The connection takes no mutex of its own: it must be used by one
// thread at a time.
Result<SQLiteConn> openSQLite(const std::string& path, int cacheKiB = kWriteCacheKiB);

// The database handle: the file's path, the process-wide write lock and the connections it
// keeps open.
//
// Reads take a kept read connection (or open one when none is free) and give it back when
// they end; at most kMaxIdleReaders wait unused, the rest are closed. Writes use the one
// kept write connection under the write lock. A connection comes back only in the state it
// was opened in: no transaction open, no statement alive, no PRAGMA run on it; any other is
// closed. The connections belong to one generation of the file: ReplaceFile (and a
// restore) starts a new one, and a connection of an older generation is closed instead of
// kept, so none stays on a file that was replaced.
class SQLiteDB {
 public:
  static constexpr std::size_t kMaxIdleReaders = 32;

  explicit SQLiteDB(std::string path) : path_(std::move(path)) {}
  ~SQLiteDB();
  SQLiteDB(const SQLiteDB&) = delete;
  SQLiteDB& operator=(const SQLiteDB&) = delete;

  const std::string& path() const { return path_; }

  Result<Rows> Query(std::string_view sql, const Args& args = {}) const;
  // Under the write lock; the value is the id of the row this statement inserted, else 0.
  Result<std::int64_t> Exec(std::string_view sql, const Args& args = {});
  // Like Exec, but the value is the number of rows the statement changed, read under the
  // same lock: a write that must know whether its target still existed when it ran.
  Result<std::int64_t> ExecChanges(std::string_view sql, const Args& args = {});
  // BEGIN IMMEDIATE, fn, COMMIT (or ROLLBACK when fn fails), under the write lock. The
  // callback must only use the connection it is handed.
  Status Transaction(const std::function<Status(SQLiteConn&)>& fn);
  Status BackupTo(const std::string& dest);
  // Refuses ("restore_source_missing") a source that is not an existing regular file.
  Status RestoreFrom(const std::string& srcPath);
  // Hands fn a read connection without taking the lock. fn may write through this handle
  // (a file replacement waits for the readers before it takes the write lock).
  Status withConn(const std::function<Status(SQLiteConn&)>& fn) const;

  // Under the write lock, on a connection of its own and outside any transaction: for
  // work that needs the file to stand still, such as reading it after a checkpoint.
  Status WithWriteLock(const std::function<Status(SQLiteConn&)>& fn);
  // Puts the complete database file srcPath (on the live file's file system) in the place
  // of the live file, through ReplaceFileWith. The live file is first taken out of WAL
  // mode, which SQLite allows only while no other connection of any process has it open in
  // that mode; when one has, this fails with "restore_file_busy" and changes nothing. The
  // new file keeps the live file's mode and group and is put back into WAL mode. With
  // keepPrevious, the file that was live stays under that name (a second link to it, made
  // while SQLite's exclusive lock holds it complete), so that the swap can be undone; when
  // that link cannot be made this fails with "restore_keep_failed" and changes nothing.
  Status ReplaceFile(const std::string& srcPath, const std::string& keepPrevious = {});
  // The one way to put another file in the database's place: once every read connection
  // is given back (new reads wait meanwhile; writes go on until then), takes the write
  // lock, closes every kept connection and runs `swap`, which replaces the file at path().
  // Every connection opened afterwards is on the new file. Refused
  // ("sqlite_connection_held") on a thread that holds a read connection of this handle,
  // which would wait for itself.
  Status ReplaceFileWith(const std::function<Status()>& swap);
  // Runs fn with the handle to this thread alone. Once every read connection is given back
  // (new reads wait meanwhile; writes go on until then) and the write lock is free, the
  // reads and writes of every other thread wait until fn has returned, while this thread
  // reads and writes as usual (ReplaceFile, BackupTo, RestoreFrom included). So a file
  // replacement and the steps that may undo it are one step for everyone else: no write
  // lands in a file that is then taken away. Refused like ReplaceFileWith.
  Status Exclusive(const std::function<Status()>& fn);
  // Closes the kept connections (at shutdown), and those handed out when they come back;
  // a later operation opens new ones.
  void CloseConnections();
  // Off, every operation opens its own connection and closes it again (a measure of what
  // keeping them saves); on by default.
  void setKeepConnections(bool keep) { keep_.store(keep, std::memory_order_relaxed); }
  // The generation of the connections: a replacement, a restore and CloseConnections
  // count it up, and no connection of an older one is kept.
  std::uint64_t generation() const { return generation_.load(std::memory_order_acquire); }
  // Whether a file replacement (or another Exclusive) is waiting for the read connections
  // to come back, or running: one kept by a long answer should be given back soon.
  bool readersWanted() const { return readersWanted_.load(std::memory_order_acquire); }
  // Whether this thread holds one of the handle's read connections.
  bool readingHere() const;

 private:
  std::unique_lock<std::mutex> lockForWrite(const char* what);
  // Waits until every read connection is given back, then takes the write lock (again
  // when a holder of it began a reader meanwhile).
  std::unique_lock<std::mutex> drainReaders();
  // Whether another thread than this one has the handle to itself (poolMu_ held).
  bool heldByOther() const;
  Status onlineCopy(const std::string& from, const std::string& to, const char* kind);

  friend class ReadConnection;
  Result<SQLiteConn> takeReader(std::uint64_t* gen) const;
  void giveBackReader(SQLiteConn c, std::uint64_t gen) const;
  // Exec and ExecChanges: `changes` answers the rows changed instead of the inserted id.
  Result<std::int64_t> execOnWriter(std::string_view sql, const Args& args, bool changes);
  // The kept write connection, opened when needed (the write lock is held).
  Result<SQLiteConn*> writer();
  // The write connection after an operation: kept when it is reusable, closed otherwise.
  void afterWrite();
  // Starts a new generation and closes the kept connections (the write lock is held).
  void newGeneration();

  std::string path_;
  std::mutex writeMu_;
  SQLiteConn writer_;               // guarded by writeMu_
  std::uint64_t writerGen_ = 0;     // guarded by writeMu_
  std::atomic<bool> keep_{true};
  std::atomic<std::uint64_t> generation_{0};
  mutable std::mutex poolMu_;
  mutable std::condition_variable poolCv_;
  mutable std::vector<SQLiteConn> idle_;  // guarded by poolMu_, all of the current generation
  mutable std::size_t outstanding_ = 0;   // read connections handed out, guarded by poolMu_
  mutable bool replacing_ = false;        // guarded by poolMu_
  std::atomic<bool> readersWanted_{false};  // replacing_, for readers that ask without the lock
  std::thread::id exclusiveOwner_;        // guarded by poolMu_, set with writeMu_ held too
  std::mutex replaceMu_;                  // one file replacement at a time
};

// One of the handle's read connections for as long as the object lives (what Query and
// withConn use): taken from the kept ones or opened, given back when the object goes. A
// file replacement waits until it is given back, so a reader that keeps one long (an
// answer streamed to a slow client) holds a restore up for as long. Ends on the thread
// that made it; never shared between threads.
class ReadConnection {
 public:
  explicit ReadConnection(const SQLiteDB& db);
  ~ReadConnection();
  ReadConnection(const ReadConnection&) = delete;
  ReadConnection& operator=(const ReadConnection&) = delete;

  // The open failure, or null when the connection is there.
  const Error* error() const { return err_.empty() ? nullptr : &err_; }
  SQLiteConn& conn() { return conn_; }

 private:
  const SQLiteDB& db_;
  SQLiteConn conn_;
  std::uint64_t gen_ = 0;
  Error err_;
};

}  // namespace mivak::db
