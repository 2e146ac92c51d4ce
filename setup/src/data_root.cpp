/*
 * Prepares, inspects and moves aside the folder tree that holds an installation's operational
 * data. Functions that touch single entries open the root folder first and work through that
 * descriptor, so an entry swapped meanwhile cannot redirect them to another path. The record file
 * links several of them: it is left out of the group grant and written as root's, and only because
 * of that can its text later decide whether old data is moved without a question.
 */
#include "data_root.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <cstdint>

#include <fmt/format.h>

#include "platform/file_tree.h"
#include "platform/folder_fd.h"
#include "platform/folders.h"
#include "platform/local_group.h"
#include "system/paths.h"
#include "system/secret_box.h"
#include "system/update_status.h"

namespace mivak::setup {
namespace {

constexpr const char* kInstallInfo = "INSTALL_INFO.txt";

std::tm localNow() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  return tm;
}

}  // namespace

Status repairDataPermissions(const std::string& root) {
  std::error_code ec;
  // A root that already exists is no error: create_directories leaves ec clear for it, so this
  // function can run again on a finished tree.
  std::filesystem::create_directories(root, ec);
  if (ec) return fail(root + ": " + ec.message());
  std::vector<std::string> members;
  if (auto u = platform::installingUser(); !u.empty()) members.push_back(u);
  auto gid = platform::ensureLocalGroup(platform::kDataGroup, members);
  if (!gid) return fail(gid.error());
  // The installation's record and the downloads folder stay as root made them: each
  // member's downloads are its own, and the record is root's alone.
  return platform::grantGroupTree(root, *gid, {kInstallInfo, "Updates"});
}

Status shareMachineKey(const std::string& root) {
  auto gid = platform::ensureLocalGroup(platform::kDataGroup, {});
  if (!gid) return fail(gid.error());
  // The key is loaded before any change of owner or mode, because loading also makes a missing
  // file, and lchown fails on a path that does not exist.
  std::string file = machineKeyPath(pathsUnder(root));
  if (auto key = loadMachineKey(file); !key) return fail(key.error());
  std::string folder = platform::folderOf(file);
  // Members may enter the folder and read the key, but without a write bit on either they can
  // neither alter the key nor put another file in its place.
  for (const auto& [path, mode] : {std::pair{folder, mode_t{0750}}, std::pair{file, mode_t{0640}}}) {
    if (::lchown(path.c_str(), 0, *gid) != 0 || ::chmod(path.c_str(), mode) != 0) {
      return fail(path + ": " + std::strerror(errno));
    }
  }
  return {};
}

namespace {

constexpr size_t kInstallInfoMax = 64 * 1024;

// The schema generation sits in the database file's header (PRAGMA user_version: four bytes,
// big-endian, at offset 60); the files of this system's builds hold 1 or more.
bool headerOfThisSystem(const std::string& header) {
  // sizeof counts the closing null byte, so 16 bytes are compared: the 15 visible characters and
  // the zero that ends SQLite's header string.
  static constexpr char kMagic[] = "SQLite format 3";
  if (header.size() < 64 || header.compare(0, sizeof kMagic, std::string(kMagic, sizeof kMagic)) != 0) return false;
  std::uint32_t v = 0;
  // The cast to unsigned char keeps a byte of 0x80 or more from being sign-extended over the
  // higher bits. The bytes 00 00 00 05 give 5.
  for (int i = 60; i < 64; ++i) v = (v << 8) | static_cast<unsigned char>(header[static_cast<size_t>(i)]);
  // Zero is what SQLite stores when no program has set user_version, so such a file is not taken
  // for this system's.
  return v >= 1 && v < 0x10000;
}

// The entry `name` of the data root moved aside under a name of its own, so that the
// installation's own file can take its place; answers the new name.
std::string moveAside(const platform::Fd& root, const std::string& name) {
  std::tm tm = localNow();
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d_%H%M%S", &tm);
  std::string aside = name + ".refused-" + stamp;
  // A second move within the same second would produce the same name; RENAME_NOREPLACE makes it
  // fail instead of overwriting the first. The empty answer means the entry still stands in place.
  if (::renameat2(root.get(), name.c_str(), root.get(), aside.c_str(), RENAME_NOREPLACE) != 0) return "";
  return aside;
}

}  // namespace

std::optional<std::string> installInfoOf(const std::string& root) {
  auto dir = platform::openFolderFd(root);
  if (!dir) return std::nullopt;
  auto info = platform::readFileAt(*dir, kInstallInfo, kInstallInfoMax);
  if (!info) return std::nullopt;
  return info->text;
}

Status writeInstallInfoFile(const std::string& root, const std::string& text, std::string* moved) {
  auto dir = platform::openFolderFd(root);
  if (!dir) return fail(dir.error());
  // Root's, whatever group the folder passes on: no member may write it in place.
  const platform::Owner owner{0, static_cast<gid_t>(-1)};
  auto w = platform::writeFileAt(*dir, kInstallInfo, text, 0644, owner);
  if (w) return w;
  struct stat st;
  // Only an entry that is neither a regular file nor a link is moved aside. With those two, or
  // with no entry at all, the write failed for another reason, and its error is answered
  // unchanged.
  if (::fstatat(dir->get(), kInstallInfo, &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISREG(st.st_mode) ||
      S_ISLNK(st.st_mode)) {
    return w;
  }
  std::string aside = moveAside(*dir, kInstallInfo);
  if (aside.empty()) return w;
  // Set before the second write, so the caller learns of the move even when that write fails too.
  if (moved) *moved = aside;
  return platform::writeFileAt(*dir, kInstallInfo, text, 0644, owner);
}

bool hasDatabaseFile(const std::string& root) {
  auto dir = platform::openFolderFd(root);
  if (!dir) return false;
  auto data = platform::openFolderBeneath(*dir, root, "Data", /*create=*/false, 0);
  struct stat st;
  return data && ::fstatat(data->get(), "mivak.db", &st, AT_SYMLINK_NOFOLLOW) == 0;
}

// Doubtful cases answer true, because handleEarlierData moves the data aside without asking on
// false, while true leads to a question.
bool isProductionData(const std::string& root, std::string* note) {
  auto dir = platform::openFolderFd(root);
  if (!dir) return true;
  if (auto data = platform::openFolderBeneath(*dir, root, "Data", /*create=*/false, 0)) {
    // Asking for 100 bytes covers the 64 that headerOfThisSystem needs.
    if (auto header = platform::readFileAt(*data, "mivak.db", 100); header && headerOfThisSystem(header->text)) {
      return true;
    }
  }
  auto info = platform::readFileAt(*dir, kInstallInfo, kInstallInfoMax);
  if (!info) {
    if (note) *note = std::string(kInstallInfo) + " unreadable (" + info.error() + "): the data is kept as production data";
    return true;
  }
  const struct stat& st = info->st;
  // Mode 0644, as writeInstallInfoFile sets it, passes; 0664 does not, even when root owns the
  // file. A link count above 1 means the same file has another name somewhere, so it is not
  // accepted either.
  if (st.st_uid != 0 || (st.st_mode & (S_IWGRP | S_IWOTH)) || st.st_nlink != 1) {
    if (note) {
      *note = std::string(kInstallInfo) + " is not the installer's own (owner " + std::to_string(st.st_uid) +
              ", mode " + fmt::format("{:o}", st.st_mode & 07777) + "): its text decides nothing";
    }
    return true;
  }
  std::string text = info->text;
  // toupper is undefined for negative values, which a plain char above 0x7F can be; hence the
  // cast.
  for (auto& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // This is the one place that can answer false: a record of root's own that lacks the mark.
  return text.find("MIVAK V") != std::string::npos;
}

int removeSetupLeftovers(const std::string& root) {
  auto dir = openUpdatesFolder(root);
  if (!dir) return 0;
  int removed = 0;
  for (const auto& name : platform::folderEntries(dir->get())) {
    struct stat st;
    // rfind with position 0 matches at the start of the name only, so other files in the folder
    // stay.
    if (name.rfind("MIVAK_Setup_", 0) != 0 || ::fstatat(dir->get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      continue;
    }
    if ((S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)) && ::unlinkat(dir->get(), name.c_str(), 0) == 0) ++removed;
  }
  return removed;
}

Status makeServiceFolder(const std::string& root, const std::string& name) {
  auto dir = platform::openFolderFd(root);
  if (!dir) return fail(dir.error());
  // The leading 2 in 02770 is the set-group-ID bit: entries made inside take the folder's group
  // instead of their creator's.
  auto made = platform::openFolderBeneath(*dir, root, name, /*create=*/true, 02770);
  if (!made) return fail(made.error());
  return {};
}

void removeUpdateStatus(const std::string& root) {
  if (auto dir = openUpdatesFolder(root)) ::unlinkat(dir->get(), "update_status.json", 0);
}

Result<std::string> moveDataRoot(const std::string& programData, const std::string& root, const std::string& prefix) {
  std::tm tm = localNow();
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d_%H%M%S", &tm);
  std::string dest = joinPath(programData, prefix + stamp);
  // A rename moves the whole tree at once or not at all. It cannot cross file systems, so
  // programData must lie on the same one as root.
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
  // The sign is taken before the offset is made positive: -12600 seconds gives '-', then 12600 /
  // 3600 = 3 and 1800 / 60 = 30, so "-03:30".
  char sign = off < 0 ? '-' : '+';
  if (off < 0) off = -off;
  char zone[48];
  std::snprintf(zone, sizeof zone, "%c%02ld:%02ld", sign, off / 3600, (off % 3600) / 60);
  return std::string(base) + zone;
}

}  // namespace mivak::setup
