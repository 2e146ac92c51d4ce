// "/api/p2p/status", "/api/p2p/enable" and "/api/p2p/disable".
#include "app/app.h"
#include "auth/audit.h"
#include "auth/audit_actions.h"
#include "remote/p2p.h"

namespace mivak {
namespace {

void apiP2PStatus(App& app, Response& w, Request&, const Session&) { writeJSON(w, 200, app.p2p->Status()); }

// Switches the relay; the agent sees the setting within one round.
void switchRelay(App& app, Response& w, const Session& s, bool on) {
  auto id = app.p2p->EnsureIdentity();
  (void)app.setSettings({{"p2p_enabled", on ? "1" : "0"}});
  audit(app, s, on ? audit_action::kP2PEnable : audit_action::kP2PDisable, audit_entity::kP2P, id.installationID, "");
  writeJSON(w, 200, app.p2p->Status());
}

void apiP2PEnable(App& app, Response& w, Request&, const Session& s) { switchRelay(app, w, s, true); }
void apiP2PDisable(App& app, Response& w, Request&, const Session& s) { switchRelay(app, w, s, false); }

}  // namespace

void registerP2PRoutes(ApiRoutes& routes) {
  routes.main.add("/api/p2p/status", Guard::perm("settings.view"), apiP2PStatus);
  routes.main.add("/api/p2p/enable", Guard::admin(), apiP2PEnable);
  routes.main.add("/api/p2p/disable", Guard::admin(), apiP2PDisable);
}

}  // namespace mivak
