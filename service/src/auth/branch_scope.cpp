/*
 * Turns a session's branch scope into yes or no answers, SQL filters and request guards. An
 * unscoped session passes each check at once, without a query. The filters bind the scope as a
 * value but paste the column name into the text, so that name must come from the code. The guards
 * write the error themselves, so a caller that gets false must return without writing another
 * answer.
 */
#include "auth/branch_scope.h"

#include "app/app.h"
#include "http/response.h"
#include "db/convert.h"
#include "system/util.h"

namespace mivak {

bool branchInScope(const Session& s, std::string_view branch) {
  if (!s.Scoped()) return true;
  // Only the given branch is trimmed; the scope is compared as the session holds it.
  return asciiEqualFold(trimSQLSpaces(branch), s.BranchScope);
}

std::string branchFilterWithinScope(const Session& s, std::string branch) {
  // A blank filter is returned as it came, since it names no branch to compare.
  if (s.Scoped() && !trimSpace(branch).empty() && branchInScope(s, branch)) return {};
  return branch;
}

ScopeFilter branchColumnFilter(const Session& s, std::string_view branchColumn) {
  if (!s.Scoped()) return {};
  return ScopeFilter{" AND trim(" + std::string(branchColumn) + ")=? COLLATE NOCASE", {s.BranchScope}};
}

ScopeFilter outsideBranchFilter(const Session& s, std::string_view branchColumn) {
  if (!s.Scoped()) return {};
  return ScopeFilter{" AND NOT (trim(" + std::string(branchColumn) + ")=? COLLATE NOCASE)", {s.BranchScope}};
}

ScopeFilter employeeIdFilter(const Session& s, std::string_view employeeIdColumn) {
  if (!s.Scoped()) return {};
  return ScopeFilter{" AND " + std::string(employeeIdColumn) +
                         " IN (SELECT id FROM employees WHERE trim(branch)=? COLLATE NOCASE)",
                     {s.BranchScope}};
}

bool requireSelectedBranchInScope(App& app, Response& w, const Session& s, const char* sql, std::int64_t id) {
  if (!s.Scoped()) return true;
  auto rows = app.db->Query(sql, {id});
  if (!rows) {
    // A failed lookup refuses the change, because the row's branch is then unknown.
    writeError(w, 500, rows.error());
    return false;
  }
  // The empty test must come first: front() on an empty result is undefined behaviour.
  return rows->empty() || requireBranchInScope(w, s, db::str(rows->front(), "branch"));
}

Result<bool> noneOutside(const Result<db::Rows>& counted) {
  if (!counted) return fail(counted.error());
  // An n of 0 means no row lies outside; 1 or more gives false, which answerScopeLookup turns into
  // the 403.
  return counted->empty() || db::i64(counted->front(), "n") == 0;
}

bool answerScopeLookup(Response& w, const Result<bool>& in) {
  if (!in) {
    writeError(w, 500, in.error());
    return false;
  }
  if (!*in) {
    writeError(w, 403, kOutsideBranchScope);
    return false;
  }
  return true;
}

bool requireEmployeeInScope(App& app, Response& w, const Session& s, std::int64_t employeeID) {
  return requireSelectedBranchInScope(app, w, s, "SELECT branch FROM employees WHERE id=?", employeeID);
}

bool requireBranchInScope(Response& w, const Session& s, std::string_view branch) {
  if (branchInScope(s, branch)) return true;
  writeError(w, 403, kOutsideBranchScope);
  return false;
}

bool requireCompanyWide(Response& w, const Session& s) {
  if (!s.Scoped()) return true;
  writeError(w, 403, kOutsideBranchScope);
  return false;
}

}  // namespace mivak
