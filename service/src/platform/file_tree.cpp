/*
 * Removes folder trees, opens them to a group and replaces single files. removeTree and
 * grantGroupTree open the root and hand its descriptor to removeInside and grantInside, which
 * recurse. Inside a walk each entry is reached by its bare name relative to the open folder that
 * holds it, so the path text carried along serves messages alone. The walks carry on past errors
 * and pass the first one up through keepFirst.
 */
#include "platform/file_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

#include "platform/folder_fd.h"

namespace mivak::platform {
namespace {

Status errnoFail(const std::string& what) { return fail(what + ": " + std::strerror(errno)); }

// Once `first` holds a failure, later ones are dropped: the answer names the cause and not what
// follows from it, such as a parent folder that could not be removed because it was not empty.
void keepFirst(Status& first, Status s) {
  if (first && !s) first = std::move(s);
}

Status removeInside(int dirfd, const std::string& where) {
  Status first;
  for (const auto& name : folderEntries(dirfd)) {
    struct stat st;
    // An entry that cannot be looked at, for instance because it has gone since the listing, is
    // skipped without an error.
    if (::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      int child = ::openat(dirfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (child < 0) {
        keepFirst(first, errnoFail(where + "/" + name));
        continue;
      }
      keepFirst(first, removeInside(child, where + "/" + name));
      ::close(child);
      if (::unlinkat(dirfd, name.c_str(), AT_REMOVEDIR) != 0) keepFirst(first, errnoFail(where + "/" + name));
    } else if (::unlinkat(dirfd, name.c_str(), 0) != 0) {
      keepFirst(first, errnoFail(where + "/" + name));
    }
  }
  return first;
}

// Works out the new mode from the old one: a file of 0600 becomes 0660, a read-only 0444 also
// 0660, a program of 0755 becomes 0770 and a folder of 0700 becomes 02770.
mode_t groupMode(const struct stat& st) {
  mode_t m = st.st_mode & 07777;
  m |= S_IWUSR | S_IRGRP | S_IWGRP;
  bool dir = S_ISDIR(st.st_mode);
  if (dir || (m & S_IXUSR)) m |= S_IXGRP;
  if (dir) m |= S_ISGID;
  // The data root holds password hashes and HR data: nothing for other accounts.
  m &= ~static_cast<mode_t>(S_IRWXO);
  return m;
}

Status grantOne(int fd, const std::string& where, gid_t gid) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return errnoFail(where);
  if (st.st_gid != gid && ::fchown(fd, static_cast<uid_t>(-1), gid) != 0) return errnoFail(where);
  // A change of group clears the set-id bits; the mode is set after it.
  if (::fchmod(fd, groupMode(st)) != 0) return errnoFail(where);
  return {};
}

// `keep` holds bare names and is not handed down in the recursion: with "logs" in it, the root's
// own logs is skipped whole, while a/logs is still changed.
Status grantInside(int dirfd, const std::string& where, gid_t gid, const std::vector<std::string>& keep = {}) {
  Status first;
  for (const auto& name : folderEntries(dirfd)) {
    if (std::find(keep.begin(), keep.end(), name) != keep.end()) continue;
    std::string path = where + "/" + name;
    struct stat st;
    if (::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      int child = ::openat(dirfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (child < 0) {
        keepFirst(first, errnoFail(path));
        continue;
      }
      // The folder is changed before its contents, so an entry created there meanwhile already
      // takes the group from it.
      keepFirst(first, grantOne(child, path, gid));
      keepFirst(first, grantInside(child, path, gid));
      ::close(child);
    } else if (S_ISREG(st.st_mode) && st.st_nlink == 1) {
      // O_NONBLOCK keeps the open from hanging should a pipe have taken the name since the look.
      int f = ::openat(dirfd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
      if (f < 0) {
        keepFirst(first, errnoFail(path));
        continue;
      }
      // The entry may have been swapped between the look and the open.
      struct stat now;
      if (::fstat(f, &now) == 0 && S_ISREG(now.st_mode) && now.st_nlink == 1 && now.st_ino == st.st_ino) {
        keepFirst(first, grantOne(f, path, gid));
      }
      ::close(f);
    }
  }
  return first;
}

}  // namespace

Status writeFileAtomic(const std::string& path, std::string_view data, mode_t mode) {
  // The temporary file must lie beside the target, because a rename cannot cross file systems.
  std::string tmpl = path + ".tmp-XXXXXX";
  std::vector<char> name(tmpl.begin(), tmpl.end());
  name.push_back('\0');
  int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return errnoFail(path);
  std::string tmp = name.data();
  if (auto w = writeAll(fd, data); !w) {
    ::close(fd);
    ::unlink(tmp.c_str());
    return fail(path + ": " + w.error());
  }
  // mkostemp creates the file with mode 0600, so the wanted mode is set here. The fsync comes
  // before the rename, or a crash could leave the final name on data that never reached the disk.
  if (::fchmod(fd, mode) != 0 || ::fsync(fd) != 0) {
    // The message is built first, since close and unlink may overwrite errno.
    Status s = errnoFail(path);
    ::close(fd);
    ::unlink(tmp.c_str());
    return s;
  }
  ::close(fd);
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    Status s = errnoFail(path);
    ::unlink(tmp.c_str());
    return s;
  }
  return {};
}

Status removeTree(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT ? Status{} : errnoFail(path);
  if (!S_ISDIR(st.st_mode)) return ::unlink(path.c_str()) == 0 || errno == ENOENT ? Status{} : errnoFail(path);
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errnoFail(path);
  Status first = removeInside(fd, path);
  ::close(fd);
  if (::rmdir(path.c_str()) != 0) keepFirst(first, errnoFail(path));
  return first;
}

Status grantGroupTree(const std::string& root, gid_t gid, const std::vector<std::string>& keep) {
  int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errnoFail(root);
  Status first = grantOne(fd, root, gid);
  keepFirst(first, grantInside(fd, root, gid, keep));
  ::close(fd);
  return first;
}

std::vector<std::string> folderEntries(int dirfd) {
  std::vector<std::string> names;
  // closedir also closes the descriptor it works on, so it gets a duplicate. The two share one
  // read position, which is why each walk lists a freshly opened folder just once.
  int dup = ::fcntl(dirfd, F_DUPFD_CLOEXEC, 0);
  if (dup < 0) return names;
  DIR* d = ::fdopendir(dup);
  if (!d) {
    ::close(dup);
    return names;
  }
  while (dirent* e = ::readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(std::move(n));
  }
  ::closedir(d);
  return names;
}

}  // namespace mivak::platform
