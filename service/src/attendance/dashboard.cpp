// The first page's figures: today's counts and the 30-day analytics built from work rows.
#include "attendance/dashboard.h"
#include "http/json.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <unordered_map>

#include "app/app.h"
#include "attendance/work_rows.h"
#include "auth/branch_scope.h"
#include "db/convert.h"
#include "system/util.h"

namespace mivak {

using namespace std::chrono;

// Shifts the wanted decimal into the units place, adds a half and floors: 66.666 becomes 667.16,
// then 667, then 66.7.
double round1(double x) { return std::floor(x * 10 + 0.5) / 10; }

// The zone's offset is taken as the wall reading minus the instant, both as second counts, so it
// is whatever shift toWall applied at t and cannot disagree with the printed time.
std::string localRFC3339(const LocalZone& zone, TimePoint t) {
  auto instant = floor<seconds>(t);
  local_seconds wall = floor<seconds>(zone.toWall(instant));
  auto offset = (wall.time_since_epoch() - instant.time_since_epoch()).count();
  local_days day = floor<days>(wall);
  // Seconds since local midnight, split by the divisions below: 45296 gives 12:34:56.
  auto secs = (wall - day).count();
  char buf[40];
  std::snprintf(buf, sizeof buf, "%sT%02d:%02d:%02d", dateText(day).c_str(), static_cast<int>(secs / 3600),
                static_cast<int>(secs / 60 % 60), static_cast<int>(secs % 60));
  std::string out = buf;
  if (offset == 0) return out + "Z";
  // The sign is printed separately. Dividing a negative offset would put a minus on the minutes
  // too; -12600 becomes 12600 here and prints as -03:30.
  long long a = offset < 0 ? -offset : offset;
  std::snprintf(buf, sizeof buf, "%c%02lld:%02lld", offset < 0 ? '-' : '+', a / 3600, a / 60 % 60);
  return out + buf;
}

namespace {

constexpr const char* kNoDepartment = "بدون قسم";
constexpr int kWindowDays = 30;

// The SQL must name its count column n. A failed query reads as 0, so one broken figure does not
// stop the rest of the answer.
std::int64_t countOf(App& app, const std::string& sql, const db::Args& args) {
  auto rows = app.db->Query(sql, args);
  return rows && !rows->empty() ? db::i64(rows->front(), "n") : 0;
}

// " AND <column> = ?" with the branch bound, when a branch is given, then the scope's
// own piece: a branch outside the scope gives nothing.
std::string branchFilter(const char* column, const std::string& branch, db::Args& args,
                         const ScopeFilter& scope) {
  std::string sql;
  // Values are appended in the order of their question marks, the branch before the scope's own.
  // Placeholders that stand earlier in the caller's SQL must therefore already be in args.
  if (!branch.empty()) {
    args.emplace_back(branch);
    sql = std::string(" AND ") + column + " = ?";
  }
  scope.appendArgs(args);
  return sql + scope.sql;
}

}  // namespace

void apiDashboard(App& app, Response& w, Request& r, const Session& s) {
  std::string branch = branchFilterWithinScope(s, formValue(r, "branch"));
  // One filter for each column name the queries below use: the employees alias e, the devices
  // alias d, and the bare name of the branch union.
  const ScopeFilter employeeScope = branchColumnFilter(s, "e.branch"), deviceScope = branchColumnFilter(s, "d.branch"),
                    nameScope = branchColumnFilter(s, "name");
  std::string today = app.businessDate();
  // Both ends are inclusive text bounds, so punch_time is compared as it stands, without a
  // function around the column that would keep an index from being used.
  std::string dayStart = today + " 00:00:00", dayEnd = today + " 23:59:59";

  // A branch counts if it is active or if an employee or device still carries its name. UNION
  // drops duplicates, and BINARY on the first SELECT makes that comparison exact, letter case
  // included. WHERE 1 gives the scope's AND piece something to attach to. The requested branch
  // does not narrow this figure.
  std::int64_t branches = countOf(app,
                                  "SELECT COUNT(*) AS n FROM ("
                                  "SELECT name COLLATE BINARY AS name FROM branches WHERE is_active = 1 AND name <> '' "
                                  "UNION SELECT branch FROM employees WHERE branch <> '' "
                                  "UNION SELECT branch FROM devices WHERE branch <> '') WHERE 1" +
                                      nameScope.sql,
                                  nameScope.args);
  // branchFilter fills the list while the SQL argument is being built. countOf takes the list by
  // reference, so it sees the values whichever argument is evaluated first; passing it by value
  // would depend on that order. Each query needs a list of its own, since branchFilter only
  // appends.
  db::Args a1;
  std::int64_t total = countOf(
      app, "SELECT COUNT(*) AS n FROM employees e WHERE e.is_active = 1" + branchFilter("e.branch", branch, a1, employeeScope),
      a1);
  // Both counts walk the employees and each one's range of the (employee, punch time)
  // index (CROSS JOIN keeps that order): the index holds every column they read, where a
  // walk of the day's punches by time would visit each punch's table row for its employee.
  db::Args a2{dayStart, dayEnd};
  // DISTINCT makes an employee with four punches count once here, while the punch count below adds
  // all four.
  std::int64_t present = countOf(app,
                                 "SELECT COUNT(DISTINCT a.employee_id) AS n FROM employees e "
                                 "CROSS JOIN attendance a ON a.employee_id = e.id "
                                 "WHERE e.is_active = 1 AND a.punch_time >= ? AND a.punch_time <= ?" +
                                     branchFilter("e.branch", branch, a2, employeeScope),
                                 a2);
  db::Args a3{dayStart, dayEnd};
  std::int64_t punches = countOf(app,
                                 "SELECT COUNT(*) AS n FROM employees e CROSS JOIN attendance a ON a.employee_id = e.id "
                                 "WHERE e.is_active = 1 AND a.punch_time >= ? AND a.punch_time <= ?" +
                                     branchFilter("e.branch", branch, a3, employeeScope),
                                 a3);
  db::Args a4;
  std::int64_t online = countOf(app,
                                "SELECT COUNT(*) AS n FROM devices d WHERE d.is_active = 1 AND d.status = 'online'" +
                                    branchFilter("d.branch", branch, a4, deviceScope),
                                a4);
  std::int64_t late = 0;
  // The comparison adds 1 for a row with late minutes and 0 otherwise; if the rows cannot be read,
  // the figure stays 0.
  if (auto rows = workRowFigures(app, today, today, 0, branch, employeeScope))
    for (const auto& row : *rows) late += row.LateMinutes > 0;

  // The newest punches first: the time index is the outer loop (CROSS JOIN keeps that
  // order), so the walk stops after ten rows instead of sorting the whole table. Each
  // carries its source, without which the page cannot tell a terminal's punch (stored
  // "IN" whatever its direction) from one that names its direction.
  db::Args a5;
  std::string recentSQL =
      "SELECT e.name_ar, e.employee_code, e.branch, COALESCE(d.name, '') AS device_name, a.punch_type, a.source, "
      "a.punch_time "
      "FROM attendance a CROSS JOIN employees e ON e.id = a.employee_id LEFT JOIN devices d ON d.id = a.device_id "
      "WHERE e.is_active = 1" +
      branchFilter("e.branch", branch, a5, employeeScope) + " ORDER BY a.punch_time DESC LIMIT 10";
  Json recent = Json::array();
  // With no employee to show, the walk by time would read every punch to find none.
  auto rows = total > 0 ? app.db->Query(recentSQL, a5) : Result<db::Rows>(db::Rows{});
  if (rows) {
    for (const auto& row : *rows) {
      Json j = Json::object();
      // Each key is both the column read and the field written, so a column renamed in the SELECT
      // must be renamed here as well.
      for (const char* k : {"name_ar", "employee_code", "branch", "device_name", "punch_type", "source", "punch_time"})
        j[k] = db::str(row, k);
      recent.push_back(std::move(j));
    }
  }
  writeOK(w, Json{{"total_branches", branches},
                  {"total_employees", total},
                  {"present", present},
                  {"absent", std::max<std::int64_t>(0, total - present)},
                  {"late_today", late},
                  {"online_devices", online},
                  {"today_punches", punches},
                  {"recent", std::move(recent)}});
}

// Loads the departments of the active employees, tallies all day figures in one pass, then turns
// the tallies into the lists of the answer. The viewer's scope goes into both reads, so that the
// head count and the attendance cover the same people.
Json dashboardAnalytics(App& app, const std::string& branch, const Session& viewer) {
  const ScopeFilter scope = branchColumnFilter(viewer, "e.branch");
  local_days to;
  // Falls back to the computer's local date when the business date does not parse.
  if (!parseLocalDate(app.businessDate(), &to)) to = floor<days>(LocalZone::computer().toWall(app.now()));
  // Both ends belong to the window, hence the minus one: a window ending on 30 June starts on 1
  // June.
  local_days from = to - days(kWindowDays - 1);

  // Employee id -> department; employees per department.
  std::unordered_map<std::int64_t, const std::string*> departmentOf;
  // departmentOf points at this map's keys. Map nodes stay put when others are inserted, so the
  // pointers hold as long as nothing is erased; an unordered or vector copy of the names would not
  // be interchangeable without checking this.
  std::map<std::string, int> departmentSize;
  db::Args args;
  std::string sql =
      "SELECT id, department FROM employees e WHERE e.is_active = 1" + branchFilter("e.branch", branch, args, scope);
  if (auto rows = app.db->Query(sql, args)) {
    for (const auto& row : *rows) {
      std::string dep = trimSpace(db::str(row, "department"));
      if (dep.empty()) dep = kNoDepartment;
      // Returns the entry whether it is new or already there, so the count starts at 0 once and
      // the key's address is the same for all its employees.
      auto it = departmentSize.try_emplace(std::move(dep), 0).first;
      ++it->second;
      departmentOf[db::i64(row, "id")] = &it->first;
    }
  }
  // Held as a double so that the rates below divide without truncating.
  const double N = static_cast<double>(departmentOf.size());

  struct Day {
    int present = 0, late = 0;
  };
  const int windowDays = static_cast<int>((to - from).count()) + 1;
  std::vector<Day> byDate(static_cast<size_t>(windowDays));
  struct Late {
    long minutes = 0;
    int times = 0;
  };
  // Tallied per employee first, then summed by department and by name: the same sums
  // without a look-up by text for every day.
  struct PerEmployee {
    std::string name;
    int present = 0;
    Late late;
  };
  std::unordered_map<std::int64_t, PerEmployee> perEmployee;
  int arrivals[24] = {};
  long worked = 0, overtime = 0, lateMin = 0, early = 0;

  // Every day of the figures has a first punch, so every one counts as present.
  (void)eachWorkDayFigures(app, dateText(from), dateText(to), 0, branch, [&](const DayFigures& f) {
    auto [it, fresh] = perEmployee.try_emplace(f.Employee->ID);
    PerEmployee& e = it->second;
    if (fresh) e.name = f.Employee->Name;
    ++e.present;
    // A day outside the window would index past byDate, so it gets no daily slot; it still enters
    // the employee's tally and the totals.
    int index = static_cast<int>((f.Day - from).count());
    Day* d = index >= 0 && index < windowDays ? &byDate[static_cast<size_t>(index)] : nullptr;
    if (d) ++d->present;
    if (f.LateMinutes > 0) {
      if (d) ++d->late;
      e.late.minutes += f.LateMinutes;
      ++e.late.times;
    }
    // The time since midnight in whole hours, 0 to 23, which fits the array: 08:47 is 31620
    // seconds and lands in slot 8.
    ++arrivals[(f.First - floor<days>(f.First)).count() / 3600];
    worked += f.WorkedMinutes;
    overtime += f.OvertimeMinutes;
    lateMin += f.LateMinutes;
    early += f.EarlyMinutes;
  }, scope);
  std::map<std::string, int> departmentPresent;
  std::map<std::string, Late> lateByName;
  for (const auto& [id, e] : perEmployee) {
    // These are person-days. An id missing from departmentOf is left out, as it has no department
    // to credit.
    if (auto it = departmentOf.find(id); it != departmentOf.end()) departmentPresent[*it->second] += e.present;
    if (e.late.times > 0) {
      Late& l = lateByName[e.name];
      l.minutes += e.late.minutes;
      l.times += e.late.times;
    }
  }

  Json daily = Json::array();
  int workdays = 0;
  double rateSum = 0;
  int weekdayPresent[7] = {}, weekdayCount[7] = {};
  // Walks the same inclusive range that sized byDate, so the index below stays within it.
  for (local_days d = from; d <= to; d += days(1)) {
    std::string date = dateText(d);
    Day day = byDate[static_cast<size_t>((d - from).count())];
    double rate = N > 0 ? day.present * 100.0 / N : 0;
    daily.push_back(Json{{"date", date},
                         {"present", day.present},
                         {"late", day.late},
                         {"absent", std::max(0, static_cast<int>(N) - day.present)},
                         {"rate", round1(rate)}});
    // Sunday is 0 and Saturday 6; the answer's weekday list uses the same numbers.
    int wd = static_cast<int>(weekday(d).c_encoding());
    weekdayPresent[wd] += day.present;
    ++weekdayCount[wd];
    // A day without any attendance, such as a rest day, is not a workday and does not pull the
    // average down. The unrounded rate is summed, so rounding happens once at the end.
    if (day.present > 0) {
      ++workdays;
      rateSum += rate;
    }
  }
  Json weekdays = Json::array();
  for (int wd = 0; wd < 7; ++wd) {
    // Thirty days hold a weekday four or five times, so the divisor uses its own count: 80 present
    // over 5 Sundays with 20 employees is 8000 / 100 = 80.
    double rate = N > 0 && weekdayCount[wd] > 0 ? weekdayPresent[wd] * 100.0 / (N * weekdayCount[wd]) : 0;
    weekdays.push_back(Json{{"day", wd}, {"rate", round1(rate)}});
  }

  std::vector<std::pair<std::string, int>> deps(departmentSize.begin(), departmentSize.end());
  // The map delivers names in order and a stable sort keeps that order among departments of equal
  // size.
  std::stable_sort(deps.begin(), deps.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  Json departments = Json::array();
  for (const auto& [name, n] : deps) {
    double rate = 0;
    // Person-days present against those possible, capped at 100: 90 present for 5 employees over
    // 20 workdays gives 90. The size n is at least 1, because an entry exists only once an
    // employee was counted in it.
    if (workdays > 0) rate = round1(std::min(100.0, departmentPresent[name] * 100.0 / (workdays * n)));
    departments.push_back(Json{{"name", name}, {"employees", n}, {"rate", rate}});
  }

  std::vector<std::pair<std::string, Late>> lates(lateByName.begin(), lateByName.end());
  // Ranks by total minutes, not by number of late days; ties stay in name order.
  std::stable_sort(lates.begin(), lates.end(),
                   [](const auto& a, const auto& b) { return a.second.minutes > b.second.minutes; });
  Json topLate = Json::array();
  for (size_t i = 0; i < lates.size() && i < 5; ++i)
    topLate.push_back(Json{{"name", lates[i].first}, {"minutes", lates[i].second.minutes}, {"times", lates[i].second.times}});

  Json arrivalList = Json::array();
  // Lists the hours 5 to 13; first punches at other hours are tallied but not shown.
  for (int h = 5; h <= 13; ++h) arrivalList.push_back(Json{{"hour", h}, {"count", arrivals[h]}});

  // The hour totals divide the summed minutes and drop the remainder, so 119 minutes reads as 1
  // hour. The average is the mean of the workdays' rates, and 0 when there were none.
  return Json{{"ok", true},
              {"from", dateText(from)},
              {"to", dateText(to)},
              {"employees", static_cast<int>(N)},
              {"workdays", workdays},
              {"avg_attendance_rate", workdays > 0 ? round1(rateSum / workdays) : 0.0},
              {"worked_hours", worked / 60},
              {"overtime_hours", overtime / 60},
              {"late_hours", lateMin / 60},
              {"early_leave_hours", early / 60},
              {"daily", std::move(daily)},
              {"weekday", std::move(weekdays)},
              {"departments", std::move(departments)},
              {"top_late", std::move(topLate)},
              {"arrivals", std::move(arrivalList)},
              {"generated", localRFC3339(LocalZone::computer(), app.now())}};
}

void apiDashboardAnalytics(App& app, Response& w, Request& r, const Session& s) {
  // The analytics object already carries its own ok field, so it is written as it is.
  writeJSON(w, 200, dashboardAnalytics(app, branchFilterWithinScope(s, formValue(r, "branch")), s));
}

}  // namespace mivak
