#include "system/paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include <fmt/format.h>

#include "platform/folder_fd.h"
#include "platform/folders.h"
#include "platform/installation.h"
#include "platform/local_group.h"
#include "system/data_root_modes.h"

namespace mivak {

std::string joinPath(const std::string& a, const std::string& b) {
  if (a.empty()) return b;
  if (a.back() == '/') return a + b;
  return a + "/" + b;
}

AppPaths pathsUnder(const std::string& root) {
  AppPaths p;
  p.Root = root;
  p.DataDir = joinPath(root, "Data");
  p.DBPath = joinPath(p.DataDir, "mivak.db");
  p.BackupDir = joinPath(root, "Backups");
  p.LogDir = joinPath(root, "Logs");
  p.AdapterDir = joinPath(root, "Adapters");
  p.AttachDir = joinPath(root, "Attachments");
  return p;
}

DataRootPlace locateDataRoot() {
  if (auto root = platform::installedDataRoot(platform::selfExecutable()); !root.empty()) return {root, true};
  return {joinPath(platform::programDataDir(), "MIVAK"), false};
}

AppPaths makePaths() { return pathsUnder(locateDataRoot().root); }

Status checkInstalledDataRoot(const std::string& root) {
  if (::access(root.c_str(), R_OK | W_OK | X_OK) == 0) return {};
  if (errno == ENOENT) {
    // Root makes it anew where the installation put it; nobody else could.
    if (::geteuid() == 0) return {};
    return fail(fmt::format("The MIVAK data folder of this computer, {}, is missing. Run the MIVAK setup again to "
                            "repair the installation.",
                            root));
  }
  return fail(notMemberText(root));
}

std::string notMemberText(const std::string& root) {
  return fmt::format("The MIVAK data folder of this computer, {}, is open only to members of the group \"{}\", "
                     "and this user is not one of them (or joined it after logging in). Ask the administrator "
                     "of this computer to add the user to the group \"{}\", then log out and in again.",
                     root, platform::kDataGroup, platform::kDataGroup);
}

namespace {

// The system's error text in the form the messages use ("permission denied").
std::string errnoText(int e) {
  std::string t = std::strerror(e);
  if (!t.empty()) t[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(t[0])));
  return t;
}

// Creates dir and its missing parents with mode 0770 (never wider, whatever the umask
// allows beyond it); an existing folder is success, an existing file is not.
Status mkdirAll(const std::string& dir) {
  struct stat st;
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return fail(fmt::format("mkdir {}: not a directory", dir));
  }
  auto slash = dir.find_last_of('/');
  if (slash != std::string::npos && slash > 0) {
    if (auto r = mkdirAll(dir.substr(0, slash)); !r) return r;
  }
  if (::mkdir(dir.c_str(), kDataDirMode) != 0 && errno != EEXIST) {
    return fail(fmt::format("mkdir {}: {}", dir, errnoText(errno)));
  }
  return {};
}

}  // namespace

Status ensurePaths(const AppPaths& p) {
  if (auto r = mkdirAll(p.Root); !r) return r;
  // The folders beneath the root are the group's to rename: each is made, or taken, only
  // as a folder of the root's own, never through a link a member planted in its place.
  for (const std::string* dir : {&p.DataDir, &p.BackupDir, &p.LogDir, &p.AdapterDir, &p.AttachDir}) {
    if (platform::folderOf(*dir) != p.Root) {
      if (auto r = mkdirAll(*dir); !r) return r;
      continue;
    }
    if (::mkdir(dir->c_str(), kDataDirMode) != 0 && errno != EEXIST) {
      return fail(fmt::format("mkdir {}: {}", *dir, errnoText(errno)));
    }
    if (auto checked = platform::openDataFolder(*dir); !checked) return fail(checked.error());
  }
  // A name of its own, made new: the folder is writable by the group, and a fixed name
  // there could be a link that the service (perhaps root) would follow and truncate.
  const std::string shown = joinPath(p.DataDir, ".mivak_write_test");
  std::string probe = shown + ".XXXXXX";
  int fd = ::mkostemp(probe.data(), O_CLOEXEC);
  if (fd < 0 || ::write(fd, "ok", 2) != 2) {
    std::string why = fmt::format("{} {}: {}", fd < 0 ? "open" : "write", shown, errnoText(errno));
    if (fd >= 0) ::close(fd);
    return fail(fmt::format("MIVAK data folder is not writable ({}): {}", p.DataDir, why));
  }
  ::close(fd);
  ::unlink(probe.c_str());
  return {};
}

}  // namespace mivak
