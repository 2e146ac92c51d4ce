// The dashboard's figures of today and the 30-day analytics.
#include "attendance/dashboard.h"
#include "attendance/work_rows.h"

#include "attendance_fixture.h"

namespace mivak {
namespace {

using namespace std::chrono;

class Dashboard : public testing::AttendanceFixture {
 protected:
  std::string viewer = token("dashboard.view");

  // Counts back from the fixture's today, 15 June 2025: day(0) is today and day(29) is 17 May, the
  // first day of the analytics window.
  std::string day(int daysBeforeToday) {
    return dateText(local_days(year(2025) / 6 / 15) - days(daysBeforeToday));
  }
};

TEST_F(Dashboard, EmptyWindow) {
  Json j = getJSON("/api/dashboard/analytics", viewer);
  EXPECT_EQ(j["from"], "2025-05-17");
  EXPECT_EQ(j["to"], "2025-06-15");
  EXPECT_EQ(j["employees"], 0);
  EXPECT_EQ(j["workdays"], 0);
  // With no employees there is nothing to divide by, and the rates must come out as 0. The daily
  // list still has its 30 entries.
  EXPECT_EQ(j["avg_attendance_rate"], 0);
  ASSERT_EQ(j["daily"].size(), 30u);
  for (const auto& d : j["daily"]) {
    EXPECT_EQ(d["absent"], 0);
    EXPECT_EQ(d["rate"], 0);
  }
  EXPECT_EQ(j["daily"][0]["date"], "2025-05-17");
  ASSERT_EQ(j["weekday"].size(), 7u);
  // Nine hourly slots starting at 5, so the last one is 13.
  ASSERT_EQ(j["arrivals"].size(), 9u);
  EXPECT_EQ(j["arrivals"][0]["hour"], 5);
  EXPECT_EQ(j["generated"], "2025-06-15T10:00:00Z");
  getJSON("/api/dashboard/analytics", token("reports.view"), 403);
}

TEST_F(Dashboard, DepartmentsArrivalsAndLateness) {
  // The shift covers all seven weekdays, so no date of the window is a day off by the shift.
  std::int64_t shift = addShift("09:00", "17:00", "0,1,2,3,4,5,6");
  std::vector<std::int64_t> sales;
  for (int i = 0; i < 4; ++i) sales.push_back(addEmployee("S" + std::to_string(i), shift));
  exec("UPDATE employees SET department = 'Sales'");
  std::int64_t lone = addEmployee("L1", shift);  // no department
  // S0 and L1 share a name but not a department, which sets up the merged lateness line checked
  // below.
  exec("UPDATE employees SET name_ar = 'مكرر' WHERE employee_code IN ('S0', 'L1')");
  // Sales present on 20 days of the window; S3 missing on 5 of them: 75 of 80 rows.
  for (int d = 0; d < 20; ++d)
    for (int i = 0; i < 4; ++i)
      if (i != 3 || d >= 5) punch(sales[i], day(d) + " 08:55:00");
  punch(sales[0], day(25) + " 09:40:00");  // a 21st workday, late by 25 minutes
  punch(lone, day(25) + " 09:10:00");      // on time (15 minutes' grace)
  punch(lone, day(26) + " 04:30:00");      // counted in no arrival hour
  punch(lone, day(27) + " 14:00:00");      // late 285 minutes, no arrival hour either
  punch(lone, day(40) + " 08:00:00");      // before the window

  Json j = getJSON("/api/dashboard/analytics", viewer);
  EXPECT_EQ(j["employees"], 5);
  // A workday is a date with at least one punch: days 0 to 19, plus 25, 26 and 27, make 23. Day 40
  // lies outside the window.
  EXPECT_EQ(j["workdays"], 23);
  std::map<std::string, Json> deps;
  for (const auto& d : j["departments"]) deps[d["name"].get<std::string>()] = d;
  EXPECT_EQ(j["departments"][0]["name"], "Sales");  // the largest first
  EXPECT_EQ(deps["Sales"]["employees"], 4);
  // 76 rows of 23 workdays x 4 employees.
  EXPECT_EQ(deps["Sales"]["rate"], 82.6);
  // Employees without a department are gathered under this label instead of being dropped.
  EXPECT_EQ(deps["بدون قسم"]["employees"], 1);
  EXPECT_LE(deps["Sales"]["rate"].get<double>(), 100);

  std::map<int, int> arrivals;
  for (const auto& a : j["arrivals"]) arrivals[a["hour"].get<int>()] = a["count"];
  // The 75 punches at 08:55 fall in hour 8, and those at 09:40 and 09:10 in hour 9. The punches at
  // 04:30 and 14:00 lie outside the slots and must not be pushed into the first or last one.
  EXPECT_EQ(arrivals[8], 75);
  EXPECT_EQ(arrivals[9], 2);
  EXPECT_EQ(arrivals[5], 0);
  EXPECT_EQ(arrivals[13], 0);

  // Two employees of one name are one line, their minutes added.
  ASSERT_EQ(j["top_late"].size(), 1u);
  // Lateness is counted from the end of the grace, 09:15: 25 minutes for S0 at 09:40 and 285 for
  // L1 at 14:00, together 310. That is a little over 5 hours, given as 5.
  EXPECT_EQ(j["top_late"][0], Json({{"name", "مكرر"}, {"minutes", 310}, {"times", 2}}));
  EXPECT_EQ(j["late_hours"], 5);

  // The last entry is today, when S3 and L1 have no punch: 3 of 5 present is 60 percent.
  Json today = j["daily"][29];
  EXPECT_EQ(today["date"], "2025-06-15");
  EXPECT_EQ(today["present"], 3);
  EXPECT_EQ(today["absent"], 2);
  EXPECT_EQ(today["rate"], 60);
}

TEST_F(Dashboard, FullDepartmentRate) {
  std::int64_t shift = addShift("09:00", "17:00", "0,1,2,3,4,5,6");
  std::vector<std::int64_t> emps;
  for (int i = 0; i < 4; ++i) emps.push_back(addEmployee("D" + std::to_string(i), shift));
  exec("UPDATE employees SET department = 'Ops'");
  for (int d = 0; d < 20; ++d)
    for (int i = 0; i < 4; ++i)
      if (i != 3 || d >= 5) punch(emps[i], day(d) + " 09:00:00");
  Json j = getJSON("/api/dashboard/analytics", viewer);
  EXPECT_EQ(j["workdays"], 20);
  // 75 of 80 is 93.75, rounded to one decimal.
  EXPECT_EQ(j["departments"][0]["rate"], 93.8);
  EXPECT_EQ(j["avg_attendance_rate"], 93.8);
  // These punches fill the five gaps of the last employee, making 80 of 80. The one at 09:05 is
  // within the grace, and attendance does not depend on it anyway.
  punch(emps[3], day(0) + " 09:05:00");
  for (int d = 1; d < 5; ++d) punch(emps[3], day(d) + " 09:00:00");
  EXPECT_EQ(getJSON("/api/dashboard/analytics", viewer)["departments"][0]["rate"], 100);
}

TEST_F(Dashboard, TodayFigures) {
  std::int64_t a = addEmployee("A1", nullptr, 0, 1, "North");
  std::int64_t b = addEmployee("B1", nullptr, 0, 1, "South");
  // G1 is stored as not active: its punch today is left out of the employee, present and punch
  // totals, yet still shows in the recent list.
  std::int64_t gone = addEmployee("G1", nullptr, 0, 0, "North");
  // Depot appears on a device only, and still makes the third branch beside North and South.
  exec("INSERT INTO devices(name, ip, branch, status) VALUES('gate', '127.0.0.11', 'Depot', 'online')");
  std::int64_t dev = exec("INSERT INTO devices(name, ip, branch, status) VALUES('door', '127.0.0.12', 'North', 'online')");

  // Nobody has punched today: the recent list shows yesterday's punches.
  punch(a, "2025-06-14 09:00:00");
  Json j = getJSON("/api/dashboard", viewer);
  EXPECT_EQ(j["present"], 0);
  EXPECT_EQ(j["absent"], 2);
  ASSERT_EQ(j["recent"].size(), 1u);
  EXPECT_EQ(j["recent"][0]["punch_time"], "2025-06-14 09:00:00");
  // A punch without a device gives an empty name, not a null.
  EXPECT_EQ(j["recent"][0]["device_name"], "");

  punch(a, "2025-06-15 09:30:00");
  punch(b, "2025-06-15 08:00:00");
  punch(gone, "2025-06-15 08:30:00");
  exec("UPDATE attendance SET device_id = ? WHERE employee_id = ?", {dev, a});
  j = getJSON("/api/dashboard", viewer);
  EXPECT_EQ(j["total_branches"], 3);
  EXPECT_EQ(j["total_employees"], 2);
  EXPECT_EQ(j["present"], 2);
  EXPECT_EQ(j["late_today"], 1);
  EXPECT_EQ(j["online_devices"], 2);
  EXPECT_EQ(j["today_punches"], 2);
  // Once there are punches today, yesterday's drops out of the list, and the newest comes first.
  ASSERT_EQ(j["recent"].size(), 3u);
  EXPECT_EQ(j["recent"][0], Json({{"name_ar", "اسم A1"}, {"employee_code", "A1"}, {"branch", "North"},
                                  {"device_name", "door"}, {"punch_type", "in"}, {"source", "device"},
                                  {"punch_time", "2025-06-15 09:30:00"}}));

  // The encoded leading space is there to show that the branch is trimmed before it is matched.
  j = getJSON("/api/dashboard?branch=%20North", viewer);
  EXPECT_EQ(j["total_branches"], 3);  // company-wide whatever the filter
  EXPECT_EQ(j["total_employees"], 1);
  EXPECT_EQ(j["present"], 1);
  EXPECT_EQ(j["late_today"], 1);
  EXPECT_EQ(j["online_devices"], 1);
  // A1 and the inactive G1, both of North.
  EXPECT_EQ(j["recent"].size(), 2u);
}

}  // namespace
}  // namespace mivak
