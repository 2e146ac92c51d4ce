// The employee's own requests: list, file, open an attachment, cancel a pending one.
// Every statement is bound to the session's employee id.
#include "app/app.h"
#include "http/json.h"
#include "auth/audit.h"
#include "auth/audit_actions.h"
#include "db/convert.h"
#include "db/row_json.h"
#include "portal/employee_gate.h"
#include "portal/leave_balances.h"
#include "portal/request_rules.h"
#include "system/timefmt.h"
#include "system/util.h"

namespace mivak {

// Serves an employee's own requests out of employee_requests, taking the owner from the session
// and not from the form. Saving passes the form through the shared request rules and stores one
// row as 'pending'; the list returns rows without their attachment data, which a separate route
// reads one at a time. A cancel takes effect only on a row still in 'pending'. The attachment
// reader at the end also serves callers that pass employee id 0 after a check of their own.
void registerEmployeeRequestRoutes(ApiRoutes& routes);
// The attachment of one request (any employee's when employeeID is 0), answered as
// {"ok","name","data"}; shared with the HR side.
void answerRequestAttachment(App& app, Response& w, std::int64_t requestID, std::int64_t employeeID);
// The id of an attachment route: the query first, the form when that is below 1.
std::int64_t attachmentRequestID(Request& r);

namespace {

void apiOwnRequests(App& app, Response& w, Request&, const Session& s) {
  auto rows = app.db->Query(
      "SELECT id, request_type, from_date, to_date, start_time, end_time, days, hours, details, attachment_name,"
      " status, manager_note, approved_at, created_at, updated_at FROM employee_requests WHERE employee_id=?"
      " ORDER BY id DESC LIMIT 1000",
      {s.EmployeeID});
  if (!rows) return writeError(w, 500, rows.error());
  int year = std::stoi(localTimeText(app.now(), "%Y"));
  writeOK(w, Json{{"rows", db::rowsJSON(*rows)}, {"leave_balance", employeeLeaveBalance(app, s.EmployeeID, year)}});
}

void apiSaveOwnRequest(App& app, Response& w, Request& r, const Session& s) {
  std::string type = formValue(r, "request_type");
  if (!isEmployeeRequestType(type)) return writeError(w, 400, "invalid_request_type");
  std::string from = formValue(r, "from_date"), to = formValue(r, "to_date");
  // A blank end date makes a one-day request: the 5th alone is stored as the 5th to the 5th, and a
  // leave then counts 1 day. This has to come before the duration is worked out, which refuses a
  // blank end next to a given start.
  if (to.empty()) to = from;
  std::string start = formValue(r, "start_time"), end = formValue(r, "end_time");
  // Days and hours come from this calculation, so values the form might send for them are ignored.
  RequestDuration d = calcRequestDuration(type, from, to, start, end);
  if (!d.error.empty()) return writeError(w, 400, d.error);
  std::string details = formValue(r, "details");
  if (type == "other" && details.empty()) return writeError(w, 400, "details_required");
  std::string attachment = formValue(r, "attachment_data");
  if (!acceptableAttachment(attachment)) return writeError(w, 400, "invalid_attachment");
  // The limit counts decoded bytes, not text: a file of exactly 2,097,152 bytes passes although
  // its base64 text runs to 2,796,204 characters. An empty attachment counts 0 and passes.
  if (attachmentBytes(attachment) > kMaxAttachmentBytes) return writeError(w, 413, "attachment_too_large");

  auto id = app.db->Exec(
      "INSERT INTO employee_requests(employee_id, request_type, from_date, to_date, start_time, end_time, days, hours,"
      " details, attachment_name, attachment_data, status) VALUES(?,?,?,?,?,?,?,?,?,?,?,'pending')",
      {s.EmployeeID, type, from, to, start, end, d.days, d.hours, details, formValue(r, "attachment_name"),
       attachment});
  if (!id) return writeError(w, 500, id.error());
  audit(app, s, audit_action::kEmployeeRequestCreate, audit_entity::kRequest, std::to_string(*id), type);
  writeOK(w, Json{{"id", *id}, {"days", d.days}, {"hours", d.hours}});
}

void apiOwnAttachment(App& app, Response& w, Request& r, const Session& s) {
  // The session's id must not be 0 here, since 0 lifts the owner condition in the shared query.
  answerRequestAttachment(app, w, attachmentRequestID(r), s.EmployeeID);
}

// Only an own request that is still pending changes; the change count tells which.
void apiCancelOwnRequest(App& app, Response& w, Request& r, const Session& s) {
  std::int64_t id = formInt(r, "id");
  bool changed = false;
  auto tx = app.db->Transaction([&](db::SQLiteConn& c) -> Status {
    auto up = c.Exec(
        "UPDATE employee_requests SET status='cancelled', updated_at=CURRENT_TIMESTAMP"
        " WHERE id=? AND employee_id=? AND status='pending'",
        {id, s.EmployeeID});
    if (!up) return std::unexpected(up.error());
    // An update that matches no row is still a success to the transaction, so the count is carried
    // out of the lambda to tell the two apart.
    changed = c.Changes() > 0;
    return {};
  });
  if (!tx) return writeError(w, 500, tx.error());
  // An unknown id, another employee's request and one already decided or cancelled get this same
  // answer.
  if (!changed) return writeError(w, 400, "request_not_pending");
  audit(app, s, audit_action::kEmployeeRequestCancel, audit_entity::kRequest, std::to_string(id), "");
  writeOK(w);
}

}  // namespace

std::int64_t attachmentRequestID(Request& r) {
  std::int64_t id = qInt(r, "id");
  return id < 1 ? formInt(r, "id") : id;
}

void answerRequestAttachment(App& app, Response& w, std::int64_t requestID, std::int64_t employeeID) {
  // ?2 is bound once and used twice. At 0 the first half of the OR holds for every row, so a
  // caller passing 0 must have checked the viewer's reach beforehand.
  auto rows = app.db->Query(
      "SELECT attachment_name, attachment_data FROM employee_requests WHERE id=?1 AND (?2 = 0 OR employee_id=?2)",
      {requestID, employeeID});
  if (!rows) return writeError(w, 500, rows.error());
  if (rows->empty()) return writeError(w, 404, "request_not_found");
  std::string name = db::str(rows->front(), "attachment_name"), data = db::str(rows->front(), "attachment_data");
  // Name and data must both hold more than blanks; a row with just one of them is answered as
  // having no attachment.
  if (trimSpace(name).empty() || trimSpace(data).empty()) return writeError(w, 404, "attachment_not_found");
  writeOK(w, Json{{"name", name}, {"data", data}});
}

void registerEmployeeRequestRoutes(ApiRoutes& routes) {
  routes.main.add("/api/employee/requests/list", employeeGuard(), apiOwnRequests);
  // Only an attachment makes a request's body long: one beyond the form is refused as one.
  routes.main.addWithBody("/api/employee/requests/save", employeeGuard(), apiSaveOwnRequest, kMaxFormBody,
                          "attachment_too_large");
  routes.main.add("/api/employee/requests/attachment", employeeGuard(), apiOwnAttachment);
  routes.main.add("/api/employee/requests/cancel", employeeGuard(), apiCancelOwnRequest);
}

}  // namespace mivak
