// Shifts: list, save, delete and the assignment of one shift to a group of employees.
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
#include "system/timefmt.h"

namespace mivak {
namespace {

// For a scoped account each shift says whether employees of other branches work it
// ("shared_outside_scope"): it may not change or delete those, and the screen offers it
// neither.
void apiShiftsList(App& app, Response& w, Request&, const Session& s) {
  auto rows = app.db->Query("SELECT * FROM shifts ORDER BY id");
  if (!rows) return writeError(w, 500, rows.error());
  Json list = db::rowsJSON(*rows);
  if (s.Scoped()) {
    const ScopeFilter outside = outsideBranchFilter(s, "branch");
    auto shared =
        app.db->Query("SELECT DISTINCT shift_id FROM employees WHERE shift_id IS NOT NULL" + outside.sql, outside.args);
    if (!shared) return writeError(w, 500, shared.error());
    std::set<std::int64_t> ids;
    for (const auto& r : *shared) ids.insert(db::i64(r, "shift_id"));
    for (auto& row : list) row["shared_outside_scope"] = ids.count(row.value("id", std::int64_t{0})) > 0;
  }
  writeJSON(w, 200, Json{{"ok", true}, {"rows", std::move(list)}});
}

// A scoped account may change or delete a shift only while no employee of another branch
// works it: the change would reach those employees' days too.
bool requireShiftWithinScope(App& app, Response& w, const Session& s, std::int64_t shiftID) {
  if (!s.Scoped()) return true;
  const ScopeFilter outside = outsideBranchFilter(s, "branch");
  db::Args args{shiftID};
  outside.appendArgs(args);
  return answerScopeLookup(
      w, noneOutside(app.db->Query("SELECT COUNT(*) AS n FROM employees WHERE shift_id=?" + outside.sql, args)));
}

// The start and end are clock times and the minute values lie within one day (the router
// bounds them, and the work days), since the work-row computation places them on each day:
// a start that does not read counts from midnight and makes every arrival hours late.
void apiShiftSave(App& app, Response& w, Request& r, const Session& s) {
  std::int64_t id = formInt(r, "id");
  std::string name = formValue(r, "name");
  std::string workDays = formValue(r, "work_days");
  if (name.empty() || workDays.empty()) return writeError(w, 400, "required_fields");
  if (id > 0 && !requireShiftWithinScope(app, w, s, id)) return;
  int minutes = 0;
  if (!parseClockText(formValue(r, "start_time"), &minutes)) return writeError(w, 400, "invalid_start_time");
  if (!parseClockText(formValue(r, "end_time"), &minutes)) return writeError(w, 400, "invalid_end_time");
  db::Args values{name,
                  formValue(r, "start_time"),
                  formValue(r, "end_time"),
                  formInt(r, "grace_minutes"),
                  formInt(r, "break_minutes"),
                  formInt(r, "overtime_after_minutes"),
                  workDays,
                  formInt(r, "is_active")};
  if (id < 1) {
    auto newID = app.db->Exec(
        "INSERT INTO shifts(name,start_time,end_time,grace_minutes,break_minutes,overtime_after_minutes,work_days,"
        "is_active) VALUES(?,?,?,?,?,?,?,?)",
        values);
    if (!newID) return writeError(w, 400, newID.error());
    id = *newID;
  } else {
    values.emplace_back(id);
    auto u = app.db->ExecChanges(
        "UPDATE shifts SET name=?, start_time=?, end_time=?, grace_minutes=?, break_minutes=?, "
        "overtime_after_minutes=?, work_days=?, is_active=?, updated_at=CURRENT_TIMESTAMP WHERE id=?",
        values);
    if (!u) return writeError(w, 400, u.error());
    if (*u == 0) return writeError(w, 404, "shift_not_found");
  }
  audit(app, s, audit_action::kSaveShift, audit_entity::kShift, std::to_string(id), name);
  writeJSON(w, 200, Json{{"ok", true}, {"id", id}});
}

// The employees of a deleted shift fall back to the default shift (the foreign key sets
// their shift_id to NULL).
void apiShiftDelete(App& app, Response& w, Request& r, const Session& s) {
  std::int64_t id = formInt(r, "id");
  if (!requireShiftWithinScope(app, w, s, id)) return;
  if (auto d = app.db->Exec("DELETE FROM shifts WHERE id=?", {id}); !d) return writeError(w, 500, d.error());
  audit(app, s, audit_action::kDeleteShift, audit_entity::kShift, std::to_string(id), "");
  writeOK(w);
}

// Gives the listed employees one active shift, or clears their shift when shift_id is
// 0 or below. "updated" counts only rows that really changed.
void apiShiftAssign(App& app, Response& w, Request& r, const Session& s) {
  std::int64_t shiftID = formInt(r, "shift_id");
  if (shiftID > 0) {
    auto found = app.db->Query("SELECT id FROM shifts WHERE id=? AND is_active=1", {shiftID});
    if (!found || found->empty()) return writeError(w, 400, "shift_not_found");
  }
  std::vector<std::int64_t> ids = records::parseIDList(formValue(r, "employee_ids"));
  if (ids.empty()) return writeError(w, 400, "employees_required");
  if (!requireEmployeesInScope(app, w, s, ids)) return;

  db::Arg shiftArg = shiftID > 0 ? db::Arg(shiftID) : db::Arg(nullptr);
  std::int64_t updated = 0;
  auto st = app.db->Transaction([&](db::SQLiteConn& c) -> Status {
    updated = 0;
    auto stmt = c.Prepare("UPDATE employees SET shift_id=?, updated_at=CURRENT_TIMESTAMP WHERE id=?");
    if (!stmt) return std::unexpected(stmt.error());
    for (std::int64_t id : ids) {
      if (auto b = stmt->Bind({shiftArg, id}); !b) return b;
      if (auto d = stmt->StepDone(); !d) return d;
      if (c.Changes() > 0) ++updated;
      stmt->Reset();
    }
    return {};
  });
  if (!st) return writeError(w, 500, st.error());
  audit(app, s, audit_action::kAssignShiftGroup, audit_entity::kShift, std::to_string(shiftID), fmt::format("employees={}", updated));
  writeJSON(w, 200, Json{{"ok", true}, {"updated", updated}, {"shift_id", shiftID}});
}

}  // namespace

void registerShiftRoutes(ApiRoutes& routes) {
  routes.main.add("/api/shifts/list", Guard::perm("shifts.view"), apiShiftsList);
  routes.main.add("/api/shifts/save", Guard::perm("shifts.manage"), apiShiftSave);
  routes.main.add("/api/shifts/delete", Guard::perm("shifts.manage"), apiShiftDelete);
  routes.main.add("/api/shifts/assign", Guard::perm("shifts.manage"), apiShiftAssign);
}

}  // namespace mivak
