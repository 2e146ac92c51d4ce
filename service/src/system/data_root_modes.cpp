#include "system/data_root_modes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/file_tree.h"

namespace mivak {
namespace {

// The walk goes through folder descriptors opened without following links, and changes
// each entry by its name in its folder without following a link either: the folders are
// writable by the group, and a member who swapped an entry for a link to a file or folder
// of the system while a start run by root walks them would otherwise have root change it.
constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Clears the rights of other accounts on one entry of an open folder; links themselves
// have no rights and are left alone.
bool closeEntry(int dirfd, const char* name, const struct stat& st) {
  mode_t mode = st.st_mode & 07777;
  return (mode & 0007) != 0 && ::fchmodat(dirfd, name, mode & ~mode_t{0007}, AT_SYMLINK_NOFOLLOW) == 0;
}

// The same for an open folder.
bool closeFolder(int fd) {
  struct stat st;
  return ::fstat(fd, &st) == 0 && (st.st_mode & 0007) != 0 && ::fchmod(fd, st.st_mode & 07770) == 0;
}

int closeInside(int dirfd, const std::string& skip = "") {
  int changed = 0;
  for (const auto& name : platform::folderEntries(dirfd)) {
    if (name == skip) continue;
    struct stat st;
    if (::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISLNK(st.st_mode)) continue;
    if (S_ISDIR(st.st_mode)) {
      int child = ::openat(dirfd, name.c_str(), kDirFlags);
      if (child < 0) continue;
      if (closeFolder(child)) ++changed;
      changed += closeInside(child);
      ::close(child);
    } else if (closeEntry(dirfd, name.c_str(), st)) {
      ++changed;
    }
  }
  return changed;
}

}  // namespace

void closeNewFilesToOthers() { ::umask(0007); }

int closeDataRootToOthers(const std::string& root) {
  // The root itself is the installation's name (a link there may lead to another disk);
  // only what lies beneath it is walked without following links.
  int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return 0;
  int changed = closeFolder(fd) ? 1 : 0;
  // The installation's record INSTALL_INFO.txt, which names the version installed, is for
  // every user to read; the installer gives it its mode.
  changed += closeInside(fd, "INSTALL_INFO.txt");
  ::close(fd);
  return changed;
}

}  // namespace mivak
