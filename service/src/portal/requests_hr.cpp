// Requests filed by HR on behalf of an employee, and the leave balances table.
#include <ctime>

#include "app/app.h"
#include "db/errors.h"
#include "auth/audit.h"
#include "auth/audit_actions.h"
#include "db/row_json.h"
#include "portal/leave_balances.h"

namespace mivak {

namespace {

constexpr double kDefaultLeaveDays = 21;

int localYear() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  return tm.tm_year + 1900;
}

}  // namespace

// "/api/requests/create": the type is stored as given and the days are not derived from
// the dates; the details say that HR filed it.
void apiRequestsCreate(App& app, Response& w, Request& r, const Session& s) {
  std::int64_t employeeID = formInt(r, "employee_id");
  std::string type = formValue(r, "request_type");
  if (employeeID <= 0 || type.empty()) return writeError(w, 400, "required_fields");
  std::string details = "بواسطة الموارد البشرية: " + formValue(r, "details");
  auto id = app.db->Exec(
      "INSERT INTO employee_requests(employee_id,request_type,from_date,to_date,start_time,end_time,days,hours,"
      "details,status) VALUES(?,?,?,?,?,?,?,?,?,'pending')",
      {employeeID, type, formValue(r, "from_date"), formValue(r, "to_date"), formValue(r, "start_time"),
       formValue(r, "end_time"), formFloat(r, "days"), formFloat(r, "hours"), details});
  if (!id && isForeignKeyFailure(id.error())) return writeError(w, 404, "employee_not_found");
  if (!id) return writeError(w, 500, id.error());
  audit(app, s, audit_action::kRequestCreate, audit_entity::kEmployeeRequests, std::to_string(*id), type);
  writeOK(w, Json{{"id", *id}});
}

// "/api/requests/balances": every active employee's balance of the current local year.
void apiRequestsBalances(App& app, Response& w, Request&, const Session&) {
  int year = localYear();
  double entitled = settingFloat(app.getSettings(), "hr_leave_annual", kDefaultLeaveDays);
  auto rows = leaveBalancesOfYear(app, year, entitled);
  writeOK(w, Json{{"rows", rows ? db::rowsJSON(*rows) : Json(nullptr)}, {"year", year}});
}

}  // namespace mivak
