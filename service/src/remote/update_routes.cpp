// "/api/updates/check" and "/api/updates/download".
#include "app/app.h"
#include "auth/audit.h"
#include "auth/audit_actions.h"
#include "remote/updater.h"

namespace mivak {
namespace {

void apiUpdatesCheck(App& app, Response& w, Request&, const Session&) {
  auto info = app.updater->Check();
  if (!info) return writeError(w, 502, "update_check_failed", info.error());
  writeOK(w, Json{{"current_version", build::kVersion}, {"update", updateInfoJSON(*info)}});
}

void apiUpdatesDownload(App& app, Response& w, Request&, const Session& s) {
  auto result = app.updater->DownloadAndInstall();
  if (!result) return writeError(w, 502, "update_download_failed", result.error());
  const Json& j = *result;
  audit(app, s, audit_action::kDownloadUpdate, audit_entity::kUpdate, j.value("version", ""), j.value("path", ""));
  writeJSON(w, 200, j);
}

}  // namespace

void registerUpdateRoutes(ApiRoutes& routes) {
  routes.main.add("/api/updates/check", Guard::perm("settings.view"), apiUpdatesCheck);
  routes.main.add("/api/updates/download", Guard::perm("settings.manage"), apiUpdatesDownload);
}

}  // namespace mivak
