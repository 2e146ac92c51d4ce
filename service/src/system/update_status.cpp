#include "system/update_status.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <nlohmann/json.hpp>

#include "platform/file_tree.h"
#include "system/paths.h"
#include "system/timefmt.h"

namespace mivak {

std::string updateStatusPath(const std::string& dataRoot) {
  return joinPath(joinPath(dataRoot, "Updates"), "update_status.json");
}

Status writeUpdateStatus(const std::string& dataRoot, UpdateStatus s) {
  s.at = localRFC3339Text(std::chrono::system_clock::now());
  nlohmann::ordered_json j = {{"state", s.state}, {"version", s.version}, {"reason", s.reason},
                              {"detail", s.detail}, {"log", s.log}, {"at", s.at}};
  return platform::writeFileAtomic(updateStatusPath(dataRoot),
                                   j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n", 0644);
}

std::optional<UpdateStatus> readUpdateStatus(const std::string& dataRoot) {
  int fd = ::open(updateStatusPath(dataRoot).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  char buf[4096];
  ssize_t n;
  while (text.size() < 65536 && (n = ::read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
  ::close(fd);
  auto j = nlohmann::json::parse(text, nullptr, false);
  if (!j.is_object()) return std::nullopt;
  auto str = [&](const char* k) { return j.contains(k) && j[k].is_string() ? j[k].get<std::string>() : std::string(); };
  return UpdateStatus{str("state"), str("version"), str("reason"), str("detail"), str("log"), str("at")};
}

}  // namespace mivak
