#include "system/logger.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>


#include "platform/folder_fd.h"
#include "system/data_root_modes.h"
#include "system/paths.h"
#include "system/timefmt.h"

namespace mivak {

AppLogger::AppLogger(std::string dir) : dir_(std::move(dir)) {
  path_ = joinPath(dir_, "MIVAK_" + localNowText("%Y%m%d") + ".log");
}

std::string logLineText(std::string_view message) {
  size_t keep = message.size();
  if (keep > kLogMessageMaxBytes) {
    keep = kLogMessageMaxBytes;
    // Back to the first byte of a character, so the cut leaves no broken sequence.
    while (keep > 0 && (static_cast<unsigned char>(message[keep]) & 0xC0) == 0x80) --keep;
  }
  std::string out(message.substr(0, keep));
  for (char& c : out) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  }
  if (keep < message.size()) out += " ... [cut, " + std::to_string(message.size()) + " bytes]";
  return out;
}

void AppLogger::Print(const std::string& message) {
  std::lock_guard lk(mu_);
  // The Logs folder and its files are the group's to rename: the folder is reached without
  // following a link, and a link or a second name planted for the file is not written
  // through either.
  auto dir = platform::openDataFolder(dir_);
  if (!dir && ::mkdir(dir_.c_str(), kDataDirMode) == 0) dir = platform::openDataFolder(dir_);
  if (!dir) return;
  std::string name = path_.substr(path_.find_last_of('/') + 1);
  int fd = ::openat(dir->get(), name.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                    kDataFileMode);
  if (fd < 0) return;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1) {
    ::close(fd);
    return;
  }
  std::string line = localNowText("%Y-%m-%d %H:%M:%S") + " " + logLineText(message) + "\r\n";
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
