// Every route table row of the system, gathered from the concerns that own them.
#include "http/routes.h"

namespace mivak {

void registerSystemRoutes(ApiRoutes& routes);
void registerAttendanceRoutes(ApiRoutes& routes);

void registerAllRoutes(ApiRoutes& routes) {
  registerSystemRoutes(routes);
  registerAttendanceRoutes(routes);
}

}  // namespace mivak
