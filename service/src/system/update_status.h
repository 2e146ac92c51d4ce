// The state of an update that the settings page started, kept in the data root's Updates
// folder: the updater writes it when it starts the downloaded setup, the setup while it
// runs and when it ends, and the service answers it to the page, which waits for the new
// version or for the reason it did not come.
#pragma once

#include <optional>
#include <string>

#include "platform/folder_fd.h"
#include "system/result.h"

namespace mivak {

struct UpdateStatus {
  std::string state;    // "started", "installing", "installed" or "failed"
  std::string version;  // the version being installed (the one tried)
  std::string reason;   // a failure's code ("update_setup_...")
  std::string detail;   // a failure's text, for the log reader
  std::string log;      // the setup's log of its boxes and answers
  std::string at;       // local time of the last change, RFC 3339
  std::string running;  // the version that answers after a failure ("" when none or unknown)
};

// <root>/Updates/update_status.json
std::string updateStatusPath(const std::string& dataRoot);

// The data root's Updates folder, made when missing and opened without following a link.
// The folder holds setups that are run, root's among them, so it is refused
// ("updates_folder_unsafe: <folder>") when another account could replace what lies in it:
// when others may write it, or when it belongs to an account that is neither this one nor
// root (root takes such a folder over). A folder of this account's (or root's, when this is
// root) gets the data root's group and the mode 03770: the group's members may add files,
// and the sticky bit keeps each one's files from the others.
Result<platform::Fd> openUpdatesFolder(const std::string& dataRoot);

// Replaces the status file (never through a link); a file this account may not replace
// in the sticky folder is rewritten in place. `at` is filled with the current time.
Status writeUpdateStatus(const std::string& dataRoot, UpdateStatus s);

// The status file, or nothing when there is none or it cannot be read.
std::optional<UpdateStatus> readUpdateStatus(const std::string& dataRoot);

// The name a setup of `safeVersion` is downloaded as in the Updates folder.
std::string downloadedSetupName(const std::string& safeVersion);

}  // namespace mivak
