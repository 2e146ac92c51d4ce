#include "system/backup_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "system/paths.h"
#include "system/util.h"

namespace mivak {

namespace {
constexpr const char* kScratchLock = ".in-use";
constexpr std::time_t kFreshSeconds = 10;
}  // namespace

Result<ScratchDir> ScratchDir::make(const std::string& base, const std::string& prefix) {
  std::string tmpl = joinPath(base, prefix + "XXXXXX");
  if (!mkdtemp(tmpl.data())) return fail("mkdir " + tmpl + ": " + std::strerror(errno));
  std::string lockPath = joinPath(tmpl, kScratchLock);
  int fd = ::open(lockPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    std::string why = std::strerror(errno);
    std::error_code ec;
    std::filesystem::remove_all(tmpl, ec);
    return fail("open " + lockPath + ": " + why);
  }
  ::close(fd);
  return ScratchDir(tmpl, std::make_unique<platform::TempFileGuard>(lockPath));
}

ScratchDir::~ScratchDir() {
  if (path_.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

int removeStaleScratchDirs(const std::string& base, const std::string& prefix) {
  const std::time_t now = std::time(nullptr);
  int removed = 0;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(base, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (!name.starts_with(prefix)) continue;
    std::string path = it->path().string();
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) continue;
    // A folder younger than a few seconds may not hold its lock yet.
    if (st.st_mtime > now - kFreshSeconds || platform::isTempFileInUse(joinPath(path, kScratchLock))) continue;
    std::error_code rec;
    if (std::filesystem::remove_all(path, rec) > 0 && !rec) ++removed;
  }
  return removed;
}

std::vector<FolderFile> regularFiles(const std::string& dir) {
  std::vector<FolderFile> out;
  DIR* d = opendir(dir.c_str());
  if (!d) return out;
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    FolderFile f;
    f.name = name;
    f.path = joinPath(dir, name);
    struct stat st;
    if (lstat(f.path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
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

std::string zipOpenError(int code) {
  zip_error_t e;
  zip_error_init_with_code(&e, code);
  std::string text = std::string("zip: ") + zip_error_strerror(&e);
  zip_error_fini(&e);
  return text;
}

}  // namespace mivak
