#include "platform/desktop.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "platform/process.h"

namespace mivak::platform {

int messageBox(const std::string& title, const std::string& text,
               const std::function<void(const std::string&)>& alsoLog) {
  std::fprintf(stderr, "[%s] %s\n", title.c_str(), text.c_str());
  std::fflush(stderr);
  if (alsoLog) {
    // One log line: the text's own line breaks become " | ".
    std::string line = "[" + title + "] ";
    for (char c : text) {
      if (c == '\n') line += " | ";
      else if (c != '\r') line += c;
    }
    alsoLog(line);
  }
  return 1;
}

namespace {

// The program named by MIVAK_OPEN_WITH, when set: it is run with the URL or folder as its
// only argument instead of the desktop's own opener, and awaited, so that a session without
// a desktop (a test, a remote shell) can see and record what would have been opened.
std::string openWithOverride() {
  const char* v = std::getenv("MIVAK_OPEN_WITH");
  return v ? v : "";
}

Status runOpener(const std::string& program, const std::string& target) {
  ProcessSpec job;
  job.program = program;
  job.args = {target};
  job.deadline = std::chrono::seconds(10);
  auto r = runProcess(job);
  if (!r) return fail(r.error());
  if (r->exitCode != 0) return fail(program + " exited with " + std::to_string(r->exitCode));
  return {};
}

}  // namespace

Status openURL(const std::string& url) {
  if (auto o = openWithOverride(); !o.empty()) return runOpener(o, url);
  for (const char* b : {"chromium", "chromium-browser", "google-chrome"}) {
    if (!findOnPath(b).empty()) return startDetached(b, {"--app=" + url, "--start-maximized"});
  }
  if (!findOnPath("xdg-open").empty()) return startDetached("xdg-open", {url});
  return fail("no browser found");
}

Status openFolder(const std::string& path) {
  if (auto o = openWithOverride(); !o.empty()) return runOpener(o, path);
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
