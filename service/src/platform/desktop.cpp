#include "platform/desktop.h"

#include <cstdio>
#include <fstream>

#include "platform/process.h"

namespace mivak::platform {

int messageBox(const std::string& title, const std::string& text) {
  std::fprintf(stderr, "[%s] %s\n", title.c_str(), text.c_str());
  std::fflush(stderr);
  return 1;
}

Status openURL(const std::string& url) {
  for (const char* b : {"chromium", "chromium-browser", "google-chrome"}) {
    if (!findOnPath(b).empty()) return startDetached(b, {"--app=" + url, "--start-maximized"});
  }
  if (!findOnPath("xdg-open").empty()) return startDetached("xdg-open", {url});
  return fail("no browser found");
}

Status openFolder(const std::string& path) {
  if (findOnPath("xdg-open").empty()) return fail("no file manager found");
  return startDetached("xdg-open", {path});
}

std::string machineGuid() {
  for (const char* p : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
    std::ifstream f(p);
    std::string s;
    if (f && std::getline(f, s)) {
      while (!s.empty() && (s.back() == ' ' || s.back() == '\r' || s.back() == '\n')) s.pop_back();
      if (!s.empty()) return s;
    }
  }
  return "";
}

}  // namespace mivak::platform
