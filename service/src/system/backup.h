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

// Writes MIVAK_<KIND>_YYYYMMDD_HHMMSS.zip into the backup folder and returns its full path;
// a later archive of the same kind and second is named MIVAK_<KIND>_YYYYMMDD_HHMMSS_002.zip
// and so on, and none replaces an existing file. The archive appears under its name only
// once it is complete; a failure leaves nothing. Errors are "code: detail".
Result<std::string> createBackup(const DataStore& st, std::string_view kind);

// The same for a database file that nothing has open (the file a restore took out of the
// live file's place), read as it lies.
Result<std::string> createBackupOfFile(const DataStore& st, std::string_view kind, const std::string& dbFile);

// Deletes all but the `keep` newest archives whose names begin with prefix (exact case)
// and end in ".zip" (any case). Errors are ignored.
void pruneBackups(const DataStore& st, std::string_view prefix, std::size_t keep);

// {"ok": true, "count", "last_backup", "folder"} of the backup folder.
Json backupStatus(const DataStore& st);

// The archives of the backup folder as rows {"name", "size", "at", "kind"}, newest first.
Json listBackups(const DataStore& st);
// The kind of an archive by its name: "MANUAL", "AUTO", "PRE_RESTORE", or "" for a zip
// file of another name.
std::string_view backupKind(std::string_view name);

// One check of the automatic backup: when the newest automatic archive is at least
// backup_interval_days old (below 1 or not a number: 7), makes one. The archive's path,
// "" when none was due, or the error of the attempt.
Result<std::string> runAutoBackupCheck(const DataStore& st);

// The name of a zip entry with "." and ".." steps resolved and either slash read as "/";
// nullopt for names that must be skipped (absolute, or still climbing with "..").
std::optional<std::string> cleanEntryName(std::string_view name);

// Replaces the live database with the database of the archive at zipPath. The archive's
// database must fit the free space, pass SQLite's full integrity check
// ("backup_database_damaged"), be this system's ("backup_not_this_system") and be brought
// to this build's schema ("backup_from_newer_version" for a file of a newer build,
// "restore_schema_failed") before the swap; each refusal leaves the live file and the
// sessions as they were. The swap and the steps after it have the database to themselves
// (the writes of everyone else wait), and a failure among them puts the previous database
// back ("restore_undone: <cause>"). The file the swap took out becomes the safety archive
// (MIVAK_PRE_RESTORE_...), so it holds every write acknowledged before the swap. One
// restore at a time: another one meanwhile is refused ("restore_in_progress"). Every
// session is dropped once the content has been replaced for good. Errors are
// "code: detail".
// A restore that stands answers a warning code, "" when there is none: kSafetyBackupFailed
// when the safety archive could not be written; the file the swap took out then stays in
// the scratch folder, and the next start makes it the archive (see keepCutOffRestore).
inline constexpr std::string_view kSafetyBackupFailed = "safety_backup_failed";
Result<std::string> restoreBackup(const DataStore& st, const std::string& zipPath);

// A restore cut off between its swap and its safety archive leaves the file it took out
// in its scratch folder: at the next start, before the folder is swept, that file becomes
// the safety archive (unless its copy was cut off too, which its journal shows).
void keepCutOffRestore(const DataStore& st, const std::string& scratchDir);

}  // namespace mivak
