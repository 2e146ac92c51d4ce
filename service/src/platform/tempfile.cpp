/*
 * Creates private files and lets a guard mark its file as wanted through a shared flock. The
 * kernel drops that lock when the process ends, even by a crash, so a file left behind no longer
 * counts as in use.
 */
#include "platform/tempfile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace mivak::platform {

Result<std::string> createTempFile(const std::string& dir, const std::string& prefix, const std::string& suffix) {
  // mkstemps replaces the six X's in place, so this string becomes the real name; the suffix
  // length tells it where they end.
  std::string tmpl = dir + "/" + prefix + "XXXXXX" + suffix;
  // mkstemps creates the file exclusively with mode 0600.
  int fd = ::mkstemps(tmpl.data(), static_cast<int>(suffix.size()));
  if (fd < 0) return fail("open " + tmpl + ": " + std::strerror(errno));
  ::fchmod(fd, 0600);
  ::close(fd);
  return tmpl;
}

void TempFileGuard::reset(std::string path) {
  path_ = std::move(path);
  lockFd_ = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (lockFd_ >= 0) ::flock(lockFd_, LOCK_SH);
}

TempFileGuard::~TempFileGuard() {
  // Unlinked before the lock is released, so the file never stands under its name unlocked.
  if (!path_.empty()) ::unlink(path_.c_str());
  if (lockFd_ >= 0) ::close(lockFd_);
}

bool isTempFileInUse(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return false;
  // A guard's shared lock makes this exclusive request fail at once with EWOULDBLOCK; if it is
  // granted, the close gives it back.
  bool inUse = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(fd);
  return inUse;
}

}  // namespace mivak::platform
