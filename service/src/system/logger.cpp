#include "system/logger.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>

#include "system/data_root_modes.h"
#include "system/paths.h"
#include "system/timefmt.h"

namespace mivak {

AppLogger::AppLogger(std::string dir) : dir_(std::move(dir)) {
  path_ = joinPath(dir_, "MIVAK_" + localNowText("%Y%m%d") + ".log");
}

void AppLogger::Print(const std::string& message) {
  std::lock_guard lk(mu_);
  std::error_code ec;
  std::filesystem::create_directories(dir_, ec);
  int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, kDataFileMode);
  if (fd < 0) return;
  std::string line = localNowText("%Y-%m-%d %H:%M:%S") + " " + message + "\r\n";
  const char* p = line.data();
  size_t left = line.size();
  while (left > 0) {
    ssize_t w = ::write(fd, p, left);
    if (w <= 0) break;
    p += w;
    left -= static_cast<size_t>(w);
  }
  ::close(fd);
}

}  // namespace mivak
