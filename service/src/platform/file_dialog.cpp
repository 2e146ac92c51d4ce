#include "platform/file_dialog.h"

#include <cstdlib>

#include "platform/process.h"

namespace mivak::platform {
namespace {

bool haveDisplay() {
  for (const char* v : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* s = std::getenv(v);
    if (s && *s) return true;
  }
  return false;
}

}  // namespace

bool fileChooserAvailable() { return haveDisplay() && !findOnPath("zenity").empty(); }

Result<std::string> chooseBackupFile(const std::string& folder) {
  if (!fileChooserAvailable()) return fail("file_chooser_unavailable");
  ProcessSpec job;
  job.program = "zenity";
  // Arguments go to the program as they are (no shell), so the folder needs no quoting.
  job.args = {"--file-selection", "--title=Select MIVAK Backup", "--file-filter=MIVAK Backup (*.zip) | *.zip",
               "--filename=" + folder + "/"};
  // The dialog waits for a person; a dialog left open for an hour counts as cancelled.
  job.deadline = std::chrono::hours(1);
  auto r = runProcess(job);
  if (!r) return fail("file_chooser_unavailable");
  if (r->exitCode != 0) return std::string();
  // zenity ends the path with a line break.
  std::string path = std::move(r->output);
  while (!path.empty() && (path.back() == '\n' || path.back() == '\r')) path.pop_back();
  return path;
}

}  // namespace mivak::platform
