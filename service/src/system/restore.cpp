// Restoring the database from a backup archive. The archive is outside input: only the
// database entry is read, its name is checked, it is extracted to a fixed name in a
// scratch folder of the data root and must be an SQLite database before it replaces
// anything.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <cstring>
#include <future>
#include <memory>
#include <vector>

#include "db/store.h"
#include "db/schema.h"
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
  if (!za) return fail(zipOpenError(zerr));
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

// Copies one entry into a new file at dest (libzip checks the entry's CRC at its end).
Status extractEntry(zip_t* za, zip_int64_t idx, const std::string& dest) {
  std::unique_ptr<zip_file_t, ZipFileCloser> zf(zip_fopen_index(za, static_cast<zip_uint64_t>(idx), 0));
  if (!zf) return fail(std::string("zip: ") + zip_strerror(za));
  int fd = ::open(dest.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return fail("open " + dest + ": " + std::strerror(errno));
  std::vector<char> buf(1 << 20);
  Status st;
  for (;;) {
    zip_int64_t n = zip_fread(zf.get(), buf.data(), buf.size());
    if (n < 0) {
      st = fail(std::string("zip: ") + zip_file_strerror(zf.get()));
      break;
    }
    if (n == 0) break;
    const char* p = buf.data();
    while (n > 0) {
      ssize_t w = ::write(fd, p, static_cast<size_t>(n));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        st = fail("write " + dest + ": " + std::strerror(errno));
        break;
      }
      p += w;
      n -= w;
    }
    if (!st) break;
  }
  // On disk before it may be renamed into the live file's place.
  if (st && ::fsync(fd) != 0) st = fail("fsync " + dest + ": " + std::strerror(errno));
  if (::close(fd) != 0 && st) st = fail("close " + dest + ": " + std::strerror(errno));
  return st;
}

// The file must carry SQLite's header and its schema must be readable.
Status checkSQLiteFile(const std::string& path) {
  static constexpr char kHeader[16] = {'S', 'Q', 'L', 'i', 't', 'e', ' ', 'f', 'o', 'r', 'm', 'a', 't', ' ', '3', '\0'};
  char head[16] = {};
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail("open " + path + ": " + std::strerror(errno));
  ssize_t n = ::read(fd, head, sizeof head);
  ::close(fd);
  if (n != static_cast<ssize_t>(sizeof head) || std::memcmp(head, kHeader, sizeof head) != 0) {
    return fail("backup_database_invalid");
  }
  auto c = db::openSQLite(path);
  if (!c) return fail("backup_database_invalid: " + c.error());
  if (auto r = c->Query("SELECT count(*) AS n FROM sqlite_master"); !r) return fail("backup_database_invalid: " + r.error());
  return {};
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

// Takes the database entry out of the archive into a scratch folder of the data root and
// checks that it is an SQLite database.
Result<ScratchDir> extractDatabase(const DataStore& st, const std::string& zipPath) {
  auto scratch = ScratchDir::make(st.paths.Root, "MIVAK_RESTORE_");
  if (!scratch) return std::unexpected(scratch.error());
  auto za = openArchive(zipPath);
  if (!za) return std::unexpected(za.error());
  zip_int64_t idx = findDatabaseEntry(za->get());
  if (idx < 0) return fail("backup_database_missing");
  std::string extracted = joinPath(scratch->path(), "mivak.db");
  if (auto r = extractEntry(za->get(), idx, extracted); !r) return std::unexpected(r.error());
  za->reset();
  if (auto r = checkSQLiteFile(extracted); !r) return std::unexpected(r.error());
  return scratch;
}

}  // namespace

Status restoreBackup(const DataStore& st, const std::string& zipPath) {
  if (zipPath.empty()) return fail("backup_not_selected");
  struct stat info;
  if (::stat(zipPath.c_str(), &info) != 0) return fail("stat " + zipPath + ": " + std::strerror(errno));
  // A folder or a device is refused before the safety backup is made for nothing.
  if (!S_ISREG(info.st_mode)) return fail("backup_not_a_file");

  // The safety backup reads the live database while the archive's database is taken out
  // into a file of its own: the two run side by side, and nothing is replaced before the
  // safety backup has ended. Its result is ignored: a restore goes on without it.
  auto safety = std::async(std::launch::async, [&st] { (void)createBackup(st, "PRE_RESTORE"); });
  auto scratch = extractDatabase(st, zipPath);
  safety.get();
  if (!scratch) return std::unexpected(scratch.error());
  std::string extracted = joinPath(scratch->path(), "mivak.db");

  // The extracted file takes the live file's place. When another connection still has
  // the live file open in WAL mode, or the scratch folder is on another file system, its
  // pages are copied in instead (the online restore, about twice the work).
  auto swapped = st.db.ReplaceFile(extracted);
  if (!swapped) {
    if (!swapped.error().starts_with("restore_file_busy") && !swapped.error().starts_with("restore_rename_failed"))
      return swapped;
    if (st.log) st.log->Printf("Restore copies the pages in: {}", swapped.error());
    if (auto r = st.db.RestoreFrom(extracted); !r) return r;
  }
  // From here on the live content is the archive's: sessions made against the old
  // content end now, whatever happens next.
  if (st.dropSessions) st.dropSessions();
  // An older file lacks the newer tables and columns until the schema is brought up to
  // date, which would fail routes until the next start; a file of this generation only
  // passes the cheap steps.
  if (auto r = initDatabase(st); !r) {
    if (st.log) st.log->Printf("Restore schema update failed: {}", r.error());
    return fail("restore_schema_failed: " + r.error());
  }
  ensureV62(st);
  return {};
}

}  // namespace mivak
