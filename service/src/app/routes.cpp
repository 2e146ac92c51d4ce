// Every route table row of the system, gathered from the concerns that own them.
#include "http/routes.h"

namespace mivak {

void registerSystemRoutes(ApiRoutes& routes);
void registerAccountRoutes(ApiRoutes& routes);
void registerSettingsRoutes(ApiRoutes& routes);
void registerV62Routes(ApiRoutes& routes);

void registerAllRoutes(ApiRoutes& routes) {
  registerSystemRoutes(routes);
  registerAccountRoutes(routes);
  registerSettingsRoutes(routes);
  registerV62Routes(routes);
}

}  // namespace mivak
