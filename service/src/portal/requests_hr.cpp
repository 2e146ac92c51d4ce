// The HR side of employee requests: the list, attachments, decisions, requests filed on
// behalf of an employee, and the leave balances.
#include <fmt/format.h>

#include "app/app.h"
#include "http/json.h"
#include "db/errors.h"
#include "portal/portal_routes.h"
#include "auth/audit.h"
#include "auth/audit_actions.h"
#include "auth/branch_scope.h"
#include "db/convert.h"
#include "db/row_json.h"
#include "portal/leave_balances.h"
#include "portal/request_rules.h"
#include "system/timefmt.h"

namespace mivak {

void answerRequestAttachment(App& app, Response& w, std::int64_t requestID, std::int64_t employeeID);
std::int64_t attachmentRequestID(Request& r);

namespace {

constexpr double kDefaultLeaveDays = 21;

// The year of the computer's local calendar at the App's clock.
int localYear(App& app) { return std::stoi(localTimeText(app.now(), "%Y")); }

// Every column of the request but the attachment's data, which can be megabytes per row:
// the list says whether there is one and the attachment route serves it.
constexpr const char* kRequestListSQL = R"(
SELECT r.id, r.employee_id, r.request_type, r.from_date, r.to_date, r.start_time, r.end_time, r.days, r.hours,
  r.details, r.attachment_name, CASE WHEN r.attachment_data <> '' THEN 1 ELSE 0 END AS has_attachment,
  r.status, r.manager_note, r.approved_by, r.approved_at, r.created_at, r.updated_at,
  e.employee_code, e.name_ar, e.name_en, e.department, e.branch, u.display_name AS approved_by_name
FROM employee_requests r
JOIN employees e ON e.id = r.employee_id
LEFT JOIN users u ON u.id = r.approved_by
WHERE (?1 = '' OR r.status = ?1) AND (?2 = '' OR r.request_type = ?2)
  AND (?3 = '' OR e.name_ar LIKE ?4 ESCAPE '\' OR e.name_en LIKE ?4 ESCAPE '\' OR e.employee_code LIKE ?4 ESCAPE '\'))";
// The list's order and bound, after the scope's piece of the WHERE clause.
constexpr const char* kRequestListTail = R"(
ORDER BY CASE WHEN r.status = 'pending' THEN 0 ELSE 1 END, r.id DESC
LIMIT 5000)";

// The guard of a read of one request: the request's employee must be in the scope. A
// request that does not exist passes, and is then answered as not found.
bool requireRequestInScope(App& app, Response& w, const Session& s, std::int64_t requestID) {
  return requireSelectedBranchInScope(
      app, w, s, "SELECT e.branch FROM employee_requests r JOIN employees e ON e.id = r.employee_id WHERE r.id=?",
      requestID);
}

// q as a contained text: LIKE's own wildcards in it match only themselves.
std::string containsPattern(std::string_view q) {
  std::string p = "%";
  for (char c : q) {
    if (c == '%' || c == '_' || c == '\\') p += '\\';
    p += c;
  }
  return p + "%";
}

void apiRequestsList(App& app, Response& w, Request& r, const Session& s) {
  std::string q = qValue(r, "q");
  const ScopeFilter scope = branchColumnFilter(s, "e.branch");
  db::Args args{qValue(r, "status"), qValue(r, "type"), q, containsPattern(q)};
  scope.appendArgs(args);
  auto rows = app.db->Query(std::string(kRequestListSQL) + scope.sql + kRequestListTail, args);
  if (!rows) return writeError(w, 500, rows.error());
  writeOK(w, Json{{"rows", db::rowsJSON(*rows)}});
}

void apiRequestsAttachment(App& app, Response& w, Request& r, const Session& s) {
  std::int64_t id = attachmentRequestID(r);
  if (s.Scoped() && !requireRequestInScope(app, w, s, id)) return;
  answerRequestAttachment(app, w, id, 0);
}

// The update changes the request only while it is still pending, so that of a decision and
// a cancel (or two decisions) arriving together exactly one takes effect, and the other is
// told so: a decided or cancelled request is final.
void apiRequestsDecision(App& app, Response& w, Request& r, const Session& s) {
  std::string decision = formValue(r, "decision");
  if (decision != "approved" && decision != "rejected") return writeError(w, 400, "invalid_decision");
  std::int64_t id = formInt(r, "id");
  auto rows = app.db->Query("SELECT status, employee_id FROM employee_requests WHERE id=?", {id});
  if (!rows || rows->empty()) return writeError(w, 404, "request_not_found");
  if (!requireEmployeeInScope(app, w, s, db::i64(rows->front(), "employee_id"))) return;
  if (db::str(rows->front(), "status") != "pending") return writeError(w, 400, "request_not_pending");
  bool changed = false;
  auto tx = app.db->Transaction([&](db::SQLiteConn& c) -> Status {
    auto up = c.Exec(
        "UPDATE employee_requests SET status=?, manager_note=?, approved_by=?, approved_at=?,"
        " updated_at=CURRENT_TIMESTAMP WHERE id=? AND status='pending'",
        // On the business clock, as the cards show the filing time: a computer set to another
        // zone must not make a decision read as older than the request.
        {decision, formValue(r, "manager_note"), s.UserID, app.businessNow().dateTimeText(), id});
    if (!up) return std::unexpected(up.error());
    changed = c.Changes() > 0;
    return {};
  });
  if (!tx) return writeError(w, 500, tx.error());
  if (!changed) return writeError(w, 400, "request_not_pending");
  audit(app, s, audit_action::kRequestDecision, audit_entity::kRequest, std::to_string(id), decision);
  writeOK(w, Json{{"status", decision}});
}

void apiLeaveBalanceSet(App& app, Response& w, Request& r, const Session& s) {
  std::int64_t employeeID = formInt(r, "employee_id"), year = formInt(r, "leave_year");
  double entitled = formFloat(r, "entitled_days"), carry = formFloat(r, "carry_days");
  if (employeeID < 1 || year < 2020 || year > 2100 || entitled < 0 || carry < 0)
    return writeError(w, 400, "required_fields");
  if (!requireEmployeeInScope(app, w, s, employeeID)) return;
  // The foreign key refuses an employee that does not exist, or no longer does.
  auto up = app.db->Exec(
      "INSERT OR REPLACE INTO employee_leave_balances(employee_id, leave_year, entitled_days, carry_days, updated_at)"
      " VALUES(?,?,?,?,CURRENT_TIMESTAMP)",
      {employeeID, year, entitled, carry});
  if (!up && isForeignKeyFailure(up.error())) return writeError(w, 404, "employee_not_found");
  if (!up) return writeError(w, 500, up.error());
  audit(app, s, audit_action::kSetLeaveBalance, audit_entity::kEmployee, std::to_string(employeeID),
        fmt::format("year={} entitled={:.2f} carry={:.2f}", year, entitled, carry));
  writeOK(w, Json{{"balance", employeeLeaveBalance(app, employeeID, static_cast<int>(year))}});
}

}  // namespace

// "/api/requests/create": the days are not derived from the dates, but lie within them; the
// details say that HR filed it. Type, dates and times are read as the employee's own
// request reads them.
void apiRequestsCreate(App& app, Response& w, Request& r, const Session& s) {
  std::int64_t employeeID = formInt(r, "employee_id");
  std::string type = formValue(r, "request_type");
  if (employeeID <= 0 || type.empty()) return writeError(w, 400, "required_fields");
  if (!isEmployeeRequestType(type)) return writeError(w, 400, "invalid_request_type");
  std::string from = formValue(r, "from_date"), to = formValue(r, "to_date");
  if (to.empty()) to = from;
  std::string start = formValue(r, "start_time"), end = formValue(r, "end_time");
  RequestDuration d = calcRequestDuration(type, from, to, start, end);
  if (!d.error.empty()) return writeError(w, 400, d.error);
  // An approved leave of more days than its dates hold would draw on the balance for days
  // nobody took.
  double days = formFloat(r, "days");
  if (days > requestSpanDays(from, to)) return writeError(w, 400, "invalid_days");
  if (!requireEmployeeInScope(app, w, s, employeeID)) return;
  std::string details = "بواسطة الموارد البشرية: " + formValue(r, "details");
  auto id = app.db->Exec(
      "INSERT INTO employee_requests(employee_id,request_type,from_date,to_date,start_time,end_time,days,hours,"
      "details,status) VALUES(?,?,?,?,?,?,?,?,?,'pending')",
      {employeeID, type, from, to, start, end, days, formFloat(r, "hours"), details});
  if (!id && isForeignKeyFailure(id.error())) return writeError(w, 404, "employee_not_found");
  if (!id) return writeError(w, 500, id.error());
  audit(app, s, audit_action::kRequestCreate, audit_entity::kEmployeeRequests, std::to_string(*id), type);
  writeOK(w, Json{{"id", *id}});
}

// "/api/requests/balances": every active employee's balance of the current local year.
void apiRequestsBalances(App& app, Response& w, Request&, const Session& s) {
  int year = localYear(app);
  double entitled = settingFloat(app.getSettings(), "hr_leave_annual", kDefaultLeaveDays);
  auto rows = leaveBalancesOfYear(app, year, entitled, branchColumnFilter(s, "e.branch"));
  writeOK(w, Json{{"rows", rows ? db::rowsJSON(*rows) : Json(nullptr)}, {"year", year}});
}

void registerRequestRoutes(ApiRoutes& routes) {
  routes.main.add("/api/requests/list", Guard::perm("requests.view"), apiRequestsList);
  routes.main.add("/api/requests/attachment", Guard::perm("requests.view"), apiRequestsAttachment);
  routes.main.add("/api/requests/decision", Guard::perm("requests.manage"), apiRequestsDecision);
  routes.main.add("/api/requests/leave-balance/set", Guard::perm("requests.manage"), apiLeaveBalanceSet);
}

}  // namespace mivak
