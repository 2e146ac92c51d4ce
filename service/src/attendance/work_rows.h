// Work rows: one employee's attendance day, recomputed from the punches and the shifts on
// every call. Punch direction is never used: the earliest punch of a date is the arrival,
// the latest the departure.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "auth/branch_scope.h"
#include "http/json_fwd.h"
#include "system/clock.h"
#include "system/result.h"

namespace mivak {

class App;

// One active employee with the rule of the employee's shift (defaults when there is none).
struct empShift {
  std::int64_t ID = 0;
  std::string Code;
  std::string Bio;
  std::string Name;
  std::string Branch;
  std::string Start = "09:00";
  std::string End = "17:00";
  std::string WorkDays = "0,1,2,3,4";
  int Grace = 15;
  int Break = 60;
  int OT = 0;
};

struct WorkRow {
  std::int64_t EmployeeID = 0;
  std::string EmployeeCode;
  std::string BiometricUserID;
  std::string NameAR;
  std::string Branch;
  std::string WorkDate;
  std::string FirstIn;
  std::string LastOut;
  int Movements = 0;
  int WorkedMinutes = 0;
  int LateMinutes = 0;
  int EarlyMinutes = 0;
  int OvertimeMinutes = 0;
  std::string AttendanceMethod;
};

// One punch as the computation reads it.
struct PunchIn {
  std::int64_t EmployeeID = 0;
  std::string_view PunchTime;  // "YYYY-MM-DD hh:mm:ss", local
  std::string_view Method;     // attendance_method
  std::string_view Source;
};

// The wall clock's conversions for many times of few seasons: the offset span of the last
// conversion is kept, and a time in it costs no look-up in the zone database. A reading
// within a day of the span's start could also be read with the offset before it (the
// repeated hour when summer time ends), which takes the earlier instant, so such readings
// and those outside the span ask the zone. Gives what zone.toWall and zone.toInstant give.
class ZoneCache {
 public:
  explicit ZoneCache(const LocalZone& zone) : zone_(zone) {}

  std::chrono::local_seconds toWall(std::chrono::sys_seconds t) {
    if (t < span_.begin || t >= span_.end) span_ = zone_.spanAt(t);
    return std::chrono::local_seconds((t + span_.offset).time_since_epoch());
  }
  std::chrono::sys_seconds toInstant(std::chrono::local_seconds wall) {
    std::chrono::sys_seconds t{wall.time_since_epoch() - span_.offset};
    if (t >= span_.end || t < span_.begin + std::chrono::days(1)) {
      t = std::chrono::floor<std::chrono::seconds>(zone_.toInstant(wall));
      span_ = zone_.spanAt(t);
    }
    return t;
  }

 private:
  const LocalZone& zone_;
  LocalZone::Span span_{};
};

// One employee's day in figures: a work row before its texts are written. First and last
// are wall-clock times in the computer's zone; last counts only when HasLastOut. Employee
// points into the builder's list of employees, so it lives only as long as that list.
struct DayFigures {
  const empShift* Employee = nullptr;
  std::chrono::local_days Day{};
  std::chrono::local_seconds First{}, Last{};
  bool HasLastOut = false;
  int Movements = 0;
  int WorkedMinutes = 0;
  int LateMinutes = 0;
  int EarlyMinutes = 0;
  int OvertimeMinutes = 0;
};

// The work row of a day's figures, without its method label.
WorkRow workRowOf(const DayFigures& f);

// The work rows of a window held as their figures, in the order of workRows (work date,
// then employee code): a day is a few numbers and an index into the distinct method
// labels, and its texts are written only when its row is, so a month of thousands of
// employees takes a few megabytes where whole rows took tens. The days point into the
// employees it holds; moving it keeps them valid, copying is not allowed.
class WorkDays {
 public:
  struct Day {
    DayFigures figures;
    std::uint32_t label = 0;  // index into the labels; 0 is the empty one
  };
  explicit WorkDays(std::vector<empShift> employees = {});
  WorkDays(WorkDays&&) = default;
  WorkDays& operator=(WorkDays&&) = default;
  WorkDays(const WorkDays&) = delete;
  WorkDays& operator=(const WorkDays&) = delete;

  const std::vector<empShift>& employees() const { return employees_; }
  const std::vector<Day>& days() const { return days_; }
  // The method label of a day: the distinct methods' labels, sorted, joined by " + ".
  std::string_view label(const Day& d) const { return labels_[d.label]; }
  // The whole work row of a day.
  WorkRow row(const Day& d) const;

 private:
  friend class WorkRowBuilder;
  std::vector<empShift> employees_;
  std::vector<Day> days_;
  std::vector<std::string> labels_{std::string()};
};

// The pure part of workRows: feed punches (any order), then take the rows. Times are read
// in `zone`, the computer's zone.
class WorkRowBuilder {
 public:
  WorkRowBuilder(const std::vector<empShift>& shifts, LocalZone zone);
  ~WorkRowBuilder();
  void add(const PunchIn& p);
  // One employee's day given by its earliest and latest punch and their number (all three
  // of valid punches of that date); the row gets no method label.
  void addDay(std::int64_t employeeID, std::chrono::local_seconds first, std::chrono::local_seconds last, int count);
  std::vector<WorkRow> finish();
  // The days as figures into `into`, whose employees must be the list this builder was
  // made with (the days point into it).
  void finish(WorkDays& into);
  // The days fed so far sorted into the order of finish (work date, then employee code),
  // without working out their figures yet; their number. dayAt(i) then works out day i (its
  // label into `labels`, whose first text is the empty one), so a caller can write its days
  // one by one, holding only the compact groups they come from.
  std::size_t sortDays();
  WorkDays::Day dayAt(std::size_t i, std::vector<std::string>& labels);
  // Room for that many employee dates at once.
  void reserve(std::size_t groups);
  // addDay for days that come by employee, then time: each one goes to fn as soon as the
  // next one belongs to a later day or another employee, so no table of days is kept.
  // endStream hands over the last one.
  void streamDay(std::int64_t employeeID, std::chrono::local_seconds first, std::chrono::local_seconds last, int count,
                 const std::function<void(const DayFigures&)>& fn);
  void endStream(const std::function<void(const DayFigures&)>& fn);

 private:
  struct Impl;
  Impl* impl_;
};

// The days of workDays worked out one at a time as they are asked for, in the same order:
// the punches are read into a few numbers per employee and date, and a day's figures and
// label come only when its row is written, so a report of a month of thousands of employees
// holds its groups, never its days or their text as well.
class WorkDayList {
 public:
  std::size_t size() const { return size_; }
  const std::vector<empShift>& employees() const { return employees_; }
  // Day i, 0 <= i < size(); its employee points into employees().
  WorkDays::Day day(std::size_t i);
  std::string_view label(const WorkDays::Day& d) const { return labels_[d.label]; }

 private:
  friend Result<std::unique_ptr<WorkDayList>> workDayList(App&, std::string_view, std::string_view, std::int64_t,
                                                          std::string_view, const ScopeFilter&);
  explicit WorkDayList(std::vector<empShift> employees) : employees_(std::move(employees)) {}
  std::vector<empShift> employees_;
  std::unique_ptr<WorkRowBuilder> builder_;
  std::vector<std::string> labels_{std::string()};
  std::size_t size_ = 0;
};

// The active employees with their shift rules, ordered by id; employeeID > 0 and a
// non-empty branch filter them. `scope` is a filter over the employees `e` (an account's
// branch scope, branchColumnFilter(s, "e.branch")); it narrows every function below alike.
Result<std::vector<empShift>> employeeShifts(App& app, std::int64_t employeeID, std::string_view branch,
                                             const ScopeFilter& scope = {});

// The work rows of from..to (dates, inclusive, compared as texts), sorted by work date,
// then employee code.
Result<WorkDays> workDays(App& app, std::string_view from, std::string_view to, std::int64_t employeeID,
                          std::string_view branch, const ScopeFilter& scope = {});
// The same days as a WorkDayList.
Result<std::unique_ptr<WorkDayList>> workDayList(App& app, std::string_view from, std::string_view to,
                                                 std::int64_t employeeID, std::string_view branch,
                                                 const ScopeFilter& scope = {});
// The same rows whole, each with its texts.
Result<std::vector<WorkRow>> workRows(App& app, std::string_view from, std::string_view to, std::int64_t employeeID,
                                      std::string_view branch, const ScopeFilter& scope = {});

// The work rows of workRows without their method labels, from one grouped query over the
// (employee, punch time) index: what the dashboard's analytics and the assistant need,
// at a fraction of the cost of reading every punch.
Result<std::vector<WorkRow>> workRowFigures(App& app, std::string_view from, std::string_view to,
                                            std::int64_t employeeID, std::string_view branch,
                                            const ScopeFilter& scope = {});

// The days of workRowFigures in figures, handed to fn in no particular order: for callers
// that tally the days and need none of the texts. The employee of a day is valid only
// during the call of fn.
Status eachWorkDayFigures(App& app, std::string_view from, std::string_view to, std::int64_t employeeID,
                          std::string_view branch, const std::function<void(const DayFigures&)>& fn,
                          const ScopeFilter& scope = {});

// hh:mm:ss of a wall-clock time, and YYYY-MM-DD of a local date.
std::string clockText(std::chrono::local_seconds wall);

// The calendar day of `date` at the hour and minute of clock (HH:MM, hours of one or two
// digits) in `zone`; a clock that does not read gives 00:00 of that day.
TimePoint parseClock(const LocalZone& zone, TimePoint date, std::string_view clock);
// The weekday of t in zone: "0" = Sunday ... "6" = Saturday.
std::string weekdayCode(const LocalZone& zone, TimePoint t);
// True when one of the comma-separated items of list (trimmed of spaces) is weekdayCode(t).
bool isWorkDay(const LocalZone& zone, std::string_view list, TimePoint t);
// The Arabic label of a punch method code.
std::string attendanceMethodLabel(std::string_view code);

// Strict "YYYY-MM-DD hh:mm:ss" and "YYYY-MM-DD" readers (real calendar dates only).
bool parseLocalDateTime(std::string_view s, std::chrono::local_seconds* out);
bool parseLocalDate(std::string_view s, std::chrono::local_days* out);
std::string dateText(std::chrono::local_days d);

}  // namespace mivak
