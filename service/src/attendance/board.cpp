// The attendance board of one day and the manual punch.
#include "attendance/board.h"
#include "http/json.h"

#include <sqlite3.h>

#include <memory>
#include <optional>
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

// The query over the active employees (of the branch, of the scope) with their shift's
// name and start, by Arabic name, reading `columns`.
std::string boardEmployeeSQL(std::string_view columns, const std::string& branch, const ScopeFilter& scope,
                             db::Args& args) {
  std::string sql = "SELECT " + std::string(columns) +
                    " FROM employees e LEFT JOIN shifts s ON s.id = e.shift_id WHERE e.is_active = 1";
  if (!branch.empty()) {
    sql += " AND e.branch = ?";
    args.emplace_back(branch);
  }
  sql += scope.sql;
  scope.appendArgs(args);
  return sql + " ORDER BY e.name_ar, e.id";
}

// The board's employees without their pictures, read on `conn`.
Result<std::vector<BoardEmployee>> boardEmployees(db::SQLiteConn& conn, const std::string& branch,
                                                  const ScopeFilter& scope) {
  db::Args args;
  std::string sql = boardEmployeeSQL(
      "e.id, e.employee_code, e.name_ar, e.department, e.branch, e.job_title, "
      "COALESCE(s.name, '') AS shift, COALESCE(s.start_time, '') AS shift_start",
      branch, scope, args);
  auto rows = conn.Query(sql, args);
  if (!rows) return std::unexpected(rows.error());
  std::vector<BoardEmployee> out;
  out.reserve(rows->size());
  for (auto& r : *rows) {
    std::string start = db::str(r, "shift_start");
    out.push_back(BoardEmployee{std::move(r), std::move(start)});
  }
  return out;
}

// What the board's rows are written from while the answer goes out. The pictures, five
// thousand of them in a large company, are read one by one as their rows are written, from
// the same read transaction as the employees, so that neither they nor the answer are ever
// held whole.
struct BoardRows {
  std::optional<db::ReadConnection> lease;
  bool inTransaction = false;
  db::SQLiteStmt photos;  // id, photo of the same employees in the same order
  std::vector<BoardEmployee> employees;
  std::vector<const char*> statuses;
  std::unordered_map<std::int64_t, WorkRow> workRows;
  std::unordered_map<std::int64_t, std::string> methods;
  std::size_t next = 0;

  ~BoardRows() { release(); }
  db::SQLiteConn& conn() { return lease->conn(); }
  // Ends the read as soon as the last row is made, however long the client still takes.
  void release() {
    photos.Finalize();
    if (inTransaction && lease && !lease->error()) (void)conn().Exec("COMMIT");
    inTransaction = false;
    lease.reset();
  }
  const WorkRow* workRowOf(std::int64_t id) const {
    auto wr = workRows.find(id);
    return wr == workRows.end() ? nullptr : &wr->second;
  }
  // Appends rows until `out` holds `until` bytes or the rows end; true while more follow.
  Result<bool> append(std::string& out, std::size_t until);
};

Result<bool> BoardRows::append(std::string& out, std::size_t until) {
  while (next < employees.size()) {
    const BoardEmployee& e = employees[next];
    std::int64_t id = db::i64(e.row, "id");
    auto step = photos.Step();
    if (!step) return std::unexpected(step.error());
    // One snapshot reads both, so they never differ; should they, the answer breaks off.
    db::Row photo = *step == SQLITE_ROW ? photos.ReadRow() : db::Row();
    if (*step != SQLITE_ROW || db::i64(photo, "id") != id) return fail("row_count_changed");
    const WorkRow* wr = workRowOf(id);
    Json row = Json::object();
    for (const char* k : {"employee_code", "name_ar", "department", "branch", "job_title", "shift"})
      row[k] = db::valueJSON(db::field(e.row, k));
    row["photo"] = db::valueJSON(db::field(photo, "photo"));
    row["id"] = id;
    row["status"] = statuses[next];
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
    if (!text) return std::unexpected(text.error());
    if (next++) out += ',';
    out += *text;
    if (out.size() >= until) return true;
  }
  release();
  return false;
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

  auto board = std::make_shared<BoardRows>();
  if (auto rows = workRowFigures(app, day, day, 0, branch, scope))
    for (auto& row : *rows) board->workRows.emplace(row.EmployeeID, std::move(row));
  board->methods = dayMethods(app, day);
  const std::string last = lastPunch(app, s);

  // The employees and their pictures come from one read transaction of one connection.
  board->lease.emplace(*app.db);
  if (const Error* e = board->lease->error()) return writeError(w, 500, *e);
  if (auto b = board->conn().Exec("BEGIN"); !b) return writeError(w, 500, b.error());
  board->inTransaction = true;
  if (auto employees = boardEmployees(board->conn(), branch, scope)) board->employees = std::move(*employees);
  db::Args photoArgs;
  auto photos = board->conn().Prepare(boardEmployeeSQL("e.id, e.photo_thumb_data AS photo", branch, scope, photoArgs));
  if (!photos) return writeError(w, 500, photos.error());
  if (auto b = photos->Bind(photoArgs); !b) return writeError(w, 500, b.error());
  board->photos = std::move(*photos);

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
  // status is known first; the rows then go out as they are made.
  board->statuses.reserve(board->employees.size());
  Json counts = Json{{"present", 0}, {"late", 0}, {"absent", 0}, {"not_yet", 0}, {"off", 0}};
  for (const auto& e : board->employees) {
    BoardInput in{board->workRowOf(db::i64(e.row, "id")), weekend || !holiday.empty(), isToday, &zone, now,
                  e.shiftStart};
    const char* status = boardStatusName(boardStatus(in));
    counts[status] = counts[status].get<int>() + 1;
    board->statuses.push_back(status);
  }
  auto countsText = encodeJSON(counts);
  if (!countsText) return writeError(w, 500, countsText.error());
  std::string head = "{\"counts\":" + *countsText + ",\"date\":";
  appendJSONString(head, day);
  head += ",\"holiday\":";
  appendJSONString(head, holiday);
  head += ",\"last_punch\":";
  appendJSONString(head, last);
  head += ",\"ok\":true,\"rows\":[";
  writeJSONStream(w, 200, std::move(head),
                  [board](std::string& out) { return board->append(out, out.size() + kBodyPiece); },
                  weekend ? "],\"weekend\":true}" : "],\"weekend\":false}");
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
  // The movements the punch lists and reports name, in any letter case (they read it so);
  // any other text would be shown as it is.
  const std::string movement = asciiLower(type);
  if (movement != "in" && movement != "out" && movement != "break_out" && movement != "break_in")
    return writeError(w, 400, "invalid_punch_type");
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
