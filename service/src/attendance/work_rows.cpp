#include "attendance/work_rows.h"
#include "http/json.h"

#include <sqlite3.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <unordered_map>

#include "app/app.h"
#include "system/util.h"

namespace mivak {

using namespace std::chrono;

namespace {

bool digitsAt(std::string_view s, size_t pos, size_t n, int* out) {
  int v = 0;
  for (size_t i = pos; i < pos + n; ++i) {
    if (i >= s.size() || s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  *out = v;
  return true;
}

bool readDate(std::string_view s, local_days* out) {
  int y, m, d;
  if (s.size() < 10 || s[4] != '-' || s[7] != '-') return false;
  if (!digitsAt(s, 0, 4, &y) || !digitsAt(s, 5, 2, &m) || !digitsAt(s, 8, 2, &d)) return false;
  year_month_day ymd{year(y), month(static_cast<unsigned>(m)), day(static_cast<unsigned>(d))};
  if (!ymd.ok()) return false;
  *out = local_days(ymd);
  return true;
}

// Two decimal digits of 0..99 at out.
void twoDigits(char* out, long v) {
  out[0] = static_cast<char>('0' + v / 10 % 10);
  out[1] = static_cast<char>('0' + v % 10);
}

// The hour and minute of a shift clock (HH:MM, hours of one or two digits); a clock that
// does not read is 00:00.
minutes clockOf(std::string_view clock) {
  int hh = 0, mm = 0;
  size_t colon = clock.find(':');
  bool ok = colon == 1 || colon == 2;
  if (ok) ok = digitsAt(clock, 0, colon, &hh) && clock.size() == colon + 3 && digitsAt(clock, colon + 1, 2, &mm);
  if (!ok || hh > 23 || mm > 59) hh = mm = 0;
  return hours(hh) + minutes(mm);
}

// Whole minutes of a difference, truncated toward zero.
int minutesOf(seconds d) { return static_cast<int>(d.count() / 60); }

// Reads punch times as parseLocalDateTime does. Punches come by employee and time, so a
// run of one date reads its date once.
class PunchTimeReader {
 public:
  bool read(std::string_view s, local_seconds* out) {
    if (s.size() != 19 || s[10] != ' ' || s[13] != ':' || s[16] != ':') return false;
    if (!hasDate_ || std::memcmp(date_, s.data(), sizeof date_) != 0) {
      hasDate_ = readDate(s.substr(0, sizeof date_), &day_);
      if (!hasDate_) return false;
      std::memcpy(date_, s.data(), sizeof date_);
    }
    int hh, mm, ss;
    if (!digitsAt(s, 11, 2, &hh) || !digitsAt(s, 14, 2, &mm) || !digitsAt(s, 17, 2, &ss)) return false;
    if (hh > 23 || mm > 59 || ss > 59) return false;
    *out = day_ + hours(hh) + minutes(mm) + seconds(ss);
    return true;
  }

 private:
  char date_[10] = {};
  local_days day_{};
  bool hasDate_ = false;
};

}  // namespace

bool parseLocalDate(std::string_view s, local_days* out) { return s.size() == 10 && readDate(s, out); }

bool parseLocalDateTime(std::string_view s, local_seconds* out) {
  local_days d;
  int hh, mm, ss;
  if (s.size() != 19 || !readDate(s.substr(0, 10), &d) || s[10] != ' ' || s[13] != ':' || s[16] != ':') return false;
  if (!digitsAt(s, 11, 2, &hh) || !digitsAt(s, 14, 2, &mm) || !digitsAt(s, 17, 2, &ss)) return false;
  if (hh > 23 || mm > 59 || ss > 59) return false;
  *out = d + hours(hh) + minutes(mm) + seconds(ss);
  return true;
}

std::string dateText(local_days d) {
  year_month_day ymd{d};
  int y = static_cast<int>(ymd.year());
  if (y < 0 || y > 9999) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", y, static_cast<unsigned>(ymd.month()),
                  static_cast<unsigned>(ymd.day()));
    return buf;
  }
  char buf[10];
  twoDigits(buf, y / 100);
  twoDigits(buf + 2, y % 100);
  buf[4] = buf[7] = '-';
  twoDigits(buf + 5, static_cast<unsigned>(ymd.month()));
  twoDigits(buf + 8, static_cast<unsigned>(ymd.day()));
  return std::string(buf, sizeof buf);
}

std::string clockText(local_seconds wall) {
  auto secs = (wall - floor<days>(wall)).count();
  char buf[8];
  twoDigits(buf, secs / 3600);
  buf[2] = buf[5] = ':';
  twoDigits(buf + 3, secs / 60 % 60);
  twoDigits(buf + 6, secs % 60);
  return std::string(buf, sizeof buf);
}

TimePoint parseClock(const LocalZone& zone, TimePoint date, std::string_view clock) {
  local_days day = floor<days>(zone.toWall(date));
  return zone.toInstant(day + clockOf(clock));
}

std::string weekdayCode(const LocalZone& zone, TimePoint t) {
  weekday wd{floor<days>(zone.toWall(t))};
  return std::string(1, static_cast<char>('0' + wd.c_encoding()));
}

bool isWorkDay(const LocalZone& zone, std::string_view list, TimePoint t) {
  std::string code = weekdayCode(zone, t);
  while (true) {
    size_t comma = list.find(',');
    std::string_view item = list.substr(0, comma);
    while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
    while (!item.empty() && item.back() == ' ') item.remove_suffix(1);
    if (item == code) return true;
    if (comma == std::string_view::npos) return false;
    list.remove_prefix(comma + 1);
  }
}

std::string attendanceMethodLabel(std::string_view code) {
  std::string c = asciiLower(trimSpaceView(code));
  if (c.empty() || c == "device") return "جهاز البصمة";
  if (c == "manual") return "إدخال إداري";
  if (c == "smart_face") return "البصمة الذكية - الوجه";
  if (c == "smart_face_location") return "البصمة الذكية - الوجه + الموقع";
  return std::string(code);
}

// ---- the computation ----

struct WorkRowBuilder::Impl {
  // One employee's punches of one date, as few numbers as the row needs.
  struct Group {
    std::uint32_t emp;  // index into shifts
    std::int32_t day;   // local_days since the epoch
    sys_seconds first, last;
    std::int32_t count;
    std::uint64_t codes;  // bit i: method code i of codeNames, for the first 64 codes
    std::uint64_t order;  // the date, then the rank of the employee's code, as one number
  };
  // An employee's shift clocks, read once, and the rank of the employee's code.
  struct Rule {
    minutes start, end;
    std::uint32_t codeRank = 0;
  };
  struct TextHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
  };

  Impl(const std::vector<empShift>& s, LocalZone z) : shifts(s), zone(std::move(z)), cache(zone) {}

  // The index of an employee in shifts, or -1 for one that is not there. Punches come by
  // employee, so the last answer is asked first.
  std::int64_t indexOf(std::int64_t id) {
    if (lastIndex >= 0 && id == lastID) return lastIndex;
    auto it = byID.find(id);
    lastID = id;
    lastIndex = it == byID.end() ? -1 : static_cast<std::int64_t>(it->second);
    return lastIndex;
  }

  // The number of a distinct method code.
  std::uint32_t codeNumber(std::string_view code) {
    if (lastCode < codeNames.size() && codeNames[lastCode] == code) return lastCode;
    auto [it, fresh] = codeIndex.try_emplace(std::string(code), static_cast<std::uint32_t>(codeNames.size()));
    if (fresh) codeNames.emplace_back(code);
    lastCode = it->second;
    return lastCode;
  }

  // The group of an employee's date at t: the last one when it is that date (punches come
  // by employee and time), a new one otherwise; finish merges any that repeat.
  Group& group(std::uint32_t emp, sys_seconds t) {
    std::int32_t day = static_cast<std::int32_t>(floor<days>(cache.toWall(t)).time_since_epoch().count());
    if (groups.empty() || groups.back().emp != emp || groups.back().day != day) {
      // The sign bit flipped keeps dates before 1970 in order.
      std::uint64_t order = std::uint64_t{static_cast<std::uint32_t>(day) ^ 0x80000000u} << 32 | rules[emp].codeRank;
      groups.push_back(Group{emp, day, t, t, 0, 0, order});
    }
    return groups.back();
  }

  // Codes past the 64th are kept beside the group's date, for the rare feed that has them.
  void addCode(Group& g, std::uint32_t code) {
    if (code < 64) {
      g.codes |= std::uint64_t{1} << code;
      return;
    }
    auto& more = moreCodes[{g.emp, g.day}];
    if (std::find(more.begin(), more.end(), code) == more.end()) more.push_back(code);
  }

  DayFigures figures(std::uint32_t emp, std::int32_t day, sys_seconds first, sys_seconds last, int count) {
    const empShift& s = shifts[emp];
    const Rule& rule = rules[emp];
    local_days dayLocal{days(day)};
    local_days shiftDay = floor<days>(cache.toWall(cache.toInstant(local_seconds(dayLocal))));
    sys_seconds start = cache.toInstant(shiftDay + rule.start);
    sys_seconds end = cache.toInstant(shiftDay + rule.end);
    // An end not after the start is that clock on the next calendar date, so a night with a
    // summer-time change still ends at the shift's wall-clock time.
    if (end <= start) {
      local_days next = floor<days>(cache.toWall(cache.toInstant(local_seconds(dayLocal + days(1)))));
      end = cache.toInstant(next + rule.end);
    }
    DayFigures f;
    f.Employee = &s;
    f.Day = dayLocal;
    f.First = cache.toWall(first);
    f.Movements = count;
    f.LateMinutes = std::max(0, minutesOf(first - (start + minutes(s.Grace))));
    if (count >= 2 && last > first) {
      f.HasLastOut = true;
      f.Last = cache.toWall(last);
      f.EarlyMinutes = std::max(0, minutesOf(end - last));
      f.OvertimeMinutes = std::max(0, minutesOf(last - (end + minutes(s.OT))));
      f.WorkedMinutes = std::max(0, minutesOf(last - first) - s.Break);
    }
    return f;
  }

  // The label of a group's distinct codes: their labels sorted and joined by " + ". One
  // text per distinct set of codes, kept in `labels`.
  std::uint32_t labelOf(const Group& g, std::vector<std::string>& labels) {
    auto more = moreCodes.find({g.emp, g.day});
    if (more == moreCodes.end()) {
      if (auto it = labelBySet.find(g.codes); it != labelBySet.end()) return it->second;
    }
    // Every code's label first, so that the views below stay valid.
    while (codeLabels.size() < codeNames.size()) codeLabels.push_back(attendanceMethodLabel(codeNames[codeLabels.size()]));
    std::vector<std::string_view> parts;
    for (std::uint32_t c = 0; c < 64 && c < codeNames.size(); ++c)
      if (g.codes & (std::uint64_t{1} << c)) parts.push_back(codeLabel(c));
    if (more != moreCodes.end())
      for (std::uint32_t c : more->second) parts.push_back(codeLabel(c));
    std::sort(parts.begin(), parts.end());
    std::string text;
    for (size_t i = 0; i < parts.size(); ++i) {
      if (i) text += " + ";
      text += parts[i];
    }
    std::uint32_t n;
    if (auto it = std::find(labels.begin(), labels.end(), text); it != labels.end()) {
      n = static_cast<std::uint32_t>(it - labels.begin());
    } else {
      n = static_cast<std::uint32_t>(labels.size());
      labels.push_back(std::move(text));
    }
    if (more == moreCodes.end()) labelBySet.emplace(g.codes, n);
    return n;
  }

  std::string_view codeLabel(std::uint32_t code) const { return codeLabels[code]; }

  // The groups sorted by work date, then employee code, one per day; their number.
  std::size_t sortDays() {
    std::sort(groups.begin(), groups.end(), [](const Group& a, const Group& b) { return a.order < b.order; });
    // A date of an employee that came in more than one run is one day.
    size_t kept = 0;
    for (size_t i = 0; i < groups.size(); ++i) {
      if (kept && groups[kept - 1].emp == groups[i].emp && groups[kept - 1].day == groups[i].day) {
        Group& g = groups[kept - 1];
        g.first = std::min(g.first, groups[i].first);
        g.last = std::max(g.last, groups[i].last);
        g.count += groups[i].count;
        g.codes |= groups[i].codes;
      } else {
        groups[kept++] = groups[i];
      }
    }
    groups.resize(kept);
    return kept;
  }

  // Day i of the sorted groups.
  WorkDays::Day dayAt(std::size_t i, std::vector<std::string>& labels) {
    const Group& g = groups[i];
    return WorkDays::Day{figures(g.emp, g.day, g.first, g.last, g.count), labelOf(g, labels)};
  }

  // The groups as days, sorted by work date, then employee code, into `out`.
  void finishInto(std::vector<WorkDays::Day>& out, std::vector<std::string>& labels) {
    const std::size_t n = sortDays();
    out.clear();
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i) out.push_back(dayAt(i, labels));
    groups = {};
    moreCodes.clear();
  }

  const std::vector<empShift>& shifts;
  LocalZone zone;
  ZoneCache cache;
  std::vector<Rule> rules;
  std::unordered_map<std::int64_t, std::uint32_t> byID;
  std::int64_t lastID = 0, lastIndex = -1;
  PunchTimeReader times;
  std::vector<Group> groups;
  std::vector<std::string> codeNames, codeLabels;
  std::unordered_map<std::string, std::uint32_t, TextHash, std::equal_to<>> codeIndex;
  std::uint32_t lastCode = UINT32_MAX;
  std::map<std::pair<std::uint32_t, std::int32_t>, std::vector<std::uint32_t>> moreCodes;
  std::unordered_map<std::uint64_t, std::uint32_t> labelBySet;
  // The day being streamed.
  std::uint32_t pendingEmp = 0;
  std::int32_t pendingDay = 0;
  sys_seconds pendingFirst{}, pendingLast{};
  int pendingCount = 0;
};

WorkRowBuilder::WorkRowBuilder(const std::vector<empShift>& shifts, LocalZone zone)
    : impl_(new Impl(shifts, std::move(zone))) {
  impl_->byID.reserve(shifts.size());
  impl_->rules.resize(shifts.size());
  std::vector<std::uint32_t> byCode(shifts.size());
  for (std::uint32_t i = 0; i < shifts.size(); ++i) {
    impl_->byID.emplace(shifts[i].ID, i);
    impl_->rules[i].start = clockOf(shifts[i].Start);
    impl_->rules[i].end = clockOf(shifts[i].End);
    byCode[i] = i;
  }
  std::sort(byCode.begin(), byCode.end(), [&](auto a, auto b) { return shifts[a].Code < shifts[b].Code; });
  for (std::uint32_t r = 0; r < byCode.size(); ++r) impl_->rules[byCode[r]].codeRank = r;
}

WorkRowBuilder::~WorkRowBuilder() { delete impl_; }

void WorkRowBuilder::add(const PunchIn& p) {
  std::int64_t emp = impl_->indexOf(p.EmployeeID);
  if (emp < 0) return;  // inactive or filtered out
  local_seconds wall;
  if (!impl_->times.read(p.PunchTime, &wall)) return;
  sys_seconds t = impl_->cache.toInstant(wall);
  Impl::Group& g = impl_->group(static_cast<std::uint32_t>(emp), t);
  std::string_view code = trimSpaceView(p.Method);
  if (code.empty()) code = trimSpaceView(p.Source);
  if (code.empty()) code = "device";
  impl_->addCode(g, impl_->codeNumber(code));
  if (t < g.first) g.first = t;
  if (t > g.last) g.last = t;
  ++g.count;
}

void WorkRowBuilder::addDay(std::int64_t employeeID, local_seconds first, local_seconds last, int count) {
  std::int64_t emp = impl_->indexOf(employeeID);
  if (emp < 0 || count <= 0) return;
  sys_seconds t0 = impl_->cache.toInstant(first), t1 = impl_->cache.toInstant(last);
  Impl::Group& g = impl_->group(static_cast<std::uint32_t>(emp), t0);
  g.first = std::min(g.first, t0);
  g.last = std::max(g.last, t1);
  g.count += count;
}

void WorkRowBuilder::streamDay(std::int64_t employeeID, local_seconds first, local_seconds last, int count,
                               const std::function<void(const DayFigures&)>& fn) {
  std::int64_t emp = impl_->indexOf(employeeID);
  if (emp < 0 || count <= 0) return;
  Impl& m = *impl_;
  sys_seconds t0 = m.cache.toInstant(first), t1 = m.cache.toInstant(last);
  auto day = static_cast<std::int32_t>(floor<days>(m.cache.toWall(t0)).time_since_epoch().count());
  if (m.pendingCount && m.pendingEmp == emp && m.pendingDay == day) {
    // A reading in the gap of a clock change late on a date belongs to the next one.
    m.pendingFirst = std::min(m.pendingFirst, t0);
    m.pendingLast = std::max(m.pendingLast, t1);
    m.pendingCount += count;
    return;
  }
  endStream(fn);
  m.pendingEmp = static_cast<std::uint32_t>(emp);
  m.pendingDay = day;
  m.pendingFirst = t0;
  m.pendingLast = t1;
  m.pendingCount = count;
}

void WorkRowBuilder::endStream(const std::function<void(const DayFigures&)>& fn) {
  Impl& m = *impl_;
  if (!m.pendingCount) return;
  int count = m.pendingCount;
  m.pendingCount = 0;
  fn(m.figures(m.pendingEmp, m.pendingDay, m.pendingFirst, m.pendingLast, count));
}

WorkRow workRowOf(const DayFigures& f) {
  const empShift& s = *f.Employee;
  WorkRow w;
  w.EmployeeID = s.ID;
  w.EmployeeCode = s.Code;
  w.BiometricUserID = s.Bio;
  w.NameAR = s.Name;
  w.Branch = s.Branch;
  w.WorkDate = dateText(f.Day);
  w.FirstIn = clockText(f.First);
  if (f.HasLastOut) w.LastOut = clockText(f.Last);
  w.Movements = f.Movements;
  w.WorkedMinutes = f.WorkedMinutes;
  w.LateMinutes = f.LateMinutes;
  w.EarlyMinutes = f.EarlyMinutes;
  w.OvertimeMinutes = f.OvertimeMinutes;
  return w;
}

WorkDays::WorkDays(std::vector<empShift> employees) : employees_(std::move(employees)) {}

WorkRow WorkDays::row(const Day& d) const {
  WorkRow w = workRowOf(d.figures);
  w.AttendanceMethod = labels_[d.label];
  return w;
}

void WorkRowBuilder::finish(WorkDays& into) { impl_->finishInto(into.days_, into.labels_); }

std::size_t WorkRowBuilder::sortDays() { return impl_->sortDays(); }

WorkDays::Day WorkRowBuilder::dayAt(std::size_t i, std::vector<std::string>& labels) { return impl_->dayAt(i, labels); }

void WorkRowBuilder::reserve(std::size_t groups) { impl_->groups.reserve(groups); }

std::vector<WorkRow> WorkRowBuilder::finish() {
  std::vector<WorkDays::Day> days;
  std::vector<std::string> labels{std::string()};
  impl_->finishInto(days, labels);
  std::vector<WorkRow> rows;
  rows.reserve(days.size());
  for (const auto& d : days) {
    rows.push_back(workRowOf(d.figures));
    rows.back().AttendanceMethod = labels[d.label];
  }
  return rows;
}

// ---- the two queries ----

namespace {

std::string_view colText(sqlite3_stmt* st, int i) {
  const unsigned char* p = sqlite3_column_text(st, i);
  return p ? std::string_view(reinterpret_cast<const char*>(p), static_cast<size_t>(sqlite3_column_bytes(st, i)))
           : std::string_view();
}

bool colNull(sqlite3_stmt* st, int i) { return sqlite3_column_type(st, i) == SQLITE_NULL; }

// Steps a prepared statement, handing each row to fn; the row's texts live until the next step.
Status eachRow(db::SQLiteStmt& st, const std::function<void(sqlite3_stmt*)>& fn) {
  while (true) {
    auto r = st.Step();
    if (!r) return std::unexpected(r.error());
    if (*r != SQLITE_ROW) return {};
    fn(st.handle());
  }
}

// Runs a statement on a connection of its own, handing each row to fn as eachRow does.
Status queryEach(App& app, const std::string& sql, const db::Args& args,
                 const std::function<void(sqlite3_stmt*)>& fn) {
  return app.db->withConn([&](db::SQLiteConn& c) -> Status {
    auto stmt = c.Prepare(sql);
    if (!stmt) return std::unexpected(stmt.error());
    if (auto b = stmt->Bind(args); !b) return b;
    return eachRow(*stmt, fn);
  });
}

// Narrows a statement over employees `e` to one employee (matched on idColumn, which
// each statement names for its own index), to one branch and to the account's scope,
// when they are given.
void narrowEmployees(std::string& sql, db::Args& args, std::string_view idColumn, std::int64_t employeeID,
                     std::string_view branch, const ScopeFilter& scope) {
  if (employeeID > 0) {
    sql += " AND ";
    sql += idColumn;
    sql += " = ?";
    args.emplace_back(employeeID);
  }
  if (!branch.empty()) {
    sql += " AND e.branch = ?";
    args.emplace_back(branch);
  }
  sql += scope.sql;
  scope.appendArgs(args);
}

}  // namespace

Result<std::vector<empShift>> employeeShifts(App& app, std::int64_t employeeID, std::string_view branch,
                                             const ScopeFilter& scope) {
  std::string sql =
      "SELECT e.id, e.employee_code, e.biometric_user_id, e.name_ar, e.branch, s.start_time, s.end_time, "
      "s.grace_minutes, s.break_minutes, s.overtime_after_minutes, s.work_days "
      "FROM employees e LEFT JOIN shifts s ON s.id = e.shift_id WHERE e.is_active = 1";
  db::Args args;
  narrowEmployees(sql, args, "e.id", employeeID, branch, scope);
  sql += " ORDER BY e.id";
  std::vector<empShift> out;
  Status st = queryEach(app, sql, args, [&](sqlite3_stmt* h) {
    empShift e;
    e.ID = sqlite3_column_int64(h, 0);
    e.Code = colText(h, 1);
    e.Bio = colText(h, 2);
    e.Name = colText(h, 3);
    e.Branch = colText(h, 4);
    if (!colNull(h, 5)) e.Start = colText(h, 5);
    if (!colNull(h, 6)) e.End = colText(h, 6);
    if (!colNull(h, 7)) e.Grace = sqlite3_column_int(h, 7);
    if (!colNull(h, 8)) e.Break = sqlite3_column_int(h, 8);
    if (!colNull(h, 9)) e.OT = sqlite3_column_int(h, 9);
    if (!colNull(h, 10)) e.WorkDays = colText(h, 10);
    out.push_back(std::move(e));
  });
  if (!st) return std::unexpected(st.error());
  return out;
}

namespace {

// Feeds builder every punch of from..to of the employees it was made with.
Status readPunches(App& app, std::string_view from, std::string_view to, std::int64_t employeeID,
                   std::string_view branch, const ScopeFilter& scope, WorkRowBuilder& builder) {
  // Inactive employees' punches never count, so the join leaves them out at once. The
  // employees are the outer loop (CROSS JOIN keeps that order) and each one's punches of
  // the window one range of the covering (employee, time, method, source) index, so no
  // table row is visited; the builder takes the punches in any order.
  std::string sql =
      "SELECT a.employee_id, a.punch_time, a.source, a.attendance_method FROM employees e "
      "CROSS JOIN attendance a ON a.employee_id = e.id "
      "WHERE e.is_active = 1 AND a.punch_time >= ? AND a.punch_time <= ?";
  db::Args args{std::string(from) + " 00:00:00", std::string(to) + " 23:59:59"};
  narrowEmployees(sql, args, "e.id", employeeID, branch, scope);

  return queryEach(app, sql, args, [&](sqlite3_stmt* h) {
    builder.add(PunchIn{sqlite3_column_int64(h, 0), colText(h, 1), colText(h, 3), colText(h, 2)});
  });
}

// The dates of from..to (at least 1): what a window can hold per employee.
std::size_t datesOf(std::string_view from, std::string_view to) {
  local_days f, t;
  if (!parseLocalDate(from, &f) || !parseLocalDate(to, &t) || t < f) return 1;
  return static_cast<std::size_t>((t - f).count() + 1);
}

}  // namespace

Result<WorkDays> workDays(App& app, std::string_view from, std::string_view to, std::int64_t employeeID,
                          std::string_view branch, const ScopeFilter& scope) {
  auto shifts = employeeShifts(app, employeeID, branch, scope);
  if (!shifts) return std::unexpected(shifts.error());
  WorkDays out(std::move(*shifts));
  if (out.employees().empty()) return out;
  WorkRowBuilder builder(out.employees(), LocalZone::computer());
  if (auto st = readPunches(app, from, to, employeeID, branch, scope, builder); !st) return std::unexpected(st.error());
  builder.finish(out);
  return out;
}

Result<std::unique_ptr<WorkDayList>> workDayList(App& app, std::string_view from, std::string_view to,
                                                 std::int64_t employeeID, std::string_view branch,
                                                 const ScopeFilter& scope) {
  auto shifts = employeeShifts(app, employeeID, branch, scope);
  if (!shifts) return std::unexpected(shifts.error());
  std::unique_ptr<WorkDayList> out(new WorkDayList(std::move(*shifts)));
  out->builder_ = std::make_unique<WorkRowBuilder>(out->employees_, LocalZone::computer());
  // A group per employee and date at most, reserved at once: a vector that grows by
  // doubling would hold up to three times the groups while it moves them.
  out->builder_->reserve(std::min<std::size_t>(out->employees_.size() * datesOf(from, to), std::size_t{1} << 22));
  if (!out->employees_.empty()) {
    if (auto st = readPunches(app, from, to, employeeID, branch, scope, *out->builder_); !st)
      return std::unexpected(st.error());
  }
  out->size_ = out->builder_->sortDays();
  return out;
}

WorkDays::Day WorkDayList::day(std::size_t i) { return builder_->dayAt(i, labels_); }

Result<std::vector<WorkRow>> workRows(App& app, std::string_view from, std::string_view to, std::int64_t employeeID,
                                      std::string_view branch, const ScopeFilter& scope) {
  auto days = workDays(app, from, to, employeeID, branch, scope);
  if (!days) return std::unexpected(days.error());
  std::vector<WorkRow> rows;
  rows.reserve(days->days().size());
  for (const auto& d : days->days()) rows.push_back(days->row(d));
  return rows;
}

namespace {

// Feeds builder the days of from..to from one read of the (employee, punch time) index.
Status readDayFigures(App& app, std::string_view from, std::string_view to, std::int64_t employeeID,
                      std::string_view branch, const ScopeFilter& scope,
                      const std::function<void(std::int64_t, local_seconds, local_seconds, int)>& addDay) {
  // The employees are the outer loop (CROSS JOIN keeps that order): each one's punches of
  // the window are one range of the (employee, punch time) index, which also holds both
  // columns read, so no table row is visited. Rows arrive by employee and time; a run of
  // one employee's punches of one date becomes one day (a run cut in two would only be
  // merged again by addDay). Grouping here costs far less than a GROUP BY, whose sorter
  // dominated the query.
  std::string sql =
      "SELECT a.employee_id, a.punch_time FROM employees e CROSS JOIN attendance a ON a.employee_id = e.id "
      "WHERE e.is_active = 1 AND a.punch_time >= ? AND a.punch_time <= ?";
  db::Args args{std::string(from) + " 00:00:00", std::string(to) + " 23:59:59"};
  narrowEmployees(sql, args, "e.id", employeeID, branch, scope);

  std::int64_t emp = 0;
  char date[10] = {};  // the date of the run
  local_seconds first{}, last{};
  int count = 0;
  PunchTimeReader times;
  auto flush = [&] {
    if (count) addDay(emp, first, last, count);
    count = 0;
  };
  Status st = queryEach(app, sql, args, [&](sqlite3_stmt* h) {
    std::int64_t id = sqlite3_column_int64(h, 0);
    std::string_view t = colText(h, 1);
    // Only punches that read as "YYYY-MM-DD hh:mm:ss" count, as in workRows.
    local_seconds wall;
    if (!times.read(t, &wall)) return;
    if (count && (id != emp || std::memcmp(date, t.data(), sizeof date) != 0)) flush();
    if (!count) {
      emp = id;
      std::memcpy(date, t.data(), sizeof date);
      first = last = wall;
    }
    // Within one date text order is time order, but the walk does not rely on it.
    first = std::min(first, wall);
    last = std::max(last, wall);
    ++count;
  });
  if (!st) return st;
  flush();
  return {};
}

}  // namespace

Result<std::vector<WorkRow>> workRowFigures(App& app, std::string_view from, std::string_view to,
                                            std::int64_t employeeID, std::string_view branch,
                                            const ScopeFilter& scope) {
  auto shifts = employeeShifts(app, employeeID, branch, scope);
  if (!shifts) return std::unexpected(shifts.error());
  if (shifts->empty()) return std::vector<WorkRow>{};
  WorkRowBuilder builder(*shifts, LocalZone::computer());
  Status st = readDayFigures(app, from, to, employeeID, branch, scope,
                             [&](std::int64_t emp, local_seconds first, local_seconds last, int count) {
                               builder.addDay(emp, first, last, count);
                             });
  if (!st) return std::unexpected(st.error());
  return builder.finish();
}

Status eachWorkDayFigures(App& app, std::string_view from, std::string_view to, std::int64_t employeeID,
                          std::string_view branch, const std::function<void(const DayFigures&)>& fn,
                          const ScopeFilter& scope) {
  auto shifts = employeeShifts(app, employeeID, branch, scope);
  if (!shifts) return std::unexpected(shifts.error());
  if (shifts->empty()) return {};
  // The read comes by employee, then time, so the days are handed over as they complete.
  WorkRowBuilder builder(*shifts, LocalZone::computer());
  Status st = readDayFigures(app, from, to, employeeID, branch, scope,
                             [&](std::int64_t emp, local_seconds first, local_seconds last, int count) {
                               builder.streamDay(emp, first, last, count, fn);
                             });
  if (!st) return st;
  builder.endStream(fn);
  return {};
}

}  // namespace mivak
