// "/api/system/info" (the single-instance probe and the installer read it) and
// "/api/system/trusted-time".
#include "app/app.h"
#include "http/json.h"
#include "build_config.h"
#include "platform/folders.h"
#include "system/util.h"

namespace mivak {
namespace {

void apiSystemInfo(App& app, Response& w, Request&, const Session&) {
  // A set COMPUTERNAME wins over the platform lookup. The null test below is needed because a
  // std::string must not be built from a null pointer.
  const char* cn = std::getenv("COMPUTERNAME");
  writeJSON(w, 200,
            Json{{"ok", true},
                 {"version", build::kVersion},
                 {"product", build::kProduct},
                 {"data_root", app.paths.Root},
                 {"db_path", app.paths.DBPath},
                 {"computer", cn ? std::string(cn) : platform::computerName()},
                 {"machine_id", getMachineID()},
                 {"db_engine", "SQLite WAL / winsqlite3"},
                 {"backend", build::kBackendText},
                 {"mobile_ready", true}});
}

void apiTrustedServerTime(App& app, Response& w, Request&, const Session&) {
  // The instant is read once, so the UTC and local fields describe the same moment. The zone comes
  // from the settings on each request, so a changed "timezone_id" shows in the next answer.
  TimePoint t = app.now();
  ZoneTime z = timeInZone(t, settingOr(app.getSettings(), "timezone_id"));
  writeJSON(w, 200,
            Json{{"ok", true},
                 {"server_time_utc", rfc3339UTC(t)},
                 {"server_time", z.dateTimeText()},
                 {"server_date", z.dateText()},
                 {"timezone", z.zone},
                 {"time_source", "server_clock"}});
}

}  // namespace

void registerSystemRoutes(ApiRoutes& routes) {
  // Open without a session because runServer's browser opener polls this path before anyone can
  // have logged in.
  routes.publicRoutes.add("/api/system/info", Guard::none(), apiSystemInfo);
  routes.main.add("/api/system/trusted-time", Guard::anySession(), apiTrustedServerTime);
}

}  // namespace mivak
