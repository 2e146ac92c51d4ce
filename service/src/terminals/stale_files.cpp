#include "terminals/stale_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>

#include "platform/tempfile.h"

namespace mivak {

namespace {
constexpr std::time_t kFreshSeconds = 10;
}  // namespace

int removeStaleTerminalFiles(const std::string& dir) {
  const std::time_t now = std::time(nullptr);
  int removed = 0;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (!name.starts_with("mivak_zk_") || !name.ends_with(".json")) continue;
    struct stat st;
    std::string path = it->path().string();
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) continue;
    // A conversation of another copy that runs right now holds its files locked; a file
    // younger than a few seconds may not be locked yet.
    if (st.st_mtime > now - kFreshSeconds || platform::isTempFileInUse(path)) continue;
    if (::unlink(path.c_str()) == 0) ++removed;
  }
  return removed;
}

}  // namespace mivak
