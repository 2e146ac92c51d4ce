#include "system/update_status.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <nlohmann/json.hpp>

#include "system/paths.h"
#include "system/timefmt.h"

namespace mivak {
namespace {

constexpr const char* kStatusFile = "update_status.json";

std::unexpected<Error> unsafe(const std::string& dir) { return fail("updates_folder_unsafe: " + dir); }

}  // namespace

std::string updateStatusPath(const std::string& dataRoot) {
  return joinPath(joinPath(dataRoot, "Updates"), kStatusFile);
}

std::string downloadedSetupName(const std::string& safeVersion) { return "MIVAK_Setup_" + safeVersion; }

Result<platform::Fd> openUpdatesFolder(const std::string& dataRoot) {
  const std::string dir = joinPath(dataRoot, "Updates");
  auto root = platform::openFolderFd(dataRoot);
  if (!root) return fail(root.error());
  struct stat rootSt;
  if (::fstat(root->get(), &rootSt) != 0) return unsafe(dir);
  auto up = platform::openFolderBeneath(*root, dataRoot, "Updates", /*create=*/true, 03770);
  if (!up) return unsafe(dir);
  int fd = up->get();
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode) || (st.st_mode & S_IWOTH)) return unsafe(dir);
  const uid_t me = ::geteuid();
  if (st.st_uid != me) {
    // Root runs the setups it downloads here: a folder another account owns is taken over
    // (its owner could otherwise swap them). Any other account leaves it alone.
    if (me != 0) {
      if (st.st_uid != 0) return unsafe(dir);
      // Root's folder: one the group may write is safe only while its sticky bit holds.
      if ((st.st_mode & S_IWGRP) && !(st.st_mode & S_ISVTX)) return unsafe(dir);
      return std::move(*up);
    }
    if (::fchown(fd, 0, static_cast<gid_t>(-1)) != 0) return unsafe(dir);
  }
  // A member may give the folder the data root's group only when it is one of the group;
  // without it the folder stays its own.
  if (st.st_gid != rootSt.st_gid) (void)::fchown(fd, static_cast<uid_t>(-1), rootSt.st_gid);
  if (::fchmod(fd, 03770) != 0) return unsafe(dir);
  return std::move(*up);
}

Status writeUpdateStatus(const std::string& dataRoot, UpdateStatus s) {
  s.at = localRFC3339Text(std::chrono::system_clock::now());
  nlohmann::ordered_json j = {{"state", s.state},   {"version", s.version}, {"reason", s.reason},
                              {"detail", s.detail}, {"log", s.log},         {"at", s.at}};
  if (!s.running.empty()) j["running"] = s.running;
  auto dir = openUpdatesFolder(dataRoot);
  if (!dir) return fail(dir.error());
  // The group's members rewrite it in place when another member's copy lies there.
  return platform::writeFileAt(*dir, kStatusFile, j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n",
                               0660, std::nullopt, /*inPlace=*/true);
}

std::optional<UpdateStatus> readUpdateStatus(const std::string& dataRoot) {
  int fd = ::open(updateStatusPath(dataRoot).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  platform::Fd file(fd);
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  std::string text;
  char buf[4096];
  ssize_t n;
  while (text.size() < 65536 && (n = ::read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
  auto j = nlohmann::json::parse(text, nullptr, false);
  if (!j.is_object()) return std::nullopt;
  auto str = [&](const char* k) { return j.contains(k) && j[k].is_string() ? j[k].get<std::string>() : std::string(); };
  return UpdateStatus{str("state"), str("version"), str("reason"), str("detail"), str("log"), str("at"), str("running")};
}

}  // namespace mivak
