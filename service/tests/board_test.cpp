// The attendance board of one day and the manual punch.
#include "attendance/board.h"

#include "attendance_fixture.h"

namespace mivak {
namespace {

using namespace std::chrono;

// The parts are read as UTC, because sys_days counts from midnight UTC: at(2025, 6, 15, 10, 0) is
// 10:00 UTC that day.
TimePoint at(int y, unsigned m, unsigned d, int hh, int mm) {
  return sys_days(year(y) / m / d) + hours(hh) + minutes(mm);
}

class Board : public testing::AttendanceFixture {
 protected:
  // The viewer may read the board but is refused the manual punch with 403; the manager's token
  // carries both permissions.
  std::string viewer = token("attendance.view");
  std::string manager = token("attendance.view,attendance.manage");

  // With the calendar empty, a day is off only through the weekend or a row that the test itself
  // inserts.
  void SetUp() override { exec("DELETE FROM company_calendar"); }

  // Keyed by employee code, so two rows of one employee would collapse into one entry; tests that
  // need the number of rows use the board's own array.
  std::map<std::string, std::string> statuses(const Json& board) {
    std::map<std::string, std::string> out;
    for (const auto& r : board["rows"]) out[r["employee_code"].get<std::string>()] = r["status"];
    return out;
  }
};

// The computer's zone is UTC here; the fixed clock is Sunday 2025-06-15.
TEST_F(Board, StatesThroughTheDay) {
  std::int64_t early = addShift("08:00", "16:00");
  // An empty start stands for a shift without a start time, which the board must treat like having
  // no shift.
  std::int64_t blank = addShift("", "16:00");
  addEmployee("A-shift8", early);
  addEmployee("B-noshift");
  addEmployee("C-blankstart", blank);
  std::int64_t late = addEmployee("D-late", early);
  std::int64_t onTime = addEmployee("E-ontime", early);
  // The fourth argument makes this employee inactive. The punch given to it below shows that even
  // a movement does not bring it onto the board.
  std::int64_t gone = addEmployee("F-inactive", early, 0, 0);
  punch(late, "2025-06-15 08:40:00");
  // Two punches by different methods before the 08:00 start: they must give one row, with both
  // methods and the earlier time.
  punch(onTime, "2025-06-15 07:55:00", "manual");
  punch(onTime, "2025-06-15 07:58:00", "smart_face");
  punch(gone, "2025-06-15 08:00:00");

  struct Case {
    TimePoint now;
    std::string shift8, noShift;
  };
  // The times sit on both sides of each limit, two hours after the start: 08:00 turns to absent at
  // 10:00 and not at 09:59, while the 09:00 default turns at 11:00 and not at 10:59.
  const std::vector<Case> cases = {
      {at(2025, 6, 15, 9, 59), "not_yet", "not_yet"},
      {at(2025, 6, 15, 10, 0), "absent", "not_yet"},
      {at(2025, 6, 15, 10, 59), "absent", "not_yet"},
      {at(2025, 6, 15, 11, 0), "absent", "absent"},
  };
  for (const auto& c : cases) {
    // The punches are stored before the loop and stay the same; only the clock moves, so a changed
    // status comes from the time alone.
    setNow(c.now);
    Json j = getJSON("/api/attendance/board?date=2025-06-15", viewer);
    auto st = statuses(j);
    // Indexing the map with a code that has no row yields an empty text, so a missing employee
    // fails here too.
    EXPECT_EQ(st["A-shift8"], c.shift8);
    EXPECT_EQ(st["B-noshift"], c.noShift);
    EXPECT_EQ(st["C-blankstart"], c.noShift);  // a blank start reads as 09:00
    EXPECT_EQ(st["D-late"], "late");
    EXPECT_EQ(st["E-ontime"], "present");
    EXPECT_FALSE(st.contains("F-inactive"));
    // The counts must add up to the rows, five here, so no row is left out or counted under two
    // states.
    int sum = 0;
    for (const auto& [k, v] : j["counts"].items()) sum += v.get<int>();
    EXPECT_EQ(sum, static_cast<int>(j["rows"].size()));
  }

  // The clock still stands at 11:00 from the last case, which is why A, B and C are all absent and
  // nobody is "not_yet".
  Json j = getJSON("/api/attendance/board?date=2025-06-15", viewer);
  EXPECT_EQ(j["counts"], Json({{"present", 1}, {"late", 1}, {"absent", 3}, {"not_yet", 0}, {"off", 0}}));
  EXPECT_EQ(j["last_punch"], "2025-06-15 08:40:00");
  EXPECT_EQ(j["holiday"], "");
  EXPECT_EQ(j["weekend"], false);
  for (const auto& r : j["rows"]) {
    if (r["employee_code"] == "E-ontime") {
      // Only the length is compared, since the order of the joined methods is not fixed: 6 + 1 +
      // 10 = 17 characters either way round.
      EXPECT_EQ(r["methods"].get<std::string>().size(), std::string("manual,smart_face").size());
      EXPECT_EQ(r["first_in"], "07:55:00");
      EXPECT_EQ(r["movements"], 2);
    }
    if (r["employee_code"] == "A-shift8") {
      EXPECT_EQ(r["methods"], "");
      // Without a punch the field is left out altogether, while the methods are an empty text.
      EXPECT_FALSE(r.contains("first_in"));
      EXPECT_EQ(r["shift"], "s");
    }
    if (r["employee_code"] == "B-noshift") {
      EXPECT_EQ(r["shift"], "");
    }
  }
}

TEST_F(Board, PastDaysWeekendsAndHolidays) {
  std::int64_t early = addShift("08:00", "16:00");
  addEmployee("N1", early, 0, 1, "North");
  std::int64_t worker = addEmployee("N2", early, 0, 1, "North");
  addEmployee("S1", early, 0, 1, "South");
  punch(worker, "2025-06-13 09:00:00");  // a Friday, the default weekend
  // A day off for one branch only; whether it counts depends on the branch filter of the query.
  exec("INSERT INTO company_calendar(day, name, branch, is_off) VALUES('2025-06-11', 'North day', 'North', 1)");
  setNow(at(2025, 6, 15, 6, 0));  // early today: a past day still never shows "not_yet"

  struct Case {
    std::string query;
    std::map<std::string, std::string> want;
    std::string holiday;
    bool weekend;
  };
  // A punch outranks the weekend: on the 13th N2 is late while the others are off. The North
  // holiday applies only when the board is filtered to North; on the unfiltered board even N1 and
  // N2 are absent that day. The last query has encoded spaces around South, which must be trimmed
  // for S1 to be found.
  const std::vector<Case> cases = {
      {"date=2025-06-12", {{"N1", "absent"}, {"N2", "absent"}, {"S1", "absent"}}, "", false},
      {"date=2025-06-13", {{"N1", "off"}, {"N2", "late"}, {"S1", "off"}}, "", true},
      {"date=2025-06-11", {{"N1", "absent"}, {"N2", "absent"}, {"S1", "absent"}}, "", false},
      {"date=2025-06-11&branch=North", {{"N1", "off"}, {"N2", "off"}}, "North day", false},
      {"date=2025-06-11&branch=%20South%20", {{"S1", "absent"}}, "", false},
  };
  for (const auto& c : cases) {
    Json j = getJSON("/api/attendance/board?" + c.query, viewer);
    // Comparing whole maps also proves that the branch filter lets no other employee through.
    EXPECT_EQ(statuses(j), c.want) << c.query;
    EXPECT_EQ(j["holiday"], c.holiday) << c.query;
    EXPECT_EQ(j["weekend"], c.weekend) << c.query;
  }

  // Dates that do not read exactly fall back to the business date (Cairo, 09:00 there).
  for (const char* q : {"date=%202025-06-12", "date=2025-6-12", "date=2025-02-30", ""}) {
    // A leading space, a one-digit month, a day that does not exist and a missing date all give
    // the current board instead of an error.
    Json j = getJSON(std::string("/api/attendance/board?") + q, viewer);
    EXPECT_EQ(j["date"], "2025-06-15") << q;
  }
  // This token is valid but lacks attendance.view.
  getJSON("/api/attendance/board", token("dashboard.view"), 403);
}

TEST_F(Board, ManualPunch) {
  std::int64_t emp = addEmployee("M1");
  struct Case {
    std::string time, reason;
    std::int64_t employee;
    int status;
    std::string error;
  };
  // A time of 15 characters counts as missing, while one of full length that names no real moment,
  // such as 99:99:99 or 30 February, is invalid_time. A blank reason and employee 0 count as
  // missing as well. Only the first two cases store a punch.
  const std::vector<Case> cases = {
      {"2025-03-01T08:30", "forgot card", emp, 200, ""},
      {"2025-03-01 08:31:15", "forgot card", emp, 200, ""},
      {"2025-03-01 8:30", "forgot card", emp, 400, "required_fields"},
      {"2025-03-01 08:30", "   ", emp, 400, "required_fields"},
      {"2025-03-01 08:30", "x", 0, 400, "required_fields"},
      {"2025-03-01 99:99:99", "x", emp, 400, "invalid_time"},
      {"2025-02-30T10:00", "x", emp, 400, "invalid_time"},
      {"2025/03/01 08:30:00", "x", emp, 400, "invalid_time"},
      {"2025-03-01 08:30", "x", 999999, 404, "employee_not_found"},  // named, not the database's words
  };
  for (const auto& c : cases) {
    Json j = postJSON("/api/attendance/manual",
                      {{"employee_id", std::to_string(c.employee)}, {"punch_time", c.time}, {"reason", c.reason}},
                      manager, c.status);
    // Accepted punches have no error to compare; their effect is checked in the table below.
    if (!c.error.empty()) {
      EXPECT_EQ(j["error"], c.error) << c.time;
    }
  }
  // The same employee and time twice: both stored, their keys differ.
  postJSON("/api/attendance/manual",
           {{"employee_id", std::to_string(emp)}, {"punch_time", "2025-03-01 08:30"}, {"punch_type", "out"},
            {"reason", "again"}},
           manager);
  // Ordering by id gives insertion order: row 0 is 08:30, row 1 is 08:31:15 and row 2 the repeated
  // 08:30.
  auto rows = app().db->Query(
      "SELECT punch_time, punch_type, source, attendance_method, notes, device_log_key FROM attendance "
      "WHERE employee_id = ? ORDER BY id",
      {emp});
  // The assertion stops the test before the rows are indexed, and the count of three shows that
  // the refused cases stored nothing for this employee.
  ASSERT_TRUE(rows && rows->size() == 3);
  // The T of the input has become a space and the missing seconds are filled with 00.
  EXPECT_EQ(db::str((*rows)[0], "punch_time"), "2025-03-01 08:30:00");
  // The cases send no punch_type, so "in" is the default.
  EXPECT_EQ(db::str((*rows)[0], "punch_type"), "in");
  EXPECT_EQ(db::str((*rows)[0], "source"), "manual");
  EXPECT_EQ(db::str((*rows)[0], "attendance_method"), "manual");
  EXPECT_EQ(db::str((*rows)[0], "notes"), "forgot card");
  EXPECT_EQ(db::str((*rows)[2], "punch_time"), "2025-03-01 08:30:00");
  EXPECT_NE(db::str((*rows)[0], "device_log_key"), db::str((*rows)[2], "device_log_key"));
  // The key begins with employee and time, which are equal for both punches; what follows the last
  // colon has to tell them apart.
  EXPECT_TRUE(db::str((*rows)[0], "device_log_key").starts_with("manual:" + std::to_string(emp) + ":2025-03-01 08:30:00:"));

  auto actions = auditActions();
  ASSERT_EQ(actions.size(), 3u);  // refusals write none
  // The three escaped bytes are the UTF-8 dash. The space after them must stay, because a hex
  // escape would otherwise swallow the "f" of "forgot".
  EXPECT_EQ(actions[0], "ATTENDANCE_MANUAL|" + std::to_string(emp) + "|2025-03-01 08:30:00 in \xE2\x80\x94 forgot card");
  // The form also lacks its time and reason, yet the answer is 403 and not 400: the permission is
  // checked before the fields.
  postJSON("/api/attendance/manual", {{"employee_id", std::to_string(emp)}}, viewer, 403);
}

}  // namespace
}  // namespace mivak
