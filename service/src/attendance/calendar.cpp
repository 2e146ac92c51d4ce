#include "attendance/calendar.h"
#include "http/json.h"

#include <sqlite3.h>

#include "app/app.h"
#include "attendance/work_rows.h"
#include "auth/audit.h"
#include "auth/audit_actions.h"
#include "auth/branch_scope.h"
#include "db/convert.h"
#include "system/util.h"

namespace mivak {

using namespace std::chrono;

std::set<int> weekendSet(const Settings& s) {
  static const std::map<std::string, int, std::less<>> names = {
      {"الأحد", 0},    {"الاحد", 0},     {"الاثنين", 1}, {"الإثنين", 1}, {"الثلاثاء", 2},
      {"الأربعاء", 3}, {"الاربعاء", 3}, {"الخميس", 4},  {"الجمعة", 5},  {"الجمعه", 5}, {"السبت", 6}};
  std::string text = trimSpace(settingOr(s, "hr_weekend_days"));
  std::set<int> out;
  auto take = [&](std::string_view tok) {
    if (tok.empty()) return;
    bool numeric = true;
    size_t start = (tok[0] == '+' || tok[0] == '-') ? 1 : 0;
    if (start == tok.size()) numeric = false;
    for (size_t i = start; i < tok.size(); ++i) numeric = numeric && tok[i] >= '0' && tok[i] <= '9';
    if (numeric) {
      std::int64_t n = parseIntText(tok);
      if (n >= 0 && n <= 6) out.insert(static_cast<int>(n));
      return;
    }
    if (auto it = names.find(tok); it != names.end()) out.insert(it->second);
  };
  // Tokens end at ",", the Arabic comma U+060C and spaces.
  static const std::string_view arabicComma = "\xD8\x8C";
  std::string_view rest = text;
  size_t tokStart = 0;
  for (size_t i = 0; i <= rest.size();) {
    size_t sepLen = 0;
    if (i == rest.size()) sepLen = 1;
    else if (rest[i] == ',' || rest[i] == ' ') sepLen = 1;
    else if (rest.substr(i).starts_with(arabicComma)) sepLen = arabicComma.size();
    if (sepLen) {
      take(rest.substr(tokStart, i - tokStart));
      i += sepLen;
      tokStart = i;
    } else {
      ++i;
    }
  }
  if (out.empty()) out.insert(5);
  return out;
}

int countWorkingDays(local_days from, local_days to, const std::set<int>& weekend,
                     const std::map<std::string, std::string>& offDays) {
  int n = 0;
  for (local_days d = from; d <= to; d += days(1)) {
    if (weekend.contains(static_cast<int>(weekday(d).c_encoding()))) continue;
    if (!offDays.empty() && offDays.contains(dateText(d))) continue;
    ++n;
  }
  return n;
}

WorkingDays workingDays(App& app, local_days from, local_days to, std::string_view branch) {
  WorkingDays out;
  std::set<int> weekend = weekendSet(app.getSettings());
  // With an empty branch only company-wide rows count; a read error counts as no rows.
  auto rows = app.db->Query(
      "SELECT day, name FROM company_calendar WHERE is_off = 1 AND day >= ? AND day <= ? "
      "AND (branch = '' OR branch = ?) ORDER BY id",
      {dateText(from), dateText(to), branch});
  if (rows) {
    for (const auto& r : *rows) out.offDays[db::str(r, "day")] = db::str(r, "name");
  }
  out.count = countWorkingDays(from, to, weekend, out.offDays);
  return out;
}

Result<int> seedOfficialHolidays(App& app, int year, bool force) {
  if (year < kCalendarMinYear || year > kCalendarMaxYear) return 0;
  Settings s = app.getSettings();
  std::string country = settingOr(s, "country_code");
  if (!country.empty() && country != "EG") return 0;
  std::string flag = "calendar_seeded_" + std::to_string(year);
  if (settingOr(s, flag) == "1" && !force) return 0;

  int count = 0;
  std::vector<holiday> list = egyptHolidays(year);
  Status st = app.db->Transaction([&](db::SQLiteConn& c) -> Status {
    auto stmt = c.Prepare(
        "INSERT OR IGNORE INTO company_calendar(day, name, kind, branch, source, is_off) "
        "VALUES(?, ?, 'official', '', 'auto', 1)");
    if (!stmt) return std::unexpected(stmt.error());
    for (const auto& h : list) {
      stmt->Reset();
      if (auto b = stmt->Bind({h.Day, h.Name}); !b) return b;
      if (auto r = stmt->StepDone(); !r) return r;
      ++count;  // an insert that the unique key ignored counts too
    }
    return {};
  });
  if (!st) return std::unexpected(st.error());
  (void)app.setSettings({{flag, "1"}});
  return count;
}

namespace {

int currentLocalYear(App& app) {
  year_month_day ymd{floor<days>(LocalZone::computer().toWall(app.now()))};
  return static_cast<int>(ymd.year());
}

// The year of a request: unreadable or before 2000 means this year; 0 when it is past the
// range the holiday arithmetic covers (the caller answers 400).
int requestYear(App& app, std::string_view text) {
  std::int64_t y = parseIntText(text);
  if (y < 2000) return currentLocalYear(app);
  if (y > kCalendarMaxYear) return 0;
  return static_cast<int>(y);
}

}  // namespace

void apiCalendarYear(App& app, Response& w, Request& r, const Session& s) {
  int year = requestYear(app, qValue(r, "year"));
  if (year == 0) return writeError(w, 400, "invalid_year");
  if (auto seeded = seedOfficialHolidays(app, year, false); !seeded) return writeError(w, 500, seeded.error());

  std::string y = std::to_string(year);
  auto rows = app.db->Query(
      "SELECT id, day, name, kind, branch, source, is_off FROM company_calendar "
      "WHERE day >= ? AND day <= ? ORDER BY day, id",
      {y + "-01-01", y + "-12-31"});
  if (!rows) return writeError(w, 500, rows.error());

  Json list = Json::array();
  std::map<unsigned, std::set<std::string>> companyOff;  // month -> dates with a company-wide off row
  // The year's company-wide off days count the working days of every month: one read of
  // the rows and one of the settings serve all twelve.
  std::map<std::string, std::string> offDays;
  for (const auto& row : *rows) {
    // A scoped account sees the company's days and its own branch's.
    if (const std::string b = db::str(row, "branch"); !b.empty() && !branchInScope(s, b)) continue;
    if (db::i64(row, "is_off") == 1 && db::str(row, "branch").empty()) offDays[db::str(row, "day")];
    list.push_back(Json{{"id", db::i64(row, "id")},         {"day", db::str(row, "day")},
                        {"name", db::str(row, "name")},     {"kind", db::str(row, "kind")},
                        {"branch", db::str(row, "branch")}, {"source", db::str(row, "source")},
                        {"is_off", db::i64(row, "is_off")}});
    std::string day = db::str(row, "day");
    local_days d;
    if (db::i64(row, "is_off") == 1 && db::str(row, "branch").empty() && parseLocalDate(day, &d))
      companyOff[static_cast<unsigned>(year_month_day(d).month())].insert(day);
  }
  std::set<int> weekendDays = weekendSet(app.getSettings());
  Json months = Json::array();
  for (unsigned m = 1; m <= 12; ++m) {
    local_days first{std::chrono::year(year) / month(m) / day(1)};
    local_days last{std::chrono::year(year) / month(m) / last_spec{}};
    months.push_back(Json{{"month", m},
                          {"days", (last - first).count() + 1},
                          {"working_days", countWorkingDays(first, last, weekendDays, offDays)},
                          {"holidays", companyOff[m].size()}});
  }
  Json weekend = Json::array();
  for (int d : weekendDays) weekend.push_back(d);
  writeOK(w, Json{{"year", year}, {"rows", std::move(list)}, {"months", std::move(months)}, {"weekend", weekend}});
}

namespace {

// A scoped account changes only its own branch's rows: a company-wide row, or another
// branch's, counts the working days (and so the payroll) of employees outside its scope.
// True when the row of `id` may be changed (a row that does not exist may).
bool requireCalendarRowInScope(App& app, Response& w, const Session& s, std::int64_t id) {
  return requireSelectedBranchInScope(app, w, s, "SELECT branch FROM company_calendar WHERE id = ?", id);
}

// The kinds of day off the calendar page offers.
bool calendarKind(std::string_view kind) { return kind == "official" || kind == "company" || kind == "branch"; }

// A branch the company has: in the branch list, or named by an employee or a terminal (the
// names the branch list of the pages is made of), in any ASCII letter case; for an account
// kept to one branch, also that branch before anything carries its name.
bool knownBranch(App& app, const Session& s, const std::string& branch) {
  if (s.Scoped() && branchInScope(s, branch)) return true;
  auto rows = app.db->Query(
      "SELECT 1 FROM branches WHERE is_active = 1 AND name = ?1 COLLATE NOCASE"
      " UNION ALL SELECT 1 FROM employees WHERE branch = ?1 COLLATE NOCASE"
      " UNION ALL SELECT 1 FROM devices WHERE branch = ?1 COLLATE NOCASE LIMIT 1",
      {branch});
  return rows && !rows->empty();
}

}  // namespace

void apiCalendarSave(App& app, Response& w, Request& r, const Session& s) {
  std::string day = formValue(r, "day"), name = formValue(r, "name"), kind = formValue(r, "kind");
  std::string branch = formValue(r, "branch");
  std::int64_t id = formInt(r, "id");
  local_days d;
  if (!parseLocalDate(day, &d) || name.empty()) return writeError(w, 400, "required_fields");
  if (kind.empty()) kind = "company";
  if (!calendarKind(kind)) return writeError(w, 400, "invalid_kind");
  if (!requireBranchInScope(w, s, branch)) return;
  if (id >= 1 && !requireCalendarRowInScope(app, w, s, id)) return;
  // A day off of a branch nobody has would count for no one and stay in the list for good.
  if (kind == "branch" && branch.empty()) return writeError(w, 400, "invalid_branch");
  if (!branch.empty() && !knownBranch(app, s, branch)) return writeError(w, 400, "invalid_branch");
  Result<std::int64_t> res =
      id < 1 ? app.db->Exec(
                   "INSERT OR REPLACE INTO company_calendar(day, name, kind, branch, source, is_off) "
                   "VALUES(?, ?, ?, ?, 'manual', 1)",
                   {day, name, kind, branch})
             : app.db->Exec(
                   "UPDATE company_calendar SET day = ?, name = ?, kind = ?, branch = ?, source = 'manual' "
                   "WHERE id = ?",
                   {day, name, kind, branch, id});
  if (!res) return writeError(w, 500, res.error());
  audit(app, s, audit_action::kCalendarSave, audit_entity::kCalendar, day, name);
  writeOK(w);
}

void apiCalendarDelete(App& app, Response& w, Request& r, const Session& s) {
  std::int64_t id = formInt(r, "id");
  if (!requireCalendarRowInScope(app, w, s, id)) return;
  if (auto res = app.db->Exec("DELETE FROM company_calendar WHERE id = ?", {id}); !res)
    return writeError(w, 500, res.error());
  audit(app, s, audit_action::kCalendarDelete, audit_entity::kCalendar, std::to_string(id), "");
  writeOK(w);
}

void apiCalendarRefresh(App& app, Response& w, Request& r, const Session& s) {
  int year = requestYear(app, formValue(r, "year"));
  if (year == 0) return writeError(w, 400, "invalid_year");
  // The official holidays are the whole company's.
  if (!requireCompanyWide(w, s)) return;
  std::string y = std::to_string(year);
  if (auto res = app.db->Exec("DELETE FROM company_calendar WHERE source = 'auto' AND day >= ? AND day <= ?",
                              {y + "-01-01", y + "-12-31"});
      !res)
    return writeError(w, 500, res.error());
  auto added = seedOfficialHolidays(app, year, true);
  if (!added) return writeError(w, 500, added.error());
  audit(app, s, audit_action::kCalendarRefresh, audit_entity::kCalendar, y, "");
  writeOK(w, Json{{"added", *added}});
}

}  // namespace mivak
