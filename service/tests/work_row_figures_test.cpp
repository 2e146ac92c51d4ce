// The label-free work rows from the grouped query equal the full computation's figures.
#include "attendance/work_rows.h"

#include <algorithm>

#include "attendance_fixture.h"

namespace mivak {
namespace {

// Runs the same filters through workRows, workRowFigures and eachWorkDayFigures and requires equal
// figures from all three. The data mixes good punches with duplicate, malformed and impossible
// ones for an employee without a shift, one on a night shift and a third whose punch must not
// count. The full computation is the yardstick for the other two. The closing count of five days
// pins the result itself, so three answers that were equal but empty could not pass.
class WorkRowFigures : public testing::AttendanceFixture {};

// Flattens each row to one text so that whole lists compare at once. The method label is left out,
// since the quick rows carry none.
std::vector<std::string> figures(const std::vector<WorkRow>& rows) {
  std::vector<std::string> out;
  for (const auto& w : rows)
    out.push_back(std::to_string(w.EmployeeID) + "|" + w.WorkDate + "|" + w.FirstIn + "|" + w.LastOut + "|" +
                  std::to_string(w.Movements) + "|" + std::to_string(w.WorkedMinutes) + "|" +
                  std::to_string(w.LateMinutes) + "|" + std::to_string(w.EarlyMinutes) + "|" +
                  std::to_string(w.OvertimeMinutes));
  return out;
}

TEST_F(WorkRowFigures, SameFiguresAsTheFullComputation) {
  std::int64_t night = addShift("22:00", "06:00");
  std::int64_t a = addEmployee("A", nullptr, 0, 1, "North");
  std::int64_t b = addEmployee("B", night, 0, 1, "South");
  std::int64_t gone = addEmployee("C", nullptr, 0, 0);
  for (const char* t : {"2025-03-01 08:00:00", "2025-03-01 12:00:00", "2025-03-01 17:30:00", "2025-03-02 09:40:00",
                        "2025-03-03 24:00:00", "2025-03-03 23:61:00", "2025-03-03T10:00:00", "2025-03-03 10:00",
                        "2025-03-04 10:00:00", "2025-03-04 10:00:00"})
    punch(a, t);
  // B's two punches on 30 February name no real date and give no row, while midnight on the 5th is
  // a valid time and does.
  for (const char* t : {"2025-03-01 22:10:00", "2025-03-01 23:59:59", "2025-02-30 10:00:00", "2025-02-30 11:00:00",
                        "2025-03-05 00:00:00"})
    punch(b, t);
  punch(gone, "2025-03-01 09:00:00");

  struct Case {
    std::string from, to, branch;
    std::int64_t employee;
  };
  for (const auto& c : std::vector<Case>{{"2025-02-01", "2025-03-31", "", 0}, {"2025-03-01", "2025-03-01", "", 0},
                                         {"2025-03-01", "2025-03-31", "South", 0}, {"2025-03-01", "2025-03-31", "", a}}) {
    auto full = workRows(app(), c.from, c.to, c.employee, c.branch);
    auto quick = workRowFigures(app(), c.from, c.to, c.employee, c.branch);
    ASSERT_TRUE(full && quick);
    EXPECT_EQ(figures(*quick), figures(*full)) << c.from << " " << c.to << " " << c.branch;
    // The streamed days are the same days, in an order of their own.
    std::vector<WorkRow> streamed;
    ASSERT_TRUE(eachWorkDayFigures(app(), c.from, c.to, c.employee, c.branch,
                                   [&](const DayFigures& f) { streamed.push_back(workRowOf(f)); }));
    auto want = figures(*full), got = figures(streamed);
    // Both sides are sorted because the streamed order is not promised to match.
    std::sort(want.begin(), want.end());
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, want) << c.from << " " << c.to << " " << c.branch;
  }
  EXPECT_EQ(workRowFigures(app(), "2025-03-01", "2025-03-31", 0, "")->size(), 5u);  // A on the 1st, 2nd and 4th; B on the 1st and 5th
}

}  // namespace
}  // namespace mivak
