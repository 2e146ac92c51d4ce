// The employee directory's terminal routes: upload of one or many employees, and the
// fingerprint and card work on one employee at one terminal.
#include "app/app.h"
#include "auth/audit.h"
#include "db/convert.h"
#include "http/routes.h"
#include "system/util.h"
#include "terminals/biometrics.h"
#include "terminals/employee_upload.h"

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

void apiEmployeeSync(App& app, Response& w, Request& r, const Session& s) {
  std::int64_t id = formInt(r, "id");
  Outcome res = SyncEmployee(app, id);
  if (!res.ok()) {
    Json a = res.answer ? *res.answer : Json::object();
    a["ok"] = false;
    a["error"] = res.error;
    return writeJSON(w, 400, a);
  }
  audit(app, s, "SYNC_EMPLOYEE", "employee", std::to_string(id), "");
  writeJSON(w, 200, *res.answer);
}

void apiEmployeesSyncBulk(App& app, Response& w, Request& r, const Session& s) {
  std::vector<std::int64_t> ids = idsOf(formValue(r, "employee_ids"));
  if (ids.empty()) {
    std::string sql = "SELECT id FROM employees WHERE is_active=1";
    db::Args args;
    if (std::string d = formValue(r, "department"); !d.empty()) {
      sql += " AND department=?";
      args.emplace_back(d);
    }
    if (std::string b = formValue(r, "branch"); !b.empty()) {
      sql += " AND branch=?";
      args.emplace_back(b);
    }
    auto rows = app.db->Query(sql + " ORDER BY id", args);
    if (!rows) return writeError(w, 500, rows.error());
    for (const auto& row : *rows) ids.push_back(db::i64(row, "id"));
  }
  if (ids.empty()) return writeError(w, 400, "employees_required");
  Outcome res = SyncEmployeesBulk(app, ids);
  if (!res.ok()) {
    return writeJSON(w, 400, Json{{"ok", false}, {"error", res.error}, {"result", res.answer ? *res.answer : Json()}});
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

void reply(Response& w, const Result<Json>& res) {
  if (!res) return writeError(w, 400, res.error());
  writeJSON(w, 200, *res);
}

void apiEmployeeBiometric(App& app, Response& w, Request& r, const Session&) {
  OneEmployee e = oneOf(r);
  reply(w, EmployeeBiometrics(app, e.employee, e.device, e.user));
}

void apiCaptureCard(App& app, Response& w, Request& r, const Session&) {
  OneEmployee e = oneOf(r);
  reply(w, CaptureCard(app, e.employee, e.device, e.user, formInt(r, "timeout_seconds")));
}

void apiEmployeeClearCard(App& app, Response& w, Request& r, const Session& s) {
  OneEmployee e = oneOf(r);
  Outcome res = ClearEmployeeCard(app, e.employee, e.device, e.user);
  if (!res.ok()) return writeError(w, 400, res.error);
  audit(app, s, "CLEAR_EMPLOYEE_CARD", "employee", std::to_string(e.employee), e.user);
  writeJSON(w, 200, *res.answer);
}

void apiEmployeeEnrollFinger(App& app, Response& w, Request& r, const Session& s) {
  OneEmployee e = oneOf(r);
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
