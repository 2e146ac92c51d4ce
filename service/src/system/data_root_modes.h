// The data root holds password hashes and HR data: its files and folders are readable and
// writable by the service's user and its group (the `mivak` group of the users who run
// the service) and by nobody else.
#pragma once

#include <sys/types.h>

#include <string>

namespace mivak {

inline constexpr mode_t kDataDirMode = 0770;
inline constexpr mode_t kDataFileMode = 0660;

// Every file and folder the process creates from now on is closed to other accounts
// (the process's file-creation mask).
void closeNewFilesToOthers();

// Takes the rights of other accounts from every file and folder under `root` (the root
// included), as an earlier version left them; links are not followed. The root's
// INSTALL_INFO.txt keeps its mode. Returns how many entries were changed.
int closeDataRootToOthers(const std::string& root);

}  // namespace mivak
