// Restoring the database from a backup archive. The archive is outside input: only the
// database entry is read, its name is checked, it is extracted to a fixed name in a
// scratch folder of the data root, and it must be a sound database of this system that
// this build's schema update can read before it replaces anything. After the swap, a
// failure puts the previous database back before the answer.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "db/convert.h"
#include "db/schema.h"
#include "db/store.h"
#include "system/backup.h"
#include "system/backup_files.h"

namespace mivak {
namespace {

struct ZipCloser {
  void operator()(zip_t* z) const { zip_discard(z); }
};
struct ZipFileCloser {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};

Result<std::unique_ptr<zip_t, ZipCloser>> openArchive(const std::string& path) {
  int zerr = 0;
  zip_t* za = zip_open(path.c_str(), ZIP_RDONLY, &zerr);
  if (!za) return fail("backup_not_a_zip: " + zipOpenError(zerr));
  return std::unique_ptr<zip_t, ZipCloser>(za);
}

// The index of the database entry (a later entry of the same name wins), or -1.
zip_int64_t findDatabaseEntry(zip_t* za) {
  const std::string want = *cleanEntryName(kBackupDatabaseEntry);
  zip_int64_t found = -1;
  zip_int64_t n = zip_get_num_entries(za, 0);
  for (zip_int64_t i = 0; i < n; ++i) {
    const char* name = zip_get_name(za, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
    if (!name) continue;
    auto clean = cleanEntryName(name);
    if (clean && *clean == want) found = i;
  }
  return found;
}

// What the first bytes of an SQLite file say: SQLite's header string, the page size and,
// when the header's count is current, the number of pages.
constexpr std::size_t kHeaderBytes = 100;

std::uint32_t bigEndian(const unsigned char* p, int n) {
  std::uint32_t v = 0;
  for (int i = 0; i < n; ++i) v = (v << 8) | p[i];
  return v;
}

// The database entry's first bytes against its declared size, before anything is written:
// a file without SQLite's header is refused, and so is one whose declared size disagrees
// with the length its header records (a few megabytes of archive can declare gigabytes).
Status checkEntryHeader(const std::string& head, std::uint64_t declared) {
  static constexpr char kHeader[16] = {'S', 'Q', 'L', 'i', 't', 'e', ' ', 'f', 'o', 'r', 'm', 'a', 't', ' ', '3', '\0'};
  if (head.size() < sizeof kHeader || std::memcmp(head.data(), kHeader, sizeof kHeader) != 0)
    return fail("backup_database_invalid");
  if (head.size() < kHeaderBytes) return fail("backup_database_damaged: the file ends inside its header");
  const auto* h = reinterpret_cast<const unsigned char*>(head.data());
  std::uint32_t pageSize = bigEndian(h + 16, 2);
  if (pageSize == 1) pageSize = 65536;
  if (pageSize < 512 || (pageSize & (pageSize - 1)) != 0)
    return fail(fmt::format("backup_database_damaged: the header names a page size of {}", pageSize));
  if (declared < pageSize) return fail(fmt::format("backup_database_damaged: the archive declares {} bytes", declared));
  std::uint32_t pages = bigEndian(h + 28, 4);
  bool counted = pages != 0 && bigEndian(h + 92, 4) == bigEndian(h + 24, 4);
  std::uint64_t expected = std::uint64_t{pages} * pageSize;
  if (counted ? declared != expected : declared % pageSize != 0) {
    return fail(fmt::format("backup_database_damaged: the archive declares {} bytes, the database's header {}",
                            declared, counted ? std::to_string(expected) : "whole pages"));
  }
  return {};
}

// Enough free space in dir for `need` bytes; where the space cannot be read, the writes
// will tell.
Status checkFreeSpace(const std::string& dir, std::uint64_t need) {
  struct statvfs v;
  if (::statvfs(dir.c_str(), &v) != 0) return {};
  std::uint64_t free = std::uint64_t{v.f_bavail} * v.f_frsize;
  if (free >= need) return {};
  return fail(fmt::format("disk_full: the archive's database needs {} bytes, {} has {} free", need, dir, free));
}

// Reads up to n bytes of an open entry (fewer only at its end).
Result<std::string> readEntry(zip_file_t* zf, std::size_t n) {
  std::string out(n, '\0');
  std::size_t got = 0;
  while (got < n) {
    zip_int64_t r = zip_fread(zf, out.data() + got, n - got);
    if (r < 0) return fail(std::string("backup_file_unreadable: zip: ") + zip_file_strerror(zf));
    if (r == 0) break;
    got += static_cast<std::size_t>(r);
  }
  out.resize(got);
  return out;
}

Status writeAllAt(int fd, const char* p, std::size_t n, std::uint64_t at, const std::string& dest) {
  while (n > 0) {
    ssize_t w = ::pwrite(fd, p, n, static_cast<off_t>(at));
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) return failFile("restore_write_failed", "write " + dest, errno);
    if (w == 0) return failFile("restore_write_failed", "write " + dest, ENOSPC);
    p += w;
    at += static_cast<std::uint64_t>(w);
    n -= static_cast<std::size_t>(w);
  }
  return {};
}

// The pages of the archive's database as they are taken out, against what its header
// says. A page is a database page when it has the shape of a b-tree page, or begins with
// the number of a page of the file (an overflow page, a trunk of the free list), or is a
// pointer-map page or the lock-byte page; any other page, and a page of zeros, can only be
// a page of the free list, which the header counts. So a file of zeros (or of any one
// pattern) behind a header, which an archive of a few megabytes can carry for gigabytes, is
// refused at its first pages, not after they are all written. The pages of zeros are not
// written at all: the file gets a hole there, which reads as the same zeros.
class PageCheck {
 public:
  explicit PageCheck(const unsigned char* h, std::uint64_t declared) {
    pageSize_ = bigEndian(h + 16, 2);
    if (pageSize_ == 1) pageSize_ = 65536;
    usable_ = pageSize_ - h[20];
    pages_ = static_cast<std::uint32_t>(std::min<std::uint64_t>(declared / pageSize_, 0xFFFFFFFFu));
    freePages_ = bigEndian(h + 36, 4);
    autoVacuum_ = bigEndian(h + 52, 4) != 0;
    lockPage_ = static_cast<std::uint32_t>(0x40000000u / pageSize_ + 1);
  }
  std::uint32_t pageSize() const { return pageSize_; }

  // Checks page n (2 and on); sets *zero for a page of zeros.
  Status page(std::uint32_t n, const unsigned char* p, bool* zero) {
    *zero = allZero(p);
    if (n == lockPage_ || (autoVacuum_ && n == pointerMapPageOf(n))) return {};
    if (!*zero) {
      if (bTreeShaped(p) || bigEndian(p, 4) <= pages_) return {};
      ++loose_;
    } else {
      ++zeros_;
    }
    // A few pages of zeros beyond the free list are left to the full check (the last page
    // of a value whose tail is zeros); they cost nothing on disk.
    if (loose_ > freePages_ || loose_ + zeros_ > std::uint64_t{freePages_} + 16 + pages_ / 64)
      return fail(fmt::format("backup_database_damaged: page {} of {} is no page of a database", n, pages_));
    return {};
  }

 private:
  bool allZero(const unsigned char* p) const {
    for (std::uint32_t i = 0; i < pageSize_; ++i)
      if (p[i]) return false;
    return true;
  }
  // A b-tree page's header: its type, and its cells' pointers within the usable space
  // (and, on an interior page, a right-most child that is a page of the file).
  bool bTreeShaped(const unsigned char* p) const {
    bool interior = p[0] == 2 || p[0] == 5;
    if (!interior && p[0] != 10 && p[0] != 13) return false;
    std::uint32_t header = interior ? 12 : 8;
    if (header + 2 * bigEndian(p + 3, 2) > usable_) return false;
    if (interior) {
      std::uint32_t child = bigEndian(p + 8, 4);
      if (child < 2 || child > pages_) return false;
    }
    return true;
  }
  // The pointer-map page that holds the entry of page n (as the engine places them).
  std::uint32_t pointerMapPageOf(std::uint32_t n) const {
    std::uint32_t per = usable_ / 5 + 1;
    std::uint32_t at = (n - 2) / per * per + 2;
    return at == lockPage_ ? at + 1 : at;
  }

  std::uint32_t pageSize_ = 4096, usable_ = 4096, pages_ = 0, freePages_ = 0, lockPage_ = 0;
  bool autoVacuum_ = false;
  std::uint64_t loose_ = 0, zeros_ = 0;
};

// Writes one block of whole pages at `at` (the first page's number is `first`), each page
// checked, runs of pages of zeros skipped. Page 1 is the header's, checked before.
Status writePages(int fd, PageCheck& check, const std::string& block, std::uint64_t at, std::uint32_t first,
                  const std::string& dest) {
  const std::size_t size = check.pageSize();
  const auto* p = reinterpret_cast<const unsigned char*>(block.data());
  std::size_t run = 0, runLength = 0;  // the pages to write, from byte `run` of the block
  for (std::size_t off = 0; off < block.size(); off += size) {
    std::uint32_t n = first + static_cast<std::uint32_t>(off / size);
    bool zero = false;
    if (n > 1) {
      if (auto r = check.page(n, p + off, &zero); !r) return r;
    }
    if (zero) {
      if (runLength) {
        if (auto r = writeAllAt(fd, block.data() + run, runLength, at + run, dest); !r) return r;
      }
      run = off + size, runLength = 0;
    } else {
      runLength += std::min(size, block.size() - off);
    }
  }
  if (runLength) return writeAllAt(fd, block.data() + run, runLength, at + run, dest);
  return {};
}

// Copies the database entry into a new file at dest once its header, its declared size and
// the free space of dest's folder allow it. Exactly the declared bytes are read: an entry
// that holds more than it declares is refused at its declared end, one that holds fewer
// where it ends, and its pages are checked as they are written (libzip checks the entry's
// CRC at its end, which the read past the declared end reaches).
Status extractDatabase(zip_t* za, zip_int64_t idx, const std::string& dest) {
  zip_stat_t zs;
  zip_stat_init(&zs);
  if (zip_stat_index(za, static_cast<zip_uint64_t>(idx), 0, &zs) != 0 || !(zs.valid & ZIP_STAT_SIZE))
    return fail(std::string("backup_file_unreadable: zip: ") + zip_strerror(za));
  std::unique_ptr<zip_file_t, ZipFileCloser> zf(zip_fopen_index(za, static_cast<zip_uint64_t>(idx), 0));
  if (!zf) return fail(std::string("backup_file_unreadable: zip: ") + zip_strerror(za));
  auto head = readEntry(zf.get(), kHeaderBytes);
  if (!head) return std::unexpected(head.error());
  const std::uint64_t declared = zs.size;
  if (auto r = checkEntryHeader(*head, declared); !r) return r;
  if (auto r = checkFreeSpace(std::filesystem::path(dest).parent_path().string(), declared); !r) return r;
  PageCheck check(reinterpret_cast<const unsigned char*>(head->data()), declared);

  int fd = ::open(dest.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return failFile("restore_write_failed", "open " + dest, errno);
  // Blocks of whole pages: the first one holds the header read already.
  constexpr std::uint64_t kBlock = 1 << 20;
  std::string block = std::move(*head);
  std::uint64_t at = 0;
  Status st;
  while (st && at < declared) {
    std::uint64_t want = std::min(kBlock, declared - at) - block.size();
    auto more = readEntry(zf.get(), static_cast<std::size_t>(want));
    if (!more) {
      st = std::unexpected(more.error());
      break;
    }
    block += *more;
    if (more->size() < want) {
      st = fail(fmt::format("backup_database_damaged: the archive's database ends after {} of the {} bytes it declares",
                            at + block.size(), declared));
      break;
    }
    st = writePages(fd, check, block, at, static_cast<std::uint32_t>(at / check.pageSize() + 1), dest);
    at += block.size();
    block.clear();
  }
  if (st) {
    auto beyond = readEntry(zf.get(), 1);
    if (!beyond) st = std::unexpected(beyond.error());
    else if (!beyond->empty())
      st = fail(fmt::format("backup_database_damaged: the archive's database is longer than the {} bytes it declares",
                            declared));
  }
  // The length the pages of zeros at its end did not give it.
  if (st && ::ftruncate(fd, static_cast<off_t>(declared)) != 0) st = failFile("restore_write_failed", "truncate " + dest, errno);
  // On disk before it may be renamed into the live file's place.
  if (st && ::fsync(fd) != 0) st = failFile("restore_write_failed", "fsync " + dest, errno);
  if (::close(fd) != 0 && st) st = failFile("restore_write_failed", "close " + dest, errno);
  return st;
}

// The tables every database of this system has had since its first version.
constexpr std::string_view kOwnTables[] = {"settings", "users", "employees", "attendance", "devices"};

// What the archive's database says of the build that wrote it.
struct ArchiveFile {
  int generation = 0;     // PRAGMA user_version
  int schemaVersion = 0;  // the schema_version setting
  bool newer() const { return generation > kSchemaGeneration || schemaVersion > kSchemaVersion; }
};

// The extracted file must be sound (SQLite's full integrity check: every page of every
// table and index, their order and records, and that every index holds exactly the rows of
// its table, which a quick check leaves out: an index that misses a row answers searches
// wrongly) and a database of this system: its tables, and the schema version or generation
// that every build records. SQLite's report goes into the detail.
Result<ArchiveFile> checkArchiveDatabase(const std::string& path) {
  auto c = db::openSQLite(path);
  if (!c) return fail("backup_database_damaged: " + c.error());
  auto check = c->Query("PRAGMA integrity_check(20)");
  if (!check) return fail("backup_database_damaged: " + check.error());
  std::string verdict;
  for (const auto& row : *check) verdict += (verdict.empty() ? "" : "\n") + db::asString(row.begin()->second);
  if (verdict.empty()) verdict = "no answer";
  if (verdict != "ok") return fail("backup_database_damaged: " + verdict);

  auto tables = c->Query("SELECT count(*) AS n FROM sqlite_master WHERE type='table' AND name IN (?,?,?,?,?)",
                         db::Args(std::begin(kOwnTables), std::end(kOwnTables)));
  if (!tables) return fail("backup_database_damaged: " + tables.error());
  if (tables->empty() || db::i64(tables->front(), "n") != static_cast<std::int64_t>(std::size(kOwnTables)))
    return fail("backup_not_this_system");
  ArchiveFile file;
  auto gen = c->Query("PRAGMA user_version");
  if (!gen) return fail("backup_database_damaged: " + gen.error());
  file.generation = gen->empty() ? 0 : static_cast<int>(db::i64(gen->front(), "user_version"));
  auto version = c->Query("SELECT value FROM settings WHERE key='schema_version'");
  if (!version) return fail("backup_database_damaged: " + version.error());
  if (version->empty() && file.generation < 1) return fail("backup_not_this_system");
  if (!version->empty()) file.schemaVersion = static_cast<int>(db::asInt64(version->front().begin()->second));
  return file;
}

// Brings the extracted file to this build's schema before it replaces anything, so that a
// file the schema update cannot read is refused while the live database is untouched.
// Only the extracted file is written; the handle closes its connections on the way out,
// which folds its log into the file.
Status updateExtractedSchema(const DataStore& st, const std::string& path) {
  db::SQLiteDB copy(path);
  // No holidays, sessions or backups: those belong to the live database.
  DataStore cs{.db = copy,
               .paths = st.paths,
               .log = st.log,
               .now = st.now,
               .hashPassword = st.hashPassword,
               .seedHolidays = nullptr,
               .dropSessions = nullptr,
               .backupMu = nullptr,
               .afterRestoreSwap = nullptr};
  auto r = initDatabase(cs);
  copy.CloseConnections();
  if (r) return {};
  return fail("restore_schema_failed: " + r.error());
}

}  // namespace

std::optional<std::string> cleanEntryName(std::string_view name) {
  std::string s(name);
  for (char& c : s) if (c == '\\') c = '/';
  bool drive = s.size() >= 2 && s[1] == ':' && std::isalpha(static_cast<unsigned char>(s[0]));
  if (s.empty() || s[0] == '/' || drive) return std::nullopt;
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= s.size()) {
    size_t end = s.find('/', start);
    if (end == std::string::npos) end = s.size();
    std::string part = s.substr(start, end - start);
    if (part == "..") {
      if (!parts.empty() && parts.back() != "..") parts.pop_back();
      else parts.push_back(part);
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = end + 1;
  }
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : "/") + p;
  if (out.empty() || out.find("..") != std::string::npos) return std::nullopt;
  // The cleaned name is checked for a drive again: "x/../C:/y" becomes "C:/y".
  if (out.size() >= 2 && out[1] == ':' && std::isalpha(static_cast<unsigned char>(out[0]))) return std::nullopt;
  return out;
}

namespace {

// Takes the database entry out of the archive into a scratch folder of the data root,
// checks that it is a sound database of this system and brings its schema up to date.
Result<ScratchDir> prepareDatabase(const DataStore& st, const std::string& zipPath) {
  auto scratch = ScratchDir::make(st.paths.Root, "MIVAK_RESTORE_");
  if (!scratch) return std::unexpected(scratch.error());
  auto za = openArchive(zipPath);
  if (!za) return std::unexpected(za.error());
  zip_int64_t idx = findDatabaseEntry(za->get());
  if (idx < 0) return fail("backup_database_missing");
  std::string extracted = joinPath(scratch->path(), "mivak.db");
  if (auto r = extractDatabase(za->get(), idx, extracted); !r) return std::unexpected(r.error());
  za->reset();
  auto file = checkArchiveDatabase(extracted);
  if (!file) return std::unexpected(file.error());
  // This build's schema update would stamp a newer build's file with this build's version
  // and leave the columns and rows it does not know unkept: such a file is refused even
  // where the update could read it.
  if (file->newer()) {
    return fail("backup_from_newer_version: generation " + std::to_string(file->generation) + ", schema version " +
                std::to_string(file->schemaVersion));
  }
  if (auto r = updateExtractedSchema(st, extracted); !r) return std::unexpected(r.error());
  return scratch;
}

enum class Placed { Swapped, Copied };

// Puts the prepared file in the live file's place and keeps the previous database at
// `previous`. When another program still has the live file open in WAL mode, or the
// scratch folder is on another file system, the file cannot be swapped: the live pages are
// copied out and the new ones copied in, through SQLite (about twice the work).
Result<Placed> putInPlace(const DataStore& st, const std::string& extracted, const std::string& previous) {
  auto swapped = st.db.ReplaceFile(extracted, previous);
  if (swapped) return Placed::Swapped;
  const std::string& e = swapped.error();
  if (!e.starts_with("restore_file_busy") && !e.starts_with("restore_rename_failed") &&
      !e.starts_with("restore_keep_failed"))
    return std::unexpected(e);
  if (st.log) st.log->Printf("Restore copies the pages in: {}", e);
  if (auto r = st.db.BackupTo(previous); !r) return std::unexpected(r.error());
  if (auto r = st.db.RestoreFrom(extracted); !r) return std::unexpected(r.error());
  return Placed::Copied;
}

// Puts the previous database back after a failure that followed the swap: swapped back
// when it was swapped in and nothing holds the file now, else its pages copied in. A
// swap that fails changes nothing, so the copy can follow it.
Status undoPlace(const DataStore& st, Placed how, const std::string& previous) {
  if (how == Placed::Swapped) {
    auto back = st.db.ReplaceFile(previous);
    if (back) return back;
    if (st.log) st.log->Printf("Restore undo copies the pages back: {}", back.error());
  }
  return st.db.RestoreFrom(previous);
}

}  // namespace

Result<std::string> restoreBackup(const DataStore& st, const std::string& zipPath) {
  if (zipPath.empty()) return fail("backup_not_selected");
  struct stat info;
  if (::stat(zipPath.c_str(), &info) != 0) return failFile("backup_file_unreadable", "stat " + zipPath, errno);
  // A folder or a device is refused before anything is made for nothing.
  if (!S_ISREG(info.st_mode)) return fail("backup_not_a_file");
  std::unique_lock<std::mutex> one;
  if (st.restoreMu) {
    one = std::unique_lock<std::mutex>(*st.restoreMu, std::try_to_lock);
    if (!one.owns_lock()) return fail("restore_in_progress");
  }

  // The archive's database is taken out into a file of its own, checked and brought up to
  // date while the service goes on as usual.
  auto scratch = prepareDatabase(st, zipPath);
  if (!scratch) {
    if (st.log) st.log->Printf("Restore refused, the database was left as it was: {}", scratch.error());
    return std::unexpected(scratch.error());
  }
  std::string extracted = joinPath(scratch->path(), "mivak.db");
  std::string previous = joinPath(scratch->path(), "previous.db");

  // The swap, the schema steps after it and an undo are one step for every other thread:
  // their writes wait, so none lands in a file that is then taken away, and each one that
  // was acknowledged before is in the file the swap took out.
  bool replaced = false;
  auto done = st.db.Exclusive([&]() -> Status {
    auto placed = putInPlace(st, extracted, previous);
    if (!placed) return std::unexpected(placed.error());
    replaced = true;
    // The file was prepared for this build, so this passes only the cheap steps; whatever
    // fails from here on puts the previous database back before the answer.
    Status after;
    if (auto schema = initDatabase(st); !schema) after = fail("restore_schema_failed: " + schema.error());
    else if (st.afterRestoreSwap) after = st.afterRestoreSwap();
    if (after) {
      ensureV62(st);
      return {};
    }
    auto undone = undoPlace(st, *placed, previous);
    if (!undone) {
      if (st.log) st.log->Printf("Restore failed after the swap and could not be undone: {}; {}", after.error(), undone.error());
      return fail("restore_undo_failed: " + after.error() + "; " + undone.error());
    }
    replaced = false;
    if (st.log) st.log->Printf("Restore undone, the previous database is back: {}", after.error());
    return fail("restore_undone: " + after.error());
  });
  // The safety archive is the file the swap took out: exactly the content the restore
  // replaced. A failure to write it (a full disk) does not undo the restore, which writes
  // may follow by now; the file stays in the scratch folder, which the next start turns
  // into the archive, and the caller is told.
  std::string warning;
  if (replaced) {
    auto safety = createBackupOfFile(st, "PRE_RESTORE", previous);
    if (!safety) {
      if (st.log) {
        st.log->Printf("Restore: the safety archive could not be written, the replaced database is kept in {}: {}",
                       previous, safety.error());
      }
      scratch->keep();
      warning = std::string(kSafetyBackupFailed);
    }
  }
  if (!done) return std::unexpected(done.error());
  // The live content is the archive's: sessions made against the old content end now.
  if (st.dropSessions) st.dropSessions();
  return warning;
}

void keepCutOffRestore(const DataStore& st, const std::string& scratchDir) {
  std::string previous = joinPath(scratchDir, "previous.db");
  struct stat info;
  if (::stat(previous.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return;
  if (::stat((previous + "-journal").c_str(), &info) == 0) return;
  auto kept = createBackupOfFile(st, "PRE_RESTORE", previous);
  if (!st.log) return;
  if (kept) st.log->Printf("A restore was cut off; the database it replaced is kept in {}", *kept);
  else st.log->Printf("A restore was cut off; the database it replaced could not be archived: {}", kept.error());
}

}  // namespace mivak
