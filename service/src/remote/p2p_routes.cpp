// "/api/p2p/status", "/api/p2p/enable" and "/api/p2p/disable".
#include "app/app.h"
#include "auth/audit.h"
#include "auth/audit_actions.h"
#include "auth/default_password.h"
#include "remote/p2p.h"

namespace mivak {
namespace {

void apiP2PStatus(App& app, Response& w, Request&, const Session&) { writeJSON(w, 200, app.p2p->Status()); }

// Switches the relay; the agent sees the setting within one round. An identity whose
// secret cannot be read here is renewed only by switching remote access on from off (the
// screen says so and asks first): links given out carry the old id, so nothing else may
// replace it. The audit row names the id that was replaced.
void switchRelay(App& app, Response& w, const Session& s, bool on) {
  auto id = app.p2p->EnsureIdentity();
  std::string details;
  if (on && id.unreadable && !app.p2p->enabled()) {
    if (auto fresh = app.p2p->RenewIdentity()) {
      details = "identity renewed, replacing " + id.installationID;
      id = *fresh;
    } else {
      app.logger->Printf("P2P identity could not be renewed: {}", fresh.error());
    }
  }
  (void)app.setSettings({{"p2p_enabled", on ? "1" : "0"}});
  audit(app, s, on ? audit_action::kP2PEnable : audit_action::kP2PDisable, audit_entity::kP2P, id.installationID,
        details);
  writeJSON(w, 200, app.p2p->Status());
}

// The build's default password is printed by the installer: while an active administrator
// still has it, remote access is not switched on (switching off always works).
void apiP2PEnable(App& app, Response& w, Request&, const Session& s) {
  auto defaults = adminsWithDefaultPassword(app);
  if (!defaults) return writeError(w, 500, defaults.error());
  if (!defaults->empty()) return writeError(w, 409, "default_password_in_use");
  switchRelay(app, w, s, true);
}
void apiP2PDisable(App& app, Response& w, Request&, const Session& s) { switchRelay(app, w, s, false); }

}  // namespace

void registerP2PRoutes(ApiRoutes& routes) {
  routes.main.add("/api/p2p/status", Guard::perm("settings.view"), apiP2PStatus);
  routes.main.add("/api/p2p/enable", Guard::admin(), apiP2PEnable);
  routes.main.add("/api/p2p/disable", Guard::admin(), apiP2PDisable);
}

}  // namespace mivak
