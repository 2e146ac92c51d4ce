/*
 * Reads the employee's row on every call and caches nothing, so a deactivation counts from the
 * next check on.
 */
#include "auth/portal_account.h"

#include "app/app.h"
#include "db/convert.h"

namespace mivak {

Result<std::string> portalRefusal(App& app, std::int64_t employeeID) {
  auto rows = app.db->Query("SELECT is_active FROM employees WHERE id=?", {employeeID});
  if (!rows) return std::unexpected(rows.error());
  if (rows->empty()) return "employee_not_found";
  if (!db::asBool(db::field(rows->front(), "is_active"))) return "employee_inactive";
  return "";
}

}  // namespace mivak
