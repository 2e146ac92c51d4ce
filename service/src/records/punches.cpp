// The punch list (every employee's raw punches, newest first) and punch deletion.
#include "app/app.h"
#include "auth/audit.h"
#include "auth/audit_actions.h"
#include "db/convert.h"
#include "db/rows_text.h"
#include "records/punches.h"

namespace mivak {
namespace {

// The evidence photo never leaves here: only whether there is one. CROSS JOIN keeps the
// punches as the outer loop, so the time index gives the order and the scan stops at the
// cap instead of sorting every punch of the range. The employee's columns come from the
// index that holds them: the planner would look each id up in the table itself, whose rows
// carry the pictures, and a list of the month reads every employee many times over.
constexpr const char* kPunchListSelect = R"(
SELECT a.id, e.name_ar, e.employee_code, e.biometric_user_id, a.punch_time, a.punch_type, a.source,
       a.attendance_method, a.notes, COALESCE(d.name,'') AS device_name, a.face_verified, a.face_distance,
       a.liveness_status, a.latitude, a.longitude, a.location_accuracy, a.location_address, a.verification_id,
       CASE WHEN a.evidence_photo_data<>'' THEN 1 ELSE 0 END AS evidence_available
FROM attendance a
CROSS JOIN employees e INDEXED BY idx_employees_short_columns ON e.id=a.employee_id
LEFT JOIN devices d ON d.id=a.device_id
WHERE 1=1)";

// The first query-string value exactly as sent (the date bounds are not trimmed).
std::string rawQueryValue(Request& r, std::string_view name) {
  const auto& q = r.query();
  auto it = q.find(name);
  return it == q.end() || it->second.empty() ? std::string() : it->second.front();
}

}  // namespace

namespace records {

// Days are bounds of text comparison, inclusive at both ends of the day.
PunchListQuery punchListQuery(const std::string& from, const std::string& to, std::int64_t employeeID,
                              const ScopeFilter& scope) {
  PunchListQuery q{kPunchListSelect, {}};
  if (!from.empty()) {
    q.sql += " AND a.punch_time >= ?";
    q.args.emplace_back(from + " 00:00:00");
  }
  if (!to.empty()) {
    q.sql += " AND a.punch_time <= ?";
    q.args.emplace_back(to + " 23:59:59");
  }
  if (employeeID > 0) {
    q.sql += " AND a.employee_id = ?";
    q.args.emplace_back(employeeID);
  }
  q.sql += scope.sql;
  scope.appendArgs(q.args);
  q.sql += " ORDER BY a.punch_time DESC LIMIT 20000";
  return q;
}

}  // namespace records

namespace {

void apiAttendanceList(App& app, Response& w, Request& r, const Session& s) {
  records::PunchListQuery q = records::punchListQuery(rawQueryValue(r, "from"), rawQueryValue(r, "to"),
                                                      qInt(r, "employee_id"), branchColumnFilter(s, "e.branch"));
  // Up to 20000 rows: written straight as text, sent as they are read.
  if (auto st = db::writeRowsStream(w, *app.db, "{\"ok\":true,\"rows\":", q.sql, q.args, "}"); !st)
    return writeError(w, 500, st.error());
}

// Local only: a terminal that still holds the punch brings it back with its next import.
void apiAttendanceDelete(App& app, Response& w, Request& r, const Session& s) {
  std::int64_t id = formInt(r, "id");
  // The punch's employee decides the scope; a punch of no stored employee is no one's.
  if (!requireSelectedBranchInScope(
          app, w, s, "SELECT e.branch FROM attendance a JOIN employees e ON e.id = a.employee_id WHERE a.id=?", id))
    return;
  if (auto d = app.db->Exec("DELETE FROM attendance WHERE id=?", {id}); !d) return writeError(w, 500, d.error());
  audit(app, s, audit_action::kDeleteAttendance, audit_entity::kAttendance, std::to_string(id), "local only");
  writeOK(w);
}

}  // namespace

void registerPunchRoutes(ApiRoutes& routes) {
  routes.main.addHeavy("/api/attendance/list", Guard::perm("attendance.view"), apiAttendanceList);
  routes.main.add("/api/attendance/delete", Guard::perm("attendance.manage"), apiAttendanceDelete);
}

}  // namespace mivak
