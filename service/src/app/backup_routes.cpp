// The backup buttons of the settings page: make, status, open the folder, restore through
// the file-open dialog, list the archives, restore one archive of the folder by name.
#include <sys/stat.h>

#include <string_view>

#include "platform/folder_fd.h"
#include "app/backup_routes.h"
#include "http/json.h"

#include "app/app.h"
#include "auth/audit.h"
#include "auth/audit_actions.h"
#include "auth/branch_scope.h"
#include "system/backup.h"
#include "system/backup_files.h"
#include "system/util.h"

namespace mivak {
namespace {

// The status of a failed backup or restore by its code: an archive that cannot be restored
// is the caller's input (a file that is no archive of a database 400, a database that is
// damaged, another program's or cannot be brought up to date 422, one of a newer build or a
// restore already running 409), a full disk 507; what is left is the service's own 500.
int backupErrorStatus(std::string_view code) {
  struct Row {
    std::string_view code;
    int status;
  };
  static constexpr Row kStatuses[] = {
      {"backup_not_selected", 400},       {"backup_not_a_file", 400},      {"backup_not_a_zip", 400},
      {"backup_file_unreadable", 400},    {"backup_database_missing", 400}, {"backup_database_invalid", 400},
      {"backup_database_damaged", 422},   {"backup_not_this_system", 422}, {"restore_schema_failed", 422},
      {"backup_from_newer_version", 409}, {"restore_in_progress", 409},    {"disk_full", 507},
  };
  for (const Row& r : kStatuses) {
    if (r.code == code) return r.status;
  }
  return 500;
}

// A failure of a backup or a restore, answered with its code alone in "error"; what
// follows the code (paths, the system's or SQLite's text) goes into "detail" and the log.
// A text without a code gets `fallback`.
void writeBackupError(App& app, Response& w, const Error& e, const char* fallback) {
  Json j = {{"ok", false}};
  putError(j, e, fallback);
  std::string code = j["error"].get<std::string>(), detail = j.value("detail", "");
  app.logger->Printf("{}: {}", code, detail.empty() ? code : detail);
  writeJSON(w, backupErrorStatus(code), j);
}

void apiBackupNow(App& app, Response& w, Request&, const Session& s) {
  if (!requireCompanyWide(w, s)) return;  // an archive of every branch's data
  auto path = createBackup(app.store(), "MANUAL");
  if (!path) return writeBackupError(app, w, path.error(), "backup_failed");
  audit(app, s, audit_action::kBackupNow, audit_entity::kBackup, "", *path);
  writeOK(w, Json{{"path", *path}});
}

void apiBackupStatus(App& app, Response& w, Request&, const Session&) { writeJSON(w, 200, backupStatus(app.store())); }

void apiBackupOpenFolder(App& app, Response& w, Request&, const Session& s) {
  if (!requireCompanyWide(w, s)) return;  // the folder of every branch's archives
  (void)openExplorer(app.paths.BackupDir);
  writeOK(w);
}

// A successful restore ends every session, the caller's too: the audit row is written
// first (it lands in the restored database). A warning of the restore (the safety archive
// could not be written) goes with the answer, for the page to show.
void finishRestore(App& app, Response& w, const Session& s, const std::string& details, const std::string& warning) {
  audit(app, s, audit_action::kRestoreBackup, audit_entity::kBackup, "", details);
  app.sessions->Clear();
  if (warning.empty()) return writeOK(w);
  writeOK(w, Json{{"warning", warning}});
}

// With the field check=1 the route only answers whether the dialog can be shown, so that
// the page says there is none before it asks to confirm the safety backup.
void apiBackupRestore(App& app, Response& w, Request& r, const Session& s) {
  // A restore puts back every branch's employees, punches and payroll as they were.
  if (!requireCompanyWide(w, s)) return;
  // Where no dialog can be shown the page is told so, and points to the archive list.
  if (!app.chooseBackupFile) return writeError(w, 409, "file_chooser_unavailable");
  if (formValue(r, "check") == "1") {
    if (app.fileChooserAvailable && !app.fileChooserAvailable()) return writeError(w, 409, "file_chooser_unavailable");
    return writeOK(w, Json{{"file_chooser", true}});
  }
  auto picked = app.chooseBackupFile(app.paths.BackupDir);
  if (!picked) return writeError(w, 409, picked.error());
  const std::string& chosen = *picked;
  if (chosen.empty()) return writeOK(w, Json{{"cancelled", true}});
  auto restored = restoreBackup(app.store(), chosen);
  if (!restored) return writeBackupError(app, w, restored.error(), "restore_failed");
  finishRestore(app, w, s, chosen, *restored);
}

}  // namespace

void apiBackupList(App& app, Response& w, Request&, const Session&) {
  writeOK(w, Json{{"rows", listBackups(app.store())}});
}

// Only the last path element of the name counts, so no other folder can be named.
void apiBackupRestoreFile(App& app, Response& w, Request& r, const Session& s) {
  if (!requireCompanyWide(w, s)) return;  // every branch's data, as above
  std::string name = formValue(r, "name");
  size_t cut = name.find_last_of("/\\");
  if (cut != std::string::npos) name = name.substr(cut + 1);
  if (!hasZipSuffix(name)) return writeError(w, 400, "invalid_file");
  // The folder and the archive's name are the group's to swap: neither is read through a link.
  if (auto folder = platform::openDataFolder(app.paths.BackupDir); !folder) {
    return writeBackupError(app, w, folder.error(), "restore_failed");
  }
  std::string path = joinPath(app.paths.BackupDir, name);
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return writeError(w, 404, "not_found");
  auto res = restoreBackup(app.store(), path);
  if (!res) return writeBackupError(app, w, res.error(), "restore_failed");
  finishRestore(app, w, s, name, *res);
}

void registerBackupRoutes(ApiRoutes& routes) {
  routes.main.add("/api/backup/now", Guard::perm("backup.manage"), apiBackupNow);
  routes.main.add("/api/backup/status", Guard::perm("backup.manage"), apiBackupStatus);
  routes.main.add("/api/backup/open-folder", Guard::perm("backup.manage"), apiBackupOpenFolder);
  routes.main.add("/api/backup/restore", Guard::perm("backup.manage"), apiBackupRestore);
}

}  // namespace mivak
