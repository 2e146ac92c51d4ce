// The data root as the installer leaves it: who may write it, and earlier data moved aside.
#pragma once

#include <optional>
#include <string>

#include "system/result.h"

namespace mivak::setup {

// Creates the data root (and its parents) and gives the service's group, with the
// installing user in it, write access to the whole tree; links inside are not followed.
// Failures are answered for the record only: the installation goes on without them.
Status repairDataPermissions(const std::string& root);

// Makes the installation's machine key (beside the data root) when it is missing and lets
// the service's group read it, so the service finds its secrets whichever member runs it:
// folder and file stay root's, the folder 0750 and the file 0640 with the group.
Status shareMachineKey(const std::string& root);

// The text of the data root's INSTALL_INFO.txt; nothing when it cannot be read.
std::optional<std::string> installInfoOf(const std::string& root);

// Whether the data root's database is production data of an earlier installation: its
// INSTALL_INFO.txt cannot be read, or its text in upper case holds "MIVAK V".
bool isProductionData(const std::string& root);

// Renames the data root to `<programData>/<prefix><yyyyMMdd_HHmmss>` (local time); never
// over an existing folder. Answers the new path.
Result<std::string> moveDataRoot(const std::string& programData, const std::string& root, const std::string& prefix);

// The local time as RFC 3339 with the zone's offset ("2026-12-19T09:30:00+02:00").
std::string localStampRFC3339();

}  // namespace mivak::setup
