#include "system/timefmt.h"

namespace mivak {

std::string localTimeText(std::chrono::system_clock::time_point t, const char* format) {
  std::time_t tt = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  localtime_r(&tt, &tm);
  char buf[128];
  size_t n = std::strftime(buf, sizeof buf, format, &tm);
  return std::string(buf, n);
}

std::string localNowText(const char* format) { return localTimeText(std::chrono::system_clock::now(), format); }

}  // namespace mivak
