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

// Every member of the group may rename, replace or link any entry of the data root while
// this program runs in it as root: the functions below reach each entry through the data
// root's open folder, never follow a link, never wait on a FIFO, and change only what they
// opened themselves.

// The text of the data root's INSTALL_INFO.txt; nothing when it is not a plain file that
// can be read (a link, a FIFO, a folder are never opened as one).
std::optional<std::string> installInfoOf(const std::string& root);

// Writes INSTALL_INFO.txt anew, root's and readable by every user; an entry of that name
// that is no plain file (a folder a member made) is moved aside first, and `moved` names it.
Status writeInstallInfoFile(const std::string& root, const std::string& text, std::string* moved = nullptr);

// Whether the data root holds a database file Data/mivak.db, seen without following links.
bool hasDatabaseFile(const std::string& root);

// Whether the data root's database is production data of an earlier installation. It is when
// the database's own header carries the schema generation of this system's builds, when
// INSTALL_INFO.txt cannot be read, or when its text in upper case holds "MIVAK V". Only an
// INSTALL_INFO.txt the installer wrote itself (a plain file of root's that no one else may
// write) can call it legacy data: one any member could have written leaves the data
// where it is, and `note` says why.
bool isProductionData(const std::string& root, std::string* note = nullptr);

// Removes the setups earlier update attempts downloaded into Updates/ (whichever account's;
// no service runs while the setup does), never opening them. Answers how many went.
int removeSetupLeftovers(const std::string& root);

// Makes the service's folder `name` in the data root when it is missing (the group's,
// passing the group on); fails on an entry of that name that is a link or no folder.
Status makeServiceFolder(const std::string& root, const std::string& name);

// Removes the update status file (a setup run by hand ends the update the page followed).
void removeUpdateStatus(const std::string& root);

// Renames the data root to `<programData>/<prefix><yyyyMMdd_HHmmss>` (local time); never
// over an existing folder. Answers the new path.
Result<std::string> moveDataRoot(const std::string& programData, const std::string& root, const std::string& prefix);

// The local time as RFC 3339 with the zone's offset ("2026-12-19T09:30:00+02:00").
std::string localStampRFC3339();

}  // namespace mivak::setup
