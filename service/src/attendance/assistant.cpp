#include "attendance/assistant.h"
#include "http/json.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "app/app.h"
#include "attendance/anomalies.h"
#include "attendance/local_clock.h"
#include "attendance/work_rows.h"
#include "auth/audit.h"
#include "auth/audit_actions.h"
#include "auth/branch_scope.h"
#include "db/convert.h"
#include "system/util.h"

namespace mivak {

using namespace std::chrono;

std::string normAr(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      out += static_cast<char>(std::tolower(c));
      continue;
    }
    if (i + 1 < s.size()) {
      unsigned char d = static_cast<unsigned char>(s[i + 1]);
      if (c == 0xD9 && d >= 0xA0 && d <= 0xA9) {  // Arabic-Indic digits
        out += static_cast<char>('0' + (d - 0xA0));
        ++i;
        continue;
      }
      if (c == 0xD8 && (d == 0xA2 || d == 0xA3 || d == 0xA5)) {  // آ أ إ -> ا
        out += "\xD8\xA7";
        ++i;
        continue;
      }
      if (c == 0xD8 && d == 0xA9) {  // ة -> ه
        out += "\xD9\x87";
        ++i;
        continue;
      }
      if (c == 0xD9 && d == 0x89) {  // ى -> ي
        out += "\xD9\x8A";
        ++i;
        continue;
      }
      if (c == 0xD9 && d == 0x80) {  // tatweel
        ++i;
        continue;
      }
    }
    out += static_cast<char>(c);
  }
  return out;
}

size_t codePoints(std::string_view s) {
  size_t n = 0;
  for (char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

namespace {

using Words = std::initializer_list<std::string_view>;

// Keywords are normalised the same way as the question, so "أمس" matches a question that
// was written with or without its hamza.
bool hasAny(std::string_view q, Words words) {
  for (std::string_view w : words)
    if (q.find(normAr(w)) != std::string_view::npos) return true;
  return false;
}

const Words kHelp = {"مساعده", "بتعمل ايه", "تقدر تعمل", "help", "ازاي استخدم"};
const Words kGreeting = {"اهلا", "السلام", "صباح", "مساء", "هاي", "hello"};
// The English keywords stand in every list their Arabic twins stand in, so "who is absent
// today" reaches today's presence as "مين غايب النهارده" does.
const Words kNow = {"النهارده", "اليوم", "دلوقتي", "حاليا", "today"};
const Words kPresence = {"غايب", "غياب", "مجاش", "حاضر", "موجود", "جه", "absent"};
const Words kAbsentNow = {"غايب", "غياب", "مجاش", "absent"};
const Words kSummary = {"ملخص", "تقرير", "عاملين ايه", "الوضع", "اداء", "نظره عامه", "summary"};
const Words kAnomaly = {"تلاعب", "غش", "مشبوه", "بالنيابه", "شك"};
const Words kLate = {"اتاخر", "تاخير", "متاخر", "late"};
const Words kAbsent = {"غياب", "غايب", "غاب", "absent"};
const Words kOvertime = {"اوفر", "اضافي", "overtime"};
const Words kEarly = {"بدري", "انصراف مبكر", "مشي بدري", "early"};
const Words kCommitted = {"ملتزم", "افضل", "احسن", "منضبط"};

const std::vector<std::string> kHelpSuggestions = {"ملخص الشهر ده", "مين غايب النهارده؟",
                                                   "مين اتأخر الأسبوع ده أكتر من مرتين؟", "أكتر موظف ملتزم الشهر ده",
                                                   "مين عمل أوفر تايم الشهر ده؟", "فيه تلاعب في البصمة؟"};
const std::vector<std::string> kPresenceSuggestions = {"مين اتأخر النهارده؟", "ملخص الأسبوع ده",
                                                       "مين غاب أكتر الشهر ده؟"};
const std::vector<std::string> kMetricSuggestions = {"ملخص الشهر ده", "مين غايب النهارده؟", "فيه تلاعب في البصمة؟"};

constexpr const char* kHelpText =
    "👋 أهلًا بيك! أنا مساعد MIVAK، بقرا بيانات الحضور الحقيقية وبرد عليك بالأرقام.\n"
    "تقدر تسألني عن: الغياب، التأخير، الانصراف بدري، الأوفر تايم، أكتر موظف ملتزم، ملخص فترة، "
    "أو ملف موظف باسمه.\n"
    "الفترات اللي بفهمها: النهارده، امبارح، الأسبوع ده، الشهر ده، الشهر اللي فات، السنة دي.";

template <class... A>
std::string format(const char* fmt, A... args) {
  int n = std::snprintf(nullptr, 0, fmt, args...);
  std::string out(static_cast<size_t>(std::max(n, 0)), '\0');
  std::snprintf(out.data(), out.size() + 1, fmt, args...);
  return out;
}

Json textAnswer(std::string answer, const std::vector<std::string>& suggestions) {
  return Json{{"ok", true}, {"kind", "text"}, {"answer", std::move(answer)}, {"suggestions", suggestions}};
}

Json helpAnswer() { return textAnswer(kHelpText, kHelpSuggestions); }

struct ActiveEmployee {
  std::int64_t id = 0;
  std::string code, nameAR, nameEN, department, branch;
};

// A failed read counts as no employees.
std::vector<ActiveEmployee> activeEmployees(App& app, const Session& viewer) {
  std::vector<ActiveEmployee> out;
  const ScopeFilter scope = branchColumnFilter(viewer, "branch");
  auto rows = app.db->Query(
      "SELECT id, employee_code, name_ar, name_en, department, branch FROM employees WHERE is_active = 1" + scope.sql,
      scope.args);
  if (!rows) return out;
  for (const auto& r : *rows)
    out.push_back(ActiveEmployee{db::i64(r, "id"), db::str(r, "employee_code"), db::str(r, "name_ar"),
                                 db::str(r, "name_en"), db::str(r, "department"), db::str(r, "branch")});
  return out;
}

// Blanks and "·" trimmed from both ends, so a missing part leaves no dangling separator.
std::string trimDots(std::string s) {
  static const std::string dot = "\xC2\xB7";
  while (true) {
    std::string t = trimSpace(s);
    if (t.starts_with(dot)) t.erase(0, dot.size());
    else if (t.ends_with(dot)) t.erase(t.size() - dot.size());
    else return t;
    s = std::move(t);
  }
}

Json line(std::string name, long value, std::string extra) {
  return Json{{"name", std::move(name)}, {"value", value}, {"extra", std::move(extra)}};
}

Json presenceAnswer(App& app, std::string_view q, const std::vector<ActiveEmployee>& emps, local_days today,
                    const Session& viewer) {
  std::string day = dateText(today);
  std::unordered_set<std::int64_t> present;
  const ScopeFilter scope = employeeIdFilter(viewer, "employee_id");
  db::Args args{day + " 00:00:00", day + " 23:59:59"};
  scope.appendArgs(args);
  if (auto rows = app.db->Query(
          "SELECT DISTINCT employee_id FROM attendance WHERE punch_time >= ? AND punch_time <= ?" + scope.sql, args))
    for (const auto& r : *rows) present.insert(db::i64(r, "employee_id"));
  bool absentMode = hasAny(q, kAbsentNow);

  std::vector<const ActiveEmployee*> picked;
  int presentActive = 0;
  for (const auto& e : emps) {
    bool here = present.contains(e.id);
    presentActive += here;
    if (here != absentMode) picked.push_back(&e);
  }
  std::stable_sort(picked.begin(), picked.end(), [](const ActiveEmployee* a, const ActiveEmployee* b) {
    return a->nameAR != b->nameAR ? a->nameAR < b->nameAR : a->code < b->code;
  });
  // A name that several employees of the scope share starts with the code, as in the other
  // tables, so two employees of one name are two different lines.
  std::unordered_map<std::string, int> nameCount;
  for (const auto& e : emps) ++nameCount[e.nameAR];
  Json rows = Json::array();
  for (const auto* e : picked) {
    std::string name = nameCount[e->nameAR] > 1 ? e->code + " " + e->nameAR : e->nameAR;
    rows.push_back(line(std::move(name), 1, trimDots(e->department + " · " + e->branch)));
  }

  int n = static_cast<int>(emps.size());
  // Only active employees count as present, so the share never passes 100 %.
  int pct = n > 0 ? presentActive * 100 / n : 0;
  std::string answer;
  if (absentMode) {
    answer = format("النهارده غايب %d موظف من %d (الحضور %d%%).", static_cast<int>(picked.size()), n, pct);
    if (present.empty())
      answer += " ⚠️ مفيش ولا حركة متسجلة النهارده، غالبًا الجهاز مفصول أو الحركات لسه ما اتسحبتش. جرّب «سحب الحركات» من صفحة الأجهزة.";
    else if (pct < 70)
      answer += " النسبة دي أقل من الطبيعي، راجع لو فيه إجازة رسمية أو مشكلة في جهاز.";
  } else {
    answer = format("النهارده حاضر %d موظف من %d (%d%%).", static_cast<int>(picked.size()), n, pct);
  }
  return Json{{"ok", true},          {"kind", "table"},
              {"answer", answer},    {"metric", absentMode ? "غايب" : "حاضر"},
              {"unit", ""},          {"rows", std::move(rows)},
              {"suggestions", kPresenceSuggestions}};
}

// The weekdays of a shift's work-day list ("0" = Sunday ... "6" = Saturday, comma-separated,
// blanks ignored) as bits: the days the absence report walks (`isWorkDay`), read once per
// list instead of once per employee and date.
using WorkWeek = unsigned;

WorkWeek workWeek(std::string_view list) {
  WorkWeek w = 0;
  size_t i = 0;
  while (i <= list.size()) {
    size_t j = list.find(',', i);
    if (j == std::string_view::npos) j = list.size();
    std::string item = trimSpace(list.substr(i, j - i));
    if (item.size() == 1 && item[0] >= '0' && item[0] <= '6') w |= 1u << (item[0] - '0');
    i = j + 1;
  }
  return w;
}

bool worksOn(WorkWeek w, local_days d) { return (w >> weekday(d).c_encoding()) & 1u; }

// The work days of each distinct work week over from..to, so that thousands of employees
// on a few shifts cost a few walks of the period.
class WorkDayCounter {
 public:
  WorkDayCounter(std::string_view from, std::string_view to) {
    valid_ = parseLocalDate(from, &first_) && parseLocalDate(to, &last_) && first_ <= last_;
  }
  long count(WorkWeek w) {
    if (!valid_) return 0;
    auto [it, fresh] = counts_.try_emplace(w, 0);
    if (fresh)
      for (local_days d = first_; d <= last_; d += days(1)) it->second += worksOn(w, d);
    return it->second;
  }
  bool inside(local_days d) const { return valid_ && d >= first_ && d <= last_; }

 private:
  local_days first_{}, last_{};
  bool valid_ = false;
  std::map<WorkWeek, long> counts_;
};

// The attendance rate of the summary counts the working days as the absence report counts
// them: each active employee's shift work days. Its figure of working days with punches
// counts the dates on which someone punched on a work day of his own shift, so a month
// without punches reads 0. A punch on a rest day (a night shift's Friday morning, one Friday
// worked) is still work done, but makes no day a working day for anyone else.
Result<Json> summaryAnswer(App& app, std::string_view q, int n, local_days today, const Session& viewer) {
  AssistantPeriod p = assistantPeriod(q, today);
  auto shifts = employeeShifts(app, 0, "", branchColumnFilter(viewer, "e.branch"));
  if (!shifts) return std::unexpected(shifts.error());
  WorkDayCounter counter(p.from, p.to);
  long expected = 0;
  for (const auto& e : *shifts) expected += counter.count(workWeek(e.WorkDays));
  // Tallied per employee: the sums without a look-up by text for every day.
  struct PerEmployee {
    std::string name, code;
    long late = 0, lateMin = 0;
  };
  std::unordered_map<std::int64_t, PerEmployee> perEmployee;
  long presentOnWorkDays = 0, punchedDays = 0, lateCount = 0, lateMin = 0, overtime = 0, worked = 0, earlyCount = 0;
  // The working days that had punches: dates on which someone punched on a work day of his.
  std::set<local_days> workedDates;
  // Every day of the figures has a first punch.
  Status st = eachWorkDayFigures(app, p.from, p.to, 0, "", [&](const DayFigures& f) {
    ++punchedDays;
    if (counter.inside(f.Day) && worksOn(workWeek(f.Employee->WorkDays), f.Day)) {
      ++presentOnWorkDays;
      workedDates.insert(f.Day);
    }
    if (f.LateMinutes > 0) {
      auto [it, fresh] = perEmployee.try_emplace(f.Employee->ID);
      PerEmployee& e = it->second;
      if (fresh) {
        e.name = f.Employee->Name;
        e.code = f.Employee->Code;
      }
      ++e.late;
      e.lateMin += f.LateMinutes;
      ++lateCount;
      lateMin += f.LateMinutes;
    }
    overtime += f.OvertimeMinutes;
    worked += f.WorkedMinutes;
    earlyCount += f.EarlyMinutes > 0;
  }, branchColumnFilter(viewer, "e.branch"));
  if (!st) return std::unexpected(st.error());
  int D = static_cast<int>(workedDates.size());
  int rate = expected > 0 ? static_cast<int>(presentOnWorkDays * 100 / expected) : 0;
  // Counted per employee: two people of the same name are two people. A tie goes to the
  // lower id, so the answer does not change from one run to the next.
  const PerEmployee* worst = nullptr;
  std::int64_t worstID = 0;
  for (const auto& [id, e] : perEmployee) {
    if (!worst || e.lateMin > worst->lateMin || (e.lateMin == worst->lateMin && id < worstID)) {
      worst = &e;
      worstID = id;
    }
  }

  std::string text = format("📊 ملخص %s (%s ← %s):\n", p.label.c_str(), p.from.c_str(), p.to.c_str());
  text += format("• أيام شغل فيها حركات: %d يوم\n• متوسط نسبة الحضور: %d%% من %d موظف\n", D, rate, n);
  text += format("• مرات التأخير: %ld (إجمالي %ld ساعة و%ld دقيقة)\n• مرات الانصراف بدري: %ld\n", lateCount,
                 lateMin / 60, lateMin % 60, earlyCount);
  text += format("• ساعات العمل: %ld ساعة · الأوفر تايم: %ld ساعة\n", worked / 60, overtime / 60);
  if (worst) {
    // A name that others of the scope share is said with the code before it, as the tables write it.
    long sameName = std::count_if(shifts->begin(), shifts->end(), [&](const auto& e) { return e.Name == worst->name; });
    std::string who = sameName > 1 ? worst->code + " " + worst->name : worst->name;
    text += format("• أكتر واحد اتأخر: %s (%ld دقيقة)\n", who.c_str(), worst->lateMin);
  }
  if (punchedDays == 0) text += "\n⚠️ مفيش حركات في الفترة دي. اتأكد إن جهاز البصمة متوصل واسحب الحركات.";
  else if (expected == 0) {
    // Nothing was expected of anyone: no share of attendance to judge.
  } else if (rate >= 90) text += "\n✅ الالتزام ممتاز. ممكن تكافئ الأكثر انضباطًا.";
  else if (rate >= 75) text += "\n🟡 الالتزام كويس بس فيه مساحة للتحسين، ركّز على المتكررين في التأخير.";
  else text += "\n🔴 نسبة الحضور منخفضة. راجع الغياب حسب القسم واتأكد إن الشيفتات متظبطة.";
  return textAnswer(std::move(text), {"مين اتأخر " + p.label + " أكتر من 3 مرات؟", "أكتر موظف ملتزم " + p.label,
                                      "فيه تلاعب في البصمة؟"});
}

// The first run of digits of the normalised question, 0 when there is none.
long threshold(std::string_view q) {
  size_t i = 0;
  while (i < q.size() && !(q[i] >= '0' && q[i] <= '9')) ++i;
  long v = 0;
  for (; i < q.size() && q[i] >= '0' && q[i] <= '9'; ++i) v = std::min<long>(v * 10 + (q[i] - '0'), 1000000000L);
  return v;
}

// The answer to an absence question over a period without any punch: the terminals were
// most likely not read, so a table of everyone absent every day would say nothing true; it
// says why instead.
Json noPunchesForAbsence(const AssistantPeriod& p) {
  return textAnswer(format("مفيش ولا حركة متسجلة في %s، فمقدرش أعرف مين غاب فيها.", p.label.c_str()),
                    kMetricSuggestions);
}

struct Sum {
  std::string name;
  long days = 0, late = 0, lateMin = 0, early = 0, ot = 0, worked = 0;
  long absent = 0;  // the shift work days of the period without a work row
};

// The employees a question names. A code names one employee; of the names, the longest
// contained in the question wins, so "محمد منصور" is not also "محمد". Values of fewer than 3
// characters never match.
std::vector<const ActiveEmployee*> namedEmployees(std::string_view q, const std::vector<ActiveEmployee>& emps,
                                                  bool* byCode) {
  // The length of the value when the question contains it, else 0.
  auto matched = [q](const std::string& value) -> size_t {
    std::string n = normAr(trimSpace(value));
    size_t len = codePoints(n);
    return len > 2 && q.find(n) != std::string_view::npos ? len : 0;
  };
  std::vector<const ActiveEmployee*> codes, names;
  size_t codeLen = 0, nameLen = 0;
  auto keep = [](const ActiveEmployee& e, size_t len, std::vector<const ActiveEmployee*>& into, size_t& best) {
    if (len == 0 || len < best) return;
    if (len > best) into.clear();
    best = len;
    into.push_back(&e);
  };
  for (const auto& e : emps) {
    keep(e, matched(e.code), codes, codeLen);
    keep(e, std::max(matched(e.nameAR), matched(e.nameEN)), names, nameLen);
  }
  *byCode = !codes.empty();
  return codes.empty() ? names : codes;
}

// A name shared by several employees: the question is not answered for one of them picked
// at random; the answer lists them, each with a suggestion that names the employee by code.
Json namesakesAnswer(std::string_view question, const std::vector<const ActiveEmployee*>& found,
                     const AssistantPeriod& p) {
  std::string name = found.front()->nameAR.empty() ? found.front()->nameEN : found.front()->nameAR;
  Json rows = Json::array(), suggestions = Json::array();
  std::string list;
  std::vector<const ActiveEmployee*> sorted = found;
  std::sort(sorted.begin(), sorted.end(),
            [](const ActiveEmployee* a, const ActiveEmployee* b) { return a->code < b->code; });
  for (const auto* e : sorted) {
    rows.push_back(Json{{"employee_code", e->code}, {"name", e->nameAR.empty() ? e->nameEN : e->nameAR},
                        {"department", e->department}, {"branch", e->branch}});
    suggestions.push_back(trimSpace(question) + " " + e->code);
    list += (list.empty() ? "" : "، ") + e->code + " " + (e->nameAR.empty() ? e->nameEN : e->nameAR);
  }
  return Json{{"ok", true},
              {"kind", "table"},
              {"ambiguous", true},
              {"ambiguous_name", name},
              {"answer", format("فيه %d موظفين اسمهم «%s»: %s. اكتب كود الموظف في سؤالك عشان أعرف تقصد مين.",
                                static_cast<int>(sorted.size()), name.c_str(), list.c_str())},
              {"rows", std::move(rows)},
              {"from", p.from},
              {"to", p.to},
              {"suggestions", std::move(suggestions)}};
}

}  // namespace

AssistantPeriod assistantPeriod(std::string_view q, local_days today) {
  year_month_day ymd{today};
  if (hasAny(q, {"امبارح", "أمس", "يوم امس"})) {
    std::string d = dateText(today - days(1));
    return {d, d, "امبارح"};
  }
  if (hasAny(q, {"النهارده", "النهاردة", "اليوم", "today"})) return {dateText(today), dateText(today), "النهارده"};
  if (hasAny(q, {"الشهر اللي فات", "الشهر الماضي", "الشهر السابق"})) {
    year_month prev = ymd.year() / ymd.month() - months(1);
    return {dateText(local_days(prev / 1)), dateText(local_days(prev / last)), "الشهر اللي فات"};
  }
  if (hasAny(q, {"الاسبوع", "الأسبوع", "week"})) {
    unsigned wd = weekday(today).c_encoding();  // Saturday is 6
    return {dateText(today - days((wd + 1) % 7)), dateText(today), "الأسبوع ده"};
  }
  if (hasAny(q, {"السنه", "السنة"}))
    return {format("%d-01-01", static_cast<int>(ymd.year())), dateText(today), "السنة دي"};
  return {dateText(local_days(ymd.year() / ymd.month() / 1)), dateText(today), "الشهر ده"};
}

Result<Json> assistantAnswer(App& app, std::string_view question, const Session& viewer) {
  std::string q = normAr(trimSpace(question));
  AssistantPeriod p = assistantPeriod(q, localToday(app));
  long T = threshold(q);

  if (hasAny(q, kAnomaly)) {
    auto found = detectAnomalies(app, p.from, p.to, viewer);
    if (!found) return std::unexpected(found.error());
    Json list = Json::array();
    for (const auto& a : *found) list.push_back(anomalyJSON(a));
    return Json{{"ok", true},
                {"kind", "anomalies"},
                {"answer", format("لقيت %d ملاحظة مشبوهة في %s.", static_cast<int>(found->size()), p.label.c_str())},
                {"anomalies", std::move(list)},
                {"from", p.from},
                {"to", p.to},
                {"suggestions", kMetricSuggestions}};
  }

  std::int64_t focus = 0;
  std::vector<ActiveEmployee> emps = activeEmployees(app, viewer);
  {
    bool byCode = false;
    std::vector<const ActiveEmployee*> named = namedEmployees(q, emps, &byCode);
    if (named.size() > 1 && !byCode) return namesakesAnswer(question, named, p);
    if (!named.empty()) {
      const ActiveEmployee& e = *named.front();
      focus = e.id;
      // The digits of a code ("E032") or a name are no threshold.
      std::string rest = q;
      for (const std::string* v : {&e.code, &e.nameAR, &e.nameEN}) {
        std::string n = normAr(trimSpace(*v));
        if (codePoints(n) <= 2) continue;
        for (size_t at = rest.find(n); at != std::string::npos; at = rest.find(n, at + 1)) rest.replace(at, n.size(), " ");
      }
      T = threshold(rest);
    }
  }

  enum class Intent { Late, Absent, Overtime, Early, Committed, Worked };
  Intent intent = hasAny(q, kLate)        ? Intent::Late
                  : hasAny(q, kAbsent)    ? Intent::Absent
                  : hasAny(q, kOvertime)  ? Intent::Overtime
                  : hasAny(q, kEarly)     ? Intent::Early
                  : hasAny(q, kCommitted) ? Intent::Committed
                                          : Intent::Worked;

  // Tallied per employee, then keyed by code (codes are unique).
  struct Tally {
    std::string code;
    WorkWeek week = 0;
    Sum sum;
  };
  std::unordered_map<std::int64_t, Tally> perEmployee;
  WorkDayCounter counter(p.from, p.to);
  bool anyPunch = false;
  Status st = eachWorkDayFigures(app, p.from, p.to, 0, "", [&](const DayFigures& f) {
    anyPunch = true;
    if (focus && f.Employee->ID != focus) return;
    auto [it, fresh] = perEmployee.try_emplace(f.Employee->ID);
    Tally& t = it->second;
    if (fresh) {
      t.code = f.Employee->Code;
      t.week = workWeek(f.Employee->WorkDays);
      t.sum.name = f.Employee->Name;
    }
    Sum& s = t.sum;
    ++s.days;  // every day of the figures has a first punch
    // A day present on a rest day is no absence made good on a work day.
    if (counter.inside(f.Day) && worksOn(t.week, f.Day)) --s.absent;
    if (f.LateMinutes > 0) {
      ++s.late;
      s.lateMin += f.LateMinutes;
    }
    s.early += f.EarlyMinutes > 0;
    s.ot += f.OvertimeMinutes;
    s.worked += f.WorkedMinutes;
  }, branchColumnFilter(viewer, "e.branch"));
  if (!st) return std::unexpected(st.error());
  // The absence report lists every active employee of the scope, one who never punched in
  // the period too (all of his work days are absent): so does the absence table.
  if (intent == Intent::Absent && anyPunch) {
    auto shifts = employeeShifts(app, focus, "", branchColumnFilter(viewer, "e.branch"));
    if (!shifts) return std::unexpected(shifts.error());
    for (const auto& e : *shifts) {
      auto [it, fresh] = perEmployee.try_emplace(e.ID);
      if (!fresh) continue;
      it->second.code = e.Code;
      it->second.week = workWeek(e.WorkDays);
      it->second.sum.name = e.Name;
    }
  }
  // The absence of an employee is counted as the absence report counts it: the shift work
  // days of the period without a work row.
  std::map<std::string, Sum> sums;
  for (auto& [id, t] : perEmployee) {
    t.sum.absent += counter.count(t.week);
    sums.emplace(std::move(t.code), std::move(t.sum));
  }
  static const std::map<Intent, std::pair<std::string, std::string>> kTables = {
      {Intent::Late, {"التأخير", "مرة"}},
      {Intent::Absent, {"الغياب", "يوم"}},
      {Intent::Overtime, {"الوقت الإضافي", "ساعة"}},
      {Intent::Early, {"الانصراف المبكر", "مرة"}},
      {Intent::Committed, {"الالتزام (أيام حضور من غير تأخير)", "يوم"}},
      {Intent::Worked, {"ساعات العمل", "ساعة"}},
  };
  const std::string& metric = kTables.at(intent).first;
  const std::string& unit = kTables.at(intent).second;
  struct Line {
    std::string name;
    long value;
    std::string extra;
  };
  if (intent == Intent::Absent && !anyPunch) return noPunchesForAbsence(p);

  // A name that several employees of the scope share is written with the code before it, as
  // the namesakes' answer lists them: a line of the table then says whose it is, also when
  // only one of them is in it.
  std::unordered_map<std::string, int> nameCount;
  for (const auto& e : emps) ++nameCount[e.nameAR];
  std::vector<Line> lines;
  for (auto& [code, s] : sums) {
    if (nameCount[s.name] > 1) s.name = code + " " + s.name;
    switch (intent) {
      case Intent::Late:
        if (s.late > T) lines.push_back({s.name, s.late, format("إجمالي %ld دقيقة", s.lateMin)});
        break;
      case Intent::Absent:
        if (s.absent > T) lines.push_back({s.name, s.absent, format("حضر %ld يوم", s.days)});
        break;
      case Intent::Overtime:
        if (s.ot / 60 > T || (T == 0 && s.ot > 0)) lines.push_back({s.name, s.ot / 60, format("%ld دقيقة", s.ot)});
        break;
      case Intent::Early:
        if (s.early > T) lines.push_back({s.name, s.early, ""});
        break;
      case Intent::Committed:
        lines.push_back({s.name, s.days - s.late, format("حضر %ld واتأخر %ld", s.days, s.late)});
        break;
      case Intent::Worked:
        lines.push_back({s.name, s.worked / 60, format("حضر %ld يوم", s.days)});
        break;
    }
  }
  std::stable_sort(lines.begin(), lines.end(), [](const Line& a, const Line& b) { return a.value > b.value; });

  std::string answer;
  if (lines.empty()) {
    answer = format("مفيش حد عنده %s في %s.", metric.c_str(), p.label.c_str());
  } else {
    answer = format("%s في %s (%s → %s): %d موظف.", metric.c_str(), p.label.c_str(), p.from.c_str(), p.to.c_str(),
                    static_cast<int>(lines.size()));
    answer += format(" الأعلى: %s بـ %ld %s.", lines[0].name.c_str(), lines[0].value, unit.c_str());
  }
  Json list = Json::array();
  for (auto& l : lines) list.push_back(line(std::move(l.name), l.value, std::move(l.extra)));
  return Json{{"ok", true},   {"kind", "table"},         {"answer", answer}, {"metric", metric},
              {"unit", unit}, {"rows", std::move(list)}, {"from", p.from},   {"to", p.to},
              {"suggestions", kMetricSuggestions}};
}

Result<Json> assistantSmart(App& app, std::string_view question, const Session& viewer) {
  std::string q = normAr(trimSpace(question));
  if (hasAny(q, kHelp) || codePoints(q) < 3) return helpAnswer();
  if (hasAny(q, kGreeting) && codePoints(q) < 20) return helpAnswer();
  std::vector<ActiveEmployee> emps = activeEmployees(app, viewer);
  local_days today = localToday(app);
  if (hasAny(q, kNow) && hasAny(q, kPresence)) return presenceAnswer(app, q, emps, today, viewer);
  if (hasAny(q, kSummary)) return summaryAnswer(app, q, static_cast<int>(emps.size()), today, viewer);

  auto answer = assistantAnswer(app, question, viewer);
  if (!answer) return answer;
  if ((*answer)["kind"] == "table" && (*answer)["rows"].empty() && !emps.empty())
    (*answer)["answer"] = (*answer)["answer"].get<std::string>() + " 👏";
  // The namesakes' answer suggests its own questions, one per employee.
  if (!answer->contains("ambiguous")) (*answer)["suggestions"] = kMetricSuggestions;
  return answer;
}

namespace {

constexpr size_t kMaxQuestionBody = 4096;

// The question: the "q" of a JSON body, else the form value "q" (a body over the limit
// is not parsed, so only the query string can give it).
std::string questionOf(Request& r) {
  if (asciiLower(r.header("content-type")).find("json") != std::string::npos) {
    Json body = Json::parse(r.body.substr(0, kMaxQuestionBody), nullptr, false);
    if (body.is_object() && body.contains("q") && body["q"].is_string()) return body["q"].get<std::string>();
    return "";
  }
  if (r.body.size() > kMaxQuestionBody) return qValue(r, "q");
  return formValue(r, "q");
}

}  // namespace

void apiInsightsAnomalies(App& app, Response& w, Request& r, const Session& s) {
  local_days today = localToday(app);
  std::string from = dateText(today - days(30)), to = dateText(today);
  if (auto it = r.query().find("from"); it != r.query().end() && !it->second.empty()) from = it->second.front();
  if (auto it = r.query().find("to"); it != r.query().end() && !it->second.empty()) to = it->second.front();
  auto found = detectAnomalies(app, from, to, s);
  if (!found) return writeError(w, 500, found.error());
  Json list = Json::array();
  for (const auto& a : *found) list.push_back(anomalyJSON(a));
  writeOK(w, Json{{"from", from}, {"to", to}, {"anomalies", std::move(list)}});
}

void apiInsightsAsk(App& app, Response& w, Request& r, const Session& s) {
  std::string question = questionOf(r);
  if (trimSpace(question).empty()) return writeError(w, 400, "required_fields");
  auto answer = assistantSmart(app, question, s);
  if (!answer) return writeError(w, 500, answer.error());
  audit(app, s, audit_action::kAssistantAsk, "insights", "", question);
  writeJSON(w, 200, *answer);
}

}  // namespace mivak
