// The HR task inbox: the scan, the list and the decisions.
#include "attendance/hr_tasks.h"

#include <map>

#include "attendance_fixture.h"

namespace mivak {
namespace {

// Checks how punches on off days and pending face enrolments turn into HR tasks, how the list
// presents them and what a decision changes. The tests write employees, off days and punches as
// data, then request /api/hr/tasks; they call no separate scan, so the generated rows and their
// ids are read from hr_tasks only after a listing. Decisions go through /api/hr/tasks/decide, and
// their effects are read back from the lists, the payroll adjustments and the audit log. The
// fixture's tokens, one for each set of permissions, are created under a fixed clock that a test
// may move.
class HRTasks : public testing::AttendanceFixture {
 protected:
  std::string hr = token("payroll.view,payroll.manage");
  std::string viewOnly = token("payroll.view");
  std::string requestsOnly = token("requests.manage");
  std::string manageOnly = token("payroll.manage");

  // The fixed clock is 2025-06-15; the start-up seeding of official holidays is cleared so
  // that every off day here is one the test made.
  void SetUp() override { exec("DELETE FROM company_calendar"); }

  // An empty branch makes the day off for the whole company; otherwise only employees of the named
  // branch get a task for working on it.
  void offDay(const std::string& day, const std::string& name, const std::string& branch = "") {
    exec("INSERT INTO company_calendar(day, name, branch, is_off) VALUES(?, ?, ?, 1)", {day, name, branch});
  }
  // Sorted so that a comparison does not depend on the order of the rows in the answer. A holiday
  // ref is the day and the employee id, "2025-06-05:3", while a face enrolment's ref is the
  // employee id alone.
  std::vector<std::string> refs(const Json& list) {
    std::vector<std::string> out;
    for (const auto& r : list["rows"]) out.push_back(r["kind"].get<std::string>() + "|" + r["ref"].get<std::string>());
    std::sort(out.begin(), out.end());
    return out;
  }
  // Gives 0 when the query fails or no task has this ref. The kind is not part of the lookup; the
  // two ref formats already differ.
  std::int64_t taskID(const std::string& ref) {
    auto r = app().db->Query("SELECT id FROM hr_tasks WHERE ref = ?", {ref});
    return r && !r->empty() ? db::i64(r->front(), "id") : 0;
  }
  // Reads the whole table without a filter, so an adjustment that should not have been made shows
  // up in the comparison too.
  std::vector<std::string> bonuses() {
    std::vector<std::string> out;
    auto r = app().db->Query("SELECT employee_id, payroll_month, adjustment_type, amount, notes FROM payroll_adjustments");
    if (r)
      for (const auto& row : *r)
        out.push_back(db::str(row, "employee_id") + "|" + db::str(row, "payroll_month") + "|" +
                      db::str(row, "adjustment_type") + "|" + db::str(row, "amount") + "|" + db::str(row, "notes"));
    return out;
  }
};

TEST_F(HRTasks, ScanRaisesEachTaskOnce) {
  std::int64_t north = addEmployee("N1", nullptr, 0, 1, "North");
  std::int64_t south = addEmployee("S1", nullptr, 0, 1, "South");
  std::int64_t retired = addEmployee("R1", nullptr, 0, 0, "North");
  offDay("2025-06-05", "Company day");        // 10 days ago, company-wide
  offDay("2025-06-01", "North day", "North");  // a branch holiday
  offDay("2025-04-15", "Old day");             // 61 days ago: outside the window
  punch(north, "2025-06-05 09:00:00");
  punch(north, "2025-06-05 17:00:00");
  punch(south, "2025-06-05 10:00:00");
  punch(retired, "2025-06-05 11:00:00");  // inactive employees raise tasks too
  punch(north, "2025-06-01 09:00:00");
  punch(south, "2025-06-01 09:00:00");  // not the South branch's holiday
  punch(south, "2025-06-13 09:00:00");  // a plain Friday
  punch(north, "2025-04-15 09:00:00");
  // Only the pending enrolment becomes a task; the approved one below must not appear in the list.
  exec("INSERT INTO face_enrollments(employee_id, descriptor_json, status) VALUES(?, '[]', 'pending')", {south});
  exec("INSERT INTO face_enrollments(employee_id, descriptor_json, status) VALUES(?, '[]', 'approved')", {north});
  exec("INSERT INTO employee_requests(employee_id, request_type) VALUES(?, 'leave')", {north});

  // Two punches by one employee on one day make a single task. The punches of the South employee
  // on 1 June and 13 June, and the one in April, make none.
  std::vector<std::string> want = {
      "face_enroll|" + std::to_string(south),
      "holiday_work|2025-06-01:" + std::to_string(north),
      "holiday_work|2025-06-05:" + std::to_string(north),
      "holiday_work|2025-06-05:" + std::to_string(retired),
      "holiday_work|2025-06-05:" + std::to_string(south),
  };
  // The ids are compared as text, where "10" sorts before "2", so the order written above need not
  // be the sorted one.
  std::sort(want.begin(), want.end());
  // The second round repeats the request on unchanged data and must find the same five tasks, not
  // duplicates.
  for (int round = 0; round < 2; ++round) {
    Json j = getJSON("/api/hr/tasks", requestsOnly);
    EXPECT_EQ(refs(j), want) << "round " << round;
    EXPECT_EQ(j["pending"], 5);
    // The leave request is counted here and not among the five pending tasks.
    EXPECT_EQ(j["pending_requests"], 1);
  }
  auto row = app().db->Query("SELECT title, details, employee_id FROM hr_tasks WHERE ref = ?",
                             {"2025-06-05:" + std::to_string(north)});
  ASSERT_TRUE(row && row->size() == 1);
  EXPECT_EQ(db::str(row->front(), "title"), "اسم N1 اشتغل يوم Company day (2025-06-05)");
  EXPECT_EQ(db::str(row->front(), "details"),
            "أول بصمة 2025-06-05 09:00:00 · آخر بصمة 2025-06-05 17:00:00. اعتمد التعويض (يوم بدل أو أجر إضافي) أو ارفضه.");
  Json all = getJSON("/api/hr/tasks", hr);
  for (const auto& r : all["rows"])
    if (r["kind"] == "face_enroll") {
      EXPECT_EQ(r["employee_name"], "اسم S1");
    }

  // The window moves on: a task stays once raised, and no new one comes for an old day.
  setNow(testing::fixedNow() + std::chrono::days(90));
  // The clock now stands at 2025-09-13, so 5 June lies 100 days back. The late punch must not
  // raise a task, yet the tasks raised earlier must still be listed.
  punch(north, "2025-06-05 18:00:00");
  hr = token("payroll.view");  // sessions of the old clock have expired
  EXPECT_EQ(refs(getJSON("/api/hr/tasks", hr)), want);

  getJSON("/api/hr/tasks", token("dashboard.view"), 403);
  // An unknown path below the list gives 404 to a caller with the right and 403 to one without it,
  // so the permission is checked first.
  getJSON("/api/hr/tasks/other", hr, 404);
  getJSON("/api/hr/tasks/other", token("employees.view"), 403);
}

// The list gives what each task's texts were made of, for the client to say in its own
// language; the stored texts stay as they are.
TEST_F(HRTasks, ListCarriesTheValuesOfTheTexts) {
  std::int64_t north = addEmployee("N1", nullptr, 0, 1, "North");
  offDay("2025-06-05", "عيد (الأضحى)");  // a name holding the title's own " (" piece
  punch(north, "2025-06-05 09:00:00");
  punch(north, "2025-06-05 17:30:00");
  exec("INSERT INTO face_enrollments(employee_id, descriptor_json, status) VALUES(?, '[]', 'pending')", {north});
  // Written by hand with a title and details that do not follow the generated wording, to see how
  // the list treats a text it cannot take apart.
  exec("INSERT INTO hr_tasks(kind, title, details, employee_id, ref) VALUES('holiday_work', 'نص قديم', 'تفاصيل', ?, 'old')",
       {north});

  Json list = getJSON("/api/hr/tasks", hr);
  std::map<std::string, Json> byRef;
  for (const auto& r : list["rows"]) byRef[r["ref"].get<std::string>()] = r;
  // Looking up further keys may add elements to a std::map but does not move existing ones, so
  // these references stay valid.
  const Json& holiday = byRef["2025-06-05:" + std::to_string(north)];
  EXPECT_EQ(holiday["title"], "اسم N1 اشتغل يوم عيد (الأضحى) (2025-06-05)");
  // The name holds " (" itself, so the title cannot be split at the first one: the date is the
  // last bracketed part and the brackets of the name belong to the name.
  EXPECT_EQ(holiday["title_values"], Json::array({"اسم N1", "عيد (الأضحى)", "2025-06-05"}));
  EXPECT_EQ(holiday["details_values"], Json::array({"2025-06-05 09:00:00", "2025-06-05 17:30:00"}));
  const Json& face = byRef[std::to_string(north)];
  EXPECT_EQ(face["title_values"], Json::array({"اسم N1"}));
  // An empty array means that the text was recognised but holds no values, unlike the old row
  // below, where the field is missing altogether.
  EXPECT_EQ(face["details_values"], Json::array());
  const Json& old = byRef["old"];
  EXPECT_FALSE(old.contains("title_values")) << "a text that does not read as its format has no values";
  EXPECT_FALSE(old.contains("details_values"));
}

TEST_F(HRTasks, Decisions) {
  std::int64_t emp = addEmployee("H1");
  offDay("2025-04-25", "Sinai day");
  offDay("2025-05-01", "Labour day");
  offDay("2025-05-02", "Other day");
  for (const char* t : {"2025-04-25 09:00:00", "2025-05-01 09:00:00", "2025-05-02 09:00:00"}) punch(emp, t);
  exec("INSERT INTO face_enrollments(employee_id, descriptor_json, status) VALUES(?, '[]', 'pending')", {emp});
  // This listing must come before the taskID calls, which would otherwise find no rows. Three
  // worked off days and one enrolment make four; 25 April is 51 days before the fixed clock and
  // still inside the window.
  EXPECT_EQ(getJSON("/api/hr/tasks", manageOnly)["pending"], 4);
  std::string e = std::to_string(emp);
  std::string sinai = std::to_string(taskID("2025-04-25:" + e)), labour = std::to_string(taskID("2025-05-01:" + e)),
              other = std::to_string(taskID("2025-05-02:" + e)), face = std::to_string(taskID(e));

  // An empty error means that only the status is checked.
  struct Case {
    std::map<std::string, std::string> form;
    std::string tok;
    int status;
    std::string error;
  };
  // The cases run in order on the same four tasks. The refused attempts on a task come before its
  // accepted decision and must leave it pending, or that decision would get 409 instead of 200.
  const std::vector<Case> cases = {
      {{{"id", sinai}, {"decision", "maybe"}}, hr, 400, "required_fields"},
      {{{"id", sinai}, {"decision", "rejected"}, {"note", " "}}, hr, 400, "reason_required"},
      {{{"id", "99999"}, {"decision", "approved"}}, hr, 404, "not_found"},
      // An amount is a payroll bonus: the inbox's own permissions are not enough for it.
      {{{"id", sinai}, {"decision", "approved"}, {"amount", "150"}}, viewOnly, 403, "permission_denied"},
      {{{"id", sinai}, {"decision", "approved"}, {"amount", "150"}}, requestsOnly, 403, "permission_denied"},
      {{{"id", sinai}, {"decision", "approved"}, {"amount", "150"}, {"note", "ok"}}, hr, 200, ""},
      {{{"id", sinai}, {"decision", "approved"}, {"amount", "150"}}, hr, 409, "task_not_pending"},
      {{{"id", sinai}, {"decision", "rejected"}, {"note", "no"}}, hr, 409, "task_not_pending"},
      // A view right decides nothing, with or without a bonus.
      {{{"id", labour}, {"decision", "approved"}}, viewOnly, 403, "permission_denied"},
      {{{"id", labour}, {"decision", "rejected"}, {"note", "x"}}, viewOnly, 403, "permission_denied"},
      // An amount that is no number is refused, not read as no bonus.
      {{{"id", labour}, {"decision", "approved"}, {"amount", "abc"}}, hr, 400, "invalid_amount"},
      // A right that may decide may also list (above), and decides alone.
      {{{"id", labour}, {"decision", "approved"}}, manageOnly, 200, ""},
      {{{"id", other}, {"decision", "rejected"}, {"note", "not agreed"}}, requestsOnly, 200, ""},
      {{{"id", face}, {"decision", "approved"}, {"amount", "50"}}, requestsOnly, 200, ""},
  };
  for (const auto& c : cases) {
    Json j = postJSON("/api/hr/tasks/decide", c.form, c.tok, c.status);
    if (!c.error.empty()) {
      EXPECT_EQ(j["error"], c.error) << c.form.at("id") << " " << c.form.at("decision");
    }
  }
  // Three approvals and a rejection leave one bonus. Its month is that of the off day, April, and
  // not that of the clock, June; its note is a fixed text and not the "ok" that was sent. The
  // amount of 50 on the face enrolment creates nothing, which is why requestsOnly could send it.
  EXPECT_EQ(bonuses(), std::vector<std::string>{e + "|2025-04|bonus|150|تعويض عمل في إجازة رسمية"});

  Json approved = getJSON("/api/hr/tasks?status=approved", hr);
  // The three are the Sinai day, the Labour day and the face enrolment.
  EXPECT_EQ(approved["rows"].size(), 3u);
  EXPECT_EQ(approved["pending"], 0);
  Json rejected = getJSON("/api/hr/tasks?status=rejected", hr);
  ASSERT_EQ(rejected["rows"].size(), 1u);
  EXPECT_EQ(rejected["rows"][0]["note"], "not agreed");
  EXPECT_EQ(rejected["rows"][0]["decided_by"], "hr");
  EXPECT_NE(rejected["rows"][0]["decided_at"], "");
  EXPECT_EQ(getJSON("/api/hr/tasks", hr)["rows"].size(), 0u);

  auto actions = auditActions();
  // One entry for each of the four accepted decisions; the ten refused ones leave no trace here.
  ASSERT_EQ(actions.size(), 4u);
  // An entry joins the action, the task's id and its title followed by the decision's note.
  EXPECT_EQ(actions[0], "HR_TASK_APPROVED|" + sinai + "|اسم H1 اشتغل يوم Sinai day (2025-04-25) ok");
  EXPECT_EQ(actions[2], "HR_TASK_REJECTED|" + other + "|اسم H1 اشتغل يوم Other day (2025-05-02) not agreed");
}

}  // namespace
}  // namespace mivak
