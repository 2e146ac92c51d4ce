/*
 * Looks through a period's punches for suspicious patterns and reports them as ranked findings.
 * detectAnomalies loads the employee names and punches the viewer's branch scope allows, then
 * hands them to findAnomalies, which does no database work. There the punches are put in time
 * order, compared across employees for close pairs on one device, then tallied per employee for
 * the other patterns. Both passes depend on that order, and a final stable sort puts the gravest
 * findings first.
 */
#include "attendance/anomalies.h"
#include "http/json.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <unordered_map>

#include "app/app.h"
#include "auth/branch_scope.h"
#include "db/convert.h"
#include "attendance/work_rows.h"
#include "system/util.h"

namespace mivak {

using namespace std::chrono;

Json anomalyJSON(const anomaly& a) {
  Json j = record();
  j["kind"] = a.Kind;
  j["severity"] = a.Severity;
  j["title"] = a.Title;
  j["detail"] = a.Detail;
  j["employee_id"] = a.EmployeeID;
  j["employee"] = a.Employee;
  j["count"] = a.Count;
  j["last_seen"] = a.LastSeen;
  return j;
}

// Reads a stored punch time as wall clock time. Text in another shape is normalised first:
// "2024-03-05T08:15:30+02:00" becomes "2024-03-05 08:15:30", so an offset is dropped, not applied.
bool parseTS(std::string_view text, local_seconds* out) {
  if (text.size() == 19 && text[10] == ' ') return parseLocalDateTime(text, out);  // the usual form
  std::string s(text);
  if (auto t = s.find('T'); t != std::string::npos) s[t] = ' ';
  s = trimSpace(s);
  if (s.size() > 19) s.resize(19);
  return parseLocalDateTime(s, out);
}

namespace {

// Inclusive: punches exactly 20 s apart still form a pair.
constexpr seconds kBuddyWindow{20};
// Exclusive: a gap of 119 s counts as a repeat, one of 120 s does not.
constexpr seconds kRapidWindow{120};

bool contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

// The format starts with a space, which separates the date from the time when the two are joined.
std::string wallText(local_seconds wall) {
  local_days d = floor<days>(wall);
  auto secs = (wall - d).count();
  char buf[16];
  std::snprintf(buf, sizeof buf, " %02d:%02d:%02d", static_cast<int>(secs / 3600), static_cast<int>(secs / 60 % 60),
                static_cast<int>(secs % 60));
  return dateText(d) + buf;
}

// The arguments go straight to snprintf, so a std::string has to be passed as c_str(). The result
// holds at most 511 bytes.
template <class... A>
std::string format(const char* fmt, A... args) {
  char buf[512];
  std::snprintf(buf, sizeof buf, fmt, args...);
  return buf;
}

// A lower rank sorts first; any text other than "high" or "medium" ranks with "low".
int severityRank(std::string_view s) { return s == "high" ? 0 : s == "medium" ? 1 : 2; }

// One readable punch. p borrows from the caller's vector, which must outlive the records and stay
// unchanged; t measures gaps between punches, while wall serves the clock tests and the displayed
// times.
struct Rec {
  const ScanPunch* p;
  sys_seconds t;
  local_seconds wall;
};

// The standard library has no hash for std::pair, so the map of employee pairs needs this one.
struct PairHash {
  size_t operator()(const std::pair<std::int64_t, std::int64_t>& k) const {
    return std::hash<std::int64_t>()(k.first * 1000003 ^ k.second);
  }
};

}  // namespace

// Takes punches in any order and returns the findings ranked. A punch's own name is preferred and
// known fills in when it is empty, as it does for detectAnomalies, which sets no Name.
std::vector<anomaly> findAnomalies(const std::vector<ScanPunch>& punches,
                                   const std::unordered_map<std::int64_t, std::string>& known) {
  LocalZone zone = LocalZone::computer();
  ZoneCache cache(zone);
  std::vector<Rec> recs;
  recs.reserve(punches.size());
  std::unordered_map<std::int64_t, std::string> names;
  for (const auto& p : punches) {
    local_seconds wall;
    // A punch whose time can't be read takes part in no count, not even the total used for the
    // percentages.
    if (!parseTS(p.Time, &wall)) continue;
    recs.push_back(Rec{&p, cache.toInstant(wall), wall});
    if (!names.contains(p.EmployeeID)) {
      auto k = known.find(p.EmployeeID);
      names.emplace(p.EmployeeID, !p.Name.empty() || k == known.end() ? p.Name : k->second);
    }
  }
  // The punches come by their text, which is time order but for the repeated hour of a
  // clock change.
  auto byTime = [](const Rec& a, const Rec& b) { return a.t < b.t; };
  // The pair walk stops at the first distant punch and the tallies compare neighbours, so both
  // need ascending instants. The check spares the usual, already ordered input a sort.
  if (!std::is_sorted(recs.begin(), recs.end(), byTime)) std::stable_sort(recs.begin(), recs.end(), byTime);

  std::vector<anomaly> out;

  // Close pairs: the walk stops at the first punch more than 20 s later, so its cost
  // follows the density of punches, not the square of their number.
  struct Pair {
    int count = 0;
    local_seconds last{};
  };
  // Counts pairs of punches, not meetings: A at 08:00:00, B at 08:00:05 and A at 08:00:10 on one
  // device add 2 to the pair A and B.
  std::unordered_map<std::pair<std::int64_t, std::int64_t>, Pair, PairHash> pairs;
  for (size_t i = 0; i < recs.size(); ++i) {
    for (size_t j = i + 1; j < recs.size() && recs[j].t - recs[i].t <= kBuddyWindow; ++j) {
      const ScanPunch& a = *recs[i].p;
      const ScanPunch& b = *recs[j].p;
      // Device 0 stands for a punch with no device id, as the query's COALESCE yields it; two such
      // punches must not pass as sharing a terminal.
      if (a.EmployeeID == b.EmployeeID || a.Device == 0 || a.Device != b.Device) continue;
      // The smaller id goes first, so A before B and B before A add to the same entry.
      Pair& pr = pairs[{std::min(a.EmployeeID, b.EmployeeID), std::max(a.EmployeeID, b.EmployeeID)}];
      ++pr.count;
      pr.last = std::max(pr.last, recs[j].wall);
    }
  }
  // Findings of equal rank keep the order of the employee pairs.
  std::vector<std::pair<std::pair<std::int64_t, std::int64_t>, Pair>> found;
  for (const auto& e : pairs)
    if (e.second.count >= 3) found.push_back(e);
  // The hash map has no useful order, so sorting by ids keeps the result the same from run to run.
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [ids, pr] : found) {
    const std::string& n1 = names[ids.first];
    const std::string& n2 = names[ids.second];
    // The finding carries the smaller id alone as its employee id, while the name field shows both
    // employees.
    out.push_back(anomaly{"buddy_punch", pr.count >= 6 ? "high" : "medium", "اشتباه بصمة بالنيابة",
                          format("%s و %s بصموا على نفس الجهاز في أقل من 20 ثانية %d مرة", n1.c_str(), n2.c_str(),
                                 pr.count),
                          ids.first, n1 + " / " + n2, pr.count, wallText(pr.last)});
  }

  struct Tally {
    int all = 0, night = 0, method = 0, card = 0, rapid = 0;
    bool hasPrev = false;
    sys_seconds prev{};
    local_seconds latest{};
    std::vector<std::uint16_t> minutes;  // the clock minute (hour * 60 + minute) of each punch
  };
  std::unordered_map<std::int64_t, Tally> tallies;
  for (const auto& r : recs) {
    Tally& t = tallies[r.p->EmployeeID];
    ++t.all;
    auto secs = (r.wall - floor<days>(r.wall)).count();
    int hour = static_cast<int>(secs / 3600), minute = static_cast<int>(secs / 60 % 60);
    if (hour < 5) ++t.night;
    // Method holds the attendance method and the source in one lower-cased text, so a match in
    // either counts, and a punch matching several words still counts once.
    if (contains(r.p->Method, "manual") || contains(r.p->Method, "import") || contains(r.p->Method, "edit")) ++t.method;
    if (contains(r.p->Verify, "card") || r.p->Verify == "4") ++t.card;
    if (t.hasPrev) {
      auto gap = r.t - t.prev;
      // Two punches at the same instant are not a repeat, but prev still moves on. Punches at 0,
      // 60 and 180 s give one rapid gap: 60 counts, 120 does not.
      if (gap > seconds::zero() && gap < kRapidWindow) ++t.rapid;
    }
    t.hasPrev = true;
    t.prev = r.t;
    // The maximum is needed because wall time can step back in the repeated hour of a clock change
    // while the instants still rise.
    t.latest = std::max(t.latest, r.wall);
    t.minutes.push_back(static_cast<std::uint16_t>(hour * 60 + minute));
  }
  std::vector<std::int64_t> ids;
  ids.reserve(tallies.size());
  for (const auto& e : tallies) ids.push_back(e.first);
  std::sort(ids.begin(), ids.end());
  for (std::int64_t id : ids) {
    Tally& t = tallies[id];
    const std::string& name = names[id];
    std::string last = wallText(t.latest);
    auto add = [&](const char* kind, const char* severity, const char* title, std::string detail, int count) {
      out.push_back(anomaly{kind, severity, title, std::move(detail), id, name, count, last});
    };
    if (t.night >= 2)
      add("night_punch", "medium", "بصمات في وقت غير طبيعي", format("%d بصمة بين 12 بالليل و5 الصبح", t.night), t.night);
    if (t.method >= 1)
      add("manual_entry", "high", "حركات مش من جهاز البصمة", format("%d حركة اتسجلت يدوي أو باستيراد", t.method),
          t.method);
    if (t.rapid >= 4)
      add("rapid_repeat", "low", "بصمات متكررة ورا بعض", format("%d مرة بصم أكتر من مرة في أقل من دقيقتين", t.rapid),
          t.rapid);
    // At least 80 percent in whole numbers: of 12 punches, 10 by card pass (100 >= 96) and 9 do
    // not (90 < 96).
    if (t.all >= 10 && t.card * 10 >= t.all * 8)
      add("card_only", "medium", "بيعتمد على الكارت بس",
          format("%d من %d حركة بالكارت. الكارت ممكن يتسلّف لزميل", t.card, t.all), t.card);
    // Of the qualifying minutes, the most frequent one (the earliest on a tie).
    std::sort(t.minutes.begin(), t.minutes.end());
    int bestMinute = -1, bestCount = 0;
    // Equal minutes now stand together, so each pass measures one run and jumps past it. A run
    // needs 6 punches and half of the total: 6 of 12 pass, 6 of 13 do not. The strict comparison
    // with bestCount keeps the earlier minute on a tie.
    for (size_t i = 0; i < t.minutes.size();) {
      size_t j = i;
      while (j < t.minutes.size() && t.minutes[j] == t.minutes[i]) ++j;
      int n = static_cast<int>(j - i);
      if (n >= 6 && n * 2 >= t.all && n > bestCount) {
        bestMinute = t.minutes[i];
        bestCount = n;
      }
      i = j;
    }
    if (bestMinute >= 0) {
      // Builds HH:MM digit by digit: 1215 gives 1215 / 600 = 2, 20 % 10 = 0, 15 / 10 = 1 and 1215
      // % 10 = 5, so "20:15".
      const char hm[] = {static_cast<char>('0' + bestMinute / 600), static_cast<char>('0' + bestMinute / 60 % 10), ':',
                         static_cast<char>('0' + bestMinute % 60 / 10), static_cast<char>('0' + bestMinute % 10), '\0'};
      add("identical_time", "low", "نفس الدقيقة كل يوم",
          format("بصم الساعة %s بالظبط %d مرة. نمط غير طبيعي", hm, bestCount), bestCount);
    }
  }

  // Severity first, then the larger count. Remaining ties keep the order of building: employee
  // pairs before single employees, those by ascending id.
  std::stable_sort(out.begin(), out.end(), [](const anomaly& a, const anomaly& b) {
    int ra = severityRank(a.Severity), rb = severityRank(b.Severity);
    if (ra != rb) return ra < rb;
    return a.Count > b.Count;
  });
  return out;
}

// Covers the days from and to inclusive, both given as dates without a time. A failed query or
// read returns its error, never a partial list.
Result<std::vector<anomaly>> detectAnomalies(App& app, std::string_view from, std::string_view to,
                                             const Session& viewer) {
  // The names once per employee, not once per punch.
  std::unordered_map<std::int64_t, std::string> names;
  // The filter's SQL is appended right after a complete condition, so it must be empty or bring
  // its own AND. Its alias e has to match the employees table in both queries.
  const ScopeFilter employeeScope = branchColumnFilter(viewer, "e.branch");
  auto emps = app.db->Query(
      "SELECT id, CASE WHEN name_ar <> '' THEN name_ar ELSE name_en END AS name FROM employees e WHERE 1" +
          employeeScope.sql,
      employeeScope.args);
  if (!emps) return std::unexpected(emps.error());
  for (const auto& r : *emps) names.emplace(db::i64(r, "id"), db::str(r, "name"));

  std::vector<ScanPunch> punches;
  Status st = app.db->withConn([&](db::SQLiteConn& c) -> Status {
    // Punches of employees that no longer exist have no employee row and are left out. A
    // scope's punches are read employee by employee from the (employee, punch time) index,
    // where the walk of the window by time would read every branch's punches to keep one.
    const std::string columns =
        "SELECT a.employee_id, a.punch_time, COALESCE(a.device_id, 0), lower(a.attendance_method || ' ' || a.source), "
        "lower(a.verify_mode) ";
    // In SQLite, CROSS JOIN keeps the written table order, which holds employees as the outer
    // loop.
    auto stmt = c.Prepare(
        employeeScope.empty()
            ? columns +
                  "FROM attendance a WHERE a.punch_time >= ? AND a.punch_time <= ? "
                  "AND EXISTS (SELECT 1 FROM employees e WHERE e.id = a.employee_id) ORDER BY a.punch_time"
            : columns + "FROM employees e CROSS JOIN attendance a ON a.employee_id = e.id "
                        "WHERE a.punch_time >= ? AND a.punch_time <= ?" + employeeScope.sql + " ORDER BY a.punch_time");
    if (!stmt) return std::unexpected(stmt.error());
    // The values follow the order of the question marks: the two time bounds, then the scope's
    // arguments.
    db::Args args{std::string(from) + " 00:00:00", std::string(to) + " 23:59:59"};
    employeeScope.appendArgs(args);
    if (auto b = stmt->Bind(args); !b) return b;
    // SQLite's text pointer lasts only until the next step, so the bytes are copied; a NULL column
    // becomes an empty string.
    auto text = [](sqlite3_stmt* h, int i) {
      const unsigned char* p = sqlite3_column_text(h, i);
      return p ? std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(sqlite3_column_bytes(h, i)))
               : std::string();
    };
    while (true) {
      auto step = stmt->Step();
      if (!step) return std::unexpected(step.error());
      if (*step != SQLITE_ROW) return {};
      sqlite3_stmt* h = stmt->handle();
      ScanPunch p;
      p.EmployeeID = sqlite3_column_int64(h, 0);
      p.Time = text(h, 1);
      p.Device = sqlite3_column_int64(h, 2);
      p.Method = text(h, 3);
      p.Verify = text(h, 4);
      punches.push_back(std::move(p));
    }
  });
  if (!st) return std::unexpected(st.error());
  return findAnomalies(punches, names);
}

}  // namespace mivak
