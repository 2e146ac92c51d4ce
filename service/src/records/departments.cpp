// Departments: list and summary with head counts, save (create or rename), delete and
// bulk assignment of employees. Employees hold their department by name, so a rename or
// a delete is carried into the employee rows in the same transaction.
#include <fmt/format.h>

#include <set>

#include "app/app.h"
#include "http/json.h"
#include "auth/audit.h"
#include "auth/audit_actions.h"
#include "auth/branch_scope.h"
#include "auth/branch_scope_ids.h"
#include "db/convert.h"
#include "db/row_json.h"
#include "records/rows.h"
#include "system/util.h"

namespace mivak {
namespace {

constexpr const char* kNoDepartment = "بدون قسم";

// Head counts by name. An employee belongs to a department when the trimmed names are
// equal byte for byte (the join compares in BINARY, not in the column's NOCASE). A scoped
// account counts only its branch's employees (`scope` on "e.branch" joins them).
std::string departmentCountsSQL(bool activeOnly, const ScopeFilter& scope) {
  return std::string(R"(
SELECT d.id AS id, d.name AS department, d.is_active AS is_active,
       COUNT(e.id) AS total_count,
       COALESCE(SUM(CASE WHEN e.is_active=1 THEN 1 ELSE 0 END),0) AS active_count
FROM departments d
LEFT JOIN employees e ON trim(e.department) = trim(d.name) COLLATE BINARY)") + scope.sql + "\n" + (activeOnly ? "WHERE d.is_active=1\n" : "") +
         "GROUP BY d.id ORDER BY d.is_active DESC, d.name COLLATE NOCASE";
}

// For a scoped account, marks the departments that employees of other branches are in
// ("shared_outside_scope"). Nothing else of those employees is said. (It renames and
// deletes no department at all: the names are the whole company's.)
Status markSharedDepartments(App& app, const Session& s, Json& list) {
  if (!s.Scoped()) return {};
  const ScopeFilter outside = outsideBranchFilter(s, "branch");
  auto shared = app.db->Query("SELECT DISTINCT trim(department) AS name FROM employees WHERE 1=1" + outside.sql,
                              outside.args);
  if (!shared) return std::unexpected(shared.error());
  std::set<std::string> names;
  for (const auto& r : *shared) names.insert(db::str(r, "name"));
  for (auto& row : list)
    row["shared_outside_scope"] = row.value("id", 0) > 0 && names.count(trimSpace(row.value("department", "")));
  return {};
}

void apiDepartmentsList(App& app, Response& w, Request&, const Session& s) {
  ScopeFilter scope = branchColumnFilter(s, "e.branch");
  auto rows = app.db->Query(departmentCountsSQL(false, scope), scope.args);
  if (!rows) return writeError(w, 500, "department_list_failed", rows.error());
  Json list = db::rowsJSON(*rows);
  if (auto m = markSharedDepartments(app, s, list); !m) return writeError(w, 500, "department_list_failed", m.error());
  writeOK(w, Json{{"count", rows->size()}, {"rows", std::move(list)}});
}

void apiDepartmentsSummary(App& app, Response& w, Request&, const Session& s) {
  ScopeFilter scope = branchColumnFilter(s, "e.branch");
  auto rows = app.db->Query(departmentCountsSQL(true, scope), scope.args);
  if (!rows) return writeError(w, 500, "department_summary_failed", rows.error());
  Json list = db::rowsJSON(*rows);
  // Employees without a department get a row of their own at the end; a failure of this
  // count only leaves that row out.
  auto blank = app.db->Query(R"(
SELECT COUNT(*) AS total_count,
       COALESCE(SUM(CASE WHEN is_active=1 THEN 1 ELSE 0 END),0) AS active_count
FROM employees e WHERE trim(e.department)='')" + scope.sql, scope.args);
  if (blank && !blank->empty() && db::i64(blank->front(), "total_count") > 0) {
    const db::Row& b = blank->front();
    list.push_back(Json{{"id", 0},
                        {"department", kNoDepartment},
                        {"shared_outside_scope", false},
                        {"is_active", 1},
                        {"total_count", db::i64(b, "total_count")},
                        {"active_count", db::i64(b, "active_count")}});
  }
  if (auto m = markSharedDepartments(app, s, list); !m) return writeError(w, 500, "department_summary_failed", m.error());
  writeOK(w, Json{{"count", list.size()}, {"rows", std::move(list)}});
}

// The name of a department row, read on the given connection; nullopt when there is none.
Result<std::optional<std::string>> departmentName(db::SQLiteConn& c, std::int64_t id) {
  auto rows = c.Query("SELECT name FROM departments WHERE id=?", {id});
  if (!rows) return std::unexpected(rows.error());
  if (rows->empty()) return std::optional<std::string>();
  return std::optional<std::string>(db::str(rows->front(), "name"));
}

// A name another department holds (the names are unique whatever their letter case) is a
// code the page can word; any other failure keeps its own text.
void writeSaveError(Response& w, const std::string& error) {
  if (error.find("departments.name") != std::string::npos)
    return writeError(w, 400, "department_name_taken", error);
  writeError(w, 400, error);
}

void createDepartment(App& app, Response& w, const Session& s, const std::string& name) {
  auto id = app.db->Exec("INSERT INTO departments(name,is_active) VALUES(?,1)", {name});
  if (!id) return writeSaveError(w, id.error());
  audit(app, s, audit_action::kCreateDepartment, audit_entity::kDepartment, std::to_string(*id), name);
  writeOK(w, Json{{"id", *id}, {"name", name}});
}

// The old name is read inside the write transaction, so a rename racing another rename
// of the same row still carries the employees from the name they really hold.
void renameDepartment(App& app, Response& w, const Session& s, std::int64_t id, const std::string& name) {
  bool missing = false;
  std::string oldName;
  auto st = app.db->Transaction([&](db::SQLiteConn& c) -> Status {
    auto old = departmentName(c, id);
    if (!old || !*old) {
      missing = true;
      return fail("department_not_found");
    }
    oldName = **old;
    if (auto r = c.Exec("UPDATE departments SET name=?, is_active=1, updated_at=CURRENT_TIMESTAMP WHERE id=?",
                        {name, id});
        !r)
      return std::unexpected(r.error());
    if (name != oldName) {
      if (auto r = c.Exec(
              "UPDATE employees SET department=?, updated_at=CURRENT_TIMESTAMP WHERE trim(department)=trim(?) COLLATE BINARY",
              {name, oldName});
          !r)
        return std::unexpected(r.error());
    }
    return {};
  });
  if (missing) return writeError(w, 404, "department_not_found");
  if (!st) return writeSaveError(w, st.error());
  audit(app, s, audit_action::kUpdateDepartment, audit_entity::kDepartment, std::to_string(id), oldName + " -> " + name);
  writeOK(w, Json{{"id", id}, {"name", name}});
}

void apiDepartmentSave(App& app, Response& w, Request& r, const Session& s) {
  std::int64_t id = formInt(r, "id");
  std::string name = formValue(r, "name");
  if (name.empty()) return writeError(w, 400, "department_name_required");
  if (id < 1) return createDepartment(app, w, s, name);
  // A department's name is the whole company's: renaming it rewrites every branch's
  // employees of that department, and the name every branch sees.
  if (!requireCompanyWide(w, s)) return;
  renameDepartment(app, w, s, id, name);
}

void apiDepartmentDelete(App& app, Response& w, Request& r, const Session& s) {
  std::int64_t id = formInt(r, "id");
  if (!requireCompanyWide(w, s)) return;  // the whole company's, as a rename
  bool missing = false;
  std::string name;
  auto st = app.db->Transaction([&](db::SQLiteConn& c) -> Status {
    auto cur = departmentName(c, id);
    if (!cur || !*cur) {
      missing = true;
      return fail("department_not_found");
    }
    name = **cur;
    if (auto e = c.Exec(
            "UPDATE employees SET department='', updated_at=CURRENT_TIMESTAMP WHERE trim(department)=trim(?) COLLATE BINARY",
            {name});
        !e)
      return std::unexpected(e.error());
    if (auto e = c.Exec("DELETE FROM departments WHERE id=?", {id}); !e) return std::unexpected(e.error());
    return {};
  });
  if (missing) return writeError(w, 404, "department_not_found");
  if (!st) return writeError(w, 500, st.error());
  audit(app, s, audit_action::kDeleteDepartment, audit_entity::kDepartment, std::to_string(id), name);
  writeOK(w, Json{{"unassigned", true}});
}

// Moves the listed employees into an active department and marks them for the
// terminals. "updated" counts the rows that really changed: an id without an employee
// row is not counted.
void apiDepartmentAssign(App& app, Response& w, Request& r, const Session& s) {
  std::int64_t deptID = formInt(r, "department_id");
  auto dept = app.db->Query("SELECT name FROM departments WHERE id=? AND is_active=1", {deptID});
  if (!dept || dept->empty()) return writeError(w, 404, "department_not_found");
  std::string name = db::str(dept->front(), "name");
  std::vector<std::int64_t> ids = records::parseIDList(formValue(r, "employee_ids"));
  if (ids.empty()) return writeError(w, 400, "employees_required");
  if (!requireEmployeesInScope(app, w, s, ids)) return;

  std::int64_t updated = 0;
  auto st = app.db->Transaction([&](db::SQLiteConn& c) -> Status {
    updated = 0;
    auto stmt = c.Prepare(
        "UPDATE employees SET department=?, device_sync_status='pending', updated_at=CURRENT_TIMESTAMP WHERE id=?");
    if (!stmt) return std::unexpected(stmt.error());
    for (std::int64_t id : ids) {
      if (auto b = stmt->Bind({name, id}); !b) return b;
      if (auto d = stmt->StepDone(); !d) return d;
      if (c.Changes() > 0) ++updated;
      stmt->Reset();
    }
    return {};
  });
  if (!st) return writeError(w, 500, st.error());
  audit(app, s, audit_action::kAssignDepartment, audit_entity::kDepartment, std::to_string(deptID),
        fmt::format("{} / employees={}", name, updated));
  writeOK(w, Json{{"department_id", deptID}, {"department", name}, {"updated", updated}});
}

}  // namespace

void registerDepartmentRoutes(ApiRoutes& routes) {
  routes.main.add("/api/departments/list", Guard::perm("employees.view"), apiDepartmentsList);
  routes.main.add("/api/departments/summary", Guard::perm("employees.view"), apiDepartmentsSummary);
  routes.main.add("/api/departments/save", Guard::perm("employees.manage"), apiDepartmentSave);
  routes.main.add("/api/departments/delete", Guard::perm("employees.manage"), apiDepartmentDelete);
  routes.main.add("/api/departments/assign", Guard::perm("employees.manage"), apiDepartmentAssign);
}

}  // namespace mivak
