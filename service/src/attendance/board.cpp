// The attendance board of one day and the manual punch.
#include "attendance/board.h"
#include "http/json.h"

#include <unordered_map>

#include "app/app.h"
#include "db/errors.h"
#include "attendance/calendar.h"
#include "attendance/local_clock.h"
#include "attendance/work_rows.h"
#include "auth/audit.h"
#include "auth/audit_actions.h"
#include "auth/branch_scope.h"
#include "db/convert.h"
#include "db/row_json.h"
#include "system/util.h"

namespace mivak {

using namespace std::chrono;

const char* boardStatusName(BoardStatus s) {
  switch (s) {
    case BoardStatus::Present: return "present";
    case BoardStatus::Late: return "late";
    case BoardStatus::Off: return "off";
    case BoardStatus::NotYet: return "not_yet";
    case BoardStatus::Absent: return "absent";
  }
  return "absent";
}

BoardStatus boardStatus(const BoardInput& in) {
  if (in.row && (!in.row->FirstIn.empty() || in.row->Movements >= 1))
    return in.row->LateMinutes > 0 ? BoardStatus::Late : BoardStatus::Present;
  if (in.offDay) return BoardStatus::Off;
  if (in.isToday) {
    const LocalZone& zone = *in.zone;
    std::string start = trimSpace(in.shiftStart);
    if (start.empty()) start = "09:00";
    TimePoint limit = parseClock(zone, in.now, start) + hours(2);
    if (in.now < limit) return BoardStatus::NotYet;
  }
  return BoardStatus::Absent;
}

namespace {

struct BoardEmployee {
  db::Row row;
  std::string shiftStart;
};

// The active employees (of the branch, of the scope) with their shift's name and start, by
// Arabic name.
std::vector<BoardEmployee> boardEmployees(App& app, const std::string& branch, const ScopeFilter& scope) {
  std::string sql =
      "SELECT e.id, e.employee_code, e.name_ar, e.department, e.branch, e.job_title, e.photo_thumb_data AS photo, "
      "COALESCE(s.name, '') AS shift, COALESCE(s.start_time, '') AS shift_start "
      "FROM employees e LEFT JOIN shifts s ON s.id = e.shift_id WHERE e.is_active = 1";
  db::Args args;
  if (!branch.empty()) {
    sql += " AND e.branch = ?";
    args.emplace_back(branch);
  }
  sql += scope.sql;
  scope.appendArgs(args);
  sql += " ORDER BY e.name_ar, e.id";
  std::vector<BoardEmployee> out;
  auto rows = app.db->Query(sql, args);
  if (!rows) return out;
  out.reserve(rows->size());
  for (auto& r : *rows) {
    std::string start = db::str(r, "shift_start");
    out.push_back(BoardEmployee{std::move(r), std::move(start)});
  }
  return out;
}

// Employee id -> the distinct punch methods of the day joined by ",".
std::unordered_map<std::int64_t, std::string> dayMethods(App& app, const std::string& day) {
  std::unordered_map<std::int64_t, std::string> out;
  auto rows = app.db->Query(
      "SELECT employee_id, GROUP_CONCAT(DISTINCT attendance_method) AS methods FROM attendance "
      "WHERE punch_time >= ? AND punch_time <= ? GROUP BY employee_id",
      {day + " 00:00:00", day + " 23:59:59"});
  if (rows)
    for (const auto& r : *rows) out[db::i64(r, "employee_id")] = db::str(r, "methods");
  return out;
}

// The newest punch of all, or of the scope's employees: each one's newest is the end of
// its range of the (employee, punch time) index, where a MAX over the scope's punches
// would read all of them.
std::string lastPunch(App& app, const Session& s) {
  ScopeFilter scope = branchColumnFilter(s, "e.branch");
  auto rows = app.db->Query(
      scope.empty() ? std::string("SELECT MAX(punch_time) AS t FROM attendance")
                    : "SELECT MAX((SELECT MAX(a.punch_time) FROM attendance a WHERE a.employee_id = e.id)) AS t "
                      "FROM employees e WHERE 1" + scope.sql,
      scope.args);
  return rows && !rows->empty() ? db::str(rows->front(), "t") : std::string();
}

}  // namespace

void apiAttendanceBoard(App& app, Response& w, Request& r, const Session& s) {
  std::string day;
  local_days dayValue;
  if (auto it = r.query().find("date"); it != r.query().end() && !it->second.empty() &&
                                        parseLocalDate(it->second.front(), &dayValue))
    day = it->second.front();
  if (day.empty()) {
    day = app.businessDate();
    (void)parseLocalDate(day, &dayValue);
  }
  std::string branch = branchFilterWithinScope(s, trimSpace(formValue(r, "branch")));

  const ScopeFilter scope = branchColumnFilter(s, "e.branch");

  std::unordered_map<std::int64_t, WorkRow> byEmployee;
  if (auto rows = workRowFigures(app, day, day, 0, branch, scope))
    for (auto& row : *rows) byEmployee.emplace(row.EmployeeID, std::move(row));
  std::vector<BoardEmployee> employees = boardEmployees(app, branch, scope);
  auto methods = dayMethods(app, day);

  bool weekend = weekendSet(app.getSettings()).contains(static_cast<int>(weekday(dayValue).c_encoding()));
  // A scoped account's days are its own branch's whatever the filter: a branch outside the
  // scope shows no employee, and its days are not the account's to read.
  WorkingDays wd = workingDays(app, dayValue, dayValue, s.Scoped() ? s.BranchScope : branch);
  std::string holiday;
  if (auto it = wd.offDays.find(day); it != wd.offDays.end()) holiday = it->second;

  LocalZone zone = LocalZone::computer();
  TimePoint now = app.now();
  bool isToday = dateText(floor<days>(zone.toWall(now))) == day;

  // The counts come before the rows in the answer (its keys are in byte order), so every
  // status is known first; each row is then written as text as soon as it is made, and the
  // answer never holds the rows as JSON values, five thousand pictures among them.
  std::vector<const char*> statuses;
  statuses.reserve(employees.size());
  Json counts = Json{{"present", 0}, {"late", 0}, {"absent", 0}, {"not_yet", 0}, {"off", 0}};
  auto inputOf = [&](const BoardEmployee& e, const WorkRow* row) {
    return BoardInput{row, weekend || !holiday.empty(), isToday, &zone, now, e.shiftStart};
  };
  auto workRowOf = [&](const BoardEmployee& e) -> const WorkRow* {
    auto wr = byEmployee.find(db::i64(e.row, "id"));
    return wr == byEmployee.end() ? nullptr : &wr->second;
  };
  for (const auto& e : employees) {
    const char* status = boardStatusName(boardStatus(inputOf(e, workRowOf(e))));
    counts[status] = counts[status].get<int>() + 1;
    statuses.push_back(status);
  }
  auto countsText = encodeJSON(counts);
  if (!countsText) return writeError(w, 500, countsText.error());
  std::string body = "{\"counts\":" + *countsText + ",\"date\":";
  appendJSONString(body, day);
  body += ",\"holiday\":";
  appendJSONString(body, holiday);
  body += ",\"last_punch\":";
  appendJSONString(body, lastPunch(app, s));
  body += ",\"ok\":true,\"rows\":[";
  for (std::size_t i = 0; i < employees.size(); ++i) {
    const BoardEmployee& e = employees[i];
    const WorkRow* wr = workRowOf(e);
    std::int64_t id = db::i64(e.row, "id");
    Json row = Json::object();
    for (const char* k : {"employee_code", "name_ar", "department", "branch", "job_title", "photo", "shift"})
      row[k] = db::valueJSON(db::field(e.row, k));
    row["id"] = id;
    row["status"] = statuses[i];
    auto m = methods.find(id);
    row["methods"] = m == methods.end() ? std::string() : m->second;
    if (wr) {
      row["first_in"] = wr->FirstIn;
      row["last_out"] = wr->LastOut;
      row["worked_minutes"] = wr->WorkedMinutes;
      row["late_minutes"] = wr->LateMinutes;
      row["early_minutes"] = wr->EarlyMinutes;
      row["overtime_minutes"] = wr->OvertimeMinutes;
      row["movements"] = wr->Movements;
    }
    auto text = encodeJSON(row);
    if (!text) return writeError(w, 500, text.error());
    if (i) body += ',';
    body += *text;
  }
  body += "],\"weekend\":";
  body += weekend ? "true}" : "false}";
  writeJSONText(w, 200, std::move(body));
}

std::expected<std::string, std::string> manualPunchTime(std::string text) {
  if (auto t = text.find('T'); t != std::string::npos) text[t] = ' ';
  if (text.size() == 16) text += ":00";
  if (text.size() != 19) return std::unexpected("required_fields");
  local_seconds wall;
  if (!parseLocalDateTime(text, &wall)) return std::unexpected("invalid_time");
  return text;
}

void apiAttendanceManual(App& app, Response& w, Request& r, const Session& s) {
  std::int64_t employeeID = formInt(r, "employee_id");
  std::string type = formValue(r, "punch_type");
  if (type.empty()) type = "in";
  std::string reason = formValue(r, "reason");
  auto when = manualPunchTime(formValue(r, "punch_time"));
  if (employeeID <= 0 || reason.empty() || (!when && when.error() == "required_fields"))
    return writeError(w, 400, "required_fields");
  // A time that is not a real date and time would sort among real punches and become the
  // board's last punch for good.
  if (!when) return writeError(w, 400, when.error());
  if (!requireEmployeeInScope(app, w, s, employeeID)) return;

  auto nanos = duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count();
  std::string key = "manual:" + std::to_string(employeeID) + ":" + *when + ":" + std::to_string(nanos);
  auto id = app.db->Exec(
      "INSERT INTO attendance(employee_id, punch_time, punch_type, source, attendance_method, notes, device_log_key) "
      "VALUES(?, ?, ?, 'manual', 'manual', ?, ?)",
      {employeeID, *when, type, reason, key});
  if (!id && isForeignKeyFailure(id.error())) return writeError(w, 404, "employee_not_found");
  if (!id) return writeError(w, 500, id.error());
  audit(app, s, audit_action::kAttendanceManual, "attendance", std::to_string(employeeID),
        *when + " " + type + " \xE2\x80\x94 " + reason);
  writeOK(w);
}

}  // namespace mivak
