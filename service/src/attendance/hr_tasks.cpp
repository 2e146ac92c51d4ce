#include "attendance/hr_tasks.h"
#include "http/json.h"

#include "app/app.h"
#include "attendance/local_clock.h"
#include "auth/audit.h"
#include "auth/audit_actions.h"
#include "auth/branch_scope.h"
#include "db/convert.h"
#include "db/row_json.h"
#include "system/util.h"

#include <optional>
#include <string>
#include <vector>

namespace mivak {

using namespace std::chrono;

namespace {

constexpr const char* kHolidayTitle = "%s اشتغل يوم %s (%s)";
constexpr const char* kHolidayDetails =
    "أول بصمة %s · آخر بصمة %s. اعتمد التعويض (يوم بدل أو أجر إضافي) أو ارفضه.";
constexpr const char* kFaceTitle = "اعتماد بصمة وجه: ";
constexpr const char* kFaceDetails = "موظف سجّل بصمة وجه جديدة من التطبيق ومحتاجة مراجعة.";
constexpr const char* kHolidayBonusNote = "تعويض عمل في إجازة رسمية";
constexpr int kScanDays = 60;
constexpr int kListLimit = 300;

// One row per calendar day and employee who punched on an off day that covers the
// employee's branch; the unique (kind, ref) turns a repeated scan into no change. Several
// entries of one day give one task (the name of one of them).
constexpr const char* kHolidayScanSQL = R"(
INSERT INTO hr_tasks(kind, title, details, employee_id, ref)
SELECT 'holiday_work', printf(?1, e.name_ar, c.name, c.day), printf(?2, MIN(a.punch_time), MAX(a.punch_time)),
       e.id, printf('%s:%d', c.day, e.id)
FROM company_calendar c
JOIN employees e ON (c.branch = '' OR c.branch = e.branch)
JOIN attendance a ON a.employee_id = e.id AND a.punch_time >= c.day || ' 00:00:00'
                 AND a.punch_time <= c.day || ' 23:59:59'
WHERE c.is_off = 1 AND c.day >= ?3
GROUP BY c.day, e.id
ON CONFLICT(kind, ref) DO NOTHING)";

constexpr const char* kFaceScanSQL = R"(
INSERT INTO hr_tasks(kind, title, details, employee_id, ref)
SELECT 'face_enroll', ?1 || e.name_ar, ?2, e.id, CAST(e.id AS TEXT)
FROM face_enrollments f JOIN employees e ON e.id = f.employee_id
WHERE f.status = 'pending'
ON CONFLICT(kind, ref) DO NOTHING)";

// The values that format `fmt` (literal pieces around "%s" marks) was filled with to give
// `text`, or nothing when the text does not read as the format. The pieces are found from
// the end, so a value that holds a later piece ("عيد (الأضحى)" beside " (") stays whole
// unless it is the first value.
std::optional<std::vector<std::string>> formatValues(std::string_view fmt, std::string_view text) {
  std::vector<std::string_view> pieces;
  for (size_t from = 0;;) {
    size_t at = fmt.find("%s", from);
    pieces.push_back(fmt.substr(from, at == std::string_view::npos ? std::string_view::npos : at - from));
    if (at == std::string_view::npos) break;
    from = at + 2;
  }
  if (pieces.size() < 2) return text == fmt ? std::optional<std::vector<std::string>>(std::vector<std::string>{}) : std::nullopt;
  const std::string_view& head = pieces.front();
  const std::string_view& tail = pieces.back();
  if (text.size() < head.size() + tail.size() || !text.starts_with(head) || !text.ends_with(tail)) return std::nullopt;
  std::string_view rest = text.substr(head.size(), text.size() - head.size() - tail.size());
  std::vector<std::string> values(pieces.size() - 1);
  for (size_t i = pieces.size() - 2; i > 0; --i) {
    size_t at = rest.rfind(pieces[i]);
    if (at == std::string_view::npos) return std::nullopt;
    values[i] = std::string(rest.substr(at + pieces[i].size()));
    rest = rest.substr(0, at);
  }
  values[0] = std::string(rest);
  return values;
}

// What a task's texts were made of, so that the client can say them in its own language:
// "title_values" and "details_values", in the order of the formats above. A text that does
// not read as its format (one written by an earlier version) gets none.
void addTextValues(Json& row) {
  auto text = [&row](const char* key) {
    auto it = row.find(key);
    return it != row.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  std::string kind = text("kind"), title = text("title"), details = text("details");
  std::optional<std::vector<std::string>> t, d;
  if (kind == "holiday_work") {
    t = formatValues(kHolidayTitle, title);
    d = formatValues(kHolidayDetails, details);
  } else if (kind == "face_enroll") {
    t = formatValues(std::string(kFaceTitle) + "%s", title);
    if (details == kFaceDetails) d = std::vector<std::string>{};
  }
  if (t) row["title_values"] = *t;
  if (d) row["details_values"] = *d;
}

std::int64_t countOf(App& app, const std::string& sql, const db::Args& args) {
  auto rows = app.db->Query(sql, args);
  return rows && !rows->empty() ? db::i64(rows->front(), "n") : 0;
}

// The list, and both counts, of the viewer's scope only when it has one.
void listTasks(App& app, Response& w, Request& r, const Session& s) {
  (void)scanHRTasks(app);  // a failed scan still lists what is there
  std::string status;
  if (auto it = r.query().find("status"); it != r.query().end() && !it->second.empty()) status = it->second.front();
  if (trimSpace(status).empty()) status = "pending";
  const ScopeFilter scope = employeeIdFilter(s, "t.employee_id");
  const ScopeFilter requestScope = employeeIdFilter(s, "r.employee_id");
  Json rows = Json::array();
  db::Args args{status};
  scope.appendArgs(args);
  args.emplace_back(kListLimit);
  auto found = app.db->Query(
      "SELECT t.id, t.kind, t.title, t.details, t.employee_id, t.ref, t.amount, t.status, t.note, t.decided_by, "
      "t.decided_at, t.created_at, COALESCE(e.name_ar, '') AS employee_name, COALESCE(e.employee_code, '') AS employee_code "
      "FROM hr_tasks t LEFT JOIN employees e ON e.id = t.employee_id WHERE t.status = ?" + scope.sql +
          " ORDER BY t.created_at DESC, t.id DESC LIMIT ?",
      args);
  if (found) rows = db::rowsJSON(*found);
  for (Json& row : rows) addTextValues(row);
  writeOK(w, Json{{"rows", std::move(rows)},
                  {"pending", countOf(app, "SELECT COUNT(*) AS n FROM hr_tasks t WHERE status = 'pending'" + scope.sql,
                                      scope.args)},
                  {"pending_requests", countOf(app,
                                               "SELECT COUNT(*) AS n FROM employee_requests r WHERE status = 'pending'" +
                                                   requestScope.sql,
                                               requestScope.args)}});
}

void decideTask(App& app, Response& w, Request& r, const Session& s) {
  std::int64_t id = formInt(r, "id");
  std::string decision = formValue(r, "decision"), note = formValue(r, "note");
  if (decision != "approved" && decision != "rejected") return writeError(w, 400, "required_fields");
  if (decision == "rejected" && note.empty()) return writeError(w, 400, "reason_required");
  auto task = app.db->Query("SELECT kind, title, employee_id, ref, status FROM hr_tasks WHERE id = ?", {id});
  if (!task) return writeError(w, 500, task.error());
  if (task->empty()) return writeError(w, 404, "not_found");
  const db::Row& t = task->front();
  if (!requireEmployeeInScope(app, w, s, db::i64(t, "employee_id"))) return;
  // A decided task stays decided: deciding it again would add a second bonus.
  if (db::str(t, "status") != "pending") return writeError(w, 409, "task_not_pending");

  double amount = 0;
  bool bonus = decision == "approved" && db::str(t, "kind") == "holiday_work" &&
               tryParseDecimalText(formValue(r, "amount"), &amount) && amount > 0;
  // The bonus is a payroll write: the inbox's own permissions do not grant it.
  if (bonus && !requirePerm(w, s, "payroll.manage")) return;
  std::string ref = db::str(t, "ref");
  std::string month = ref.substr(0, ref.find(':')).substr(0, 7);

  bool changed = false;
  Status st = app.db->Transaction([&](db::SQLiteConn& c) -> Status {
    auto up = c.Exec(
        "UPDATE hr_tasks SET status = ?, note = ?, decided_by = ?, decided_at = CURRENT_TIMESTAMP "
        "WHERE id = ? AND status = 'pending'",
        {decision, note, s.Username, id});
    if (!up) return std::unexpected(up.error());
    changed = c.Changes() == 1;
    if (!changed || !bonus) return {};
    auto ins = c.Exec(
        "INSERT INTO payroll_adjustments(employee_id, payroll_month, adjustment_type, amount, notes) "
        "VALUES(?, ?, 'bonus', ?, ?)",
        {db::i64(t, "employee_id"), month, amount, kHolidayBonusNote});
    if (!ins) return std::unexpected(ins.error());
    return {};
  });
  if (!st) return writeError(w, 500, st.error());
  if (!changed) return writeError(w, 409, "task_not_pending");  // decided by a request beside this one
  std::string action = std::string(audit_action::kHRTaskPrefix) + (decision == "approved" ? "APPROVED" : "REJECTED");
  audit(app, s, action, "hr_task", std::to_string(id), db::str(t, "title") + " " + note);
  writeOK(w);
}

}  // namespace

Status scanHRTasks(App& app) {
  std::string from = dateText(localToday(app) - days(kScanDays));
  return app.db->Transaction([&](db::SQLiteConn& c) -> Status {
    if (auto x = c.Exec(kHolidayScanSQL, {kHolidayTitle, kHolidayDetails, from}); !x)
      return std::unexpected(x.error());
    if (auto x = c.Exec(kFaceScanSQL, {kFaceTitle, kFaceDetails}); !x) return std::unexpected(x.error());
    return {};
  });
}

void apiHRTasksList(App& app, Response& w, Request& r, const Session& s) { listTasks(app, w, r, s); }

void apiHRTasksDecide(App& app, Response& w, Request& r, const Session& s) { decideTask(app, w, r, s); }

}  // namespace mivak
