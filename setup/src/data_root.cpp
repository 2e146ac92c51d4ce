#include "data_root.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/file_tree.h"
#include "platform/folders.h"
#include "platform/local_group.h"
#include "system/paths.h"
#include "system/secret_box.h"

namespace mivak::setup {
namespace {

std::tm localNow() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  return tm;
}

}  // namespace

Status repairDataPermissions(const std::string& root) {
  std::error_code ec;
  std::filesystem::create_directories(root, ec);
  if (ec) return fail(root + ": " + ec.message());
  std::vector<std::string> members;
  if (auto u = platform::installingUser(); !u.empty()) members.push_back(u);
  auto gid = platform::ensureLocalGroup(platform::kDataGroup, members);
  if (!gid) return fail(gid.error());
  return platform::grantGroupTree(root, *gid);
}

Status shareMachineKey(const std::string& root) {
  auto gid = platform::ensureLocalGroup(platform::kDataGroup, {});
  if (!gid) return fail(gid.error());
  std::string file = machineKeyPath(pathsUnder(root));
  if (auto key = loadMachineKey(file); !key) return fail(key.error());
  std::string folder = platform::folderOf(file);
  for (const auto& [path, mode] : {std::pair{folder, mode_t{0750}}, std::pair{file, mode_t{0640}}}) {
    if (::lchown(path.c_str(), 0, *gid) != 0 || ::chmod(path.c_str(), mode) != 0) {
      return fail(path + ": " + std::strerror(errno));
    }
  }
  return {};
}

std::optional<std::string> installInfoOf(const std::string& root) {
  std::ifstream in(joinPath(root, "INSTALL_INFO.txt"), std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool isProductionData(const std::string& root) {
  auto info = installInfoOf(root);
  if (!info) return true;
  std::string text = *info;
  for (auto& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text.find("MIVAK V") != std::string::npos;
}

Result<std::string> moveDataRoot(const std::string& programData, const std::string& root, const std::string& prefix) {
  std::tm tm = localNow();
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d_%H%M%S", &tm);
  std::string dest = joinPath(programData, prefix + stamp);
  if (::renameat2(AT_FDCWD, root.c_str(), AT_FDCWD, dest.c_str(), RENAME_NOREPLACE) != 0) {
    return fail(std::string(std::strerror(errno)));
  }
  return dest;
}

std::string localStampRFC3339() {
  std::tm tm = localNow();
  char base[32];
  std::strftime(base, sizeof base, "%Y-%m-%dT%H:%M:%S", &tm);
  long off = tm.tm_gmtoff;
  char sign = off < 0 ? '-' : '+';
  if (off < 0) off = -off;
  char zone[48];
  std::snprintf(zone, sizeof zone, "%c%02ld:%02ld", sign, off / 3600, (off % 3600) / 60);
  return std::string(base) + zone;
}

}  // namespace mivak::setup
