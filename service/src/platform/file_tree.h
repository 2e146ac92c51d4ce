// Work on whole folder trees that never follows a symbolic link: a link inside a tree is
// treated as the link itself, so nothing outside the tree is removed or given rights.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

#include "system/result.h"

namespace mivak::platform {

// Writes `data` to `path` through a temporary file in the same folder renamed over it, so a
// reader (or a failure half-way) sees either the old file or the whole new one.
Status writeFileAtomic(const std::string& path, std::string_view data, mode_t mode);

// Removes a file or a folder with everything in it; links are removed, not followed. A path
// that does not exist is no failure. Goes on over errors and answers the first.
Status removeTree(const std::string& path);

// Gives the group `gid` read and write access to the folder `root` and everything in it:
// owner write switched on (no read-only files remain), group read/write (and search on
// folders and programs), folders marked set-group-id so new entries join the group, and
// every access for others taken away. Links, special files and files with more than one
// hard link are left alone (a hard link can name a file outside the tree). The entries of
// the root named in `keep` are left as they are, with all they hold.
Status grantGroupTree(const std::string& root, gid_t gid, const std::vector<std::string>& keep = {});

// The names in an open folder (without "." and ".."); the descriptor stays open.
std::vector<std::string> folderEntries(int dirfd);

}  // namespace mivak::platform
