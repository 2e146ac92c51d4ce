// "/api/branches": every branch name the system knows of, from the branch list, the
// employees and the terminals; for an account scoped to a branch, that branch alone.
#include "app/app.h"
#include "http/json.h"
#include "auth/branch_scope.h"
#include "db/convert.h"
#include "system/util.h"

namespace mivak {
namespace {

// One row per name; names that differ only in ASCII letter case are one branch, as the
// branch table's own NOCASE uniqueness says. Which spelling wins is SQLite's choice.
constexpr const char* kBranchUnionSQL = R"(
SELECT name COLLATE NOCASE AS branch FROM branches WHERE is_active=1 AND trim(name)<>''
UNION SELECT branch FROM employees WHERE trim(branch)<>''
UNION SELECT branch FROM devices WHERE trim(branch)<>''
ORDER BY 1 COLLATE NOCASE)";

void apiBranches(App& app, Response& w, Request&, const Session& s) {
  auto rows = app.db->Query(kBranchUnionSQL);
  if (!rows) return writeError(w, 500, rows.error());
  Json list = Json::array();
  if (s.Scoped()) {
    // The scope under the spelling the branches use ("CAIRO" for a scope written "cairo"),
    // the first the list gives, trimmed; the scope's own text when nothing carries it yet.
    std::string name = s.BranchScope;
    for (const auto& r : *rows) {
      if (branchInScope(s, db::str(r, "branch"))) {
        name = trimSpace(db::str(r, "branch"));
        break;
      }
    }
    list.push_back(Json{{"branch", name}});
    return writeOK(w, Json{{"rows", std::move(list)}});
  }
  for (const auto& r : *rows) list.push_back(Json{{"branch", db::str(r, "branch")}});
  writeOK(w, Json{{"rows", std::move(list)}});
}

}  // namespace

void registerBranchRoutes(ApiRoutes& routes) {
  routes.main.add("/api/branches", Guard::perm("dashboard.view"), apiBranches);
}

}  // namespace mivak
