// The portal's route rows: invitations, the employee's own views and requests, and the
// HR side of requests, smart attendance for employees and administrators.
#include "http/routes.h"

namespace mivak {

void registerInviteRoutes(ApiRoutes& routes);
void registerEmployeeHomeRoutes(ApiRoutes& routes);
void registerEmployeeRequestRoutes(ApiRoutes& routes);
void registerRequestRoutes(ApiRoutes& routes);
void registerSmartEmployeeRoutes(ApiRoutes& routes);
void registerSmartAdminRoutes(ApiRoutes& routes);

void registerPortalRoutes(ApiRoutes& routes) {
  registerInviteRoutes(routes);
  registerEmployeeHomeRoutes(routes);
  registerEmployeeRequestRoutes(routes);
  registerRequestRoutes(routes);
  registerSmartEmployeeRoutes(routes);
  registerSmartAdminRoutes(routes);
}

}  // namespace mivak
