// The account routes: login (public), the caller's own session and password.
#include "app/app.h"
#include "http/json.h"
#include "auth/audit.h"
#include "auth/audit_actions.h"
#include "auth/device_keys.h"

namespace mivak {

void apiLogin(App& app, Response& w, Request& r, const Session&);
void apiChangePassword(App& app, Response& w, Request& r, const Session& s);

namespace {

// The session as it was made at login; the database is not read again.
// The caller's account, and the zone of the business clock, on which the client shows the
// stored times.
void apiMe(App& app, Response& w, Request&, const Session& s) {
  writeOK(w, Json{{"user", s.Public()}, {"time_zone", app.businessNow().zone}});
}

// Ends the caller's own session only; other sessions of the same user stay.
void apiLogout(App& app, Response& w, Request&, const Session& s) {
  app.sessions->Delete(s.Token);
  audit(app, s, audit_action::kLogout, audit_entity::kAuth, "", "");
  writeOK(w);
}

}  // namespace

void registerAccountRoutes(ApiRoutes& routes) {
  routes.publicRoutes.add("/api/auth/login", Guard::none(), apiLogin);
  routes.accountRoutes.add("/api/auth/me", Guard::anySession(), apiMe);
  routes.accountRoutes.add("/api/auth/logout", Guard::anySession(), apiLogout);
  routes.accountRoutes.add("/api/auth/change-password", Guard::anySession(), apiChangePassword);
  registerDeviceKeyRoutes(routes);
}

}  // namespace mivak
