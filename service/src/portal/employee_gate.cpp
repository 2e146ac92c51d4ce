#include "portal/employee_gate.h"

#include "app/app.h"
#include "system/util.h"

namespace mivak {
namespace {

bool admitsPortal(Response& w, const Session& s) {
  if (s.Role == "employee" && s.EmployeeID > 0) return true;
  writeError(w, 403, "employee_only");
  return false;
}

}  // namespace

bool employeeSession(App& app, Response& w, Request& r, Session* out) {
  Session s;
  if (!requireSession(app, w, r, &s)) return false;
  if (!admitsPortal(w, s)) return false;
  *out = std::move(s);
  return true;
}

Guard employeeGuard() { return Guard::custom(admitsPortal); }

std::string employeeLoginName(std::string_view code, std::int64_t employeeID) {
  std::string c = trimSpace(code);
  return c.empty() ? "EMP" + std::to_string(employeeID) : c;
}

}  // namespace mivak
