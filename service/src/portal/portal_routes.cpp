// The portal's route rows: invitations, the employee's own views and requests, and the
// HR side of requests.
#include "http/routes.h"

namespace mivak {

void registerInviteRoutes(ApiRoutes& routes);
void registerEmployeeHomeRoutes(ApiRoutes& routes);
void registerEmployeeRequestRoutes(ApiRoutes& routes);
void registerRequestRoutes(ApiRoutes& routes);

void registerPortalRoutes(ApiRoutes& routes) {
  registerInviteRoutes(routes);
  registerEmployeeHomeRoutes(routes);
  registerEmployeeRequestRoutes(routes);
  registerRequestRoutes(routes);
}

}  // namespace mivak
