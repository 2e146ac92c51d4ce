// The file-open dialog shown on the computer's own desktop.
#pragma once
#include <string>

namespace mivak::platform {

// Asks the person at the computer for a backup archive, starting in `folder`, and waits
// until the dialog closes. The chosen path, or "" when the dialog was cancelled or cannot
// be shown here (no display or no dialog program).
std::string chooseBackupFile(const std::string& folder);

}  // namespace mivak::platform
