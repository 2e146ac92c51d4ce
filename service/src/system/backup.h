// Backup archives: the database snapshot, a metadata file and the attachments in one zip
// file of the backup folder; made on request, automatically and before every restore.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "db/store.h"
#include "http/json_fwd.h"
#include "system/result.h"

namespace mivak {


inline constexpr std::string_view kBackupDatabaseEntry = "Data/mivak.db";
inline constexpr std::size_t kAutoBackupsKept = 12;

// Writes MIVAK_<KIND>_YYYYMMDD_HHMMSS.zip into the backup folder and returns its full path.
// The archive appears under its name only once it is complete; a failure leaves nothing.
Result<std::string> createBackup(const DataStore& st, std::string_view kind);

// Deletes all but the `keep` newest archives whose names begin with prefix (exact case)
// and end in ".zip" (any case). Errors are ignored.
void pruneBackups(const DataStore& st, std::string_view prefix, std::size_t keep);

// {"ok": true, "count", "last_backup", "folder"} of the backup folder.
Json backupStatus(const DataStore& st);

// The archives of the backup folder as rows {"name", "size", "at"}, newest first.
Json listBackups(const DataStore& st);

// One check of the automatic backup: when the newest automatic archive is at least
// backup_interval_days old (below 1 or not a number: 7), makes one. The archive's path,
// "" when none was due, or the error of the attempt.
Result<std::string> runAutoBackupCheck(const DataStore& st);

// The name of a zip entry with "." and ".." steps resolved and either slash read as "/";
// nullopt for names that must be skipped (absolute, or still climbing with "..").
std::optional<std::string> cleanEntryName(std::string_view name);

// Replaces the live database with the database of the archive at zipPath, after a safety
// backup. The archive's database must pass SQLite's quick check ("backup_database_damaged"),
// be this system's ("backup_not_this_system") and be brought to this build's schema
// ("backup_from_newer_version" for a file of a newer build, "restore_schema_failed")
// before the swap; each refusal leaves the live file and the sessions as they were. A
// failure after the swap puts the previous database back ("restore_undone: <cause>").
// Every session is dropped once the content has been replaced for good.
Status restoreBackup(const DataStore& st, const std::string& zipPath);

}  // namespace mivak
