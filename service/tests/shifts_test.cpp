// Shifts: save rules, assignment counting real changes, delete falling back to no shift.
#include "records_fixture.h"

namespace mivak::testing {
namespace {

using Shifts = RecordsTest;

TEST_F(Shifts, SaveNeedsNameWorkDaysAndClockTimes) {
  // Each case is a small overlay on a valid form, so a refusal can only come from the field it
  // overrides. The error text is compared for status 400 alone.
  struct Case {
    std::map<std::string, std::string> form;  // over a save of "Day", 09:00 to 17:00, days 0,1,2
    int status;
    std::string error;
  } cases[] = {
      {{{"work_days", ""}}, 400, "required_fields"},
      {{{"name", ""}}, 400, "required_fields"},
      // Times are HH:MM of one day; the work days are weekday numbers; the flag is 0 or 1.
      {{{"start_time", "1e308"}}, 400, "invalid_start_time"},
      {{{"start_time", "99:99"}}, 400, "invalid_start_time"},
      {{{"start_time", "25:00"}}, 400, "invalid_start_time"},
      {{{"start_time", "24:00"}}, 400, "invalid_start_time"},
      {{{"start_time", "9:00"}}, 400, "invalid_start_time"},
      {{{"start_time", ""}}, 400, "invalid_start_time"},
      {{{"end_time", "NaN"}}, 400, "invalid_end_time"},
      {{{"end_time", "17:60"}}, 400, "invalid_end_time"},
      {{{"work_days", "1e308"}}, 400, "invalid_work_days"},
      {{{"work_days", "0,7"}}, 400, "invalid_work_days"},
      {{{"work_days", "0,,1"}}, 400, "invalid_work_days"},
      {{{"work_days", "-1"}}, 400, "invalid_work_days"},
      {{{"is_active", "9223372036854775808"}}, 400, "invalid_is_active"},
      {{{"is_active", "2"}}, 400, "invalid_is_active"},
      {{{"is_active", ""}}, 200, ""},
  };
  for (const auto& c : cases) {
    std::map<std::string, std::string> form{
        {"name", "Day"}, {"start_time", "09:00"}, {"end_time", "17:00"}, {"work_days", "0,1,2"}};
    // Assignment through the index replaces the valid base value; an insert would keep the base
    // value and the bad input would never be sent.
    for (const auto& [k, v] : c.form) form[k] = v;
    // Each case overrides a single key, so its first entry is enough to name the failing case.
    SCOPED_TRACE(c.form.begin()->first + "=" + c.form.begin()->second);
    auto r = post("/api/shifts/save", form);
    EXPECT_EQ(r.status, c.status) << r.body.dump();
    if (c.status == 400) {
      EXPECT_EQ(r.body["error"], c.error);
    }
  }
  // Without is_active the shift is inactive; the refused saves stored nothing.
  auto row = query("SELECT * FROM shifts");
  // Of all the posts above only the last, with a blank is_active, is accepted. A refused save that
  // still wrote a row would push this count above one.
  ASSERT_EQ(row.size(), 1u);
  EXPECT_EQ(db::i64(row[0], "is_active"), 0);
  std::int64_t id = db::i64(row[0], "id");
  // The audit line reads action, entity, id and detail; for a save the detail is the shift's name.
  EXPECT_EQ(lastAudit(), "SAVE_SHIFT shift " + std::to_string(id) + " Day");

  // A known id updates that row in place: the list further down still has one entry, now holding
  // the new days, times, grace minutes and flag.
  auto r = post("/api/shifts/save", {{"id", std::to_string(id)}, {"name", "Day"}, {"work_days", "6"},
                                     {"start_time", "08:30"}, {"end_time", "16:30"}, {"grace_minutes", "5"},
                                     {"is_active", "1"}});
  ASSERT_EQ(r.status, 200);
  // An id without a shift is no success.
  r = post("/api/shifts/save", {{"id", "424242"}, {"name", "Gone"}, {"work_days", "6"}, {"start_time", "08:30"},
                                {"end_time", "16:30"}});
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.body["error"], "shift_not_found");
  auto list = get("/api/shifts/list").body["rows"];
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["work_days"], "6");
  EXPECT_EQ(list[0]["start_time"], "08:30");
  EXPECT_EQ(list[0]["grace_minutes"], 5);
  EXPECT_EQ(list[0]["is_active"], 1);
}

// Covers the count an assignment reports, the clearing of a shift through id 0, and the refusals
// for unusable employee lists and inactive shifts.
TEST_F(Shifts, AssignCountsRealChangesAndRefusesInactiveShifts) {
  std::int64_t shift = exec("INSERT INTO shifts(name) VALUES('Day')");
  std::int64_t a = addEmployee("E1");
  std::int64_t b = addEmployee("E2");
  // Both employees start as synced so that a later change of this status by the assignment would
  // show up in the count.
  exec("UPDATE employees SET device_sync_status='synced'");
  // The first employee is listed twice on purpose. With the unknown 999 added below, the list has
  // four entries but names two real employees, so "updated" must be 2.
  std::string ids = std::to_string(a) + "," + std::to_string(a) + "," + std::to_string(b);

  auto r = post("/api/shifts/assign", {{"shift_id", std::to_string(shift)}, {"employee_ids", ids + ",999"}});
  ASSERT_EQ(r.status, 200) << r.body.dump();
  EXPECT_EQ(r.body["updated"], 2);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM employees WHERE shift_id=?", {shift}), "2");
  // Assigning a shift does not mark employees for the terminals.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM employees WHERE device_sync_status='synced'"), "2");

  // Shift 0 means no shift. It is stored as NULL rather than as the number 0, and it passes
  // without any shift row having that id.
  r = post("/api/shifts/assign", {{"shift_id", "0"}, {"employee_ids", ids}});
  EXPECT_EQ(r.body["updated"], 2);
  EXPECT_EQ(r.body["shift_id"], 0);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM employees WHERE shift_id IS NULL"), "2");
  EXPECT_EQ(lastAudit(), "ASSIGN_SHIFT_GROUP shift 0 employees=2");

  // "x" yields no usable employee id, which is answered like an empty selection.
  EXPECT_EQ(post("/api/shifts/assign", {{"shift_id", "0"}, {"employee_ids", "x"}}).body["error"], "employees_required");
  exec("UPDATE shifts SET is_active=0");
  // The shift row still exists but is inactive, and assignment reports it as not found with status
  // 400. Saving over an unknown id gives the same error text with status 404.
  r = post("/api/shifts/assign", {{"shift_id", std::to_string(shift)}, {"employee_ids", ids}});
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.body["error"], "shift_not_found");
}

TEST_F(Shifts, DeleteLeavesEmployeesWithoutShift) {
  std::int64_t shift = exec("INSERT INTO shifts(name) VALUES('Day')");
  std::int64_t e = exec("INSERT INTO employees(employee_code,shift_id) VALUES('E1',?)", {shift});
  ASSERT_EQ(post("/api/shifts/delete", {{"id", std::to_string(shift)}}).status, 200);
  // The helper renders an SQL NULL as the text "NULL", so this tells a cleared shift from an id of
  // 0.
  EXPECT_EQ(scalar("SELECT shift_id FROM employees WHERE id=?", {e}), "NULL");
  // A delete writes no detail, which leaves the trailing space after the id.
  EXPECT_EQ(lastAudit(), "DELETE_SHIFT shift " + std::to_string(shift) + " ");
  // Deleting an id that has no shift still succeeds, so repeating a delete is harmless to the
  // caller.
  EXPECT_EQ(post("/api/shifts/delete", {{"id", "77"}}).status, 200);
  // The view permission alone does not allow a delete.
  EXPECT_EQ(post("/api/shifts/delete", {{"id", "1"}}, token("user", "shifts.view")).status, 403);
}

}  // namespace
}  // namespace mivak::testing
