// The temporary payload and result files of terminal conversations.
#pragma once

#include <string>

namespace mivak {

// Removes this user's payload and result files of terminal conversations ("mivak_zk_*.json")
// from the temporary folder `dir`: files left by conversations that were killed (a result
// file holds a terminal's whole punch log). Files that a running conversation holds, and
// files of the last few seconds, stay. Returns how many were removed.
int removeStaleTerminalFiles(const std::string& dir);

}  // namespace mivak
