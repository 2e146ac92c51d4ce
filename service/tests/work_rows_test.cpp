// Work-row arithmetic on in-memory punches.
#include <gtest/gtest.h>

#include <algorithm>

#include "attendance/work_rows.h"
#include "support/test_app.h"

namespace mivak {
namespace {

// Feeds in-memory punches to WorkRowBuilder and compares the finished rows with hand-computed
// ones, without a database. A test sets TZ first, builds shifts with shift(), passes them with its
// punches to run(), and hands the rows to check(). P, Expect and Case are plain aggregates, so
// trailing fields left out of a braced entry are empty or zero. The tests cover the minute
// arithmetic, row order, method labels, both Cairo clock changes, and the clock and weekday
// helpers that work outside the builder.
struct P {
  std::int64_t emp;
  std::string time, method, source;
};

// An empty method means that the label is not compared, so cases about minutes can leave it out.
// An empty lastOut is compared, and stands for a day without a second distinct time.
struct Expect {
  std::string date, firstIn, lastOut;
  int movements, late, early, overtime, worked;
  std::string method;
};

struct Case {
  const char* name;
  empShift shift;
  std::vector<P> punches;
  std::vector<Expect> rows;
};

// The ID is fixed at 1, so a punch by employee 2 belongs to nobody the builder knows and must give
// no row.
empShift shift(std::string start, std::string end, int grace = 15, int brk = 60, int ot = 0) {
  empShift s;
  s.ID = 1;
  s.Code = "E1";
  s.Start = std::move(start);
  s.End = std::move(end);
  s.Grace = grace;
  s.Break = brk;
  s.OT = ot;
  return s;
}

std::vector<WorkRow> run(const std::vector<empShift>& shifts, const std::vector<P>& punches) {
  // The zone is asked for on each run, so the caller's ScopedEnv must already be in place and
  // still alive here.
  WorkRowBuilder b(shifts, LocalZone::computer());
  for (const auto& p : punches) b.add(PunchIn{p.emp, p.time, p.method, p.source});
  return b.finish();
}

void check(const Case& c, const std::vector<WorkRow>& got) {
  // The size is asserted before any row is indexed. A mismatch leaves this helper alone, and the
  // caller's loop goes on to the next case.
  ASSERT_EQ(got.size(), c.rows.size()) << c.name;
  for (size_t i = 0; i < got.size(); ++i) {
    const Expect& e = c.rows[i];
    const WorkRow& g = got[i];
    SCOPED_TRACE(std::string(c.name) + " row " + std::to_string(i));
    EXPECT_EQ(g.WorkDate, e.date);
    EXPECT_EQ(g.FirstIn, e.firstIn);
    EXPECT_EQ(g.LastOut, e.lastOut);
    EXPECT_EQ(g.Movements, e.movements);
    EXPECT_EQ(g.LateMinutes, e.late);
    EXPECT_EQ(g.EarlyMinutes, e.early);
    EXPECT_EQ(g.OvertimeMinutes, e.overtime);
    EXPECT_EQ(g.WorkedMinutes, e.worked);
    if (!e.method.empty()) {
      EXPECT_EQ(g.AttendanceMethod, e.method);
    }
  }
}

const std::string kDevice = "جهاز البصمة";
const std::string kManual = "إدخال إداري";

// Minutes are cut to whole ones after the subtraction. In the first case 09:20 is 20 minutes past
// the start, less 15 of grace, so 5 late; 17:45:30 is 45 over; the stay of 505 minutes less a
// 60-minute break is 445 worked. With a threshold of 30, leaving at 17:29:59 earns nothing and
// 17:45 earns 45 - 30 = 15.
TEST(WorkRows, CasesInUTC) {
  testing::ScopedEnv tz("TZ", "UTC");
  const empShift day = shift("09:00", "17:00");
  // A row belongs to the calendar date of its punches, not to the shift: the night worker's 06:05
  // opens a row of its own on the 6th, and the 5th ends at 23:50, which is 370 minutes before
  // 06:00. A stay of 40 minutes with a 60-minute break gives 0 worked, never a negative figure.
  // Two punches in one second count as two movements but leave no last exit.
  const std::vector<Case> cases = {
      {"late, overtime and worked", day, {{1, "2025-01-05 09:20:00"}, {1, "2025-01-05 17:45:30"}},
       {{"2025-01-05", "09:20:00", "17:45:30", 2, 5, 0, 45, 445, kDevice}}},
      {"one punch inside the grace", day, {{1, "2025-01-05 09:15:59"}}, {{"2025-01-05", "09:15:59", "", 1, 0, 0, 0, 0}}},
      {"one late punch still counts late", day, {{1, "2025-01-05 09:40:00"}},
       {{"2025-01-05", "09:40:00", "", 1, 25, 0, 0, 0}}},
      {"early leave", day, {{1, "2025-01-05 09:00:00"}, {1, "2025-01-05 16:30:00"}},
       {{"2025-01-05", "09:00:00", "16:30:00", 2, 0, 30, 0, 390}}},
      {"two punches in one second", day, {{1, "2025-01-05 09:00:00"}, {1, "2025-01-05 09:00:00"}},
       {{"2025-01-05", "09:00:00", "", 2, 0, 0, 0, 0}}},
      {"stay shorter than the break", day, {{1, "2025-01-05 09:00:00"}, {1, "2025-01-05 09:40:00"}},
       {{"2025-01-05", "09:00:00", "09:40:00", 2, 0, 440, 0, 0}}},
      {"overtime threshold not reached", shift("09:00", "17:00", 15, 60, 30),
       {{1, "2025-01-05 09:00:00"}, {1, "2025-01-05 17:29:59"}},
       {{"2025-01-05", "09:00:00", "17:29:59", 2, 0, 0, 0, 449}}},
      {"overtime beyond the threshold", shift("09:00", "17:00", 15, 60, 30),
       {{1, "2025-01-05 09:00:00"}, {1, "2025-01-05 17:45:00"}},
       {{"2025-01-05", "09:00:00", "17:45:00", 2, 0, 0, 15, 465}}},
      {"night shift ends next morning", shift("22:00", "06:00"),
       {{1, "2025-01-05 22:10:00"}, {1, "2025-01-05 23:50:00"}, {1, "2025-01-06 06:05:00"}},
       {{"2025-01-05", "22:10:00", "23:50:00", 2, 0, 370, 0, 40}, {"2025-01-06", "06:05:00", "", 1, 0, 0, 0, 0}}},
      {"equal start and end is a 24-hour shift", shift("08:00", "08:00", 0, 0),
       {{1, "2025-01-05 08:00:00"}, {1, "2025-01-05 20:00:00"}},
       {{"2025-01-05", "08:00:00", "20:00:00", 2, 0, 720, 0, 720}}},
      {"truncation toward zero", shift("09:00", "17:00", 0, 0),
       {{1, "2025-01-05 09:14:59"}, {1, "2025-01-05 16:58:30"}},
       {{"2025-01-05", "09:14:59", "16:58:30", 2, 14, 1, 0, 463}}},
      {"manual and device on one day", day,
       {{1, "2025-01-05 09:00:00", "manual"}, {1, "2025-01-05 17:00:00", "", ""}},
       {{"2025-01-05", "09:00:00", "17:00:00", 2, 0, 0, 0, 420, kManual + " + " + kDevice}}},
      {"codes differing in case give the label twice", day,
       {{1, "2025-01-05 09:00:00", "device"}, {1, "2025-01-05 17:00:00", "DEVICE"}},
       {{"2025-01-05", "09:00:00", "17:00:00", 2, 0, 0, 0, 420, kDevice + " + " + kDevice}}},
      {"source used when the method is blank", day, {{1, "2025-01-05 09:00:00", " ", "manual"}},
       {{"2025-01-05", "09:00:00", "", 1, 0, 0, 0, 0, kManual}}},
      {"punch without seconds and bad dates are skipped", day,
       {{1, "2025-01-05 09:00"}, {1, "2025-02-30 09:00:00"}, {1, "garbage"}}, {}},
      {"inactive or unknown employee", day, {{2, "2025-01-05 09:00:00"}}, {}},
      {"unreadable shift clock counts as midnight", shift("9h", "17:00", 0, 0), {{1, "2025-01-05 00:10:00"}},
       {{"2025-01-05", "00:10:00", "", 1, 10, 0, 0, 0}}},
  };
  for (const auto& c : cases) check(c, run({c.shift}, c.punches));
}

TEST(WorkRows, DefaultsAndOrdering) {
  testing::ScopedEnv tz("TZ", "UTC");
  empShift a, b;  // defaults: 09:00-17:00, grace 15, break 60
  a.ID = 1;
  a.Code = "B2";
  b.ID = 2;
  b.Code = "A1";
  // Employee 2 comes first because the code A1 sorts before B2, whatever the IDs and the order of
  // the punches. Its day runs from 09:30 to 17:00, so 30 - 15 = 15 late and 450 - 60 = 390 worked.
  auto rows = run({a, b}, {{1, "2025-01-06 09:20:00"}, {1, "2025-01-05 09:00:00"}, {2, "2025-01-05 09:30:00"},
                           {2, "2025-01-05 17:00:00"}});
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].EmployeeCode, "A1");
  EXPECT_EQ(rows[0].LateMinutes, 15);
  EXPECT_EQ(rows[0].WorkedMinutes, 390);
  EXPECT_EQ(rows[1].EmployeeCode, "B2");
  EXPECT_EQ(rows[2].WorkDate, "2025-01-06");
  EXPECT_EQ(rows[2].LateMinutes, 5);
}

// The builder keeps one figure set per employee and date whatever order the punches come
// in, and labels each day with the labels of its distinct methods, however many.
TEST(WorkRows, PunchesOutOfOrderAndManyMethods) {
  testing::ScopedEnv tz("TZ", "UTC");
  empShift a = shift("09:00", "17:00");
  std::vector<P> punches = {{1, "2025-01-05 12:00:00", "m00"},
                            {1, "2025-01-06 09:00:00", "manual"},
                            {1, "2025-01-05 09:30:00", "m01"},
                            {1, "2025-01-06 17:00:00", "manual"},
                            {1, "2025-01-05 18:00:00", "m02"}};
  // Past 64 distinct codes, on the 5th only; m00 again adds nothing.
  for (int i = 3; i < 70; ++i) punches.push_back({1, "2025-01-05 10:00:00", "m" + std::to_string(100 + i)});
  punches.push_back({1, "2025-01-05 11:00:00", "m00"});
  std::vector<std::string> labels = {"m00", "m01", "m02"};
  for (int i = 3; i < 70; ++i) labels.push_back("m" + std::to_string(100 + i));
  std::sort(labels.begin(), labels.end());
  std::string many;
  for (const auto& l : labels) many += (many.empty() ? "" : " + ") + l;

  auto rows = run({a}, punches);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].WorkDate, "2025-01-05");
  EXPECT_EQ(rows[0].FirstIn, "09:30:00");
  EXPECT_EQ(rows[0].LastOut, "18:00:00");
  // Three punches at the start, 67 from the loop and the repeated m00 make 71 movements, but 70
  // labels, since the label list holds m00 once.
  EXPECT_EQ(rows[0].Movements, 71);
  EXPECT_EQ(rows[0].AttendanceMethod, many);
  EXPECT_EQ(rows[1].AttendanceMethod, kManual);
  EXPECT_EQ(rows[1].Movements, 2);

  // The figures alone give the same rows.
  std::vector<empShift> employees{a};
  // This builder works on the employee list that WorkDays holds, and finish(days) fills that
  // object instead of returning rows. A full row, label included, is then made from one day's
  // figures by days.row.
  WorkDays days(employees);
  WorkRowBuilder b(days.employees(), LocalZone::computer());
  for (const auto& p : punches) b.add(PunchIn{p.emp, p.time, p.method, p.source});
  b.finish(days);
  ASSERT_EQ(days.days().size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    WorkRow w = days.row(days.days()[i]);
    EXPECT_EQ(w.WorkDate, rows[i].WorkDate);
    EXPECT_EQ(w.AttendanceMethod, rows[i].AttendanceMethod);
    EXPECT_EQ(w.WorkedMinutes, rows[i].WorkedMinutes);
  }
}

// Cairo moves its clocks from 00:00 to 01:00 on 2025-04-25: the night shift of the 24th is
// one real hour shorter, and a punch in the skipped hour is read, not dropped. It moves them
// back from 00:00 to 23:00 on 2025-10-30, so 23:30 of that night happens twice and is read
// as the earlier one; that night shift ends an hour later in real time. The autumn punches
// come out of order so that the reading of the repeated hour meets both seasons' offsets
// already in use.
TEST(WorkRows, CairoClockChanges) {
  testing::ScopedEnv tz("TZ", "Africa/Cairo");
  const empShift night = shift("22:00", "06:00");
  // In spring, 23:50 is 10 minutes before the change and 06:00 is five hours after 01:00, so 310
  // early; the skipped 00:30 reads as 01:30. In autumn, the first 23:30 has 30 minutes left before
  // the clock returns to 23:00, then seven hours to 06:00, so 450 early; the stay of 80 minutes
  // less the break is 20.
  const std::vector<Case> cases = {
      {"summer time",
       night,
       {{1, "2025-04-24 22:10:00"}, {1, "2025-04-24 23:50:00"}, {1, "2025-04-25 00:30:00"}},
       {{"2025-04-24", "22:10:00", "23:50:00", 2, 0, 310, 0, 40}, {"2025-04-25", "01:30:00", "", 1, 0, 0, 0, 0}}},
      {"winter time",
       night,
       {{1, "2025-11-02 09:00:00"}, {1, "2025-10-30 23:30:00"}, {1, "2025-10-30 22:10:00"}},
       {{"2025-10-30", "22:10:00", "23:30:00", 2, 0, 450, 0, 20}, {"2025-11-02", "09:00:00", "", 1, 0, 0, 0, 0}}},
  };
  for (const auto& c : cases) check(c, run({c.shift}, c.punches));
}

TEST(WorkRows, ClockAndWorkDayHelpers) {
  LocalZone utc = LocalZone::named("UTC");
  // The instant is set at 13:00 so that the midnight results below show the time of day being
  // replaced, not carried over.
  TimePoint sunday = utc.toInstant(std::chrono::local_days(std::chrono::year(2025) / 1 / 5) + std::chrono::hours(13));
  EXPECT_EQ(weekdayCode(utc, sunday), "0");
  // The list may hold blanks and come in any order; Sunday is code 0.
  EXPECT_TRUE(isWorkDay(utc, " 1, 0 ,2", sunday));
  EXPECT_FALSE(isWorkDay(utc, "1,2,3", sunday));
  auto hm = [&](const char* clock) { return rfc3339UTC(parseClock(utc, sunday, clock)); };
  EXPECT_EQ(hm("9:05"), "2025-01-05T09:05:00Z");
  // A clock with seconds, or an hour of 24, does not read and falls back to midnight of the same
  // day, as the shift start 9h does above.
  EXPECT_EQ(hm("09:05:00"), "2025-01-05T00:00:00Z");
  EXPECT_EQ(hm("24:00"), "2025-01-05T00:00:00Z");
  EXPECT_EQ(attendanceMethodLabel(" Smart_Face "), "البصمة الذكية - الوجه");
  EXPECT_EQ(attendanceMethodLabel("kiosk"), "kiosk");
}

}  // namespace
}  // namespace mivak
