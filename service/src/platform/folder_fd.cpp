/*
 * Opens folders and works on the files in them through descriptors, so that later steps stay with
 * the folder once found, even if its path is renamed. openFolderFd or openDataFolder gives the
 * starting Fd, openFolderBeneath walks down from it, and writeFileAt, openForAppendAt and
 * readFileAt take a name inside the folder reached. An Fd owns its descriptor, so an early return
 * closes it. Failures carry the path or name with the system's error text.
 */
#include "platform/folder_fd.h"

#include "platform/elevation.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace mivak::platform {
namespace {

Status errnoFail(const std::string& what) { return fail(what + ": " + std::strerror(errno)); }

// O_NOFOLLOW covers just the last part of a path, so these flags are used with one name at a time.
constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;


// A plain file with one link: nothing else is written into.
bool plainFile(int fd) {
  struct stat st;
  return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1;
}

// A name of its own beside `name`, for a file that is renamed over it once written; random,
// so that another account cannot hold the names it will take.
std::string tempName(const std::string& name) {
  static const char* digits = "0123456789abcdef";
  unsigned char r[8] = {};
  if (::getrandom(r, sizeof r, 0) != static_cast<ssize_t>(sizeof r)) {
    unsigned long t = static_cast<unsigned long>(::getpid()) ^ static_cast<unsigned long>(::time(nullptr));
    for (auto& b : r) b = static_cast<unsigned char>(t >>= 3);
  }
  std::string n = "." + name + ".tmp-";
  // A byte gives two hex digits, high half first: 0x3f becomes "3f", so the eight bytes add
  // sixteen characters.
  for (unsigned char b : r) n += std::string{digits[b >> 4], digits[b & 15]};
  return n;
}

}  // namespace

// Closes the descriptor held so far and leaves -1 in the source, so that one object alone closes
// the one taken over.
Fd& Fd::operator=(Fd&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = o.fd_;
    o.fd_ = -1;
  }
  return *this;
}

Fd::~Fd() {
  if (fd_ >= 0) ::close(fd_);
}

// The base itself may be reached through a link; links are refused from the first step beneath it.
Result<Fd> openFolderFd(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail(errnoFail(path).error());
  return Fd(fd);
}

Result<Fd> openFolderBeneath(const Fd& base, const std::string& basePath, const std::string& rel, bool create,
                             mode_t mode, const std::optional<Owner>& owner, std::vector<std::string>* made) {
  // The walk closes each folder as it moves on, so it starts from a duplicate and the caller's
  // `base` stays open. An empty `rel` answers this duplicate.
  int cur = ::fcntl(base.get(), F_DUPFD_CLOEXEC, 0);
  if (cur < 0) return fail(errnoFail(basePath).error());
  Fd here(cur);
  std::string where = basePath;
  size_t start = 0;
  while (start <= rel.size()) {
    size_t slash = rel.find('/', start);
    std::string name = rel.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    // Past the last name, `start` goes beyond the size and ends the loop. "a//b/" gives "a", "",
    // "b" and "", and the empty names are skipped.
    start = slash == std::string::npos ? rel.size() + 1 : slash + 1;
    if (name.empty() || name == ".") continue;
    // A step up could leave the base, so it is refused even where the result would still lie
    // beneath it.
    if (name == "..") return fail(where + "/..: not allowed");
    if (where.empty() || where.back() != '/') where += '/';
    where += name;
    int next = ::openat(here.get(), name.c_str(), kDirFlags);
    if (next < 0 && errno == ENOENT && create) {
      // EEXIST means that the name appeared after the failed open; the next open decides whether
      // it is a real folder.
      if (::mkdirat(here.get(), name.c_str(), mode) != 0 && errno != EEXIST) return fail(errnoFail(where).error());
      next = ::openat(here.get(), name.c_str(), kDirFlags);
      if (next >= 0) {
        // The mode asked for, whatever the creation mask took away; then its owner.
        if (owner && ::fchown(next, owner->uid, owner->gid) != 0) {
          Status s = errnoFail(where);
          ::close(next);
          return fail(s.error());
        }
        ::fchmod(next, mode);
        if (made) made->push_back(where);
      }
    }
    if (next < 0) return fail(errnoFail(where).error());
    // The assignment closes the parent, so a deep path holds few descriptors at a time.
    here = Fd(next);
  }
  return here;
}

Status writeFileAt(const Fd& dir, const std::string& name, std::string_view data, mode_t mode,
                   const std::optional<Owner>& owner, bool inPlace) {
  std::string tmp;
  int fd = -1;
  // O_EXCL refuses a name already taken, and only then is another one tried, up to 16 times; other
  // errors end the loop at once.
  for (int tries = 0; fd < 0 && tries < 16; ++tries) {
    tmp = tempName(name);
    fd = ::openat(dir.get(), tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return errnoFail(name);
  Fd file(fd);
  auto discard = [&](const Status& s) {
    ::unlinkat(dir.get(), tmp.c_str(), 0);
    return s;
  };
  if (auto w = writeAll(fd, data); !w) return discard(fail(name + ": " + w.error()));
  // The owner is set before the mode, because a change of owner can clear the set-id bits.
  if (owner && ::fchown(fd, owner->uid, owner->gid) != 0) return discard(errnoFail(name));
  if (::fchmod(fd, mode) != 0 || ::fsync(fd) != 0) return discard(errnoFail(name));
  if (::renameat(dir.get(), tmp.c_str(), dir.get(), name.c_str()) == 0) return {};
  // Removing the temporary file may change errno, which the test and the message below still need.
  int err = errno;
  discard({});
  // A folder can accept new files yet refuse to replace this one, as a sticky folder does with
  // another user's file. With `inPlace` the existing file is then overwritten, keeping its owner
  // and mode; a reader may see it half written.
  if (!inPlace || (err != EPERM && err != EACCES)) {
    errno = err;
    return errnoFail(name);
  }
  int in = ::openat(dir.get(), name.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (in < 0) return errnoFail(name);
  Fd existing(in);
  // The check comes before the file is emptied, which is why the open above carries no O_TRUNC.
  if (!plainFile(in)) return fail(name + ": not a plain file");
  if (::ftruncate(in, 0) != 0) return errnoFail(name);
  if (auto w = writeAll(in, data); !w) return fail(name + ": " + w.error());
  return {};
}

Result<Fd> openForAppendAt(const Fd& dir, const std::string& name, mode_t mode) {
  int fd = ::openat(dir.get(), name.c_str(),
                    O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode);
  if (fd < 0) return fail(errnoFail(name).error());
  Fd file(fd);
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1) return fail(name + ": not a plain file");
  // Running as root, the file is taken over from another owner; -1 leaves its group alone.
  if (isElevated() && st.st_uid != 0 && ::fchown(fd, 0, static_cast<gid_t>(-1)) != 0) {
    return fail(errnoFail(name).error());
  }
  return file;
}

Result<FileRead> readFileAt(const Fd& dir, const std::string& name, size_t maxBytes) {
  int fd = ::openat(dir.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return fail(errnoFail(name).error());
  Fd file(fd);
  FileRead out{};
  if (::fstat(fd, &out.st) != 0) return fail(errnoFail(name).error());
  if (!S_ISREG(out.st.st_mode)) return fail(name + ": not a plain file");
  char buf[4096];
  // A longer file is cut at `maxBytes` without an error. With a limit of 5000, the reads ask for
  // at most 4096 bytes and then 904.
  while (out.text.size() < maxBytes) {
    ssize_t n = ::read(fd, buf, std::min(sizeof buf, maxBytes - out.text.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(errnoFail(name).error());
    if (n == 0) break;
    out.text.append(buf, static_cast<size_t>(n));
  }
  return out;
}

Result<Fd> openDataFolder(const std::string& path) {
  auto slash = path.find_last_of('/');
  // Both a parent and a final name are needed: "/srv/data" splits into "/srv" and "data", "/data"
  // into "/" and "data", while "data" and "/srv/" are refused.
  if (slash == std::string::npos || slash + 1 == path.size()) return fail("data_folder_unsafe: " + path);
  std::string parent = slash == 0 ? "/" : path.substr(0, slash);
  auto top = openFolderFd(parent);
  if (!top) return fail("data_folder_unsafe: " + top.error());
  struct stat up, st;
  if (::fstat(top->get(), &up) != 0) return fail("data_folder_unsafe: " + errnoFail(parent).error());
  int fd = ::openat(top->get(), path.c_str() + slash + 1, kDirFlags);
  if (fd < 0) {
    // The look that follows only picks a clearer message for a link, so the open's own error is
    // kept for the other cases.
    int err = errno;
    if (::fstatat(top->get(), path.c_str() + slash + 1, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
      return fail("data_folder_unsafe: " + path + ": a link, not a folder");
    }
    errno = err;
    return fail("data_folder_unsafe: " + errnoFail(path).error());
  }
  Fd dir(fd);
  if (::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode)) return fail("data_folder_unsafe: " + path + ": not a folder");
  // The folder must have its parent's group and no write access for others; its owner is named in
  // the message but not tested.
  if (st.st_gid != up.st_gid || (st.st_mode & S_IWOTH)) {
    return fail("data_folder_unsafe: " + path + ": not the data folder's own (owner " + std::to_string(st.st_uid) +
                ", group " + std::to_string(st.st_gid) + ")");
  }
  return dir;
}

Status writeAll(int fd, std::string_view data) {
  const char* p = data.data();
  size_t left = data.size();
  while (left > 0) {
    // write may take only a part: if 4096 of 10000 bytes go out, the next round sends the
    // remaining 5904.
    ssize_t w = ::write(fd, p, left);
    if (w < 0) {
      if (errno == EINTR) continue;
      return fail(std::strerror(errno));
    }
    p += w;
    left -= static_cast<size_t>(w);
  }
  return {};
}

}  // namespace mivak::platform
