// The backup rows of the version-6.2 table (the router's other backup rows register
// through registerBackupRoutes).
#pragma once

#include "http/routes.h"

namespace mivak {

// "/api/backup/list": the archives of the backup folder, newest first.
void apiBackupList(App& app, Response& w, Request& r, const Session& s);
// "/api/backup/restore-file": restores one archive of the backup folder chosen by name.
void apiBackupRestoreFile(App& app, Response& w, Request& r, const Session& s);

}  // namespace mivak
