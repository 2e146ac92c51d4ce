#include "platform/desktop_entry.h"

#include <sys/stat.h>

#include <filesystem>

#include "platform/file_tree.h"
#include "platform/folders.h"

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

Status writeShortcut(const std::string& folder, const std::string& fileName, const Shortcut& s) {
  auto text = desktopEntryText(s);
  if (!text) return fail(text.error());
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return fail(folder + ": " + ec.message());
  return writeFileAtomic(folder + "/" + fileName, *text, 0755);
}

}  // namespace mivak::platform
