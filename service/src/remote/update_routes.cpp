// "/api/updates/check", "/api/updates/download" and "/api/updates/status".
#include <cstring>

#include "app/app.h"
#include "auth/audit.h"
#include "auth/audit_actions.h"
#include "remote/updater.h"
#include "system/update_status.h"

namespace mivak {
namespace {

// A build without an update signing key says so instead of failing every signature.
void writeUpdaterError(Response& w, const char* code, const std::string& err) {
  if (err == "updates_disabled") return writeError(w, 503, "updates_disabled", err);
  writeError(w, 502, code, err);
}

void apiUpdatesCheck(App& app, Response& w, Request&, const Session&) {
  auto info = app.updater->Check();
  if (!info) return writeUpdaterError(w, "update_check_failed", info.error());
  writeOK(w, Json{{"current_version", build::kVersion}, {"update", updateInfoJSON(*info)}});
}

// The code of a download's failure that names its cause to the person (a digest that does
// not match, a folder the download cannot be saved in, the server's refusal); other
// failures (the network's) are "update_download_failed", with the cause in the detail.
std::string downloadFailureCode(const std::string& err) {
  std::string lead = err.substr(0, err.find(':'));
  for (const char* code : {"update_invalid_response", "update_signature_invalid", "update_file_metadata_missing",
                           "update_url_not_allowed", "update_size_mismatch", "update_sha256_mismatch",
                           "updates_folder_unsafe", "update_download_not_saved", "update_download_origin_not_allowed",
                           "update_download_redirected"}) {
    if (lead == code) return lead;
  }
  for (const char* prefix : {"update_http_", "update_download_http_"}) {
    if (lead.rfind(prefix, 0) == 0 && lead.size() == std::strlen(prefix) + 3 &&
        lead.find_first_not_of("0123456789", std::strlen(prefix)) == std::string::npos) {
      return lead;
    }
  }
  return "update_download_failed";
}

void apiUpdatesDownload(App& app, Response& w, Request&, const Session& s) {
  auto result = app.updater->DownloadAndInstall();
  if (!result) return writeUpdaterError(w, downloadFailureCode(result.error()).c_str(), result.error());
  const Json& j = *result;
  audit(app, s, audit_action::kDownloadUpdate, audit_entity::kUpdate, j.value("version", ""), j.value("path", ""));
  writeJSON(w, 200, j);
}

// The running version, whether this build accepts updates, and the last update's state.
// It needs no session: the page asks it while the setup replaces this service, and the new
// process knows none of the old sessions. It names no paths and no failure texts.
void apiUpdatesStatus(App& app, Response& w, Request&, const Session&) {
  Json j{{"current_version", build::kVersion}, {"updates_enabled", app.updater->enabled()}, {"update", nullptr}};
  if (auto st = readUpdateStatus(app.paths.Root)) {
    j["update"] = Json{{"state", st->state}, {"version", st->version}, {"reason", st->reason}, {"at", st->at}};
    // After a failed update: the version that answered once the setup was done.
    if (!st->running.empty()) j["update"]["running"] = st->running;
  }
  writeOK(w, j);
}

}  // namespace

void registerUpdateRoutes(ApiRoutes& routes) {
  routes.publicRoutes.add("/api/updates/status", Guard::none(), apiUpdatesStatus);
  routes.main.add("/api/updates/check", Guard::perm("settings.view"), apiUpdatesCheck);
  routes.main.add("/api/updates/download", Guard::perm("settings.manage"), apiUpdatesDownload);
}

}  // namespace mivak
