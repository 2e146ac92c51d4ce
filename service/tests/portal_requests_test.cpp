// Employee requests and leave balances: the rules, the employee's routes and HR's.
#include <gtest/gtest.h>

#include <latch>
#include <thread>

#include "http/json.h"
#include "portal/request_rules.h"
#include "portal_fixture.h"
#include "system/timefmt.h"

namespace mivak {
namespace {

// Each row holds the text arguments and the full expected result, so a refused row must give zero
// days and zero hours along with its error code.
TEST(RequestRules, Duration) {
  struct Case {
    const char *type, *from, *to, *start, *end;
    // Days are counted for leave with both ends included: 2025-03-01 to 2025-03-03 is 3. The timed
    // types count hours: 09:00 to 10:30 is 1.5, and an end earlier than the start is taken as the
    // next day, so 22:00 to 02:00 is 4. Equal times give 0, not 24, and a missing start or end
    // gives 0 without an error.
    double days, hours;
    const char* error;
  } cases[] = {
      {"leave", "2025-03-01", "2025-03-01", "", "", 1, 0, ""},
      {"leave", "2025-03-01", "2025-03-03", "", "", 3, 0, ""},
      {"leave", "2024-02-28", "2024-03-01", "", "", 3, 0, ""},  // leap day
      {"leave", "2025-03-02", "2025-03-01", "", "", 0, 0, "invalid_dates"},
      {"leave", "2025-02-30", "2025-03-01", "", "", 0, 0, "invalid_dates"},
      {"leave", "2025-3-1", "2025-03-01", "", "", 0, 0, "invalid_dates"},
      {"permission", "2025-03-01", "", "09:00", "10:30", 0, 1.5, ""},
      {"overtime", "2025-03-01", "", "22:00", "02:00", 0, 4, ""},
      {"out_of_office", "2025-03-01", "", "10:00", "10:00", 0, 0, ""},
      {"permission", "2025-03-01", "", "", "", 0, 0, ""},
      {"permission", "2025-03-01", "", "09:00", "", 0, 0, ""},
      {"permission", "", "", "09:00", "10:00", 0, 0, "invalid_dates"},
      {"permission", "2025-03-01", "", "9.30", "10:00", 0, 0, "invalid_times"},
      {"permission", "2025-03-01", "", "09:00", "24:00", 0, 0, "invalid_times"},
      {"permission", "2025-03-01", "", "09:00", "10:5", 0, 0, "invalid_times"},
      {"permission", "2025-03-01", "", "1e308", "NaN", 0, 0, "invalid_times"},
      // Every type's dates are real days in order, not only a leave's.
      {"permission", "1e308", "", "09:00", "10:00", 0, 0, "invalid_dates"},
      {"overtime", "2025-03-02", "2025-03-01", "", "", 0, 0, "invalid_dates"},
      {"out_of_office", "2025-02-29", "", "", "", 0, 0, "invalid_dates"},
      {"other", "-1", "", "", "", 0, 0, "invalid_dates"},
      {"other", "", "", "", "", 0, 0, ""},
      {"other", "", "", "nonsense", "", 0, 0, "invalid_times"},  // a time given is a time
      {"leave", "2025-03-01", "", "", "1e308", 0, 0, "invalid_times"},
  };
  for (const auto& c : cases) {
    RequestDuration d = calcRequestDuration(c.type, c.from, c.to, c.start, c.end);
    // The rows have no names, so the joined inputs tell which one failed.
    std::string label = std::string(c.type) + " " + c.from + ".." + c.to + " " + c.start + "-" + c.end;
    EXPECT_EQ(d.error, c.error) << label;
    EXPECT_DOUBLE_EQ(d.days, c.days) << label;
    EXPECT_DOUBLE_EQ(d.hours, c.hours) << label;
  }
}

// An empty text passes because a request needs no file. The other accepted rows are base64 data
// URLs of a PDF, PNG or JPEG, in either letter case and with an extra parameter such as name=
// allowed. The refused rows cover other schemes, a leading space, HTML and SVG types, a missing
// base64 marker, characters outside the base64 alphabet and padding in the middle.
TEST(RequestRules, Attachment) {
  struct Case {
    const char* data;
    bool ok;
  } cases[] = {
      {"", true},
      {"data:application/pdf;base64,JVBERi0x", true},
      {"DATA:Image/PNG;base64,iVBORw0KGgo=", true},
      {"data:image/jpeg;name=a.jpg;base64,/9j/4AAQ", true},
      {"javascript:alert(1)", false},
      {" javascript:alert(1)", false},
      {"data:text/html;base64,PHNjcmlwdD4=", false},
      {"data:image/svg+xml;base64,PHN2Zz4=", false},
      {"data:application/pdf,plain%20text", false},
      {"data:application/pdf;base64,<script>", false},
      {"data:application/pdf;base64,AA==AA", false},
      {"https://example.invalid/file.pdf", false},
  };
  for (const auto& c : cases) EXPECT_EQ(acceptableAttachment(c.data), c.ok) << c.data;
}

// Two employees with a token each, and one HR session. The second employee exists so that the
// tests can show what the first one must not see or change.
class Requests : public testing::PortalTest {
 protected:
  void SetUp() override {
    me_ = addEmployee("ME", "منى");
    other_ = addEmployee("OT", "عمر");
    mine_ = portal(me_);
    theirs_ = portal(other_);
  }
  // Without a token the form is sent as the first employee. The whole answer is returned, so
  // refusals can be checked too.
  testing::PortalAnswer save(const std::map<std::string, std::string>& form, const std::string& tok = "") {
    return post("/api/employee/requests/save", form, tok.empty() ? mine_ : tok);
  }
  // For tests that need a stored request to start from. A status other than 200 is recorded as a
  // failure but does not stop the test, and an answer object without an id gives 0.
  std::int64_t saved(const std::map<std::string, std::string>& form, const std::string& tok = "") {
    auto a = save(form, tok);
    EXPECT_EQ(a.status, 200) << a.body.dump();
    return a.body.value("id", std::int64_t{0});
  }
  // This initializer runs while the fixture is being built, before SetUp. The user id 77 comes
  // back later as approved_by and as the id of the users row that supplies the approver's name.
  std::string hr_ = staff("user", "requests.view,requests.manage", 77);
  std::int64_t me_ = 0, other_ = 0;
  std::string mine_, theirs_;
};

// Three of the forms break two rules at once, and the expected error shows which check comes
// first: type before dates, dates before times, details before attachment. Details made only of
// spaces count as missing.
TEST_F(Requests, SaveRefusesInOrderAndWritesNothing) {
  struct Case {
    std::map<std::string, std::string> form;
    const char* error;
  } cases[] = {
      {{{"request_type", "vacation"}, {"from_date", "bad"}}, "invalid_request_type"},
      {{{"request_type", "leave"}, {"from_date", "2025-03-02"}, {"to_date", "2025-03-01"}}, "invalid_dates"},
      {{{"request_type", "permission"}, {"start_time", "9.30"}, {"end_time", "10:00"}}, "invalid_dates"},
      {{{"request_type", "permission"}, {"from_date", "2025-03-01"}, {"start_time", "9.30"}, {"end_time", "10:00"}},
       "invalid_times"},
      {{{"request_type", "other"}, {"details", "   "}, {"attachment_data", "javascript:x"}}, "details_required"},
      {{{"request_type", "other"}, {"details", "x"}, {"attachment_data", "javascript:alert(1)"}},
       "invalid_attachment"},
  };
  for (const auto& c : cases) {
    auto a = save(c.form);
    EXPECT_EQ(a.status, 400) << c.error;
    EXPECT_EQ(a.error(), c.error);
  }
  // Counted after the whole table has run, so a row left behind by any of the refused forms would
  // show here.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM employee_requests"), "0");
}

// The page's limit holds on the server too: 2 MiB of file, counted from the base64 text.
// A body too long for the form reader, with the other fields in the query string, would
// otherwise be stored as a name without its file.
TEST_F(Requests, AttachmentSizeIsBounded) {
  // Takes the size of the file, not of the text, so the limits below are stated in decoded bytes.
  auto pdf = [](size_t bytes) { return "data:application/pdf;base64," + base64Encode(std::string(bytes, 'p')); };
  // 2 MiB is 2097152 bytes. That size, one byte less and one byte more all encode to 2796204
  // base64 characters and differ only in padding: one sign, two signs and none. The count is exact
  // only if the padding is taken into account.
  EXPECT_EQ(attachmentBytes(pdf(kMaxAttachmentBytes)), kMaxAttachmentBytes);
  EXPECT_EQ(attachmentBytes(pdf(kMaxAttachmentBytes - 1)), kMaxAttachmentBytes - 1);
  EXPECT_EQ(attachmentBytes(""), 0u);

  const std::map<std::string, std::string> base = {{"request_type", "other"}, {"details", "x"},
                                                   {"attachment_name", "a.pdf"}};
  // Works on a copy of the base fields, so one attachment never carries over into the next form.
  auto with = [&](std::string data) {
    auto f = base;
    f["attachment_data"] = std::move(data);
    return f;
  };
  // The limit itself is still accepted; the first byte above it is refused with 413 rather than
  // the 400 of the other form errors.
  EXPECT_EQ(save(with(pdf(kMaxAttachmentBytes))).status, 200);
  auto big = save(with(pdf(kMaxAttachmentBytes + 1)));
  EXPECT_EQ(big.status, 413);
  EXPECT_EQ(big.error(), "attachment_too_large");

  // 8 MiB of file becomes about 11 million characters of base64. The query string alone would make
  // a valid request, so only noticing the lost body can turn this into a refusal.
  auto dropped = post("/api/employee/requests/save?request_type=other&details=x&attachment_name=a.pdf",
                      {{"attachment_data", pdf(8 * 1024 * 1024)}}, mine_);
  EXPECT_EQ(dropped.status, 413);
  EXPECT_EQ(dropped.error(), "attachment_too_large");
  // Of the three saves only the one exactly at the limit is stored. The next query has no WHERE
  // clause and relies on this single row.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM employee_requests"), "1");
  EXPECT_EQ(scalar("SELECT length(attachment_data) > 0 FROM employee_requests"), "1");
}

TEST_F(Requests, SaveListAndOwnAttachment) {
  auto leave = save({{"request_type", "leave"}, {"from_date", "2025-03-01"}, {"details", "سفر"},
                     {"attachment_name", "a.pdf"}, {"attachment_data", "data:application/pdf;base64,JVBERi0x"}});
  ASSERT_EQ(leave.status, 200) << leave.body.dump();
  EXPECT_EQ(leave.body["days"], 1) << "a blank to_date is the from_date";
  std::int64_t id = leave.body["id"];
  // The filled-in end date is stored as well, not just used for counting the days, and a new
  // request starts as pending.
  EXPECT_EQ(scalar("SELECT to_date || ' ' || status FROM employee_requests WHERE id=?", {id}), "2025-03-01 pending");
  // Joining the columns checks them all in one query. In SQLite a NULL in any of them would make
  // the whole text NULL, so a column left unset fails too.
  EXPECT_EQ(scalar("SELECT action || ' ' || entity || ' ' || entity_id || ' ' || details FROM audit_logs"
                   " WHERE action LIKE 'EMPLOYEE_REQUEST%'"),
            "EMPLOYEE_REQUEST_CREATE request " + std::to_string(id) + " leave");
  auto perm = save({{"request_type", "permission"}, {"from_date", "2025-03-02"}});
  EXPECT_EQ(perm.body["hours"], 0) << "no times: no hours";
  saved({{"request_type", "other"}, {"details", "x"}}, theirs_);

  auto list = get("/api/employee/requests/list", mine_);
  ASSERT_EQ(list.status, 200);
  // An ASSERT, because the lines below index into both rows.
  ASSERT_EQ(list.body["rows"].size(), 2u) << "only the own requests";
  EXPECT_EQ(list.body["rows"][0]["request_type"], "permission") << "newest first";
  EXPECT_FALSE(list.body["rows"][1].contains("attachment_data"));
  // The balance is for the current year on the application's clock, although the requests listed
  // here are dated 2025.
  EXPECT_EQ(list.body["leave_balance"]["year"], std::stoi(localTimeText(app().now(), "%Y")));

  auto att = get("/api/employee/requests/attachment?id=" + std::to_string(id), mine_);
  EXPECT_EQ(att.body["name"], "a.pdf");
  EXPECT_EQ(att.body["data"], "data:application/pdf;base64,JVBERi0x");
  EXPECT_EQ(post("/api/employee/requests/attachment", {{"id", std::to_string(id)}}, mine_).status, 200)
      << "the form when the query has no id";
  // Another employee's request is answered as not found rather than as forbidden, while an own
  // request without a file has an error of its own.
  EXPECT_EQ(get("/api/employee/requests/attachment?id=" + std::to_string(id), theirs_).error(), "request_not_found");
  EXPECT_EQ(get("/api/employee/requests/attachment?id=" + perm.body["id"].dump(), mine_).error(),
            "attachment_not_found");
}

// Covers the ways a cancel can fail: already cancelled, someone else's, already decided and not
// existing. All get the same error, so the answer does not reveal which case it was.
TEST_F(Requests, CancelOnlyAnOwnPendingRequestOnce) {
  std::int64_t mine = saved({{"request_type", "other"}, {"details", "x"}});
  std::int64_t theirs = saved({{"request_type", "other"}, {"details", "x"}}, theirs_);
  std::int64_t decided = saved({{"request_type", "other"}, {"details", "y"}});
  ASSERT_EQ(post("/api/requests/decision", {{"id", std::to_string(decided)}, {"decision", "rejected"}}, hr_).status,
            200);
  struct Case {
    std::int64_t id;
    int status;
  } cases[] = {{mine, 200}, {mine, 400}, {theirs, 400}, {decided, 400}, {999, 400}};
  // The order of the rows matters: the first cancel of the own request succeeds, and the second
  // meets the state it left.
  for (const auto& c : cases) {
    auto a = post("/api/employee/requests/cancel", {{"id", std::to_string(c.id)}}, mine_);
    EXPECT_EQ(a.status, c.status) << c.id;
    if (c.status == 400) {
      EXPECT_EQ(a.error(), "request_not_pending");
    }
  }
  EXPECT_EQ(scalar("SELECT status FROM employee_requests WHERE id=?", {theirs}), "pending");
  // Five calls leave one audit row, so a refused cancel is not logged.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM audit_logs WHERE action='EMPLOYEE_REQUEST_CANCEL'"), "1");
}

TEST_F(Requests, DecisionOrderAndBalance) {
  // The list route reports the balance of the current year, so the leaves are dated relative to it
  // and the test holds in any year.
  int year = std::stoi(localTimeText(app().now(), "%Y"));
  std::string y = std::to_string(year);
  std::int64_t leave = saved({{"request_type", "leave"}, {"from_date", y + "-03-01"}, {"to_date", y + "-03-03"}});
  // Runs from 30 December to 2 January: four days, two of them in the current year.
  std::int64_t lastYear = saved({{"request_type", "leave"}, {"from_date", std::to_string(year - 1) + "-12-30"},
                                 {"to_date", y + "-01-02"}});
  // The rows build on each other. An unknown decision word is refused before the request is looked
  // up, so id 999 gives invalid_decision first and request_not_found only with a valid word. The
  // rejection must follow the approval of the same leave to find it no longer pending.
  struct Case {
    std::string id, decision;
    int status;
    const char* error;
  } cases[] = {
      {"999", "approve", 400, "invalid_decision"},
      {"999", "approved", 404, "request_not_found"},
      {std::to_string(leave), "approved", 200, ""},
      {std::to_string(leave), "rejected", 400, "request_not_pending"},
      {std::to_string(lastYear), "approved", 200, ""},
  };
  for (const auto& c : cases) {
    auto a = post("/api/requests/decision", {{"id", c.id}, {"decision", c.decision}, {"manager_note", "ok"}}, hr_);
    EXPECT_EQ(a.status, c.status) << c.id << " " << c.decision;
    EXPECT_EQ(a.error(), c.error);
    if (c.status == 200) {
      EXPECT_EQ(a.body["status"], c.decision);
    }
  }
  EXPECT_EQ(scalar("SELECT approved_by || ' ' || manager_note FROM employee_requests WHERE id=?", {leave}), "77 ok");

  auto bal = get("/api/employee/requests/list", mine_).body["leave_balance"];
  // No balance has been stored yet, so the default of 21 days applies.
  EXPECT_EQ(bal["entitled_days"], 21);
  // Counting the two January days of the other leave would give 5 here, and counting all of it
  // would give 7.
  EXPECT_EQ(bal["used_days"], 3) << "a leave across New Year counts in the year it starts";
  EXPECT_EQ(bal["remaining_days"], 18);

  auto set = post("/api/requests/leave-balance/set",
                  {{"employee_id", std::to_string(me_)}, {"leave_year", y}, {"entitled_days", "0"},
                   {"carry_days", "2.5"}},
                  hr_);
  ASSERT_EQ(set.status, 200) << set.body.dump();
  // 0 entitled plus 2.5 carried over minus 3 used is -0.5. An explicit 0 is kept instead of
  // falling back to 21, and an overdrawn balance is shown as negative.
  EXPECT_EQ(set.body["balance"]["remaining_days"], -0.5);
  EXPECT_EQ(scalar("SELECT details FROM audit_logs WHERE action='SET_LEAVE_BALANCE'"),
            "year=" + y + " entitled=0.00 carry=2.50");
  // An employee id of 0 and the years 2019 and 2101 are treated like missing fields.
  for (auto bad : std::vector<std::map<std::string, std::string>>{
           {{"employee_id", "0"}, {"leave_year", y}},
           {{"employee_id", "1"}, {"leave_year", "2019"}},
           {{"employee_id", "1"}, {"leave_year", "2101"}},
       })
    EXPECT_EQ(post("/api/requests/leave-balance/set", bad, hr_).error(), "required_fields");
  // A negative number of days is refused by its field's range.
  EXPECT_EQ(post("/api/requests/leave-balance/set", {{"employee_id", "1"}, {"leave_year", y}, {"carry_days", "-1"}}, hr_)
                .error(),
            "invalid_carry_days");
}

// A cancel and a decision (or two decisions) sent at the same moment: exactly one of them
// takes effect and is answered ok, the other is told the request is no longer pending, and
// the stored status is the winner's.
TEST_F(Requests, RacingChangesOfOneRequestLetExactlyOneWin) {
  // One attempt may not overlap at all, so the race is repeated on a fresh request each time. Even
  // trials set a cancel against an approval, odd ones a rejection against an approval.
  for (int trial = 0; trial < 20; ++trial) {
    SCOPED_TRACE(trial);
    std::int64_t id = saved({{"request_type", "other"}, {"details", "race"}});
    const std::string sid = std::to_string(id);
    const bool twoDecisions = trial % 2 == 1;
    // Each thread writes only its own answer, and both are read after the joins, so no lock is
    // needed.
    testing::PortalAnswer first, second;
    // Neither thread posts until both have arrived here, which brings the two calls as close
    // together as possible.
    std::latch start(2);
    std::thread a([&] {
      start.arrive_and_wait();
      first = twoDecisions ? post("/api/requests/decision", {{"id", sid}, {"decision", "rejected"}}, hr_)
                           : post("/api/employee/requests/cancel", {{"id", sid}}, mine_);
    });
    std::thread b([&] {
      start.arrive_and_wait();
      second = post("/api/requests/decision", {{"id", sid}, {"decision", "approved"}}, hr_);
    });
    a.join();
    b.join();
    // Comparing the two booleans for inequality fails both when two calls win and when none does.
    // It comes after the joins because a failed ASSERT leaves the test at once.
    ASSERT_NE(first.status == 200, second.status == 200) << first.body.dump() << " " << second.body.dump();
    const auto& lost = first.status == 200 ? second : first;
    EXPECT_EQ(lost.status, 400);
    EXPECT_EQ(lost.error(), "request_not_pending");
    // The two decisions of an odd trial differ, so the stored status shows which call took effect.
    const std::string won = first.status == 200 ? (twoDecisions ? "rejected" : "cancelled") : "approved";
    EXPECT_EQ(scalar("SELECT status FROM employee_requests WHERE id=?", {id}), won);
  }
}

// The decision is stamped on the business clock (the filing time is shown on it too), also
// when the computer runs in another zone.
TEST_F(Requests, DecisionIsStampedOnTheBusinessClock) {
  std::int64_t id = saved({{"request_type", "other"}, {"details", "شهادة"}});
  // This zone is 14 hours ahead of UTC, so a stamp taken in UTC would fall well below the lower
  // bound.
  ASSERT_TRUE(app().setSettings({{"timezone_id", "Pacific/Kiritimati"}}).has_value());
  // The clock runs on: the stamp lies between the business times read around the decision.
  const std::string before = app().businessNow().dateTimeText();
  ASSERT_EQ(post("/api/requests/decision", {{"id", std::to_string(id)}, {"decision", "approved"}}, hr_).status, 200);
  const std::string after = app().businessNow().dateTimeText();
  const std::string stamped = scalar("SELECT approved_at FROM employee_requests WHERE id=?", {id});
  // These are text comparisons. They work as time comparisons as long as the stamp has the same
  // layout as dateTimeText, and the bounds are inclusive because all three may fall within one
  // second.
  EXPECT_GE(stamped, before);
  EXPECT_LE(stamped, after);
}

TEST_F(Requests, HRListLeavesAttachmentDataOut) {
  std::int64_t withFile = saved({{"request_type", "other"}, {"details", "x"}, {"attachment_name", "p.png"},
                                 {"attachment_data", "data:image/png;base64,iVBORw0KGgo="}});
  std::int64_t done = saved({{"request_type", "other"}, {"details", "y"}}, theirs_);
  saved({{"request_type", "leave"}, {"from_date", "2025-01-01"}}, theirs_);
  post("/api/requests/decision", {{"id", std::to_string(done)}, {"decision", "approved"}}, hr_);
  // Added after the decision was made, so the approver's name has to be looked up when the list is
  // read.
  exec("INSERT INTO users(id, username, password_hash, password_salt, display_name) VALUES(77,'hr','x','y','مدير')");

  auto all = get("/api/requests/list", hr_);
  ASSERT_EQ(all.status, 200) << all.body.dump();
  ASSERT_EQ(all.body["rows"].size(), 3u);
  // This request is newer than the one with the file and still comes last, which shows that status
  // outranks age.
  EXPECT_EQ(all.body["rows"][2]["id"], done) << "pending first, then newest";
  EXPECT_EQ(all.body["rows"][2]["approved_by_name"], "مدير");
  EXPECT_TRUE(all.body["rows"][0]["approved_by_name"].is_null());
  for (const auto& row : all.body["rows"]) {
    EXPECT_FALSE(row.contains("attachment_data"));
    EXPECT_EQ(row["has_attachment"], row["id"] == withFile ? 1 : 0);
  }
  EXPECT_EQ(get("/api/requests/attachment?id=" + std::to_string(withFile), hr_).body["name"], "p.png");

  // The encoded q is the second employee's name, who has two requests, and "me" finds the code ME
  // in the other letter case. A percent sign and an underscore are LIKE wildcards in SQL; finding
  // no rows proves they are searched as plain characters.
  struct Filter {
    const char* query;
    size_t rows;
  } filters[] = {{"status=pending", 2}, {"type=leave", 1}, {"q=%D8%B9%D9%85%D8%B1", 2}, {"q=me", 1},
                 {"q=%25", 0},          {"q=_", 0}};
  for (const auto& f : filters)
    EXPECT_EQ(get(std::string("/api/requests/list?") + f.query, hr_).body["rows"].size(), f.rows) << f.query;

  // Viewing rights do not include deciding, and an employee's token does not open the HR list.
  std::string viewer = staff("user", "requests.view", 78);
  EXPECT_EQ(post("/api/requests/decision", {{"id", "1"}, {"decision", "approved"}}, viewer).error(),
            "permission_denied");
  EXPECT_EQ(get("/api/requests/list", portal(me_)).error(), "permission_denied");
}

}  // namespace
}  // namespace mivak
