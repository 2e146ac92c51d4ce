#include "platform/desktop_entry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "platform/file_tree.h"
#include "platform/folders.h"
#include "platform/local_group.h"

namespace mivak::platform {
namespace {

bool hasControl(const std::string& s) {
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7f) return true;
  }
  return false;
}

// A string value of a desktop entry: the backslash is its escape character.
std::string valueText(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '\\') out += "\\\\";
    else out += c;
  }
  return out;
}

// One argument of the Exec key: always quoted, with the characters that are special inside
// the quotes escaped, and "%" doubled (it starts a field code).
std::string execArg(const std::string& a) {
  std::string out = "\"";
  for (char c : a) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
    if (c == '%') out += '%';
    out += c;
  }
  return out + "\"";
}

}  // namespace

std::string desktopFolder() {
  if (auto v = envValue("XDG_DESKTOP_DIR"); !v.empty()) return v;
  return homeDir("/root") + "/Desktop";
}

std::string programsMenuFolder() {
  if (auto v = envValue("XDG_DATA_HOME"); !v.empty()) return v + "/applications";
  return homeDir("/root") + "/.local/share/applications";
}

Result<std::string> desktopEntryText(const Shortcut& s) {
  for (const auto* f : {&s.name, &s.target, &s.workDir, &s.icon, &s.description}) {
    if (hasControl(*f)) return fail("control character in a shortcut field");
  }
  std::string exec = execArg(s.target);
  for (const auto& a : s.args) {
    if (hasControl(a)) return fail("control character in a shortcut argument");
    exec += " " + execArg(a);
  }
  std::string t = "[Desktop Entry]\n";
  t += "Type=Application\n";
  t += "Version=1.0\n";
  t += "Name=" + valueText(s.name) + "\n";
  t += "Comment=" + valueText(s.description) + "\n";
  t += "Exec=" + valueText(exec) + "\n";
  t += "Path=" + valueText(s.workDir) + "\n";
  t += "Icon=" + valueText(s.icon) + "\n";
  t += "Terminal=false\n";
  t += "Categories=Office;\n";
  return t;
}

namespace {

// `path` relative to `base`, or nothing when it does not lie beneath it.
std::optional<std::string> beneath(const std::string& base, const std::string& path) {
  if (base.empty()) return std::nullopt;
  if (base == "/") return path.size() > 1 && path[0] == '/' ? std::optional<std::string>(path.substr(1)) : std::nullopt;
  if (path == base) return std::string();
  if (path.size() > base.size() && path.compare(0, base.size(), base) == 0 && path[base.size()] == '/') {
    return path.substr(base.size() + 1);
  }
  return std::nullopt;
}

std::string withoutTrailingSlash(std::string s) {
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

// The home folder whose user the shortcut is for. Root's own home, when the installer was
// started through sudo or pkexec by a user (who then keeps no HOME of their own), stands
// for that user's home, as the accounts name it.
std::string shortcutHome() {
  std::string home = withoutTrailingSlash(envValue("HOME"));
  if (::geteuid() != 0) return home;
  struct stat st;
  bool rootsOwn = home.empty() || (::stat(home.c_str(), &st) == 0 && st.st_uid == 0);
  std::string user = withoutTrailingSlash(installingUserHome());
  if (rootsOwn && !user.empty() && ::stat(user.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid != 0) return user;
  return home;
}

// The place of `folder`: beneath the home folder, owned by the home's owner with its modes,
// when it lies there; otherwise beneath the folder's parent.
ShortcutPlace placeOf(const std::string& folder) {
  ShortcutPlace p;
  std::string home = withoutTrailingSlash(envValue("HOME"));
  struct stat st;
  if (auto rel = beneath(home, folder); rel && ::stat(home.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    p.base = home;
    p.rel = *rel;
    p.owner = Owner{st.st_uid, st.st_gid};
    p.folderMode = (st.st_mode & 0755) | 0700;
    return p;
  }
  p.base = folderOf(folder);
  p.rel = folder.substr(folder.rfind('/') + 1);
  return p;
}

}  // namespace

ShortcutPlace desktopPlace() {
  std::string home = shortcutHome();
  if (home != withoutTrailingSlash(envValue("HOME"))) {
    // Another user's home: their desktop folder, the usual one (root's settings name root's).
    ShortcutPlace p;
    struct stat st;
    ::stat(home.c_str(), &st);
    p.base = home;
    p.rel = "Desktop";
    p.owner = Owner{st.st_uid, st.st_gid};
    p.folderMode = (st.st_mode & 0755) | 0700;
    return p;
  }
  return placeOf(desktopFolder());
}

ShortcutPlace menuPlace() {
  if (::geteuid() != 0) return placeOf(programsMenuFolder());
  ShortcutPlace p;
  p.base = systemPrefix().empty() ? "/" : systemPrefix();
  p.rel = "usr/local/share/applications";
  p.fileMode = 0644;
  return p;
}

Result<WrittenShortcut> writeShortcutAt(const ShortcutPlace& place, const std::string& fileName, const Shortcut& s) {
  auto text = desktopEntryText(s);
  if (!text) return fail(text.error());
  auto base = openFolderFd(place.base);
  if (!base) return fail(base.error());
  WrittenShortcut w;
  auto dir = openFolderBeneath(*base, place.base, place.rel, /*create=*/true, place.folderMode, place.owner, &w.madeFolders);
  if (!dir) return fail(dir.error());
  if (auto r = writeFileAt(*dir, fileName, *text, place.fileMode, place.owner); !r) return fail(r.error());
  w.file = place.folder() + "/" + fileName;
  return w;
}

void removeShortcutAt(const std::string& base, const WrittenShortcut& w) {
  auto top = openFolderFd(base);
  if (!top) return;
  // Each removal goes through the folder that holds the entry, opened beneath the base.
  auto removeIn = [&](const std::string& path, int flags) {
    auto rel = beneath(base, path);
    if (!rel || rel->empty()) return;
    size_t slash = rel->rfind('/');
    std::string folder = slash == std::string::npos ? "" : rel->substr(0, slash);
    std::string name = slash == std::string::npos ? *rel : rel->substr(slash + 1);
    auto dir = openFolderBeneath(*top, base, folder, /*create=*/false, 0);
    if (dir) ::unlinkat(dir->get(), name.c_str(), flags);
  };
  removeIn(w.file, 0);
  for (auto it = w.madeFolders.rbegin(); it != w.madeFolders.rend(); ++it) removeIn(*it, AT_REMOVEDIR);
}

}  // namespace mivak::platform
