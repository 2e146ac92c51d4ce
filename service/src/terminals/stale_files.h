// The temporary payload and result files of terminal conversations.
#pragma once

#include <string>

namespace mivak {

// Removes this user's payload and result files of terminal conversations ("mivak_zk_*.json")
// from the temporary folder `dir`. At start no conversation of this service runs, so any
// such file was left by a run that was killed; a result file holds a terminal's whole
// punch log. Returns how many were removed.
int removeStaleTerminalFiles(const std::string& dir);

}  // namespace mivak
