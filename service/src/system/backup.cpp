// Making, pruning and listing backup archives, and the automatic backup worker.
#include "system/backup.h"
#include "http/json.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>

#include "db/store.h"
#include "build_config.h"
#include "db/convert.h"
#include "db/settings.h"
#include "platform/file_tree.h"
#include "platform/folder_fd.h"
#include "platform/folders.h"
#include "system/backup_files.h"
#include "system/logger.h"
#include "system/parallel_deflate.h"
#include "system/timefmt.h"
#include "system/util.h"

namespace mivak {
namespace {

namespace fs = std::filesystem;

// Deflate level of every entry: the fastest level, because the database entry dominates
// the archive and its pages compress well at any level.
constexpr zip_uint32_t kDeflateLevel = 1;

// Threads that compress the database entry: all but one of the computer's cores, for a
// burst of a few seconds; the one left over keeps the service answering.
unsigned deflateThreads() { return std::clamp(std::thread::hardware_concurrency(), 2u, 17u) - 1; }

// RFC 3339 to the second in the computer's local zone with its numeric offset.
std::string localRFC3339(TimePoint t) {
  std::string z = localTimeText(t, "%z");  // "+0200"
  if (z.size() == 5) z.insert(3, ":");
  return localTimeText(t, "%Y-%m-%dT%H:%M:%S") + z;
}

// The metadata entry: keys in alphabetical order, two-space indentation.
std::string backupMeta(const DataStore& st, const std::string& kind) {
  Json meta = record();
  meta["created_at"] = localRFC3339(st.now());
  meta["kind"] = kind;
  meta["machine_id"] = getMachineID();
  meta["product"] = "MIVAK";
  meta["version"] = build::kVersion;
  return meta.dump(2);
}

// One attachment to be read into the archive: the folder the walk opened, and its name there.
struct Attachment {
  std::shared_ptr<platform::Fd> folder;
  std::string name;   // in the folder
  std::string entry;  // in the archive
};

// Every regular file under the open folder `dir`, in the order of a walk that visits each
// folder's entries sorted by name. The walk goes from folder handle to folder handle and
// never enters a link: the folders are the group's to swap, and nothing outside the data
// root's own Attachments may be taken in.
void walkAttachments(const std::shared_ptr<platform::Fd>& dir, const std::string& prefix, std::vector<Attachment>& out) {
  auto names = platform::folderEntries(dir->get());
  std::sort(names.begin(), names.end());
  for (const auto& name : names) {
    struct stat st;
    if (::fstatat(dir->get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      int child = ::openat(dir->get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (child >= 0) walkAttachments(std::make_shared<platform::Fd>(child), prefix + name + "/", out);
    } else if (S_ISREG(st.st_mode) && ::faccessat(dir->get(), name.c_str(), R_OK, 0) == 0) {
      out.push_back(Attachment{dir, name, prefix + name});
    }
  }
}

// A zip source over one attachment, opened when libzip reads it, through its folder,
// without following a link and without waiting on a FIFO put in its place meanwhile.
struct AttachmentSource {
  Attachment file;
  int fd = -1;
  zip_error_t error;
};

zip_int64_t attachmentSourceCallback(void* ud, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
  auto* s = static_cast<AttachmentSource*>(ud);
  switch (cmd) {
    case ZIP_SOURCE_OPEN: {
      s->fd = ::openat(s->file.folder->get(), s->file.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
      struct stat st;
      if (s->fd >= 0 && (::fstat(s->fd, &st) != 0 || !S_ISREG(st.st_mode))) {
        ::close(s->fd);
        s->fd = -1;
        errno = EINVAL;
      }
      if (s->fd < 0) {
        zip_error_set(&s->error, ZIP_ER_OPEN, errno);
        return -1;
      }
      return 0;
    }
    case ZIP_SOURCE_READ: {
      ssize_t n;
      do n = ::read(s->fd, data, len); while (n < 0 && errno == EINTR);
      if (n < 0) {
        zip_error_set(&s->error, ZIP_ER_READ, errno);
        return -1;
      }
      return n;
    }
    case ZIP_SOURCE_CLOSE:
      if (s->fd >= 0) ::close(s->fd);
      s->fd = -1;
      return 0;
    case ZIP_SOURCE_STAT: {
      auto* zs = static_cast<zip_stat_t*>(data);
      zip_stat_init(zs);
      struct stat st;
      if (::fstatat(s->file.folder->get(), s->file.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)) {
        zs->size = static_cast<zip_uint64_t>(st.st_size);
        zs->mtime = st.st_mtime;
        zs->valid |= ZIP_STAT_SIZE | ZIP_STAT_MTIME;
      }
      return sizeof(*zs);
    }
    case ZIP_SOURCE_ERROR:
      return zip_error_to_data(&s->error, data, len);
    case ZIP_SOURCE_FREE:
      if (s->fd >= 0) ::close(s->fd);
      zip_error_fini(&s->error);
      delete s;
      return 0;
    case ZIP_SOURCE_SUPPORTS:
      return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                            ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
    default:
      zip_error_set(&s->error, ZIP_ER_OPNOTSUPP, 0);
      return -1;
  }
}

zip_source_t* attachmentSource(zip_t* za, const Attachment& file) {
  auto* s = new AttachmentSource{file, -1, {}};
  zip_error_init(&s->error);
  zip_source_t* src = zip_source_function(za, attachmentSourceCallback, s);
  if (!src) {
    zip_error_fini(&s->error);
    delete s;
  }
  return src;
}

// The data root's Attachments folder, checked (platform/folder_fd.h): none when it does not
// exist; a link or a folder of another account's in its place refuses the backup.
Result<std::shared_ptr<platform::Fd>> openAttachments(const DataStore& st) {
  auto dir = platform::openDataFolder(st.paths.AttachDir);
  if (dir) return std::make_shared<platform::Fd>(std::move(*dir));
  struct stat lst;
  if (::lstat(st.paths.AttachDir.c_str(), &lst) != 0 && errno == ENOENT) return std::shared_ptr<platform::Fd>();
  return fail(dir.error());
}

std::string zipErrorText(zip_t* za) { return std::string("zip: ") + zip_strerror(za); }

// A zip error as "code: libzip's text": a full disk by its own code.
std::unexpected<Error> failZip(zip_t* za) {
  zip_error_t* e = zip_get_error(za);
  int sys = zip_error_code_system(e);
  if (zip_error_system_type(e) == ZIP_ET_SYS && (sys == ENOSPC || sys == EDQUOT))
    return fail("disk_full: " + zipErrorText(za));
  return fail("backup_write_failed: " + zipErrorText(za));
}

// Adds one entry, compressed with Deflate and without a modification time. A source that
// already holds Deflate data is stored as it is.
Result<zip_int64_t> addEntry(zip_t* za, const std::string& name, zip_source_t* src, bool precompressed = false) {
  if (!src) return failZip(za);
  zip_int64_t idx = zip_file_add(za, name.c_str(), src, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
  if (idx < 0) {
    zip_source_free(src);
    return failZip(za);
  }
  auto i = static_cast<zip_uint64_t>(idx);
  if ((!precompressed && zip_set_file_compression(za, i, ZIP_CM_DEFLATE, kDeflateLevel) != 0) ||
      zip_file_set_dostime(za, i, 0, 0, 0) != 0) {
    return failZip(za);
  }
  return idx;
}

// A zip source over a file of raw Deflate data whose sizes and CRC are known, so that
// libzip copies it into the archive instead of compressing it again.
struct DeflatedSource {
  std::string path;
  DeflatedFile meta;
  int fd = -1;
  zip_error_t error;
};

zip_int64_t deflatedSourceCallback(void* ud, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
  auto* s = static_cast<DeflatedSource*>(ud);
  switch (cmd) {
    case ZIP_SOURCE_OPEN:
      s->fd = ::open(s->path.c_str(), O_RDONLY | O_CLOEXEC);
      if (s->fd < 0) {
        zip_error_set(&s->error, ZIP_ER_OPEN, errno);
        return -1;
      }
      return 0;
    case ZIP_SOURCE_READ: {
      ssize_t n;
      do n = ::read(s->fd, data, len); while (n < 0 && errno == EINTR);
      if (n < 0) {
        zip_error_set(&s->error, ZIP_ER_READ, errno);
        return -1;
      }
      return n;
    }
    case ZIP_SOURCE_CLOSE:
      if (s->fd >= 0) ::close(s->fd);
      s->fd = -1;
      return 0;
    case ZIP_SOURCE_STAT: {
      auto* st = static_cast<zip_stat_t*>(data);
      zip_stat_init(st);
      st->size = s->meta.size;
      st->comp_size = s->meta.compressedSize;
      st->crc = s->meta.crc;
      st->comp_method = ZIP_CM_DEFLATE;
      st->valid |= ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_CRC | ZIP_STAT_COMP_METHOD;
      return sizeof(*st);
    }
    case ZIP_SOURCE_ERROR:
      return zip_error_to_data(&s->error, data, len);
    case ZIP_SOURCE_FREE:
      if (s->fd >= 0) ::close(s->fd);
      zip_error_fini(&s->error);
      delete s;
      return 0;
    case ZIP_SOURCE_SUPPORTS:
      return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                            ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
    default:
      zip_error_set(&s->error, ZIP_ER_OPNOTSUPP, 0);
      return -1;
  }
}

zip_source_t* deflatedSource(zip_t* za, std::string path, const DeflatedFile& meta) {
  auto* s = new DeflatedSource{std::move(path), meta, -1, {}};
  zip_error_init(&s->error);
  zip_source_t* src = zip_source_function(za, deflatedSourceCallback, s);
  if (!src) {
    zip_error_fini(&s->error);
    delete s;
  }
  return src;
}

// The live database compressed into `out` straight from its file. A read transaction is
// begun under the write lock, so it sees the newest state, and a full checkpoint then puts
// every page of that state into the file. From then on the transaction alone keeps the
// file as it is: no checkpoint of any connection, this process's or another's, copies a
// page of a later state into the file while a reader of this one is open. So the write
// lock is let go before the file is read, and writes go on (into the log) meanwhile.
//
// The file is read through SQLite's own descriptor of it: a descriptor of the process's
// own, once closed, would drop every lock SQLite holds on the file, and another program
// could then delete the live log. Fails with "backup_checkpoint_incomplete" when readers
// of an older state, or a writer of another program, kept the checkpoint from the end of
// the log.
Result<DeflatedFile> deflateLiveDatabase(const DataStore& st, const std::string& out) {
  Result<DeflatedFile> packed = fail("backup_not_run");
  auto s = st.db.withConn([&](db::SQLiteConn& c) -> Status {
    std::uint64_t bytes = 0;
    auto begun = st.db.WithWriteLock([&](db::SQLiteConn& w) -> Status {
      if (auto b = c.Exec("BEGIN"); !b) return std::unexpected(b.error());
      auto size = c.Query("SELECT page_count * page_size AS bytes FROM pragma_page_count(), pragma_page_size()");
      if (!size || size->empty()) return fail("backup_size: " + (size ? std::string("no row") : size.error()));
      bytes = static_cast<std::uint64_t>(db::i64(size->front(), "bytes"));
      // Readers of an older state are waited for a short while, not the usual ten
      // seconds: the online snapshot does without them.
      if (auto b = w.Exec("PRAGMA busy_timeout=2000"); !b) return std::unexpected(b.error());
      auto cp = w.Query("PRAGMA wal_checkpoint(FULL)");
      if (!cp) return std::unexpected(cp.error());
      if (cp->empty() || db::i64(cp->front(), "busy") != 0 ||
          db::i64(cp->front(), "log") != db::i64(cp->front(), "checkpointed"))
        return fail("backup_checkpoint_incomplete");
      return {};
    });
    if (begun) {
      packed = deflateRead([&c](std::uint64_t at, char* buf, std::size_t n) { return c.ReadMainFile(at, buf, n); },
                           bytes, out, kDeflateLevel, deflateThreads());
    }
    // Ends the read transaction on every way out, so the connection goes back clean.
    (void)c.Exec("ROLLBACK");
    return begun;
  });
  if (!s) return std::unexpected(s.error());
  return packed;
}

// The database entry, compressed into `deflated`: read from the live file while it is
// compressed, or, when the checkpoint could not reach the end of the log, from an online
// snapshot taken into the scratch folder first.
Result<DeflatedFile> deflateDatabase(const DataStore& st, const std::string& scratch, const std::string& deflated) {
  auto packed = deflateLiveDatabase(st, deflated);
  if (packed || packed.error() != "backup_checkpoint_incomplete") return packed;
  std::string snapshot = joinPath(scratch, "mivak.db");
  if (auto r = st.db.BackupTo(snapshot); !r) return std::unexpected(r.error());
  return deflateFile(snapshot, deflated, kDeflateLevel, deflateThreads());
}

// Writes the archive at `dest`: the database entry (already compressed), the metadata,
// the attachments. libzip writes the whole file on zip_close; on any failure nothing is
// left at dest.
Status writeArchive(const DataStore& st, const std::string& dest, const std::string& deflated,
                    const DeflatedFile& packed, const std::string& kind) {
  auto attachments = openAttachments(st);
  if (!attachments) return std::unexpected(attachments.error());
  int zerr = 0;
  zip_t* za = zip_open(dest.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &zerr);
  if (!za) return fail("backup_write_failed: " + zipOpenError(zerr));
  if (auto r = addEntry(za, std::string(kBackupDatabaseEntry), deflatedSource(za, deflated, packed), true); !r) {
    zip_discard(za);
    return std::unexpected(r.error());
  }
  // The buffer must live until zip_close; failures of the metadata are ignored.
  std::string meta = backupMeta(st, kind);
  (void)addEntry(za, "backup_meta.json", zip_source_buffer(za, meta.data(), meta.size(), 0));
  std::vector<Attachment> files;
  if (*attachments) walkAttachments(*attachments, "Attachments/", files);
  for (const auto& f : files) (void)addEntry(za, f.entry, attachmentSource(za, f));
  if (zip_close(za) != 0) {
    auto failed = failZip(za);
    zip_discard(za);
    return failed;
  }
  return {};
}

// Leftovers of a backup cut off by the end of the process (the name a backup is written
// under until it is complete, and libzip's own temporary file beside it).
void removeStalePartials(const std::string& dir) {
  for (const auto& f : regularFiles(dir)) {
    if (f.name.rfind(".MIVAK_", 0) == 0 && f.name.find(".partial") != std::string::npos) ::unlink(f.path.c_str());
  }
}

std::string localStamp(TimePoint t, const char* fmt) { return localTimeText(t, fmt); }

}  // namespace

namespace {

// How many archives of one kind may be made within one second: the first takes the plain
// name, the others a counter of three digits, so that the names sort in the order they
// were made.
constexpr int kNamesPerSecond = 1000;

std::string archiveName(const std::string& kind, const std::string& stamp, int n) {
  return n == 0 ? fmt::format("MIVAK_{}_{}.zip", kind, stamp) : fmt::format("MIVAK_{}_{}_{:03}.zip", kind, stamp, n + 1);
}

// Gives the complete archive at `partial` the first free name of its kind and second. A
// name is taken by a second link, which fails on an existing file: no archive ever
// replaces another, whichever process made it.
Result<std::string> publishArchive(const DataStore& st, const platform::Fd& folder, const std::string& partial,
                                   const std::string& kind, const std::string& stamp) {
  for (int n = 0; n < kNamesPerSecond; ++n) {
    std::string name = archiveName(kind, stamp, n);
    std::string dest = joinPath(st.paths.BackupDir, name);
    if (::linkat(folder.get(), partial.c_str(), folder.get(), name.c_str(), 0) == 0) {
      ::unlinkat(folder.get(), partial.c_str(), 0);
      return dest;
    }
    if (errno != EEXIST) return failFile("backup_write_failed", "link " + dest, errno);
  }
  return fail("backup_name_taken: " + archiveName(kind, stamp, 0));
}

using PackDatabase = std::function<Result<DeflatedFile>(const std::string& scratch, const std::string& deflated)>;

// The steps every kind of backup shares; `pack` compresses the database entry.
Result<std::string> makeArchive(const DataStore& st, std::string_view kindIn, const PackDatabase& pack) {
  std::string kind = asciiUpper(kindIn);
  if (kind.empty()) kind = "MANUAL";
  std::lock_guard serial(*st.backupMu);
  std::string stamp = localStamp(st.now(), "%Y%m%d_%H%M%S");
  // The Backups folder is reached once, without following a link, and the archive is
  // written and named through that handle: a member who swaps the folder meanwhile sends
  // it nowhere else.
  auto folder = platform::openDataFolder(st.paths.BackupDir);
  if (!folder) {
    if (st.log) st.log->Printf("Backup refused: {}", folder.error());
    return fail(folder.error());
  }
  // Written under a name that no listing counts as an archive, linked to its name when
  // complete: a failed backup never shows up as the newest one.
  std::string partialName = "." + archiveName(kind, stamp, 0) + ".partial";
  std::string partial = "/proc/self/fd/" + std::to_string(folder->get()) + "/" + partialName;
  removeStalePartials(st.paths.BackupDir);

  auto scratch = ScratchDir::make(platform::tempDir(), "MIVAK_BACKUP_");
  if (!scratch) return std::unexpected(scratch.error());
  std::string deflated = joinPath(scratch->path(), "mivak.db.deflate");
  auto packed = pack(scratch->path(), deflated);
  if (!packed) return std::unexpected(packed.error());
  if (auto r = writeArchive(st, partial, deflated, *packed, kind); !r) {
    ::unlinkat(folder->get(), partialName.c_str(), 0);
    if (r.error().starts_with("data_folder_unsafe") && st.log) st.log->Printf("Backup refused: {}", r.error());
    return std::unexpected(r.error());
  }
  auto dest = publishArchive(st, *folder, partialName, kind, stamp);
  if (!dest) {
    ::unlinkat(folder->get(), partialName.c_str(), 0);
    return dest;
  }
  if (kind == "AUTO") pruneBackups(st, "MIVAK_AUTO_", kAutoBackupsKept);
  return dest;
}

}  // namespace

Result<std::string> createBackup(const DataStore& st, std::string_view kind) {
  return makeArchive(st, kind, [&](const std::string& scratch, const std::string& deflated) {
    return deflateDatabase(st, scratch, deflated);
  });
}

Result<std::string> createBackupOfFile(const DataStore& st, std::string_view kind, const std::string& dbFile) {
  return makeArchive(st, kind, [&](const std::string&, const std::string& deflated) {
    return deflateFile(dbFile, deflated, kDeflateLevel, deflateThreads());
  });
}

void pruneBackups(const DataStore& st, std::string_view prefix, std::size_t keep) {
  std::vector<FolderFile> files;
  for (auto& f : regularFiles(st.paths.BackupDir)) {
    if (f.name.rfind(prefix, 0) == 0 && hasZipSuffix(f.name)) files.push_back(std::move(f));
  }
  std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.mtime > b.mtime; });
  for (size_t i = keep; i < files.size(); ++i) ::unlink(files[i].path.c_str());
}

Json backupStatus(const DataStore& st) {
  int count = 0;
  std::optional<TimePoint> newest;
  for (const auto& f : regularFiles(st.paths.BackupDir)) {
    if (!hasZipSuffix(f.name)) continue;
    ++count;
    if (!newest || f.mtime > *newest) newest = f.mtime;
  }
  return Json{{"ok", true},
              {"count", count},
              {"last_backup", newest ? localStamp(*newest, "%Y-%m-%d %H:%M:%S") : std::string()},
              {"folder", st.paths.BackupDir}};
}

std::string_view backupKind(std::string_view name) {
  for (std::string_view kind : {"MANUAL", "AUTO", "PRE_RESTORE"}) {
    std::string prefix = "MIVAK_" + std::string(kind) + "_";
    if (name.starts_with(prefix)) return kind;
  }
  return "";
}

Json listBackups(const DataStore& st) {
  auto files = regularFiles(st.paths.BackupDir);
  std::erase_if(files, [](const FolderFile& f) { return !hasZipSuffix(f.name); });
  // By the whole time, not the minute shown: a safety archive and a newer manual one of
  // the same minute stand in the order they were made.
  std::sort(files.begin(), files.end(), [](const FolderFile& a, const FolderFile& b) {
    return a.mtime != b.mtime ? a.mtime > b.mtime : a.name > b.name;
  });
  Json out = Json::array();
  for (const auto& f : files) {
    out.push_back(Json{{"name", f.name}, {"size", f.size}, {"at", localStamp(f.mtime, "%Y-%m-%d %H:%M")},
                       {"kind", backupKind(f.name)}});
  }
  return out;
}

Result<std::string> runAutoBackupCheck(const DataStore& st) {
  std::int64_t days = db::asInt64(db::Value{settingOr(getSettings(st.db), "backup_interval_days")});
  if (days < 1) days = 7;
  std::optional<TimePoint> newest;
  for (const auto& f : regularFiles(st.paths.BackupDir)) {
    if (f.name.rfind("MIVAK_AUTO_", 0) != 0) continue;
    if (!newest || f.mtime > *newest) newest = f.mtime;
  }
  // Compared in hours so that a huge setting cannot overflow the clock's arithmetic.
  if (newest) {
    auto age = std::chrono::duration_cast<std::chrono::hours>(st.now() - *newest).count();
    if (days > age / 24) return std::string();
  }
  return createBackup(st, "AUTO");
}

}  // namespace mivak
