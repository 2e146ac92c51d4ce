// The employee's home card, own punches and own payslip.
#include <gtest/gtest.h>

#include "attendance/payroll.h"
#include "portal_fixture.h"
#include "system/timefmt.h"

namespace mivak {
namespace {

// Punches go straight into the attendance table, so each test chooses their times and photos
// itself.
class EmployeeViews : public testing::PortalTest {
 protected:
  void punch(std::int64_t emp, const std::string& time, const std::string& photo = "") {
    // The running number keeps device_log_key different even for two punches of one employee at
    // the same time.
    exec("INSERT INTO attendance(employee_id, punch_time, source, device_log_key, evidence_photo_data)"
         " VALUES(?,?,'device',?,?)",
         {emp, time, std::to_string(emp) + "|" + time + "|" + std::to_string(++keys_), photo});
  }
  // Uses the application's clock, so day(0) is the same today that the routes work with.
  std::string day(int daysAgo) {
    return localTimeText(app().now() - std::chrono::days(daysAgo), "%Y-%m-%d");
  }
  int keys_ = 0;
};

TEST_F(EmployeeViews, HomeShowsOnlyTheOwnRecord) {
  ASSERT_TRUE(app().setSettings({{"company_name", "شركة"}, {"hr_leave_annual", "30"}}));
  std::int64_t shift = exec("INSERT INTO shifts(name, start_time, end_time) VALUES('صباحي','08:00','16:00')");
  std::int64_t me = addEmployee("ME"), other = addEmployee("OTHER");
  exec("UPDATE employees SET shift_id=? WHERE id=?", {shift, me});
  // Yesterday's punch and the other employee's punch are decoys: only the two of today may reach
  // the card.
  punch(me, day(0) + " 08:01:00");
  punch(me, day(0) + " 16:02:00");
  punch(me, day(1) + " 08:00:00");
  punch(other, day(0) + " 08:30:00");
  // The rejected request must appear in neither counter, and the other employee's pending one
  // would raise the count from 2 to 3.
  for (const char* status : {"pending", "pending", "approved", "rejected"})
    exec("INSERT INTO employee_requests(employee_id, request_type, status) VALUES(?, 'other', ?)", {me, status});
  exec("INSERT INTO employee_requests(employee_id, request_type, status) VALUES(?, 'other', 'pending')", {other});

  auto a = get("/api/employee/home", portal(me));
  ASSERT_EQ(a.status, 200) << a.body.dump();
  EXPECT_EQ(a.body["company_name"], "شركة");
  EXPECT_EQ(a.body["employee"]["employee_code"], "ME");
  EXPECT_EQ(a.body["employee"]["shift_name"], "صباحي");
  EXPECT_EQ(a.body["employee"]["shift_start"], "08:00");
  ASSERT_EQ(a.body["today_punches"].size(), 2u);
  // The home card lists the day's punches oldest first, unlike the attendance list, which starts
  // with the newest.
  EXPECT_EQ(a.body["today_punches"][0]["punch_time"], day(0) + " 08:01:00");
  EXPECT_EQ(a.body["pending_requests"], 2);
  EXPECT_EQ(a.body["approved_requests"], 1);
  EXPECT_EQ(a.body["leave_balance"]["entitled_days"], 21) << "the fixed default, not hr_leave_annual";

  // An employee without a shift gets an empty name rather than null or an error.
  auto none = get("/api/employee/home", portal(other));
  EXPECT_EQ(none.body["employee"]["shift_name"], "");
  EXPECT_EQ(get("/api/employee/home", portal(4242)).error(), "employee_not_found");
}

TEST_F(EmployeeViews, OwnPunchesOfAPeriod) {
  std::int64_t me = addEmployee("ME"), other = addEmployee("OTHER");
  // Just outside the default period, which runs from 30 days ago up to today with both ends
  // included. The next punch sits on its first day.
  punch(me, day(31) + " 09:00:00");
  punch(me, day(30) + " 09:00:00");
  punch(me, day(0) + " 09:00:00", "data:image/jpeg;base64,AAAA");
  punch(other, day(0) + " 10:00:00");

  auto a = get("/api/employee/attendance", portal(me));
  ASSERT_EQ(a.status, 200) << a.body.dump();
  EXPECT_EQ(a.body["from"], day(30));
  EXPECT_EQ(a.body["to"], day(0));
  ASSERT_EQ(a.body["rows"].size(), 2u);
  EXPECT_EQ(a.body["rows"][0]["punch_time"], day(0) + " 09:00:00") << "newest first";
  // The list only says whether a photo exists; the picture text itself is left out.
  EXPECT_EQ(a.body["rows"][0]["evidence_available"], 1);
  EXPECT_FALSE(a.body["rows"][0].contains("evidence_photo_data"));
  EXPECT_EQ(a.body["rows"][1]["evidence_available"], 0);
  EXPECT_EQ(a.body["rows"][0]["device_name"], "");

  punch(me, "2025-03-01 08:00:00");
  // 30 February is no real day but is accepted here. As text it sorts before 2025-03-01, so the
  // punch of that day falls inside the period.
  auto text = get("/api/employee/attendance?from=2025-02-30&to=2025-03-01", portal(me));
  ASSERT_EQ(text.body["rows"].size(), 1u) << "dates compare as texts";

  // 6000 punches in the period: the 5000 newest.
  exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i < 6000)"
       " INSERT INTO attendance(employee_id, punch_time, device_log_key)"
       " SELECT ?, printf('2024-01-01 %02d:%02d:%02d', i / 3600, (i / 60) % 60, i % 60), 'bulk' || i FROM n",
       {me});
  auto many = get("/api/employee/attendance?from=2024-01-01&to=2024-01-01", portal(me));
  ASSERT_EQ(many.body["rows"].size(), 5000u);
  // Punch number i lies i seconds after midnight, so the newest, 6000, is at 01:40:00. The 5000
  // newest end with number 1001, which is 00:16:41.
  EXPECT_EQ(many.body["rows"][0]["punch_time"], "2024-01-01 01:40:00");
  EXPECT_EQ(many.body["rows"][4999]["punch_time"], "2024-01-01 00:16:41");
}

// The expected amounts are not written out: the payslip is compared with the row that payroll()
// computes for the same employee and month.
TEST_F(EmployeeViews, PayslipIsTheOwnRowOfTheFullPayroll) {
  ASSERT_TRUE(app().setSettings({{"hr_late_deduction", "1"}, {"hr_overtime_pay", "1"}}));
  std::int64_t a = addEmployee("A", "", true, 12000), b = addEmployee("B", "", true, 7000);
  std::int64_t gone = addEmployee("X", "", false, 5000);
  // The two employees get different patterns so that a mixed-up row would show. The first comes at
  // 09:40 except on every third day and stays until 19:00; the second works only the 10 odd days,
  // from 09:00 to 17:00.
  for (int d = 1; d <= 20; ++d) {
    char date[16];
    std::snprintf(date, sizeof date, "2025-06-%02d", d);
    punch(a, std::string(date) + (d % 3 ? " 09:40:00" : " 09:00:00"));
    punch(a, std::string(date) + " 19:00:00");
    if (d % 2) {
      punch(b, std::string(date) + " 09:00:00");
      punch(b, std::string(date) + " 17:00:00");
    }
  }
  // The numbered parameters let each id be bound once and used in several rows.
  exec("INSERT INTO payroll_adjustments(employee_id, payroll_month, adjustment_type, amount) VALUES"
       " (?1, '2025-06', 'bonus', 300), (?1, '2025-06', 'deduction', 120), (?2, '2025-06', 'bonus', 55)",
       {a, b});
  exec("INSERT INTO employee_pay_items(employee_id, kind, name, amount) VALUES"
       " (?1, 'allowance', 'n', 400), (?1, 'loan', 'l', 250), (?2, 'deduction', 'd', 90)",
       {a, b});

  auto full = payroll(app(), "2025-06");
  ASSERT_TRUE(full) << full.error();
  for (std::int64_t id : {a, b}) {
    // Stays null if the payroll has no row for this employee, and the comparison with the payslip
    // then fails.
    Json expected;
    for (const auto& row : *full)
      if (row["employee_id"] == id) expected = row;
    auto slip = get("/api/employee/payroll?month=2025-06", portal(id));
    ASSERT_EQ(slip.status, 200) << slip.body.dump();
    EXPECT_EQ(slip.body["month"], "2025-06");
    ASSERT_EQ(slip.body["rows"].size(), 1u);
    EXPECT_EQ(slip.body["rows"][0], expected) << "employee " << id;
    // The parsed comparison does not see how the row was written, so its encoded text is also
    // searched for in the raw body.
    auto raw = srv().get("/api/employee/payroll?month=2025-06", portal(id)).body;
    EXPECT_NE(raw.find(encodeJSON(expected).value()), std::string::npos) << "same keys in the same order";
  }
  EXPECT_EQ(get("/api/employee/payroll?month=2025-06", portal(gone)).error(), "employee_inactive")
      << "an employee who left sees no payslip";
  // A month that is no YYYY-MM is a bad request, not a fault of the service.
  for (const char* month : {"2025-13", "abc", "2025-6"}) {
    auto bad = get(std::string("/api/employee/payroll?month=") + month, portal(a));
    EXPECT_EQ(bad.status, 400) << month;
    EXPECT_EQ(bad.error(), "invalid_month") << month;
  }
  // Without a month the payslip is for the current one on the application's clock.
  EXPECT_EQ(get("/api/employee/payroll", portal(a)).body["month"], localTimeText(app().now(), "%Y-%m"));
}

}  // namespace
}  // namespace mivak
