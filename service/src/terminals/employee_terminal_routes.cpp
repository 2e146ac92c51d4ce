// The employee directory's terminal routes: upload of one or many employees, and the
// fingerprint and card work on one employee at one terminal.
#include "app/app.h"
#include "auth/audit.h"
#include "auth/branch_scope.h"
#include "auth/branch_scope_ids.h"
#include "db/convert.h"
#include "http/response.h"
#include "http/routes.h"
#include "system/util.h"
#include "terminals/biometrics.h"
#include "terminals/employee_upload.h"
#include "terminals/outcome.h"
#include "terminals/terminal_scope.h"
#include "terminals/zk_text.h"

namespace mivak {
namespace {

// Comma-separated ids as sent: pieces that are no number above 0 are dropped, repeats stay
// (the upload removes them).
std::vector<std::int64_t> idsOf(std::string_view text) {
  std::vector<std::int64_t> out;
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t comma = text.find(',', pos);
    if (comma == std::string_view::npos) comma = text.size();
    std::string piece = trimSpace(text.substr(pos, comma - pos));
    pos = comma + 1;
    std::int64_t v = parseIntText(piece);
    if (v > 0) out.push_back(v);
  }
  return out;
}

// A scoped account uploads only its branch's employees, and only to its branch's terminals:
// an employee's branch without a terminal of its own falls back to the only terminal there
// is, which may stand in another branch.
bool requireUploadInScope(App& app, Response& w, const Session& s, const std::vector<std::int64_t>& ids) {
  if (!s.Scoped()) return true;
  if (!requireEmployeesInScope(app, w, s, ids)) return false;
  Json list = Json::array();
  for (std::int64_t id : ids) list.push_back(id);
  auto branches =
      app.db->Query("SELECT DISTINCT branch FROM employees WHERE id IN (SELECT value FROM json_each(?))", {list.dump()});
  if (!branches) {
    writeError(w, 500, branches.error());
    return false;
  }
  for (const auto& b : *branches) {
    auto devices = devicesForBranch(app, db::str(b, "branch"));
    if (!devices) continue;  // the upload itself says why there is no terminal
    for (const auto& d : *devices)
      if (!requireBranchInScope(w, s, db::str(d, "branch"))) return false;
  }
  return true;
}

void apiEmployeeSync(App& app, Response& w, Request& r, const Session& s) {
  std::int64_t id = formInt(r, "id");
  if (!requireUploadInScope(app, w, s, {id})) return;
  Outcome res = SyncEmployee(app, id, &s);
  if (!res.ok()) {
    Json a = res.answer ? *res.answer : Json::object();
    a["ok"] = false;
    putError(a, res.error, kTerminalError);
    return writeJSON(w, 400, a);
  }
  audit(app, s, "SYNC_EMPLOYEE", "employee", std::to_string(id), "");
  writeJSON(w, 200, *res.answer);
}

void apiEmployeesSyncBulk(App& app, Response& w, Request& r, const Session& s) {
  std::vector<std::int64_t> ids = idsOf(formValue(r, "employee_ids"));
  if (ids.empty()) {
    // A filter of a scoped account covers only its branch.
    if (std::string b = formValue(r, "branch"); !b.empty() && !requireBranchInScope(w, s, b)) return;
    ScopeFilter scope = branchColumnFilter(s, "branch");
    std::string sql = "SELECT id FROM employees WHERE is_active=1" + scope.sql;
    db::Args args;
    scope.appendArgs(args);
    if (std::string d = formValue(r, "department"); !d.empty()) {
      sql += " AND department=?";
      args.emplace_back(d);
    }
    if (std::string b = branchFilterWithinScope(s, formValue(r, "branch")); !b.empty()) {
      sql += " AND branch=?";
      args.emplace_back(b);
    }
    auto rows = app.db->Query(sql + " ORDER BY id", args);
    if (!rows) return writeError(w, 500, rows.error());
    for (const auto& row : *rows) ids.push_back(db::i64(row, "id"));
  }
  if (ids.empty()) return writeError(w, 400, "employees_required");
  if (!requireUploadInScope(app, w, s, ids)) return;
  Outcome res = SyncEmployeesBulk(app, ids, &s);
  if (!res.ok()) {
    Json a = Json{{"ok", false}, {"result", res.answer ? *res.answer : Json()}};
    putError(a, res.error, kTerminalError);
    return writeJSON(w, 400, a);
  }
  audit(app, s, "SYNC_EMPLOYEES_BULK", "employee", "", "count=" + std::to_string(ids.size()));
  writeJSON(w, 200, *res.answer);
}

struct OneEmployee {
  std::int64_t employee, device;
  std::string user;
};

OneEmployee oneOf(Request& r) {
  return {formInt(r, "employee_id"), formInt(r, "device_id"), formValue(r, "device_user_id")};
}

// Whether the terminal user `userID` is nobody's or an employee's of the scope: the
// employees holding it as their biometric id own it, else those holding it as their code
// (as the terminals' users are matched).
Result<bool> terminalUserInScope(App& app, const Session& s, const std::string& userID) {
  std::string id = cleanZKID(userID);
  if (!s.Scoped() || id.empty()) return true;
  for (const char* sql : {"SELECT branch FROM employees WHERE biometric_user_id=?",
                          "SELECT branch FROM employees WHERE employee_code=?"}) {
    auto owners = app.db->Query(sql, {id});
    if (!owners) return fail(owners.error());
    if (owners->empty()) continue;
    for (const auto& o : *owners)
      if (!branchInScope(s, db::str(o, "branch"))) return false;
    return true;
  }
  return true;
}

// The fingerprint and card work of a scoped account: its branch's employee at its branch's
// terminal, and a terminal user that is no other branch's employee (its card or fingers
// would reach that employee's record through the next read of the terminal).
bool oneInScope(App& app, Response& w, const Session& s, const OneEmployee& e) {
  return requireEmployeeInScope(app, w, s, e.employee) && requireTerminalInScope(app, w, s, e.device) &&
         answerScopeLookup(w, terminalUserInScope(app, s, e.user));
}

void reply(Response& w, const Result<Json>& res) {
  if (!res) return writeError(w, 400, res.error());
  writeJSON(w, 200, *res);
}

void apiEmployeeBiometric(App& app, Response& w, Request& r, const Session& s) {
  OneEmployee e = oneOf(r);
  if (!oneInScope(app, w, s, e)) return;
  reply(w, EmployeeBiometrics(app, e.employee, e.device, e.user));
}

void apiCaptureCard(App& app, Response& w, Request& r, const Session& s) {
  OneEmployee e = oneOf(r);
  if (!oneInScope(app, w, s, e)) return;
  reply(w, CaptureCard(app, e.employee, e.device, e.user, formInt(r, "timeout_seconds")));
}

void apiEmployeeClearCard(App& app, Response& w, Request& r, const Session& s) {
  OneEmployee e = oneOf(r);
  if (!oneInScope(app, w, s, e)) return;
  Outcome res = ClearEmployeeCard(app, e.employee, e.device, e.user);
  if (!res.ok()) return writeError(w, 400, res.error);
  audit(app, s, "CLEAR_EMPLOYEE_CARD", "employee", std::to_string(e.employee), e.user);
  writeJSON(w, 200, *res.answer);
}

void apiEmployeeEnrollFinger(App& app, Response& w, Request& r, const Session& s) {
  OneEmployee e = oneOf(r);
  if (!oneInScope(app, w, s, e)) return;
  std::int64_t finger = formInt(r, "finger_index");
  std::int64_t privilege = formInt(r, "device_privilege") == 3 ? 3 : 0;
  Outcome res = EnrollFinger(app, e.employee, e.device, e.user, finger, formValue(r, "name"), privilege);
  if (!res.ok()) return writeError(w, 400, res.error);
  audit(app, s, "ENROLL_FINGER", "employee", std::to_string(e.employee), "finger=" + std::to_string(finger));
  writeJSON(w, 200, *res.answer);
}

}  // namespace

void registerEmployeeTerminalRoutes(ApiRoutes& routes) {
  RouteTable& t = routes.main;
  t.add("/api/employees/sync", Guard::perm("employees.manage"), apiEmployeeSync);
  t.add("/api/employees/sync-bulk", Guard::perm("employees.manage"), apiEmployeesSyncBulk);
  t.add("/api/employees/biometric-status", Guard::perm("employees.manage"), apiEmployeeBiometric);
  t.add("/api/employees/capture-card", Guard::perm("employees.manage"), apiCaptureCard);
  t.add("/api/employees/clear-card", Guard::perm("employees.manage"), apiEmployeeClearCard);
  t.add("/api/employees/enroll-finger", Guard::perm("employees.manage"), apiEmployeeEnrollFinger);
}

}  // namespace mivak
