#include "attendance/reports.h"
#include "http/json.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <unordered_map>

#include "app/app.h"
#include "attendance/work_rows.h"
#include "auth/audit.h"
#include "auth/audit_actions.h"
#include "auth/branch_scope.h"
#include "db/convert.h"
#include "db/rows_text.h"

namespace mivak {

using namespace std::chrono;

namespace {

const std::map<std::string, std::string, std::less<>>& reportTitles() {
  static const std::map<std::string, std::string, std::less<>> t = {
      {"daily", "التقرير اليومي"},          {"late", "تقرير التأخير"},
      {"early", "تقرير الخروج المبكر"},     {"overtime", "تقرير الوقت الإضافي"},
      {"summary", "ملخص الحضور"},          {"monthly", "الملخص الشهري"},
      {"absence", "تقرير الغياب"},          {"movements", "سجل الحركات"},
      {"shifts", "تقرير الشيفتات"},         {"devices", "تقرير أجهزة البصمة"},
      {"employees", "تقرير الموظفين"}};
  return t;
}

void appendKey(std::string& out, std::string_view key) {
  out += out.back() == '{' ? "\"" : ",\"";
  out += key;
  out += "\":";
}

void appendText(std::string& out, std::string_view key, std::string_view value) {
  appendKey(out, key);
  appendJSONString(out, value);
}

void appendInt(std::string& out, std::string_view key, std::int64_t value) {
  appendKey(out, key);
  out += std::to_string(value);
}

// The rows of a report of `count` items already in memory, written piece by piece:
// `each(out, i)` appends the object of item i (or nothing, for an item the report leaves
// out) and tells whether it wrote one. What `each` holds is let go once the last row is
// written.
template <class Each>
BodyPieces itemPieces(std::size_t count, Each each) {
  struct State {
    std::size_t count;
    std::optional<Each> each;
    std::size_t next = 0, written = 0;
    bool started = false;
    std::string one;
  };
  auto st = std::make_shared<State>(State{count, std::move(each), 0, 0, false, {}});
  return [st](std::string& out) -> Result<bool> {
    if (!st->started) {
      st->started = true;
      out += '[';
    }
    const std::size_t until = out.size() + kBodyPiece;
    while (st->next < st->count && out.size() < until) {
      st->one.clear();
      if (!(*st->each)(st->one, st->next++)) continue;
      if (st->written++) out += ',';
      out += st->one;
    }
    if (st->next < st->count) return true;
    out += ']';
    st->each.reset();
    return false;
  };
}

void totalsRows(App& app, WorkDayList& worked, std::int64_t employeeID, const ScopeFilter& scope, Report& out) {
  struct Totals {
    const empShift* e;
    int days = 0, late = 0, early = 0, worked = 0, overtime = 0, out = 0;
  };
  auto shifts = employeeShifts(app, employeeID, "", scope);
  auto keep = std::make_shared<std::vector<empShift>>(shifts ? std::move(*shifts) : std::vector<empShift>{});
  const std::vector<empShift>& emps = *keep;
  std::vector<Totals> totals;
  std::unordered_map<std::int64_t, size_t> index;
  for (const auto& e : emps) {
    index[e.ID] = totals.size();
    totals.push_back(Totals{&e});
  }
  for (std::size_t i = 0; i < worked.size(); ++i) {
    const DayFigures w = worked.day(i).figures;
    auto it = index.find(w.Employee->ID);
    if (it == index.end()) continue;
    Totals& t = totals[it->second];
    ++t.days;
    if (w.LateMinutes > 0) ++t.late;
    if (w.EarlyMinutes > 0) ++t.early;
    if (w.Movements > 1) ++t.out;
    t.worked += w.WorkedMinutes;
    t.overtime += w.OvertimeMinutes;
  }
  std::sort(totals.begin(), totals.end(), [](const Totals& a, const Totals& b) { return a.e->Code < b.e->Code; });
  const std::size_t n = totals.size();
  out.rows = itemPieces(n, [totals = std::move(totals), keep](std::string& o, std::size_t i) {
    const Totals& t = totals[i];
    o += '{';
    appendInt(o, "attendance_days", t.days);
    appendText(o, "biometric_user_id", t.e->Bio);
    appendInt(o, "early_days", t.early);
    appendText(o, "employee_code", t.e->Code);
    appendInt(o, "in_count", t.days);
    appendInt(o, "late_days", t.late);
    appendText(o, "name_ar", t.e->Name);
    appendInt(o, "out_count", t.out);
    appendInt(o, "overtime_minutes", t.overtime);
    appendInt(o, "worked_minutes", t.worked);
    o += '}';
    return true;
  });
}

// One row per active employee and shift work day of the window without a work row. The
// company calendar is not consulted: a holiday on a work day counts as an absence.
Status absenceRows(App& app, WorkDayList& worked, std::string_view from, std::string_view to,
                   std::int64_t employeeID, const ScopeFilter& scope, Report& out) {
  auto shifts = employeeShifts(app, employeeID, "", scope);
  if (!shifts) return std::unexpected(shifts.error());
  local_days first, last;
  if (!parseLocalDate(from, &first) || !parseLocalDate(to, &last)) return fail("invalid_date");
  // The dates worked, as (employee, day) pairs sorted for a binary search.
  std::vector<std::pair<std::int64_t, std::int64_t>> present;
  present.reserve(worked.size());
  for (std::size_t i = 0; i < worked.size(); ++i) {
    const DayFigures d = worked.day(i).figures;
    present.emplace_back(d.Employee->ID, d.Day.time_since_epoch().count());
  }
  std::sort(present.begin(), present.end());
  LocalZone zone = LocalZone::computer();
  // The absent days of each employee are found as the rows are written; one item per
  // employee and date of the window.
  const std::int64_t span = (last - first).count() + 1;
  const std::size_t n = span > 0 ? shifts->size() * static_cast<std::size_t>(span) : 0;
  out.rows = itemPieces(n, [zone, first, span, emps = std::move(*shifts), present = std::move(present)](
                               std::string& o, std::size_t i) {
    const empShift& e = emps[i / static_cast<std::size_t>(span)];
    local_days d = first + days(static_cast<std::int64_t>(i % static_cast<std::size_t>(span)));
    if (!isWorkDay(zone, e.WorkDays, zone.toInstant(local_seconds(d)))) return false;
    if (std::binary_search(present.begin(), present.end(), std::pair{e.ID, std::int64_t{d.time_since_epoch().count()}}))
      return false;
    o += '{';
    appendText(o, "biometric_user_id", e.Bio);
    appendText(o, "employee_code", e.Code);
    appendText(o, "name_ar", e.Name);
    appendText(o, "work_date", dateText(d));
    o += '}';
    return true;
  });
  return {};
}

// A query's rows written straight as text, as the list answers of many rows are, read
// while they are written.
Status queryRows(App& app, std::string_view sql, const db::Args& args, Report& out) {
  auto cur = db::RowsCursor::open(*app.db, sql, args);
  if (!cur) return std::unexpected(cur.error());
  out.rows = db::RowsCursor::pieces(std::move(*cur));
  return {};
}

Status movementRows(App& app, std::string_view from, std::string_view to, std::int64_t employeeID,
                    const ScopeFilter& scope, Report& out) {
  // The label is decided on the method, or the source when the method is empty.
  std::string sql =
      "SELECT a.id AS attendance_id, e.employee_code, e.biometric_user_id, e.name_ar, a.punch_time, a.punch_type, "
      "a.source, a.attendance_method, "
      "CASE COALESCE(NULLIF(a.attendance_method, ''), a.source) "
      "WHEN 'device' THEN 'جهاز البصمة' WHEN 'smart_face' THEN 'البصمة الذكية - الوجه' "
      "WHEN 'smart_face_location' THEN 'البصمة الذكية - الوجه + الموقع' WHEN 'manual' THEN 'إدخال إداري' "
      "ELSE COALESCE(NULLIF(a.attendance_method, ''), a.source) END AS method_label, "
      "COALESCE(d.name, '') AS device_name, a.face_verified, a.face_distance, a.liveness_status, a.location_address, "
      "a.latitude, a.longitude, a.location_accuracy, a.verification_id, a.server_time_utc, a.time_source, "
      "a.location_verified, a.location_sample_count, a.location_spread_m, a.location_source, "
      "CASE WHEN a.evidence_photo_data <> '' THEN 1 ELSE 0 END AS evidence_available, a.notes ";
  std::string where =
      "FROM attendance a JOIN employees e ON e.id = a.employee_id LEFT JOIN devices d ON d.id = a.device_id "
      "WHERE a.punch_time >= ? AND a.punch_time <= ?";
  db::Args args{std::string(from) + " 00:00:00", std::string(to) + " 23:59:59"};
  if (employeeID > 0) {
    where += " AND e.id = ?";
    args.emplace_back(employeeID);
  }
  where += scope.sql;
  scope.appendArgs(args);
  // A month of every punch runs to hundreds of megabytes: it is never held whole.
  return queryRows(app, sql + where + " ORDER BY a.punch_time DESC", args, out);
}

}  // namespace

namespace {

// The texts of a work-row report's object, each already written as a JSON string.
struct WorkRowText {
  std::string_view method, bio, code, firstIn, lastOut, name, date;
  int early, late, movements, overtime, worked;
};

void appendNumber(std::string& out, std::string_view keyPrefix, int value) {
  out += keyPrefix;
  char buf[16];
  auto r = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, r.ptr);
}

void appendWorkRowText(std::string& out, const WorkRowText& t) {
  // The keys in byte order, as the object writer would put them.
  auto text = [&](std::string_view keyPrefix, std::string_view encoded) {
    out += keyPrefix;
    out += encoded;
  };
  text("{\"attendance_method\":", t.method);
  text(",\"biometric_user_id\":", t.bio);
  appendNumber(out, ",\"early_minutes\":", t.early);
  text(",\"employee_code\":", t.code);
  text(",\"first_in\":", t.firstIn);
  text(",\"last_out\":", t.lastOut);
  appendNumber(out, ",\"late_minutes\":", t.late);
  appendNumber(out, ",\"movements\":", t.movements);
  text(",\"name_ar\":", t.name);
  appendNumber(out, ",\"overtime_minutes\":", t.overtime);
  text(",\"work_date\":", t.date);
  appendNumber(out, ",\"worked_minutes\":", t.worked);
  out += '}';
}

std::string jsonString(std::string_view s) {
  std::string out;
  appendJSONString(out, s);
  return out;
}

// Writes the rows of a work-row report from the days' figures. An employee's texts and
// the method labels come back on many rows, so each is encoded once; dates and clocks are
// digits, which need no escapes.
class WorkDayWriter {
 public:
  WorkDayWriter(std::shared_ptr<WorkDayList> days, int DayFigures::*only) : days_(std::move(days)), only_(only) {
    texts_.reserve(days_->employees().size() * 3);
    for (const auto& e : days_->employees()) {
      texts_.push_back(jsonString(e.Bio));
      texts_.push_back(jsonString(e.Code));
      texts_.push_back(jsonString(e.Name));
    }
  }

  // Appends the object of day i, unless the report leaves that day out.
  bool operator()(std::string& out, std::size_t i) {
    const WorkDays::Day d = days_->day(i);
    const DayFigures& f = d.figures;
    if (only_ && f.*only_ <= 0) return false;
    if (labels_.size() <= d.label) labels_.resize(d.label + 1);
    if (labels_[d.label].empty()) labels_[d.label] = jsonString(days_->label(d));
    const std::size_t at = static_cast<std::size_t>(f.Employee - days_->employees().data()) * 3;
    const std::string date = '"' + dateText(f.Day) + '"', firstIn = '"' + clockText(f.First) + '"',
                      lastOut = f.HasLastOut ? '"' + clockText(f.Last) + '"' : std::string("\"\"");
    appendWorkRowText(out, {labels_[d.label], texts_[at], texts_[at + 1], firstIn, lastOut, texts_[at + 2], date,
                            f.EarlyMinutes, f.LateMinutes, f.Movements, f.OvertimeMinutes, f.WorkedMinutes});
    return true;
  }

 private:
  std::shared_ptr<WorkDayList> days_;
  int DayFigures::*only_;
  std::vector<std::string> texts_, labels_;
};

}  // namespace

void appendWorkRowReportJSON(std::string& out, const WorkRow& w) {
  appendWorkRowText(out, {jsonString(w.AttendanceMethod), jsonString(w.BiometricUserID), jsonString(w.EmployeeCode),
                          jsonString(w.FirstIn), jsonString(w.LastOut), jsonString(w.NameAR), jsonString(w.WorkDate),
                          w.EarlyMinutes, w.LateMinutes, w.Movements, w.OvertimeMinutes, w.WorkedMinutes});
}

std::string_view reportTitle(std::string_view reportType) {
  auto title = reportTitles().find(reportType);
  return title == reportTitles().end() ? std::string_view("التقارير") : std::string_view(title->second);
}

Result<Report> report(App& app, std::string_view reportType, std::string from, std::string to,
                      std::int64_t employeeID, const Session& viewer) {
  const ScopeFilter scope = branchColumnFilter(viewer, "e.branch");
  ZoneTime now = app.businessNow();
  local_days today = floor<days>(local_seconds(now.wall().time_since_epoch()));
  if (from.empty()) from = dateText(today - days(30));
  if (to.empty()) to = dateText(today);

  auto title = reportTitles().find(reportType);
  std::string_view type = title == reportTitles().end() ? "" : reportType;
  // The tables of shifts, terminals and employees are not shaped by the window, so it is
  // not read for them at all. Every other report reads the window's days, and there a
  // bound that is given must be a real date: one that is not (a 31st of November, a word)
  // would answer an empty report as if the window had no punches.
  bool windowed = type != "shifts" && type != "devices" && type != "employees";
  if (windowed) {
    local_days f, t;
    if (!parseLocalDate(from, &f) || !parseLocalDate(to, &t)) return fail("invalid_date");
    if ((t - f).count() + 1 > kMaxReportDays) return fail("range_too_large");
  }
  // The punch list and the table reports read no work rows. The others read them as a list
  // of days worked out one at a time: the work-row reports as their rows are written.
  bool needsWorkRows = type != "movements" && type != "shifts" && type != "devices" && type != "employees";
  std::shared_ptr<WorkDayList> dayList;
  if (needsWorkRows) {
    auto list = workDayList(app, from, to, employeeID, "", scope);
    if (!list) return std::unexpected(list.error());
    dayList = std::move(*list);
  }

  Report out;
  out.title = reportTitle(reportType);
  out.from = from;
  out.to = to;

  Status st;
  if (type == "summary" || type == "monthly") {
    totalsRows(app, *dayList, employeeID, scope, out);
  } else if (type == "absence") {
    st = absenceRows(app, *dayList, from, to, employeeID, scope, out);
  } else if (type == "movements") {
    st = movementRows(app, from, to, employeeID, scope, out);
  } else if (type == "shifts" || type == "devices" || type == "employees") {
    // The shifts are the company's; terminals and employees are the scope's own.
    std::string sql;
    ScopeFilter tableScope;
    if (type == "shifts") {
      sql = "SELECT name, start_time, end_time, grace_minutes, break_minutes, overtime_after_minutes, work_days, "
            "is_active FROM shifts WHERE 1";
    } else if (type == "devices") {
      sql = "SELECT name, branch, ip, port, model, serial_number, status, last_test_at, last_sync_at FROM devices d "
            "WHERE 1";
      tableScope = branchColumnFilter(viewer, "d.branch");
    } else {
      sql = "SELECT employee_code, biometric_user_id, name_ar, name_en, job_title, department, branch, phone, "
            "nationality, hire_date, card_number, fingerprint_count, base_salary, is_active FROM employees e "
            "WHERE 1";
      tableScope = scope;
    }
    sql += tableScope.sql + " ORDER BY id";
    st = queryRows(app, sql, tableScope.args, out);
  } else {
    // The late, early and overtime reports keep the days of their own figure.
    int DayFigures::*only = type == "late"       ? &DayFigures::LateMinutes
                            : type == "early"    ? &DayFigures::EarlyMinutes
                            : type == "overtime" ? &DayFigures::OvertimeMinutes
                                                 : nullptr;
    const std::size_t n = dayList->size();
    out.rows = itemPieces(n, WorkDayWriter(std::move(dayList), only));
  }
  if (!st) return std::unexpected(st.error());
  return out;
}

void apiReport(App& app, Response& w, Request& r, const Session& s) {
  // Query-string values only, untrimmed; the body is ignored.
  auto first = [&](const char* k) {
    auto it = r.query().find(k);
    return it == r.query().end() || it->second.empty() ? std::string() : it->second.front();
  };
  std::string type = first("type"), from = first("from"), to = first("to");
  auto rep = report(app, type, from, to, qInt(r, "employee_id"), s);
  if (!rep) {
    bool refused = rep.error() == "range_too_large" || rep.error() == "invalid_date";
    return writeError(w, refused ? 400 : 500, rep.error());
  }
  audit(app, s, audit_action::kRunReport, audit_entity::kReport, type, from + ".." + to);
  // The keys in byte order, as writeOK would put them, around the rows' own text, which
  // goes out as it is written.
  std::string head = "{\"from\":";
  appendJSONString(head, rep->from);
  head += ",\"ok\":true,\"report_name\":";
  appendJSONString(head, rep->title);
  head += ",\"rows\":";
  std::string tail = ",\"to\":";
  appendJSONString(tail, rep->to);
  tail += '}';
  writeJSONStream(w, 200, std::move(head), std::move(rep->rows), std::move(tail));
}

}  // namespace mivak
