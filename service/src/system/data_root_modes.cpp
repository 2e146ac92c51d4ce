#include "system/data_root_modes.h"

#include <sys/stat.h>

#include <filesystem>

namespace mivak {
namespace {

// Clears the rights of other accounts on one entry; links themselves have no rights.
bool closeEntry(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) return false;
  mode_t mode = st.st_mode & 07777;
  return (mode & 0007) != 0 && ::chmod(path.c_str(), mode & ~mode_t{0007}) == 0;
}

}  // namespace

void closeNewFilesToOthers() { ::umask(0007); }

int closeDataRootToOthers(const std::string& root) {
  int changed = closeEntry(root) ? 1 : 0;
  std::error_code ec;
  // The iterator does not follow links into folders outside the root.
  for (std::filesystem::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    if (closeEntry(it->path().string())) ++changed;
  }
  return changed;
}

}  // namespace mivak
