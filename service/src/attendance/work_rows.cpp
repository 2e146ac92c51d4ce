#include "attendance/work_rows.h"
#include "http/json.h"

#include <sqlite3.h>

#include <algorithm>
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
  struct Group {
    sys_seconds first, last;
    int count = 0;
    std::vector<std::string> codes;  // distinct method codes
  };
  struct Key {
    std::int64_t emp;
    int day;
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    size_t operator()(const Key& k) const { return std::hash<std::int64_t>()(k.emp * 1000003 + k.day); }
  };
  // An employee's shift clocks, read once, and the rank of the employee's code.
  struct Rule {
    minutes start, end;
    size_t codeRank = 0;
  };

  Impl(const std::vector<empShift>& s, LocalZone z) : shifts(s), zone(std::move(z)), cache(zone) {}

  Group& group(std::int64_t emp, sys_seconds t) {
    int day = static_cast<int>(floor<days>(cache.toWall(t)).time_since_epoch().count());
    auto [it, fresh] = groups.try_emplace(Key{emp, day});
    if (fresh) it->second.first = it->second.last = t;
    return it->second;
  }

  DayFigures figures(const Key& key, const Group& g) {
    size_t i = byID.at(key.emp);
    const empShift& s = shifts[i];
    const Rule& rule = rules[i];
    local_days dayLocal{days(key.day)};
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
    f.First = cache.toWall(g.first);
    f.Movements = g.count;
    f.LateMinutes = std::max(0, minutesOf(g.first - (start + minutes(s.Grace))));
    if (g.count >= 2 && g.last > g.first) {
      f.HasLastOut = true;
      f.Last = cache.toWall(g.last);
      f.EarlyMinutes = std::max(0, minutesOf(end - g.last));
      f.OvertimeMinutes = std::max(0, minutesOf(g.last - (end + minutes(s.OT))));
      f.WorkedMinutes = std::max(0, minutesOf(g.last - g.first) - s.Break);
    }
    return f;
  }

  const std::vector<empShift>& shifts;
  LocalZone zone;
  ZoneCache cache;
  std::vector<Rule> rules;
  std::unordered_map<std::int64_t, size_t> byID;
  std::unordered_map<Key, Group, KeyHash> groups;
  // The day being streamed.
  Key pendingKey{};
  Group pending;
  bool pendingCount = false;
};

WorkRowBuilder::WorkRowBuilder(const std::vector<empShift>& shifts, LocalZone zone)
    : impl_(new Impl(shifts, std::move(zone))) {
  impl_->byID.reserve(shifts.size());
  impl_->rules.resize(shifts.size());
  std::vector<size_t> byCode(shifts.size());
  for (size_t i = 0; i < shifts.size(); ++i) {
    impl_->byID.emplace(shifts[i].ID, i);
    impl_->rules[i].start = clockOf(shifts[i].Start);
    impl_->rules[i].end = clockOf(shifts[i].End);
    byCode[i] = i;
  }
  std::sort(byCode.begin(), byCode.end(), [&](size_t a, size_t b) { return shifts[a].Code < shifts[b].Code; });
  for (size_t r = 0; r < byCode.size(); ++r) impl_->rules[byCode[r]].codeRank = r;
}

WorkRowBuilder::~WorkRowBuilder() { delete impl_; }

void WorkRowBuilder::add(const PunchIn& p) {
  if (!impl_->byID.contains(p.EmployeeID)) return;  // inactive or filtered out
  local_seconds wall;
  if (!parseLocalDateTime(p.PunchTime, &wall)) return;
  sys_seconds t = impl_->cache.toInstant(wall);
  Impl::Group& g = impl_->group(p.EmployeeID, t);
  std::string_view code = trimSpaceView(p.Method);
  if (code.empty()) code = trimSpaceView(p.Source);
  if (code.empty()) code = "device";
  if (std::find(g.codes.begin(), g.codes.end(), code) == g.codes.end()) g.codes.emplace_back(code);
  if (t < g.first) g.first = t;
  if (t > g.last) g.last = t;
  ++g.count;
}

void WorkRowBuilder::addDay(std::int64_t employeeID, local_seconds first, local_seconds last, int count) {
  if (!impl_->byID.contains(employeeID) || count <= 0) return;
  sys_seconds t0 = impl_->cache.toInstant(first), t1 = impl_->cache.toInstant(last);
  Impl::Group& g = impl_->group(employeeID, t0);
  g.first = std::min(g.first, t0);
  g.last = std::max(g.last, t1);
  g.count += count;
}

void WorkRowBuilder::streamDay(std::int64_t employeeID, local_seconds first, local_seconds last, int count,
                               const std::function<void(const DayFigures&)>& fn) {
  if (!impl_->byID.contains(employeeID) || count <= 0) return;
  Impl& m = *impl_;
  sys_seconds t0 = m.cache.toInstant(first), t1 = m.cache.toInstant(last);
  Impl::Key key{employeeID, static_cast<int>(floor<days>(m.cache.toWall(t0)).time_since_epoch().count())};
  if (m.pendingCount && m.pendingKey == key) {
    // A reading in the gap of a clock change late on a date belongs to the next one.
    m.pending.first = std::min(m.pending.first, t0);
    m.pending.last = std::max(m.pending.last, t1);
    m.pending.count += count;
    return;
  }
  endStream(fn);
  m.pendingKey = key;
  m.pending.first = t0;
  m.pending.last = t1;
  m.pending.count = count;
  m.pendingCount = true;
}

void WorkRowBuilder::endStream(const std::function<void(const DayFigures&)>& fn) {
  if (!impl_->pendingCount) return;
  impl_->pendingCount = false;
  fn(impl_->figures(impl_->pendingKey, impl_->pending));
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

std::vector<WorkRow> WorkRowBuilder::finish() {
  // By work date, then employee code: the code's rank stands for the code.
  struct Sorted {
    int day;
    size_t rank;
    const Impl::Key* key;
    const Impl::Group* group;
  };
  std::vector<Sorted> order;
  order.reserve(impl_->groups.size());
  for (const auto& [key, g] : impl_->groups) order.push_back(Sorted{key.day, impl_->rules[impl_->byID.at(key.emp)].codeRank, &key, &g});
  std::sort(order.begin(), order.end(),
            [](const Sorted& a, const Sorted& b) { return a.day != b.day ? a.day < b.day : a.rank < b.rank; });

  std::vector<WorkRow> rows;
  rows.reserve(order.size());
  for (const Sorted& o : order) {
    WorkRow w = workRowOf(impl_->figures(*o.key, *o.group));
    const auto& codes = o.group->codes;
    if (!codes.empty()) {
      std::vector<std::string> labels;
      labels.reserve(codes.size());
      for (const auto& c : codes) labels.push_back(attendanceMethodLabel(c));
      std::sort(labels.begin(), labels.end());
      for (size_t i = 0; i < labels.size(); ++i) {
        if (i) w.AttendanceMethod += " + ";
        w.AttendanceMethod += labels[i];
      }
    }
    rows.push_back(std::move(w));
  }
  impl_->groups.clear();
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

Result<std::vector<WorkRow>> workRows(App& app, std::string_view from, std::string_view to, std::int64_t employeeID,
                                      std::string_view branch, const ScopeFilter& scope) {
  auto shifts = employeeShifts(app, employeeID, branch, scope);
  if (!shifts) return std::unexpected(shifts.error());
  if (shifts->empty()) return std::vector<WorkRow>{};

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

  WorkRowBuilder builder(*shifts, LocalZone::computer());
  Status st = queryEach(app, sql, args, [&](sqlite3_stmt* h) {
    builder.add(PunchIn{sqlite3_column_int64(h, 0), colText(h, 1), colText(h, 3), colText(h, 2)});
  });
  if (!st) return std::unexpected(st.error());
  return builder.finish();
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
  auto flush = [&] {
    if (count) addDay(emp, first, last, count);
    count = 0;
  };
  Status st = queryEach(app, sql, args, [&](sqlite3_stmt* h) {
    std::int64_t id = sqlite3_column_int64(h, 0);
    std::string_view t = colText(h, 1);
    // Only punches that read as "YYYY-MM-DD hh:mm:ss" count, as in workRows.
    local_seconds wall;
    if (!parseLocalDateTime(t, &wall)) return;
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
