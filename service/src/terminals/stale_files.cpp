#include "terminals/stale_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

namespace mivak {

int removeStaleTerminalFiles(const std::string& dir) {
  int removed = 0;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (!name.starts_with("mivak_zk_") || !name.ends_with(".json")) continue;
    struct stat st;
    std::string path = it->path().string();
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) continue;
    if (::unlink(path.c_str()) == 0) ++removed;
  }
  return removed;
}

}  // namespace mivak
