// The file-open dialog shown on the computer's own desktop.
#pragma once
#include <string>

#include "system/result.h"

namespace mivak::platform {

// Asks the person at the computer for a backup archive, starting in `folder`, and waits
// until the dialog closes. The chosen path, or "" when the dialog was cancelled; fails with
// "file_chooser_unavailable" when none can be shown here (no display, or no zenity).
Result<std::string> chooseBackupFile(const std::string& folder);

// Whether chooseBackupFile can show its dialog here (a display and zenity).
bool fileChooserAvailable();

}  // namespace mivak::platform
