// The payroll sheet, adjustments, run status, salaries and pay items through their routes.
#include "attendance/payroll.h"

#include "attendance_fixture.h"

namespace mivak {
namespace {

// Drives payroll over HTTP against a test server with its own database. Tests add employees,
// punches, adjustments and pay items, then read the sheet or run status back, so a figure passes
// through the forms, the tables and the arithmetic on its way. Two sessions separate reading from
// writing: one may only view, the other may also manage. Besides the replies, tests look at the
// tables and the audit trail, to show that a refused request left nothing behind. The expected
// figures rest on June 2025 and on the holidays seeded at start-up.
class Payroll : public testing::AttendanceFixture {
 protected:
  // Punches a full day (09:00-17:00) on `n` days of June 2025, from the 1st.
  void workDays(std::int64_t emp, int n) {
    // Days are taken in calendar order, Fridays included, so 26 means the 1st to the 26th, and n
    // must not pass 30.
    for (int d = 1; d <= n; ++d) {
      char date[32];
      std::snprintf(date, sizeof date, "2025-06-%02d", d);
      punch(emp, std::string(date) + " 09:00:00");
      punch(emp, std::string(date) + " 17:00:00");
    }
  }
  Json sheet(const std::string& month = "2025-06") { return getJSON("/api/payroll?month=" + month, view)["rows"]; }
  std::string view = token("payroll.view");
  // The apostrophe in the user name is there for the run status test, which checks how the name is
  // stored as approver.
  std::string manage = token("payroll.view,payroll.manage", "user", "o'neil");
};

TEST_F(Payroll, SheetFromTheDatabase) {
  std::int64_t a = addEmployee("A", nullptr, 10000);
  std::int64_t b = addEmployee("B", nullptr, 10000);
  std::int64_t gone = addEmployee("X", nullptr, 5000, 0);
  workDays(a, 26);
  workDays(b, 24);
  // Punches and a bonus of its own, so that its missing row below comes from being inactive and
  // not from having no data.
  workDays(gone, 3);
  postJSON("/api/payroll/adjust", {{"employee_id", std::to_string(gone)}, {"payroll_month", "2025-06"},
                                   {"adjustment_type", "bonus"}, {"amount", "50"}}, manage);
  Json rows = sheet();
  ASSERT_EQ(rows.size(), 2u);  // the inactive employee has no row
  // The same figures as the full month and the two absent days in the rules tests: 26 days are
  // expected when no setting says otherwise.
  EXPECT_EQ(rows[0]["net_salary"], 8302.5);
  EXPECT_EQ(rows[0]["present_days"], 26);
  EXPECT_EQ(rows[1]["absent_days"], 2);
  EXPECT_EQ(rows[1]["net_salary"], 7687.5);
  // Keys in declared order on the wire.
  auto raw = server().get("/api/payroll?month=2025-06", view).body;
  EXPECT_NE(raw.find("{\"employee_id\":" + std::to_string(a) + ",\"employee_code\":\"A\",\"name_ar\""),
            std::string::npos);

  // Adjustments and pay items reach the sheet.
  postJSON("/api/payroll/adjust", {{"employee_id", std::to_string(a)}, {"payroll_month", "2025-06"},
                                   {"adjustment_type", "bonus"}, {"amount", "300"}}, manage);
  postJSON("/api/payroll/adjust", {{"employee_id", std::to_string(a)}, {"payroll_month", "2025-06"},
                                   {"adjustment_type", "deduction"}, {"amount", "100"}}, manage);
  // The form carries no month, so the items start in the month given in the address, June. Zero
  // months leaves them without an end.
  for (auto [kind, amount] : std::vector<std::pair<std::string, std::string>>{
           {"allowance", "500"}, {"deduction", "200"}, {"loan", "1000"}})
    postJSON("/api/payroll/items/save?month=2025-06",
             {{"employee_id", std::to_string(a)}, {"kind", kind}, {"amount", amount}, {"months", "0"}}, manage);
  Json row = sheet()[0];
  // 10000 + 300 + 500 - 100 - 200 = 10500. The loan of 1000 is not in it; it comes off the net
  // only: 10500 - 1100 - 692.5 - 5.25 - 1000 = 7702.25.
  EXPECT_EQ(row["gross_salary"], 10500);
  EXPECT_EQ(row["income_tax"], 692.5);
  EXPECT_EQ(row["martyrs_fund"], 5.25);
  EXPECT_EQ(row["net_salary"], 7702.25);
  EXPECT_EQ(row["bonus"], 300);
  EXPECT_EQ(row["loan_installment"], 1000);
  EXPECT_EQ(sheet("2025-05")[0]["allowances"], 0);  // the items start in June
}

TEST_F(Payroll, ExpectedDaysAndMonthErrors) {
  addEmployee("A", nullptr, 3000);
  // "0" is no usable count: the calendar's working days of June 2025. Start-up seeded the
  // official holidays: of Arafat, Eid al-Adha (06-06..06-10), the Islamic new year (06-27)
  // and 06-30, five fall outside the Fridays, so 26 - 5 = 21.
  setting("expected_work_days", "0");
  EXPECT_EQ(sheet()[0]["expected_days"], 21);
  // 2 June 2025 is a Monday and no seeded holiday, so it costs one working day. A row without a
  // branch counts for the whole company.
  exec("INSERT INTO company_calendar(day, name) VALUES('2025-06-02', 'company day')");
  EXPECT_EQ(sheet()[0]["expected_days"], 20);
  exec("INSERT INTO company_calendar(day, name, branch) VALUES('2025-06-03', 'branch day', 'North')");
  EXPECT_EQ(sheet()[0]["expected_days"], 20);  // a branch's day off is not the company's
  // A month without a working day at all falls back to 26.
  setting("hr_weekend_days", "0,1,2,3,4,5,6");
  // With all seven weekdays as weekend the calendar gives zero days, which could not serve as the
  // divisor of a daily rate.
  EXPECT_EQ(sheet()[0]["expected_days"], 26);
  // A usable setting wins over the calendar, which still has no working day at this point; the
  // blanks around it are ignored.
  setting("expected_work_days", " 22 ");
  EXPECT_EQ(sheet()[0]["expected_days"], 22);
  // A month out of range, no month at all, and a month without its leading zero.
  for (const char* month : {"2025-13", "x", "2025-6"})
    EXPECT_EQ(getJSON(std::string("/api/payroll?month=") + month, view, 400)["error"], "invalid_month") << month;
  // Permission to see reports does not open the payroll sheet.
  getJSON("/api/payroll?month=2025-06", token("reports.view"), 403);
}

TEST_F(Payroll, AdjustValidation) {
  std::int64_t a = addEmployee("A", nullptr, 1000);
  struct Case {
    std::map<std::string, std::string> form;
    int status;
  };
  // Type names are matched with their exact case. A malformed form answers 400, while a
  // well-formed one for an unknown employee answers 404. The text 0x1p4 would be 16 to a C number
  // parser, so it shows that only decimal notation is taken.
  const std::vector<Case> cases = {
      {{{"employee_id", std::to_string(a)}, {"payroll_month", "2025-06"}, {"adjustment_type", "Bonus"}}, 400},
      {{{"employee_id", "0"}, {"payroll_month", "2025-06"}, {"adjustment_type", "bonus"}}, 400},
      {{{"employee_id", std::to_string(a)}, {"payroll_month", ""}, {"adjustment_type", "bonus"}}, 400},
      {{{"employee_id", "999"}, {"payroll_month", "2025-06"}, {"adjustment_type", "bonus"}}, 404},  // no employee
      {{{"employee_id", std::to_string(a)}, {"payroll_month", "2025-06"}, {"adjustment_type", "deduction"},
        {"amount", "inf"}},
       400},  // beyond any sane amount
      {{{"employee_id", std::to_string(a)}, {"payroll_month", "2025-06"}, {"adjustment_type", "bonus"},
        {"amount", "0x1p4"}},
       400},  // a hexadecimal float is not money
      {{{"employee_id", std::to_string(a)}, {"payroll_month", "2025-06"}, {"adjustment_type", "bonus"},
        {"amount", " 12.5 "}},
       200},
  };
  for (const auto& c : cases) postJSON("/api/payroll/adjust", c.form, manage, c.status);
  auto rows = app().db->Query("SELECT amount FROM payroll_adjustments ORDER BY id");
  // One row in all: the refused forms wrote nothing, and the accepted amount was stored without
  // its blanks.
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ(db::f64((*rows)[0], "amount"), 12.5);
  // The 15 characters are the action name and its separator; the rest of the entry is left open.
  EXPECT_EQ(auditActions().back().substr(0, 15), "PAYROLL_ADJUST|");
}

TEST_F(Payroll, RunStatus) {
  Json run = getJSON("/api/payroll/status?month=2025-06", view)["run"];
  // A month whose status nobody has set yet reads as a draft.
  EXPECT_EQ(run["status"], "draft");
  // June 2025 with the seeded official holidays: 7 holiday dates, two of them Fridays.
  EXPECT_EQ(run["working_days"], 21);
  EXPECT_EQ(run["calendar_days"], 30);
  EXPECT_EQ(run["holidays"], 7);
  // The status is matched by exact case, and the next request shows that viewing rights are not
  // enough to change it.
  postJSON("/api/payroll/set-status", {{"month", "2025-06"}, {"status", "Approved"}}, manage, 400);
  postJSON("/api/payroll/set-status", {{"month", "2025-06"}, {"status", "approved"}}, view, 403);
  postJSON("/api/payroll/set-status", {{"month", "2025-06"}, {"status", "approved"}}, manage);
  run = getJSON("/api/payroll/status?month=2025-06", view)["run"];
  EXPECT_EQ(run["status"], "approved");
  // The manager's name is o'neil; the apostrophe is dropped before the name is stored.
  EXPECT_EQ(run["approved_by"], "oneil");
  EXPECT_NE(run["approved_at"], "");
  // Approval is not final: the run can go back to draft, and the earlier approver stays on record.
  postJSON("/api/payroll/set-status", {{"month", "2025-06"}, {"status", "draft"}}, manage);
  run = getJSON("/api/payroll/status?month=2025-06", view)["run"];
  EXPECT_EQ(run["status"], "draft");
  EXPECT_EQ(run["approved_by"], "oneil");  // kept
  // A month that is not YYYY-MM is refused; an empty one is the computer's current month
  // (2025-06 here).
  EXPECT_EQ(postJSON("/api/payroll/set-status", {{"month", "2025-6"}, {"status", "paid"}}, manage, 400)["error"],
            "invalid_month");
  // The last entry is still the return to draft, so the refused month left no trace in the audit
  // trail.
  EXPECT_EQ(auditActions().back(), "PAYROLL_DRAFT|2025-06|");
  postJSON("/api/payroll/set-status", {{"month", ""}, {"status", "paid"}}, manage);
  EXPECT_EQ(getJSON("/api/payroll/status?month=2025-06", view)["run"]["status"], "paid");
  EXPECT_EQ(auditActions().back(), "PAYROLL_PAID|2025-06|");
  getJSON("/api/payroll/nothing", view, 404);  // not a payroll-run path: falls to the main table
  getJSON("/api/payroll/items/other", view, 404);
}

TEST_F(Payroll, SalariesAndItems) {
  std::int64_t a = addEmployee("A", nullptr, 1);
  std::int64_t b = addEmployee("B", nullptr, 1);
  // Each field is named s_ and an employee id. Fields with a zero or non-numeric id, a negative,
  // empty, infinite or hexadecimal amount, or another prefix are skipped without failing the
  // request, so only A's salary is updated.
  Json j = postJSON("/api/payroll/salaries",
                    {{"s_" + std::to_string(a), "5000"}, {"s_0", "100"}, {"s_abc", "1"},
                     {"s_" + std::to_string(b), "-5"}, {"s_99", ""}, {"s_98", "inf"}, {"s_97", "0x1p4"}, {"x_1", "7"}},
                    manage);
  EXPECT_EQ(j["updated"], 1);
  auto rows = app().db->Query("SELECT base_salary FROM employees ORDER BY id");
  EXPECT_EQ(db::f64((*rows)[0], "base_salary"), 5000);
  // B keeps its salary of 1, because -5 was passed over and not stored.
  EXPECT_EQ(db::f64((*rows)[1], "base_salary"), 1);
  // The entry counts the salaries changed, not the fields sent.
  EXPECT_EQ(auditActions().back(), "SALARY_BULK|2025-06|1 موظف");

  struct Case {
    std::map<std::string, std::string> form;
    int status;
  };
  const std::vector<Case> cases = {
      {{{"employee_id", std::to_string(a)}, {"kind", "loan"}, {"amount", "0"}}, 400},
      {{{"employee_id", std::to_string(a)}, {"kind", "loan"}, {"amount", "nan"}}, 400},
      {{{"employee_id", std::to_string(a)}, {"kind", "loan"}, {"amount", "0x1p4"}}, 400},
      {{{"employee_id", std::to_string(a)}, {"kind", "Loan"}, {"amount", "10"}}, 400},
      {{{"employee_id", "0"}, {"kind", "loan"}, {"amount", "10"}}, 400},
      {{{"employee_id", std::to_string(a)}, {"kind", "loan"}, {"amount", "300"}, {"months", "3"}, {"name", "L"}},
       200},
      {{{"employee_id", std::to_string(b)}, {"kind", "allowance"}, {"amount", "50"}}, 200},
  };
  for (const auto& c : cases) {
    auto form = c.form;
    // Every case starts in April, which becomes the item's start month and fixes the months
    // checked further down.
    form["month"] = "2025-04";
    postJSON("/api/payroll/items/save", form, manage, c.status);
  }
  Json items = getJSON("/api/payroll/items", view)["rows"];
  // Two cases were accepted, so there are two rows; the refused ones stored nothing.
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0]["name_ar"], "اسم A");
  EXPECT_EQ(items[0]["start_month"], "2025-04");
  // This is the length as saved, not a countdown: in June, the current month here, April to June
  // would have only one month left.
  EXPECT_EQ(items[0]["months_left"], 3);
  EXPECT_EQ(getJSON("/api/payroll/items?employee_id=" + std::to_string(b), view)["rows"].size(), 1u);

  struct Month {
    std::string month;
    double loans;
  };
  // Three months from April: nothing in March, 300 in April and still in June, nothing from July
  // on.
  for (const auto& m : std::vector<Month>{{"2025-03", 0}, {"2025-04", 300}, {"2025-06", 300}, {"2025-07", 0}})
    EXPECT_EQ(payItemsFor(app(), a, m.month).loans, m.loans) << m.month;
  // The result is looked up by employee id. B's allowance was saved without a number of months and
  // still applies in May.
  EXPECT_EQ(payItemsForMonth(app(), "2025-05")[b].allowances, 50);

  // The id is a number in the reply, and dump turns it into the text that the form needs.
  postJSON("/api/payroll/items/delete", {{"id", items[0]["id"].dump()}}, manage);
  EXPECT_EQ(getJSON("/api/payroll/items", view)["rows"].size(), 1u);
  // April had 300 before the deletion, so the zero shows that the calculation no longer sees the
  // item.
  EXPECT_EQ(payItemsFor(app(), a, "2025-04").loans, 0);
}

TEST_F(Payroll, WritesReportDatabaseErrors) {
  std::int64_t a = addEmployee("A", nullptr, 1000);
  std::int64_t b = addEmployee("B", nullptr, 2000);
  // The bulk salary update is all or nothing: B's row refuses, so A keeps its salary too.
  exec("CREATE TRIGGER no_b BEFORE UPDATE ON employees WHEN NEW.id = " + std::to_string(b) +
       " BEGIN SELECT RAISE(ABORT, 'salary locked'); END");
  Json j = postJSON("/api/payroll/salaries", {{"s_" + std::to_string(a), "5000"}, {"s_" + std::to_string(b), "6000"}},
                    manage, 500);
  // The database's own text is the detail; the client is given a code.
  EXPECT_EQ(j["error"], "internal_error");
  // The message raised by the trigger, passed on word for word.
  EXPECT_EQ(j["detail"], "salary locked");
  auto rows = app().db->Query("SELECT base_salary FROM employees ORDER BY id");
  // A's own update was valid, so the old 1000 shows that the whole request was undone.
  EXPECT_EQ(db::f64((*rows)[0], "base_salary"), 1000);

  // With the tables gone, the writes below must fail in the database although their forms are
  // valid. This comes last because nothing after it can use runs or items normally.
  exec("DROP TABLE payroll_runs");
  exec("DROP TABLE employee_pay_items");
  postJSON("/api/payroll/set-status", {{"month", "2025-06"}, {"status", "paid"}}, manage, 500);
  postJSON("/api/payroll/items/save", {{"employee_id", std::to_string(a)}, {"kind", "loan"}, {"amount", "10"}},
           manage, 500);
  postJSON("/api/payroll/items/delete", {{"id", "1"}}, manage, 500);
  // The audit trail must not report a payment status that was never stored.
  for (const auto& action : auditActions()) EXPECT_EQ(action.find("PAYROLL_PAID"), std::string::npos) << action;
  // A failing pay-item read counts as no items: the sheet still answers.
  EXPECT_EQ(sheet()[0]["allowances"], 0);
}

}  // namespace
}  // namespace mivak
