#include "db/sqlite.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <memory>

#include <fmt/format.h>

namespace mivak::db {
namespace {

// The write lock each thread holds, so re-entering it fails loudly instead of deadlocking.
thread_local const void* tHeldWriteLock = nullptr;

// A thread may hold the locks of two handles (a callback of one writing to another file);
// the mark of the outer one comes back when the inner one is released.
struct WriteLockMark {
  explicit WriteLockMark(const void* db) : outer(tHeldWriteLock) { tHeldWriteLock = db; }
  ~WriteLockMark() { tHeldWriteLock = outer; }
  const void* outer;
};

std::string connError(sqlite3* h) {
  if (!h) return "sqlite_not_open";
  const char* m = sqlite3_errmsg(h);
  if (!m || !*m) return "sqlite_error";
  std::string s(m);
  if (s.size() > (1u << 20)) s.resize(1u << 20);
  return s;
}

std::string quoteText(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

std::string sqlFloatText(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "+Inf" : "-Inf";
  char buf[400];
  auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
  return std::string(buf, r.ptr);
}

Arg::Arg(float f) : v_(sqlFloatText(static_cast<double>(f))) {}
Arg::Arg(double d) : v_(sqlFloatText(d)) {}
Arg::Arg(const Value& v) {
  if (auto* i = std::get_if<std::int64_t>(&v)) v_ = *i;
  else if (auto* d = std::get_if<double>(&v)) v_ = sqlFloatText(*d);
  else if (auto* s = std::get_if<std::string>(&v)) v_ = *s;
  else if (auto* b = std::get_if<Blob>(&v)) v_ = b->bytes;
}

// ---- SQLiteStmt ----

SQLiteStmt& SQLiteStmt::operator=(SQLiteStmt&& o) noexcept {
  if (this != &o) {
    Finalize();
    c_ = o.c_;
    h_ = o.h_;
    o.h_ = nullptr;
  }
  return *this;
}

Status SQLiteStmt::Bind(const Args& args) { return bindAll(args.data(), args.size()); }

Status SQLiteStmt::Bind(std::initializer_list<Arg> args) { return bindAll(args.begin(), args.size()); }

Status SQLiteStmt::bindAll(const Arg* args, size_t n) {
  if (!h_) return fail("sqlite_not_open");
  for (size_t i = 0; i < n; ++i) {
    int idx = static_cast<int>(i + 1);
    int rc;
    const Arg& a = args[i];
    if (a.isNull()) {
      rc = sqlite3_bind_null(h_, idx);
    } else if (auto* v = a.integer()) {
      rc = sqlite3_bind_int64(h_, idx, *v);
    } else {
      const std::string& t = *a.text();
      rc = sqlite3_bind_text64(h_, idx, t.data(), t.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    }
    if (rc != SQLITE_OK) return fail(connError(sqlite3_db_handle(h_)));
  }
  return {};
}

Result<int> SQLiteStmt::Step() {
  if (!h_) return fail("sqlite_not_open");
  int rc = sqlite3_step(h_);
  if (rc == SQLITE_ROW || rc == SQLITE_DONE) return rc;
  return fail(connError(sqlite3_db_handle(h_)));
}

Status SQLiteStmt::StepDone() {
  for (;;) {
    auto rc = Step();
    if (!rc) return std::unexpected(rc.error());
    if (*rc == SQLITE_DONE) return {};
  }
}

namespace {

// Whether the shortest decimal form of a finite d has at most 15 significant digits.
bool fitsFifteenDigits(double d) {
  if (!std::isfinite(d)) return false;
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  if (r.ec != std::errc()) return false;
  int digits = 0;
  for (const char* p = buf; p < r.ptr && *p != 'e'; ++p) digits += (*p >= '0' && *p <= '9');
  return digits <= 15;
}

}  // namespace

double readReal(sqlite3_value* v) {
  // A value whose shortest form has at most 15 digits already is that 15-digit decimal (a
  // double's spacing is far below the 15-digit grid), so it is taken as it is without the
  // engine's slower rendering.
  double direct = sqlite3_value_double(v);
  if (fitsFifteenDigits(direct)) return direct;
  // from_chars reads the C locale's decimal point whatever the process locale is.
  const char* t = reinterpret_cast<const char*>(sqlite3_value_text(v));
  int len = sqlite3_value_bytes(v);
  double d = 0;
  if (t && len > 0) {
    auto r = std::from_chars(t, t + len, d);
    // The engine writes infinities as "Inf" / "-Inf", which from_chars does not read.
    if (r.ec != std::errc()) {
      std::string_view tv(t, static_cast<size_t>(len));
      if (tv == "Inf" || tv == "+Inf") d = HUGE_VAL;
      else if (tv == "-Inf") d = -HUGE_VAL;
    }
  }
  return d;
}

namespace {

// One column's value in the binding's five kinds. The column is fetched once and read
// through the value interface: each column_* call would take the connection's mutex
// again, and a connection is never used by two threads at once.
Value readColumn(sqlite3_stmt* h, int i) {
  sqlite3_value* v = sqlite3_column_value(h, i);
  switch (sqlite3_value_type(v)) {
    case SQLITE_INTEGER:
      return static_cast<std::int64_t>(sqlite3_value_int64(v));
    case SQLITE_FLOAT:
      return readReal(v);
    case SQLITE_TEXT: {
      const unsigned char* t = sqlite3_value_text(v);
      int len = sqlite3_value_bytes(v);
      return t ? std::string(reinterpret_cast<const char*>(t), len) : std::string();
    }
    case SQLITE_BLOB: {
      const void* b = sqlite3_value_blob(v);
      int len = sqlite3_value_bytes(v);
      return Blob{b ? std::string(static_cast<const char*>(b), len) : std::string()};
    }
    default:
      return Value();
  }
}

}  // namespace

// The result columns of a statement in key order, a repeated name kept once with its
// last position (the later column's value wins). Made once per statement, so that all
// its rows share one index and each row is a flat list of values.
struct ColumnPlan {
  std::shared_ptr<const RowColumns> columns;
  std::vector<int> positions;  // the engine's column for each name, in the same order
  int engineColumns = 0;

  explicit ColumnPlan(sqlite3_stmt* h) {
    engineColumns = sqlite3_column_count(h);
    std::vector<std::pair<std::string, int>> named;
    named.reserve(static_cast<size_t>(engineColumns));
    for (int i = 0; i < engineColumns; ++i) {
      const char* name = sqlite3_column_name(h, i);
      std::string key = name ? name : "";
      if (key.size() > (1u << 20)) key.resize(1u << 20);
      named.emplace_back(std::move(key), i);
    }
    std::stable_sort(named.begin(), named.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::string> names;
    names.reserve(named.size());
    positions.reserve(named.size());
    // Keep the last of each run of equal names.
    for (size_t i = 0; i < named.size(); ++i) {
      if (i + 1 < named.size() && named[i + 1].first == named[i].first) continue;
      names.push_back(std::move(named[i].first));
      positions.push_back(named[i].second);
    }
    columns = std::make_shared<const RowColumns>(std::move(names));
  }

  Row read(sqlite3_stmt* h) const {
    std::vector<Value> values;
    values.reserve(positions.size());
    for (int i : positions) values.push_back(readColumn(h, i));
    return Row(columns, std::move(values));
  }
};

Row SQLiteStmt::ReadRow() const {
  // A statement recompiled after a schema change may come back with other columns.
  if (!plan_ || plan_->engineColumns != sqlite3_column_count(h_)) plan_ = std::make_shared<const ColumnPlan>(h_);
  return plan_->read(h_);
}

void SQLiteStmt::Reset() {
  if (!h_) return;
  sqlite3_reset(h_);
  sqlite3_clear_bindings(h_);
}

void SQLiteStmt::Finalize() {
  if (h_) {
    sqlite3_finalize(h_);
    h_ = nullptr;
  }
  plan_.reset();
}

// ---- SQLiteConn ----

SQLiteConn& SQLiteConn::operator=(SQLiteConn&& o) noexcept {
  if (this != &o) {
    Close();
    h_ = o.h_;
    changedState_ = o.changedState_;
    o.h_ = nullptr;
  }
  return *this;
}

namespace {

// Whether a statement may leave something on the connection that outlives it: a PRAGMA
// (which may set a connection setting), an attached or detached file, a temporary object.
bool changesConnection(std::string_view sql) {
  size_t i = 0;
  auto skipBlank = [&] {
    for (;;) {
      while (i < sql.size() && std::isspace(static_cast<unsigned char>(sql[i]))) ++i;
      if (sql.substr(i, 2) == "--") {
        while (i < sql.size() && sql[i] != '\n') ++i;
      } else if (sql.substr(i, 2) == "/*") {
        size_t e = sql.find("*/", i + 2);
        i = e == std::string_view::npos ? sql.size() : e + 2;
      } else {
        return;
      }
    }
  };
  auto word = [&] {
    skipBlank();
    std::string w;
    while (i < sql.size() && std::isalpha(static_cast<unsigned char>(sql[i])))
      w += static_cast<char>(std::toupper(static_cast<unsigned char>(sql[i++])));
    return w;
  };
  std::string first = word();
  if (first == "PRAGMA" || first == "ATTACH" || first == "DETACH") return true;
  if (first != "CREATE") return false;
  std::string second = word();
  return second == "TEMP" || second == "TEMPORARY";
}

}  // namespace

Error SQLiteConn::err() const { return connError(h_); }

Result<SQLiteStmt> SQLiteConn::Prepare(std::string_view sql) {
  if (!h_) return fail("sqlite_not_open");
  if (changesConnection(sql)) changedState_ = true;
  sqlite3_stmt* st = nullptr;
  // Only the first statement of the text is compiled; the rest is ignored.
  int rc = sqlite3_prepare_v2(h_, sql.data(), static_cast<int>(sql.size()), &st, nullptr);
  if (rc != SQLITE_OK || !st) {
    if (st) sqlite3_finalize(st);
    return fail(err());
  }
  return SQLiteStmt(this, st);
}

Result<std::int64_t> SQLiteConn::Exec(std::string_view sql, const Args& args) {
  auto st = Prepare(sql);
  if (!st) return std::unexpected(st.error());
  if (auto b = st->Bind(args); !b) return std::unexpected(b.error());
  if (auto s = st->StepDone(); !s) return std::unexpected(s.error());
  std::int64_t id = sqlite3_last_insert_rowid(h_);
  st->Finalize();
  return id;
}

Result<Rows> SQLiteConn::Query(std::string_view sql, const Args& args) {
  auto st = Prepare(sql);
  if (!st) return std::unexpected(st.error());
  if (auto b = st->Bind(args); !b) return std::unexpected(b.error());
  Rows rows;
  for (;;) {
    auto rc = st->Step();
    if (!rc) return std::unexpected(rc.error());
    if (*rc == SQLITE_DONE) break;
    rows.push_back(st->ReadRow());
  }
  return rows;
}

std::int64_t SQLiteConn::Changes() const { return h_ ? sqlite3_changes64(h_) : 0; }

Status SQLiteConn::ReadMainFile(std::uint64_t offset, void* buf, std::size_t n) {
  if (!h_) return fail("sqlite_not_open");
  sqlite3_file* f = nullptr;
  if (sqlite3_file_control(h_, "main", SQLITE_FCNTL_FILE_POINTER, &f) != SQLITE_OK || !f || !f->pMethods)
    return fail("backup_read_failed");
  // xRead takes an int count: large reads go in pieces.
  auto* out = static_cast<char*>(buf);
  while (n > 0) {
    int part = static_cast<int>(std::min<std::size_t>(n, 1u << 30));
    int rc = f->pMethods->xRead(f, out, part, static_cast<sqlite3_int64>(offset));
    if (rc != SQLITE_OK) return fail("backup_read_failed: " + std::string(sqlite3_errstr(rc)));
    out += part;
    offset += static_cast<std::uint64_t>(part);
    n -= static_cast<std::size_t>(part);
  }
  return {};
}

void SQLiteConn::Close() {
  if (h_) {
    sqlite3_close_v2(h_);
    h_ = nullptr;
  }
  changedState_ = false;
}

namespace {

// The engine's memory statistics take a global mutex on every allocation, which every
// request's connection contends for; nothing here reads them. They can only be switched
// off before the engine starts, so this runs before the first open.
void configureEngine() {
  static std::once_flag once;
  std::call_once(once, [] { (void)sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0); });
}

}  // namespace

Result<SQLiteConn> openSQLite(const std::string& path, int cacheKiB) {
  configureEngine();
  sqlite3* h = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &h,
                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK || !h) {
    if (h) {
      std::string m = connError(h);
      sqlite3_close_v2(h);
      return fail(m);
    }
    return fail(fmt::format("sqlite_open_{}", rc));
  }
  SQLiteConn c(h);
  sqlite3_busy_timeout(h, 10000);
  static const char* kPragmas[] = {"PRAGMA synchronous=NORMAL", "PRAGMA foreign_keys=ON",
                                   "PRAGMA temp_store=MEMORY", "PRAGMA wal_autocheckpoint=1000"};
  std::vector<std::string> pragmas(std::begin(kPragmas), std::end(kPragmas));
  pragmas.push_back(fmt::format("PRAGMA cache_size=-{}", cacheKiB));
  for (const std::string& p : pragmas) {
    if (auto r = c.Exec(p); !r) {
      return fail(fmt::format("sqlite connection pragma {}: {}", quoteText(p), r.error()));
    }
  }
  // These settings are the state a kept connection returns to, not a change of it.
  c.changedState_ = false;
  return c;
}

// ---- SQLiteDB ----

namespace {

// The handles of which this thread holds a read connection (a callback of withConn may
// read through the handle again, or read another file).
thread_local std::vector<const SQLiteDB*> tReading;

bool readingOn(const SQLiteDB* db) { return std::find(tReading.begin(), tReading.end(), db) != tReading.end(); }

// A page cache larger than this is emptied when its connection is kept: a small route
// keeps its warm pages, a long report does not keep its megabytes on every idle connection.
constexpr int kKeptCacheBytes = 4 << 20;

// Whether a connection is in the state it was opened in and can serve another operation.
bool reusable(SQLiteConn& c) {
  sqlite3* h = c.handle();
  if (!h || c.changedState()) return false;
  if (!sqlite3_get_autocommit(h)) return false;       // a transaction left open
  if (sqlite3_next_stmt(h, nullptr)) return false;    // a statement still alive
  int used = 0, highest = 0;
  if (sqlite3_db_status(h, SQLITE_DBSTATUS_CACHE_USED, &used, &highest, 0) == SQLITE_OK && used > kKeptCacheBytes)
    sqlite3_db_release_memory(h);
  return true;
}

}  // namespace

ReadConnection::ReadConnection(const SQLiteDB& db) : db_(db) {
  auto c = db.takeReader(&gen_);
  if (c) conn_ = std::move(*c);
  else err_ = c.error();
}

ReadConnection::~ReadConnection() {
  if (err_.empty()) db_.giveBackReader(std::move(conn_), gen_);
}

SQLiteDB::~SQLiteDB() { CloseConnections(); }

Result<SQLiteConn> SQLiteDB::takeReader(std::uint64_t* gen) const {
  SQLiteConn c;
  {
    std::unique_lock lk(poolMu_);
    // While the file is being replaced new reads wait; a thread that already holds a
    // connection of this handle goes on, since the replacement waits for that one anyway.
    // So does one that holds the write lock: the replacement waits for that lock after the
    // readers are gone.
    // The thread that has the handle to itself reads as usual.
    if (!readingOn(this) && tHeldWriteLock != this && exclusiveOwner_ != std::this_thread::get_id())
      poolCv_.wait(lk, [&] { return !replacing_; });
    ++outstanding_;
    *gen = generation_.load(std::memory_order_relaxed);
    if (!idle_.empty() && keep_.load(std::memory_order_relaxed)) {
      c = std::move(idle_.back());
      idle_.pop_back();
    }
  }
  tReading.push_back(this);
  if (!c.handle()) {
    auto opened = openSQLite(path_, kReadCacheKiB);
    if (!opened) {
      tReading.pop_back();
      std::lock_guard lk(poolMu_);
      --outstanding_;
      if (outstanding_ == 0) poolCv_.notify_all();
      return std::unexpected(opened.error());
    }
    c = std::move(*opened);
  }
  return c;
}

void SQLiteDB::giveBackReader(SQLiteConn c, std::uint64_t gen) const {
  // Leases end in the reverse order they began on a thread.
  if (auto it = std::find(tReading.rbegin(), tReading.rend(), this); it != tReading.rend())
    tReading.erase(std::next(it).base());
  bool keep = keep_.load(std::memory_order_relaxed) && reusable(c);
  std::unique_lock lk(poolMu_);
  if (keep && (!replacing_ || exclusiveOwner_ == std::this_thread::get_id()) && gen == generation_.load(std::memory_order_relaxed) && idle_.size() < kMaxIdleReaders) {
    idle_.push_back(std::move(c));
  } else {
    // A connection not kept is closed before it stops counting as handed out: a file
    // replacement that waits for the readers must find it closed, since an open one keeps
    // the file in WAL mode (closing the last one of the file checkpoints it).
    lk.unlock();
    c.Close();
    lk.lock();
  }
  --outstanding_;
  if (replacing_ && outstanding_ == 0) poolCv_.notify_all();
}

Result<SQLiteConn*> SQLiteDB::writer() {
  std::uint64_t gen = generation_.load(std::memory_order_acquire);
  if (writer_.handle() && writerGen_ != gen) writer_.Close();
  if (!writer_.handle()) {
    auto c = openSQLite(path_);
    if (!c) return std::unexpected(c.error());
    writer_ = std::move(*c);
    writerGen_ = gen;
  }
  // Each write reports the row id of its own insert only, as on a fresh connection.
  sqlite3_set_last_insert_rowid(writer_.handle(), 0);
  return &writer_;
}

void SQLiteDB::afterWrite() {
  if (!keep_.load(std::memory_order_relaxed) || !reusable(writer_)) writer_.Close();
}

void SQLiteDB::newGeneration() {
  std::vector<SQLiteConn> closing;
  {
    std::lock_guard lk(poolMu_);
    generation_.fetch_add(1, std::memory_order_acq_rel);
    closing.swap(idle_);
  }
  writer_.Close();
}

void SQLiteDB::CloseConnections() {
  std::vector<SQLiteConn> closing;
  {
    std::lock_guard lk(poolMu_);
    // Connections handed out now are closed when they come back.
    generation_.fetch_add(1, std::memory_order_acq_rel);
    closing.swap(idle_);
  }
  std::lock_guard wl(writeMu_);
  writer_.Close();
}

std::unique_lock<std::mutex> SQLiteDB::lockForWrite(const char* what) {
  if (tHeldWriteLock == this) {
    // A transaction callback called back into the handle: this would deadlock.
    std::fprintf(stderr, "SQLiteDB::%s called while this thread holds the write lock\n", what);
#ifndef NDEBUG
    std::abort();
#endif
    return {};
  }
  // While another thread has the handle to itself, a write waits for it to finish: the
  // lock is let go meanwhile, so that the owner can write.
  std::unique_lock<std::mutex> lk(writeMu_);
  for (;;) {
    std::unique_lock pl(poolMu_);
    if (!heldByOther()) return lk;
    lk.unlock();
    poolCv_.wait(pl, [&] { return !heldByOther(); });
    pl.unlock();
    lk.lock();
  }
}

bool SQLiteDB::heldByOther() const {
  return exclusiveOwner_ != std::thread::id() && exclusiveOwner_ != std::this_thread::get_id();
}

Result<Rows> SQLiteDB::Query(std::string_view sql, const Args& args) const {
  ReadConnection lease(*this);
  if (auto* e = lease.error()) return std::unexpected(*e);
  return lease.conn().Query(sql, args);
}

Result<std::int64_t> SQLiteDB::Exec(std::string_view sql, const Args& args) {
  return execOnWriter(sql, args, false);
}

Result<std::int64_t> SQLiteDB::ExecChanges(std::string_view sql, const Args& args) {
  return execOnWriter(sql, args, true);
}

// One statement on the write connection under the write lock. The count of changed rows is
// read before the lock goes, so no other write can have changed it in between.
Result<std::int64_t> SQLiteDB::execOnWriter(std::string_view sql, const Args& args, bool changes) {
  auto lk = lockForWrite("Exec");
  if (!lk.owns_lock()) return fail("sqlite_write_lock_reentered");
  WriteLockMark mark(this);
  auto c = writer();
  if (!c) return std::unexpected(c.error());
  auto r = (*c)->Exec(sql, args);
  if (r && changes) r = (*c)->Changes();
  afterWrite();
  return r;
}

Status SQLiteDB::Transaction(const std::function<Status(SQLiteConn&)>& fn) {
  auto lk = lockForWrite("Transaction");
  if (!lk.owns_lock()) return fail("sqlite_write_lock_reentered");
  WriteLockMark mark(this);
  auto cp = writer();
  if (!cp) return std::unexpected(cp.error());
  SQLiteConn& c = **cp;
  struct After {
    SQLiteDB* db;
    ~After() { db->afterWrite(); }
  } after{this};
  if (auto b = c.Exec("BEGIN IMMEDIATE"); !b) return std::unexpected(b.error());
  Status r;
  try {
    r = fn(c);
  } catch (const std::exception& e) {
    r = fail(e.what());
  }
  if (!r) {
    (void)c.Exec("ROLLBACK");
    return r;
  }
  if (auto cm = c.Exec("COMMIT"); !cm) {
    (void)c.Exec("ROLLBACK");
    return std::unexpected(cm.error());
  }
  return {};
}

Status SQLiteDB::onlineCopy(const std::string& from, const std::string& to, const char* kind) {
  auto lk = lockForWrite(kind);
  if (!lk.owns_lock()) return fail("sqlite_write_lock_reentered");
  WriteLockMark mark(this);
  auto src = openSQLite(from);
  if (!src) return std::unexpected(src.error());
  auto dst = openSQLite(to);
  if (!dst) return std::unexpected(dst.error());
  sqlite3_backup* b = sqlite3_backup_init(dst->handle(), "main", src->handle(), "main");
  if (!b) return fail(dst->err());
  int step = sqlite3_backup_step(b, -1);
  int fin = sqlite3_backup_finish(b);
  Status r;
  if (step != SQLITE_DONE && step != SQLITE_OK) r = fail(fmt::format("{}_step_{}", kind, step));
  else if (fin != SQLITE_OK) r = fail(fmt::format("{}_finish_{}", kind, fin));
  dst->Close();
  src->Close();
  // The kept connections read the restored pages as any connection would; a new generation
  // still drops their caches and anything they kept of the old content.
  if (to == path_) newGeneration();
  return r;
}

Status SQLiteDB::BackupTo(const std::string& dest) { return onlineCopy(path_, dest, "backup"); }

Status SQLiteDB::RestoreFrom(const std::string& srcPath) {
  // Opening a missing file would create an empty database and copy it over the live one.
  struct stat st;
  if (::stat(srcPath.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return fail("restore_source_missing");
  return onlineCopy(srcPath, path_, "restore");
}

Status SQLiteDB::WithWriteLock(const std::function<Status(SQLiteConn&)>& fn) {
  auto lk = lockForWrite("WithWriteLock");
  if (!lk.owns_lock()) return fail("sqlite_write_lock_reentered");
  WriteLockMark mark(this);
  auto c = openSQLite(path_);
  if (!c) return std::unexpected(c.error());
  return fn(*c);
}

namespace {

// The journal mode a "PRAGMA journal_mode=..." left the file in.
Result<std::string> setJournalMode(SQLiteConn& c, std::string_view mode) {
  auto st = c.Prepare(fmt::format("PRAGMA journal_mode={}", mode));
  if (!st) return std::unexpected(st.error());
  auto rc = st->Step();
  if (!rc) return std::unexpected(rc.error());
  const unsigned char* text = *rc == SQLITE_ROW ? sqlite3_column_text(st->handle(), 0) : nullptr;
  return text ? std::string(reinterpret_cast<const char*>(text)) : std::string();
}

// Makes a rename in dir survive a crash.
void syncFolder(const std::string& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

}  // namespace

Status SQLiteDB::ReplaceFile(const std::string& srcPath, const std::string& keepPrevious) {
  struct stat src;
  if (::stat(srcPath.c_str(), &src) != 0 || !S_ISREG(src.st_mode)) return fail("restore_source_missing");
  return ReplaceFileWith([&]() -> Status {
    // Every other connection of this process is closed now, so this one holds the only
    // descriptor of the live file here, and SQLite's locks stay with it throughout: nothing
    // below opens or closes the live file, its log or its index behind SQLite's back.
    auto c = openSQLite(path_);
    if (!c) return std::unexpected(c.error());
    // Leaving WAL mode checkpoints the whole log into the file and removes the log and its
    // index (SQLite does, under its exclusive lock). A connection of another process that
    // still has the file open in WAL mode makes it fail at once: the swap would leave that
    // connection on the old file and its log beside the new one.
    auto left = setJournalMode(*c, "DELETE");
    if (!left || *left != "delete") return fail("restore_file_busy");
    auto backToWAL = [&] { (void)setJournalMode(*c, "WAL"); };
    if (auto b = c->Exec("BEGIN EXCLUSIVE"); !b) {
      backToWAL();
      return fail("restore_file_busy");
    }
    // Held exclusively, the file is complete and no one writes it: a second name for it
    // keeps the previous database whole for an undo.
    if (!keepPrevious.empty()) {
      (void)::unlink(keepPrevious.c_str());
      if (::link(path_.c_str(), keepPrevious.c_str()) != 0) {
        std::string why = std::strerror(errno);
        (void)c->Exec("ROLLBACK");
        backToWAL();
        return fail("restore_keep_failed: " + why);
      }
    }
    struct stat live;
    if (::stat(path_.c_str(), &live) == 0) {
      (void)::chmod(srcPath.c_str(), live.st_mode & 07777);
      (void)::chown(srcPath.c_str(), static_cast<uid_t>(-1), live.st_gid);
    }
    if (::rename(srcPath.c_str(), path_.c_str()) != 0) {
      std::string why = std::strerror(errno);
      if (!keepPrevious.empty()) (void)::unlink(keepPrevious.c_str());
      (void)c->Exec("ROLLBACK");
      backToWAL();
      return fail("restore_rename_failed: " + why);
    }
    syncFolder(std::filesystem::path(path_).parent_path().string());
    (void)c->Exec("ROLLBACK");
    // SQLite closes its descriptor of the old file; the process holds no other.
    c->Close();
    // A file left out of WAL mode here is switched by the schema update that follows
    // every restore.
    if (auto n = openSQLite(path_)) (void)setJournalMode(*n, "WAL");
    return {};
  });
}

Status SQLiteDB::ReplaceFileWith(const std::function<Status()>& swap) {
  // Checked here too for a replacement inside Exclusive: a reader of this thread would
  // keep the old file open.
  if (readingOn(this)) return fail("sqlite_connection_held");
  return Exclusive([&]() -> Status {
    auto lk = lockForWrite("ReplaceFileWith");
    if (!lk.owns_lock()) return fail("sqlite_write_lock_reentered");
    WriteLockMark mark(this);
    // Again under the lock: the write connection, and every reader this thread kept.
    newGeneration();
    return swap();
  });
}

std::unique_lock<std::mutex> SQLiteDB::drainReaders() {
  // The readers are waited for before the write lock is taken: one that holds its
  // connection long (an answer streamed to a client) may still write meanwhile, as the
  // handler that opened it does when it records what it answered. A reader that a holder
  // of the write lock began meanwhile is waited for again.
  for (;;) {
    {
      std::unique_lock pl(poolMu_);
      poolCv_.wait(pl, [&] { return outstanding_ == 0; });
    }
    auto lk = lockForWrite("Exclusive");
    if (!lk.owns_lock()) return lk;
    std::lock_guard pl(poolMu_);
    if (outstanding_ == 0) return lk;
  }
}

Status SQLiteDB::Exclusive(const std::function<Status()>& fn) {
  auto run = [&]() -> Status {
    try {
      return fn();
    } catch (const std::exception& e) {
      return fail(e.what());
    }
  };
  bool nested;
  {
    std::lock_guard pl(poolMu_);
    nested = exclusiveOwner_ == std::this_thread::get_id();
  }
  if (nested) return run();
  if (readingOn(this)) return fail("sqlite_connection_held");
  if (tHeldWriteLock == this) return fail("sqlite_write_lock_reentered");
  // One at a time: each keeps new reads waiting until it is done.
  std::lock_guard one(replaceMu_);
  std::vector<SQLiteConn> closing;
  {
    // The kept readers go now; those handed out are closed when they come back.
    std::lock_guard pl(poolMu_);
    replacing_ = true;
    readersWanted_.store(true, std::memory_order_release);
    generation_.fetch_add(1, std::memory_order_acq_rel);
    closing.swap(idle_);
  }
  closing.clear();
  struct Done {
    SQLiteDB* db;
    ~Done() {
      {
        std::lock_guard pl(db->poolMu_);
        db->replacing_ = false;
        db->readersWanted_.store(false, std::memory_order_release);
        db->exclusiveOwner_ = std::thread::id();
      }
      db->poolCv_.notify_all();
    }
  } done{this};
  {
    auto lk = drainReaders();
    if (!lk.owns_lock()) return fail("sqlite_write_lock_reentered");
    // Set with the write lock held: a write that holds it now ends before the owner starts,
    // and every later one waits for the owner.
    std::lock_guard pl(poolMu_);
    exclusiveOwner_ = std::this_thread::get_id();
  }
  return run();
}

bool SQLiteDB::readingHere() const { return readingOn(this); }

Status SQLiteDB::withConn(const std::function<Status(SQLiteConn&)>& fn) const {
  ReadConnection lease(*this);
  if (auto* e = lease.error()) return std::unexpected(*e);
  return fn(lease.conn());
}

}  // namespace mivak::db
