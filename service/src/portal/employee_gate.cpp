#include "portal/employee_gate.h"

#include "app/app.h"
#include "auth/portal_account.h"
#include "system/util.h"

namespace mivak {
namespace {

bool admitsPortal(Response& w, const Session& s) {
  if (s.Role == "employee" && s.EmployeeID > 0) return true;
  writeError(w, 403, "employee_only");
  return false;
}

// A session is a snapshot taken at login, so the employee record is read again on every
// request: once the employee is deleted or no longer active, every portal session of theirs
// ends and the request is refused with the reason.
bool employeeStillActive(App& app, Response& w, const Session& s) {
  auto refused = portalRefusal(app, s.EmployeeID);
  if (!refused) {
    writeError(w, 500, refused.error());
    return false;
  }
  if (refused->empty()) return true;
  app.sessions->EndEmployee(s.EmployeeID, *refused);
  writeError(w, 403, *refused);
  return false;
}

}  // namespace

Guard employeeGuard() { return Guard::custom(admitsPortal, employeeStillActive); }

std::string employeeLoginName(std::string_view code, std::int64_t employeeID) {
  std::string c = trimSpace(code);
  return c.empty() ? "EMP" + std::to_string(employeeID) : c;
}

}  // namespace mivak
