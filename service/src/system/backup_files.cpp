/*
 * Creates, sweeps and releases scratch folders, and gives the backup code its folder listing and
 * zip helpers. A scratch folder holds a lock file whose open descriptor marks it as in use; the
 * sweep skips folders so marked and removes the rest, after offering each finished one to a
 * callback. Listing failures yield fewer or no entries instead of an error.
 */
#include "system/backup_files.h"

#include <dirent.h>
#include <sys/file.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "platform/tempfile.h"
#include "system/paths.h"
#include "system/util.h"

namespace mivak {

namespace {
constexpr const char* kScratchLock = ".in-use";
constexpr std::time_t kFreshSeconds = 10;
}  // namespace

// Builds the folder under a hidden name and renames it last, keeping the six random characters:
// prefix "P_" gives ".P_a1B2c3", then "P_a1B2c3".
Result<ScratchDir> ScratchDir::make(const std::string& base, const std::string& prefix) {
  const std::string hidden = "." + prefix;
  std::string tmpl = joinPath(base, hidden + "XXXXXX");
  if (!mkdtemp(tmpl.data())) return failFile("scratch_folder_failed", "mkdir " + tmpl, errno);
  auto drop = [&] {
    std::error_code ec;
    std::filesystem::remove_all(tmpl, ec);
  };
  std::string lockPath = joinPath(tmpl, kScratchLock);
  int fd = ::open(lockPath.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    // Saved first, because the cleanup may overwrite errno.
    int err = errno;
    drop();
    return failFile("scratch_folder_failed", "open " + lockPath, err);
  }
  // Locked before the folder gets the name a sweep looks for.
  std::string named = joinPath(base, prefix + tmpl.substr(tmpl.size() - 6));
  if (::flock(fd, LOCK_SH) != 0 || ::rename(tmpl.c_str(), named.c_str()) != 0) {
    int err = errno;
    ::close(fd);
    drop();
    return failFile("scratch_folder_failed", "rename " + tmpl, err);
  }
  return ScratchDir(named, fd);
}

// The lock is let go after the removal, so a concurrent sweep does not take the half-removed
// folder for a leftover.
ScratchDir::~ScratchDir() {
  if (!path_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  if (lockFd_ >= 0) ::close(lockFd_);
}

// Leaves the folder on disk: the cleared path disarms the destructor, and closing the lock lets a
// later sweep take the folder up.
void ScratchDir::keep() {
  path_.clear();
  if (lockFd_ >= 0) ::close(lockFd_);
  lockFd_ = -1;
}

int removeStaleScratchDirs(const std::string& base, const std::string& prefix,
                           const std::function<void(const std::string& dir)>& beforeRemove) {
  const std::time_t now = std::time(nullptr);
  const std::string hidden = "." + prefix;
  int removed = 0;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(base, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    bool making = name.starts_with(hidden);
    if (!making && !name.starts_with(prefix)) continue;
    std::string path = it->path().string();
    struct stat st;
    // lstat does not follow links, so a link with a matching name is passed over, as is another
    // account's folder.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) continue;
    if (platform::isTempFileInUse(joinPath(path, kScratchLock))) continue;
    // A hidden one of the last few seconds may be on its way to its lock and its name.
    if (making && st.st_mtime > now - kFreshSeconds) continue;
    if (beforeRemove && !making) beforeRemove(path);
    std::error_code rec;
    // On failure remove_all returns the largest count, not zero, so the error code must be tested
    // too.
    if (std::filesystem::remove_all(path, rec) > 0 && !rec) ++removed;
  }
  return removed;
}

std::vector<FolderFile> regularFiles(const std::string& dir) {
  std::vector<FolderFile> out;
  // A link in the folder's place is not listed through: its files are not the data root's.
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  // On success the stream owns the descriptor, and closedir closes both.
  DIR* d = fd < 0 ? nullptr : fdopendir(fd);
  if (!d) {
    if (fd >= 0) ::close(fd);
    return out;
  }
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    FolderFile f;
    f.name = name;
    f.path = joinPath(dir, name);
    struct stat st;
    if (fstatat(dirfd(d), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    f.size = st.st_size;
    f.mtime = TimePoint(std::chrono::duration_cast<TimePoint::duration>(
        std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
    out.push_back(std::move(f));
  }
  closedir(d);
  return out;
}

bool hasZipSuffix(std::string_view name) {
  return name.size() >= 4 && asciiEqualFold(name.substr(name.size() - 4), ".zip");
}

// The text is copied before zip_error_fini, which may free it.
std::string zipOpenError(int code) {
  zip_error_t e;
  zip_error_init_with_code(&e, code);
  std::string text = std::string("zip: ") + zip_error_strerror(&e);
  zip_error_fini(&e);
  return text;
}

}  // namespace mivak
