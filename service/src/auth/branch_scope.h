// An account's branch scope: an account of role "user" with a branch scope reaches only
// the employees (and terminals) of that branch. The server keeps the scope on every route
// that reads or changes an employee's data; these are the pieces the handlers use.
//
// Branches are compared as the branch list compares them: trimmed, ASCII letter case
// ignored ("Cairo" and " CAIRO " are one branch).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "auth/session.h"
#include "db/sqlite.h"

namespace mivak {

class App;
struct Response;

// The refusal of a change to an employee or terminal outside the account's scope.
inline constexpr const char* kOutsideBranchScope = "outside_branch_scope";

// A piece of a WHERE clause and its bound values. Empty (no text, no values) for an
// account without a scope, so it can be appended unconditionally.
struct ScopeFilter {
  std::string sql;  // begins with " AND " when not empty
  db::Args args;

  bool empty() const { return sql.empty(); }
  // Appends the values to a statement's own, in the order the text was appended.
  void appendArgs(db::Args& to) const { to.insert(to.end(), args.begin(), args.end()); }
};

// True when `branch` is inside the session's scope (always true for an unscoped session).
bool branchInScope(const Session& s, std::string_view branch);

// The branch filter of a request as a scoped account's query takes it: its own branch, in
// whatever spelling, is the scope, whose filter already covers every spelling (an exact
// match would miss " CAIRO " for "Cairo"), so it gives ""; any other branch stays and then
// meets the scope's filter, which leaves nothing.
std::string branchFilterWithinScope(const Session& s, std::string branch);

// " AND trim(<column>)=? COLLATE NOCASE": for a query on a table that carries the branch
// name itself (employees.branch, devices.branch).
ScopeFilter branchColumnFilter(const Session& s, std::string_view branchColumn);

// " AND NOT (trim(<column>)=? COLLATE NOCASE)": the rows of other branches (and of none),
// for the guards that count what a change would reach outside the scope.
ScopeFilter outsideBranchFilter(const Session& s, std::string_view branchColumn);

// " AND <column> IN (SELECT id FROM employees WHERE trim(branch)=? COLLATE NOCASE)": for a
// query on rows that name an employee by id (punches, work rows, requests, payroll rows...).
ScopeFilter employeeIdFilter(const Session& s, std::string_view employeeIdColumn);

// The guard of a change to the one row that `sql` (a constant of the caller's, with one "?"
// for `id`) selects with its "branch", for a row of an employee through a join to employees:
// true when the row is inside the scope, or there is no such row (the handler then answers
// as it always did: not found, ...); otherwise the 403 "outside_branch_scope" (or a 500 of
// the lookup) is written and false returned. An unscoped session reads nothing.
bool requireSelectedBranchInScope(App& app, Response& w, const Session& s, const char* sql, std::int64_t id);

// The guards of a change: true when it may go on; otherwise the 403 "outside_branch_scope"
// (or a 500 of the lookup) is written and false returned.
bool requireEmployeeInScope(App& app, Response& w, const Session& s, std::int64_t employeeID);
// The answer of a scope lookup: true when it found the record inside; otherwise the 500 of
// the lookup or the 403 "outside_branch_scope" is written and false returned.
bool answerScopeLookup(Response& w, const Result<bool>& inside);
// Reads a "SELECT COUNT(*) AS n" of the rows outside the scope: true when there are none.
Result<bool> noneOutside(const Result<db::Rows>& counted);
bool requireBranchInScope(Response& w, const Session& s, std::string_view branch);

// The guard of a write that reaches the whole company rather than one branch's employees
// (a payroll run's status, the official holidays, the HR and company settings, a restore):
// true for an unscoped session; for a scoped one the 403 "outside_branch_scope" is written
// and false returned.
bool requireCompanyWide(Response& w, const Session& s);

}  // namespace mivak
