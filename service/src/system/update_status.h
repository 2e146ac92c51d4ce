// The state of an update that the settings page started, kept in the data root's Updates
// folder: the updater writes it when it starts the downloaded setup, the setup while it
// runs and when it ends, and the service answers it to the page, which waits for the new
// version or for the reason it did not come.
#pragma once

#include <optional>
#include <string>

#include "system/result.h"

namespace mivak {

struct UpdateStatus {
  std::string state;    // "started", "installing", "installed" or "failed"
  std::string version;  // the version being installed
  std::string reason;   // a failure's code ("update_setup_...")
  std::string detail;   // a failure's text, for the log reader
  std::string log;      // the setup's log of its boxes and answers
  std::string at;       // local time of the last change, RFC 3339
};

// <root>/Updates/update_status.json
std::string updateStatusPath(const std::string& dataRoot);

// Replaces the status file in one step (never through a link); the Updates folder must
// exist. `at` is filled with the current time.
Status writeUpdateStatus(const std::string& dataRoot, UpdateStatus s);

// The status file, or nothing when there is none or it cannot be read.
std::optional<UpdateStatus> readUpdateStatus(const std::string& dataRoot);

}  // namespace mivak
