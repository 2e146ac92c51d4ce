/*
 * Guards a bulk change by counting the listed employees outside the scope, so that one outsider
 * refuses the whole list.
 */
#include "auth/branch_scope_ids.h"

#include "app/app.h"
#include "auth/branch_scope.h"
#include "db/convert.h"
#include "http/json.h"
#include "http/response.h"

namespace mivak {

Result<bool> employeesInScope(App& app, const Session& s, const std::vector<std::int64_t>& employeeIDs) {
  // An unscoped session or an empty list needs no query.
  if (!s.Scoped() || employeeIDs.empty()) return true;
  // One statement for the whole list: the ids go in as one JSON array.
  Json ids = Json::array();
  for (std::int64_t id : employeeIDs) ids.push_back(id);
  const ScopeFilter outside = outsideBranchFilter(s, "branch");
  // Values are bound in the order of their marks: the id array first, then the scope. Ids 3 and 5
  // travel as "[3,5]".
  db::Args args{ids.dump()};
  outside.appendArgs(args);
  return noneOutside(
      app.db->Query("SELECT COUNT(*) AS n FROM employees WHERE id IN (SELECT value FROM json_each(?))" + outside.sql, args));
}

bool requireEmployeesInScope(App& app, Response& w, const Session& s, const std::vector<std::int64_t>& employeeIDs) {
  return answerScopeLookup(w, employeesInScope(app, s, employeeIDs));
}

}  // namespace mivak
