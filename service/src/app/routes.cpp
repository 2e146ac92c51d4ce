// Every route table row of the system, gathered from the concerns that own them.
// Rows of one table keep the order of the calls below.
#include "http/routes.h"

namespace mivak {

// These functions are declared here instead of through headers, so each definition must keep this
// exact signature in namespace mivak; a mismatch shows up only when the program is linked.
void registerSystemRoutes(ApiRoutes& routes);
void registerAccountRoutes(ApiRoutes& routes);
void registerSettingsRoutes(ApiRoutes& routes);
void registerV62Routes(ApiRoutes& routes);
void registerAttendanceRoutes(ApiRoutes& routes);
void registerBranchRoutes(ApiRoutes& routes);
void registerDepartmentRoutes(ApiRoutes& routes);
void registerEmployeeRoutes(ApiRoutes& routes);
void registerWorkbookRoutes(ApiRoutes& routes);
void registerShiftRoutes(ApiRoutes& routes);
void registerPunchRoutes(ApiRoutes& routes);
void registerUserRoutes(ApiRoutes& routes);
void registerAuditListRoutes(ApiRoutes& routes);
void registerBackupRoutes(ApiRoutes& routes);
void registerPortalRoutes(ApiRoutes& routes);
void registerDeviceRoutes(ApiRoutes& routes);
void registerEmployeeTerminalRoutes(ApiRoutes& routes);
void registerP2PRoutes(ApiRoutes& routes);
void registerUpdateRoutes(ApiRoutes& routes);

// Fills the tables of routes by plain calls in sequence; registerSettingsRoutes, for one, adds its
// two rows to routes.main. A new concern needs both a declaration above and a call here, because
// the declaration alone adds no rows.
void registerAllRoutes(ApiRoutes& routes) {
  registerSystemRoutes(routes);
  registerAccountRoutes(routes);
  registerSettingsRoutes(routes);
  // Fills routes.v62. The order of these rows among themselves is set inside registerV62Routes,
  // not by the place of this call.
  registerV62Routes(routes);
  registerAttendanceRoutes(routes);
  registerBranchRoutes(routes);
  registerDepartmentRoutes(routes);
  registerEmployeeRoutes(routes);
  registerWorkbookRoutes(routes);
  registerShiftRoutes(routes);
  registerPunchRoutes(routes);
  registerUserRoutes(routes);
  registerAuditListRoutes(routes);
  registerBackupRoutes(routes);
  registerPortalRoutes(routes);
  registerDeviceRoutes(routes);
  registerEmployeeTerminalRoutes(routes);
  registerP2PRoutes(routes);
  registerUpdateRoutes(routes);
}

}  // namespace mivak
