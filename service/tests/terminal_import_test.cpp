// Bringing a terminal's punches and users into the database: the imports on their own
// with hand-made records, and the pulls through the adapter from simulated terminals.
#include "terminal_data_fixture.h"
#include "terminals/import_logs.h"
#include "terminals/import_users.h"

namespace mivak {
namespace {

using testing::TerminalDataTest;
using zksim::json;

// The placeholder name expected for terminal id 57: a fixed word, a space and the id. Tests
// compare it with what an import stores and also plant it as a stored name, so a change of wording
// in the import has to be followed here and in the literals of the same form below.
const std::string kPlaceholder57 = "موظف 57";

// The two modes are Json rather than int, so that a test can pass 1.0 or nullptr and see how such
// values end up in the stored row and its key.
Json punch(const std::string& id, const std::string& time, Json verify = 1, Json inout = 0) {
  return Json{{"device_user_id", id}, {"punch_time", time}, {"verify_mode", verify}, {"inout_mode", inout}};
}

// Gives its tests one saved terminal in branch Alex, and import(), which hands records straight to
// importLogs without talking to the terminal. The user fixtures below derive from it, so they can
// follow a user import with a punch import.
class PunchImport : public TerminalDataTest {
 protected:
  void SetUp() override {
    TerminalDataTest::SetUp();
    device_ = saveTerminal(*sim_, "Alex");
    // The row is read once, after the save, and goes into each import() as it was then. Later
    // changes to the devices table do not show in row_; a test that checks them reads the row
    // again with deviceRow.
    row_ = deviceRow(device_);
  }
  LogImport import(const Json& records) { return importLogs(*app_, device_, row_, records); }

  std::int64_t device_ = 0;
  db::Row row_;
};

TEST_F(PunchImport, PlaceholderForAnUnknownIdAndNoDoubles) {
  Json records = Json::array();
  for (int day = 1; day <= 20; ++day) {
    char d[32];
    std::snprintf(d, sizeof d, "2026-11-%02d", day);
    records.push_back(punch("57", std::string(d) + " 08:01:00"));
    // The id with blanks around it must land on the same employee as the bare one. Left untrimmed,
    // the second punch of each day would be skipped or go to another employee, and the 40 below
    // would fail.
    records.push_back(punch(" 57 ", std::string(d) + " 17:03:00"));
  }
  auto first = import(records);
  ASSERT_EQ(first.error, "");
  EXPECT_EQ(first.inserted, 40);
  EXPECT_EQ(first.skipped, 0);
  auto placeholders = query("SELECT * FROM employees WHERE biometric_user_id='57'");
  ASSERT_EQ(placeholders.size(), 1u);
  const db::Row& p = placeholders[0];
  EXPECT_EQ(db::str(p, "employee_code"), "57");
  EXPECT_EQ(db::str(p, "name_ar"), kPlaceholder57);
  EXPECT_EQ(db::str(p, "branch"), "Alex");
  // The placeholder is inactive and historical: it gives the punches an employee to belong to and
  // does not claim that the terminal still has such a user. PullUsers can confirm it later.
  EXPECT_EQ(db::i64(p, "is_active"), 0);
  EXPECT_EQ(db::str(p, "device_sync_status"), "historical");
  EXPECT_EQ(db::str(p, "device_sync_error"), "Attendance history only; not a current device user");
  EXPECT_EQ(count("SELECT COUNT(*) FROM attendance WHERE employee_id=?", {db::i64(p, "id")}), 40);
  EXPECT_EQ(count("SELECT COUNT(*) FROM branches WHERE name='Alex'"), 1);

  // The same records again. A punch that is already stored counts neither as inserted nor as
  // skipped, because skipped is for records that cannot be used. The placeholder is found again
  // instead of being made a second time.
  auto again = import(records);
  ASSERT_EQ(again.error, "");
  EXPECT_EQ(again.inserted, 0);
  EXPECT_EQ(again.skipped, 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM attendance"), 40);
  EXPECT_EQ(count("SELECT COUNT(*) FROM employees"), 1);
  EXPECT_EQ(localAttendanceCount(*app_, device_), 40);
}

// An unusable record is counted and passed over, and is no error. Each case is a run of its own,
// so that a wrong count names its record. The id cases carry a usable time and the time cases the
// usable id 57, which leaves one reason for each refusal.
TEST_F(PunchImport, RecordsThatAreSkipped) {
  struct Case {
    const char* what;
    Json record;
  } cases[] = {
      {"id 0", punch("0", "2026-12-01 08:00:00")},
      {"id abc", punch("abc", "2026-12-01 08:00:00")},
      {"empty id", punch("", "2026-12-01 08:00:00")},
      {"negative id", punch("-5", "2026-12-01 08:00:00")},
      {"more digits than terminals hold", punch("12345678901", "2026-12-01 08:00:00")},
      {"no id", Json{{"punch_time", "2026-12-01 08:00:00"}}},
      {"not an object", Json("57|2026-12-01 08:00:00")},
      {"30 February", punch("57", "2026-02-30 08:00:00")},
      {"29 February of a common year", punch("57", "2026-02-29 08:00:00")},
      {"hour 24", punch("57", "2026-12-01 24:00:00")},
      {"year 1999", punch("57", "1999-12-31 23:59:59")},
      {"year 2101", punch("57", "2101-01-01 00:00:00")},
      {"no seconds", punch("57", "2026-12-01 08:00")},
      {"no time", Json{{"device_user_id", "57"}}},
  };
  for (const auto& c : cases) {
    auto r = import(Json::array({c.record}));
    EXPECT_EQ(r.error, "") << c.what;
    EXPECT_EQ(r.skipped, 1) << c.what;
    EXPECT_EQ(r.inserted, 0) << c.what;
  }
  // Counted once after the loop: the cases share one database, so a row left behind by any of them
  // would show here.
  EXPECT_EQ(count("SELECT COUNT(*) FROM attendance"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM employees"), 0) << "a skipped punch makes no placeholder";

  // The edges that are real: 29 February of a leap year, the years 2000 and 2100, an id
  // with leading zeros (kept as it is).
  auto ok = import(Json::array({punch("57", "2028-02-29 08:00:00"), punch("57", "2000-01-01 00:00:00"),
                                punch("57", " 2100-12-31 23:59:59 "), punch("007", "2026-12-01 08:00:00")}));
  EXPECT_EQ(ok.inserted, 4);
  EXPECT_EQ(ok.skipped, 0);
  // The time came with blanks around it. The query compares the exact text, so this also shows
  // that it is stored trimmed.
  EXPECT_EQ(count("SELECT COUNT(*) FROM attendance WHERE punch_time='2100-12-31 23:59:59'"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM employees WHERE biometric_user_id='007'"), 1);
}

// Terminal id 57 could mean two employees here: one has it as employee code, the other as terminal
// id. The terminal id is matched first, and the code counts when no terminal id fits, as for 58.
// The other way round, the punch would go to the wrong person.
TEST_F(PunchImport, BiometricIdWinsOverCode) {
  std::int64_t byCode = addEmployee("57", "");
  std::int64_t byBio = addEmployee("E-9", "57");
  std::int64_t codeOnly = addEmployee("58", "");
  auto r = import(Json::array({punch("57", "2026-12-01 08:00:00"), punch("58", "2026-12-01 08:00:00")}));
  ASSERT_EQ(r.error, "");
  EXPECT_EQ(r.inserted, 2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM attendance WHERE employee_id=?", {byBio}), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM attendance WHERE employee_id=?", {byCode}), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM attendance WHERE employee_id=?", {codeOnly}), 1);
}

// The key joins ZK, the device id, the user id, the time and the two modes with bars. It tells one
// punch from another, so its form has to stay stable: in another form, punches already stored
// would look new and be imported twice.
TEST_F(PunchImport, RowAndKeyOfAPunch) {
  addEmployee("57", "57");
  // The verify mode 1.0 must be written as 1, not 1.0, or the same punch could get two keys. Null
  // modes become empty texts, which is why the second key ends in two bars.
  auto r = import(Json::array({punch("57", "2026-12-01 08:00:00", 1.0, 15), punch("57", "2026-12-01 09:00:00", nullptr, nullptr)}));
  ASSERT_EQ(r.inserted, 2);
  auto rows = query("SELECT * FROM attendance ORDER BY punch_time");
  ASSERT_EQ(rows.size(), 2u);
  std::string id = std::to_string(device_);
  EXPECT_EQ(db::str(rows[0], "device_log_key"), "ZK|" + id + "|57|2026-12-01 08:00:00|1|15");
  EXPECT_EQ(db::str(rows[0], "verify_mode"), "1");
  EXPECT_EQ(db::str(rows[0], "inout_mode"), "15");
  EXPECT_EQ(db::str(rows[0], "punch_type"), "IN");
  EXPECT_EQ(db::str(rows[0], "source"), "device");
  EXPECT_EQ(db::str(rows[0], "attendance_method"), "device");
  EXPECT_EQ(db::i64(rows[0], "device_id"), device_);
  EXPECT_EQ(db::str(rows[1], "device_log_key"), "ZK|" + id + "|57|2026-12-01 09:00:00||");
  // The same punch with another mode is another punch.
  EXPECT_EQ(import(Json::array({punch("57", "2026-12-01 08:00:00", 1, 0)})).inserted, 1);
}

// A database error in the middle undoes the whole run, the placeholder it made included.
TEST_F(PunchImport, ADatabaseErrorUndoesEverything) {
  // The trigger stops the third of four records. Taken in order, the punches of 77 and 78 and both
  // placeholders are written by then, so there is something to undo.
  exec("CREATE TRIGGER boom BEFORE INSERT ON attendance WHEN NEW.punch_time='2026-12-01 12:00:00' "
       "BEGIN SELECT RAISE(ABORT, 'boom'); END");
  auto r = import(Json::array({punch("77", "2026-12-01 08:00:00"), punch("78", "2026-12-01 09:00:00"),
                               punch("77", "2026-12-01 12:00:00"), punch("79", "2026-12-01 13:00:00")}));
  // The database's own text reaches the caller, and inserted is back at 0, since rows that were
  // rolled back must not be reported.
  EXPECT_NE(r.error.find("boom"), std::string::npos) << r.error;
  EXPECT_EQ(r.inserted, 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM attendance"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM employees"), 0);
}

TEST_F(PunchImport, PullLogsThroughTheTerminal) {
  sim_->seed(json::parse(R"({"serial": "", "product": "", "logs": [
      {"id": "5", "time": "2026-12-01 08:15:37", "verify": 1, "inout": 0},
      {"id": "5", "time": "2026-12-01 17:02:09", "verify": 15, "inout": 1},
      {"id": "0", "time": "2026-12-01 09:00:00"}],
      "users": [{"id": "5", "name": "Hany"}]})"));
  // The terminal reports an empty serial and product, and an empty answer must not blank what is
  // stored. The stored user count of 9 differs from the terminal's single user, so the 1 checked
  // below can only come from the pull.
  exec("UPDATE devices SET serial_number='SN-KEPT', model='AC-KEPT', device_user_count=9 WHERE id=?", {device_});
  auto r = PullLogs(*app_, device_);
  ASSERT_TRUE(r) << r.error();
  // Two of the three logs go in; the one with user id 0 is unusable and does not stop the others.
  EXPECT_EQ((*r)["inserted"], 2);
  EXPECT_EQ((*r)["new_movements"], 2);
  EXPECT_EQ((*r)["local_total"], 2);
  EXPECT_EQ((*r)["serial_number"], "SN-KEPT");
  EXPECT_EQ((*r)["source"], "direct_device_high_rate");
  EXPECT_EQ((*r)["transport"], "ZKTeco SDK High-Rate");
  EXPECT_EQ((*r)["device_id"], device_);
  db::Row row = deviceRow(device_);
  EXPECT_EQ(db::str(row, "status"), "online");
  EXPECT_EQ(db::str(row, "serial_number"), "SN-KEPT");
  EXPECT_EQ(db::str(row, "model"), "AC-KEPT");
  EXPECT_EQ(db::i64(row, "device_user_count"), 1);
  // Compared with the answer instead of a fixed number: what matters is that the row and the
  // caller are told the same count.
  EXPECT_EQ(db::i64(row, "device_record_count"), (*r)["device_count"].get<std::int64_t>());
  EXPECT_EQ(db::str(row, "transport"), "ZKTeco SDK High-Rate");
  EXPECT_EQ(db::str(row, "last_sync_at").size(), 19u);

  auto again = PullLogs(*app_, device_);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ((*again)["inserted"], 0);
  // The second pull reads the unusable log again and skips it again, so this count repeats while
  // inserted falls to 0.
  EXPECT_EQ((*again)["skipped"], (*r)["skipped"]);
  EXPECT_EQ((*again)["local_total"], 2);

  // A terminal that does not answer changes nothing.
  exec("UPDATE devices SET status='offline', last_error='earlier' WHERE id=?", {device_});
  // With this fault the connection is turned away. The planted error text is something a failed
  // pull could easily overwrite, so finding it afterwards shows that the row was left alone.
  sim_->setFaults({{"refuse", true}});
  auto down = PullLogs(*app_, device_);
  ASSERT_FALSE(down);
  EXPECT_EQ(down.error(), "SDK_CONNECT_FAILED");
  row = deviceRow(device_);
  EXPECT_EQ(db::str(row, "status"), "offline");
  EXPECT_EQ(db::str(row, "last_error"), "earlier");
  // The fault is still set, yet the answer is about the device: its row is looked up before a
  // connection is tried.
  EXPECT_EQ(PullLogs(*app_, 999).error(), "device_not_found");
}

// Adds the user import on the same terminal and row. Deriving from PunchImport brings import()
// along but does not run the PunchImport tests again.
class UserImportTest : public PunchImport {
 protected:
  UserImport importU(const Json& records) { return importUsers(*app_, device_, row_, records); }
};

Json user(const std::string& id, const std::string& name, const std::string& card = "", int privilege = 0) {
  return Json{{"device_user_id", id}, {"name", name}, {"card_no", card}, {"privilege", privilege}};
}

// Eight records, one for each way a record can go. 57 is new; 58 finds Omar by employee code; 59
// finds Sara by card 123456; the second 57 finds the employee the first one made. Ids 0 and x, the
// bare number 5 and the eleven-digit id are skipped. That makes 1 added, 3 updated and 4 skipped.
TEST_F(UserImportTest, NewAndMatchedEmployees) {
  std::int64_t byCode = addEmployee("58", "", "Omar", "");
  std::int64_t byCard = addEmployee("E-1", "", "Sara", "Cairo", "pending", 1, "123456");
  auto r = importU(Json::array({user("57", "Ali", "", 14), user("58", "OMAR"), user("59", "", "123456"),
                                user("57", "Ali again", "999", 14), user("0", "Nobody"), user("x", "X"), Json(5),
                                user("12345678901", "Too long")}));
  ASSERT_EQ(r.error, "");
  EXPECT_EQ(r.added, 1);
  EXPECT_EQ(r.updated, 3);
  EXPECT_EQ(r.skipped, 4);
  // The card numbers come from the record of 59 and the second record of 57.
  EXPECT_EQ(r.cards, 2);

  db::Row ali = employeeByBio("57");
  EXPECT_EQ(db::str(ali, "employee_code"), "57");
  EXPECT_EQ(db::str(ali, "name_ar"), "Ali") << "a stored name is kept";
  EXPECT_EQ(db::str(ali, "branch"), "Alex");
  EXPECT_EQ(db::str(ali, "card_number"), "999") << "the second record of the same id updated it";
  EXPECT_EQ(db::i64(ali, "device_privilege"), 3) << "privilege 14 is stored as 3";
  EXPECT_EQ(db::i64(ali, "is_active"), 1);
  EXPECT_EQ(db::str(ali, "device_sync_status"), "synced");

  db::Row omar = employee(byCode);
  // A match by code also stores the terminal id, so a later import can find the employee by the id
  // itself.
  EXPECT_EQ(db::str(omar, "biometric_user_id"), "58");
  EXPECT_EQ(db::str(omar, "name_ar"), "Omar");
  EXPECT_EQ(db::str(omar, "branch"), "Alex") << "an empty branch takes the terminal's";
  EXPECT_EQ(db::i64(omar, "device_privilege"), 0);

  db::Row sara = employee(byCard);
  EXPECT_EQ(db::str(sara, "biometric_user_id"), "59");
  EXPECT_EQ(db::str(sara, "branch"), "Cairo") << "a stored branch stays";
  EXPECT_EQ(db::str(sara, "name_ar"), "Sara") << "an empty terminal name replaces nothing";
  EXPECT_EQ(localEmployeeCount(*app_), 3);
}

// A stored name gives way when it is blank, garbled or the placeholder of this very id, and only
// to a terminal name that is not empty. Any other stored name stays, even if the terminal's
// differs just in case.
TEST_F(UserImportTest, WhichStoredNamesAreReplaced) {
  // "{id}" in a text stands for the employee's terminal id.
  struct Case {
    std::string stored;
    std::string fromTerminal;
    std::string after;
  } cases[] = {
      {"Ahmed", "AHMED", "Ahmed"},
      {"", "Ahmed", "Ahmed"},
      {"   ", "Ahmed", "Ahmed"},
      {"موظف {id}", "Ahmed", "Ahmed"},      // the placeholder made from punch history
      {"ÃÍãÏ", "Ahmed", "Ahmed"},          // garbled by a wrong code page
      {"MØhamed", "Mohamed", "Mohamed"},  // one character of U+00C0..U+00FF is enough
      {"موظف {id}", "", "موظف {id}"},
      {"", "", ""},
      {"Mona", " ãÍãÏ ", "Mona"},
      // Names HR typed stay, whatever the terminal holds.
      {"أحمد علي", "John Smith", "أحمد علي"},
      {"موظف الاستقبال", "Reception", "موظف الاستقبال"},  // starts with the placeholder's word
      {"موظف 7", "Ahmed", "موظف 7"},                      // a placeholder's form, but not of this id
      {"زينب Zoé", "ZOE", "زينب Zoé"},                    // an accented letter beside Arabic ones
  };
  // The number is raised before use, so the thirteen cases get the ids 61 to 73, each with an
  // employee of its own. None of them is 7, which the case with another id's placeholder depends
  // on.
  int n = 60;
  for (auto c : cases) {
    std::string id = std::to_string(++n);
    // Works on the loop's own copy of the case, which is why c is taken by value. The fourth case
    // has id 64, so its stored text becomes the placeholder ending in 64; the 4 in replace is the
    // length of "{id}".
    for (std::string* t : {&c.stored, &c.fromTerminal, &c.after}) {
      if (auto at = t->find("{id}"); at != std::string::npos) t->replace(at, 4, id);
    }
    std::int64_t e = addEmployee(id, id, c.stored);
    auto r = importU(Json::array({user(id, c.fromTerminal)}));
    ASSERT_EQ(r.error, "") << c.stored;
    EXPECT_EQ(db::str(employee(e), "name_ar"), c.after) << "stored '" << c.stored << "', terminal '" << c.fromTerminal << "'";
  }
  // A placeholder stored under the terminal's number with its zeros ("0095") is still
  // recognised when the terminal reports 95.
  std::int64_t zeros = addEmployee("0095", "0095", "موظف 0095");
  ASSERT_EQ(importU(Json::array({user("95", "Hany")})).error, "");
  EXPECT_EQ(db::str(employee(zeros), "name_ar"), "Hany");
  // A garbled name from the terminal is repaired on the way in.
  auto r = importU(Json::array({user("90", "ãÍãÏ")}));
  // No employee has id 90, so this one is new: the repair applies to a name stored for the first
  // time, not just to one that replaces another.
  ASSERT_EQ(r.added, 1);
  EXPECT_EQ(db::str(employeeByBio("90"), "name_ar"), "محمد");
}

// Unlike the punch import, this run also changes an existing row: the empty name of 57 would
// become Ali before record 60 fails. The update has to be undone together with the new rows.
TEST_F(UserImportTest, ADatabaseErrorUndoesEverything) {
  std::int64_t kept = addEmployee("57", "57", "");
  // A new employee takes the terminal id as its code, so the trigger fires for user 60.
  exec("CREATE TRIGGER boom BEFORE INSERT ON employees WHEN NEW.employee_code='60' "
       "BEGIN SELECT RAISE(ABORT, 'boom'); END");
  auto r = importU(Json::array({user("57", "Ali"), user("58", "Omar"), user("60", "Bad")}));
  EXPECT_NE(r.error.find("boom"), std::string::npos) << r.error;
  EXPECT_EQ(db::str(employee(kept), "name_ar"), "");
  EXPECT_EQ(localEmployeeCount(*app_), 1);
}

// The list takes the terminal id, or the employee code where there is none: E-3 gives 59, while
// code 058 is given with its zero. The inactive 61 is left out in both calls.
TEST_F(UserImportTest, KnownIdsForBranch) {
  addEmployee("57", "57", "", "Alex");
  addEmployee("058", "", "", "Alex");
  addEmployee("E-3", "59", "", "Alex");
  addEmployee("60", "", "", "Cairo");
  addEmployee("61", "61", "", "Alex", "pending", 0);
  EXPECT_EQ(knownIDsForBranch(*app_, "Alex"), (std::vector<std::string>{"57", "058", "59"}));
  // A blank branch means no filter, so Cairo's 60 joins. The vectors are compared in order, so the
  // order of the ids is checked too.
  EXPECT_EQ(knownIDsForBranch(*app_, "  "), (std::vector<std::string>{"57", "058", "59", "60"}));
}

// The terminal of these tests carries users 1, 2 and 57, one with a card and one without a name.
// Which planted employees count as confirmed, set aside or phantom follows from this list.
class UserPull : public UserImportTest {
 protected:
  json seed() override {
    return json::parse(R"({"serial": "SN-1", "users": [
      {"id": "1", "name": "Ali", "card": "7001"}, {"id": "2", "name": "Mona"}, {"id": "57", "name": ""}]})");
  }
};

// A full user read also tells who is missing. A placeholder of the branch that the terminal lacks
// becomes inactive and historical; a synced employee that it lacks and that has no punches becomes
// inactive and not_on_device.
TEST_F(UserPull, PullUsersSetsPlaceholdersAsideAndRepairsPhantoms) {
  // A placeholder the terminal confirms, one it does not carry, and one of another branch.
  std::int64_t confirmed = addEmployee("57", "57", kPlaceholder57, "Alex", "historical", 0);
  std::int64_t gone = addEmployee("58", "58", "موظف 58", "Alex", "synced", 1);
  std::int64_t elsewhere = addEmployee("59", "59", "موظف 59", "Cairo", "synced", 1);
  // A synced employee that is not on the terminal and never punched, and one that punched.
  std::int64_t phantom = addEmployee("70", "70", "Ghost", "Alex", "synced");
  std::int64_t punched = addEmployee("71", "71", "Worker", "Alex", "synced");
  // One punch is all that sets 71 apart from 70: both have the same branch and status, and neither
  // is on the terminal.
  exec("INSERT INTO attendance(employee_id, punch_time, device_log_key) VALUES(?, '2026-12-01 08:00:00', 'k1')", {punched});
  exec("UPDATE devices SET device_card_count=4 WHERE id=?", {device_});

  auto r = PullUsers(*app_, device_);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["returned_rows"], 3);
  EXPECT_EQ((*r)["device_count"], 3);
  // Users 1 and 2 are new; 57 updates the planted placeholder.
  EXPECT_EQ((*r)["added"], 2);
  EXPECT_EQ((*r)["new_users"], 2);
  EXPECT_EQ((*r)["updated"], 1);
  EXPECT_EQ((*r)["cards"], 1);
  EXPECT_EQ((*r)["phantoms_deactivated"], 1);
  EXPECT_EQ((*r)["source_mode"], "users_only_fast");
  // Five planted employees and two added make 7. Those set aside or repaired are deactivated, not
  // deleted, so they still count.
  EXPECT_EQ((*r)["local_employee_total"], 7);

  EXPECT_EQ(db::i64(employee(confirmed), "is_active"), 1);
  EXPECT_EQ(db::str(employee(confirmed), "device_sync_status"), "synced");
  EXPECT_EQ(db::i64(employee(gone), "is_active"), 0);
  EXPECT_EQ(db::str(employee(gone), "device_sync_status"), "historical");
  EXPECT_EQ(db::str(employee(gone), "device_sync_error"),
            "Historical attendance ID; not confirmed as a current device user");
  EXPECT_EQ(db::i64(employee(elsewhere), "is_active"), 1) << "another branch's placeholder is not touched";
  EXPECT_EQ(db::i64(employee(phantom), "is_active"), 0);
  EXPECT_EQ(db::str(employee(phantom), "device_sync_status"), "not_on_device");
  EXPECT_EQ(db::str(employee(phantom), "device_sync_error"),
            "Not found on terminal during full user read (phantom ID repaired)");
  EXPECT_EQ(db::i64(employee(punched), "is_active"), 1) << "an employee with punches is never a phantom";

  db::Row row = deviceRow(device_);
  EXPECT_EQ(db::str(row, "status"), "online");
  EXPECT_EQ(db::i64(row, "device_user_count"), 3);
  EXPECT_EQ(db::i64(row, "device_card_count"), 1);

  // The terminal says it has two users more than it returns: no phantom repair.
  std::int64_t ghost2 = addEmployee("72", "72", "Ghost 2", "Alex", "synced");
  // The terminal now claims 3 + 2 = 5 users and returns 3. As the list is known to be short, a
  // missing id proves nothing, and 72 has to stay active.
  sim_->setFaults({{"extra_count", 2}});
  auto partial = PullUsers(*app_, device_);
  ASSERT_TRUE(partial) << partial.error();
  EXPECT_EQ((*partial)["device_count"], 5);
  EXPECT_EQ((*partial)["phantoms_deactivated"], 0);
  EXPECT_EQ(db::i64(employee(ghost2), "is_active"), 1);

  sim_->setFaults({{"refuse", true}});
  EXPECT_EQ(PullUsers(*app_, device_).error(), "SDK_CONNECT_FAILED");
  EXPECT_EQ(PullUsers(*app_, 999).error(), "device_not_found");
}

// The workbook keeps "0002" as written; the terminal took it as its number, 2. Its user
// and its punches are that employee's, who is no phantom.
TEST_F(UserPull, TheTerminalsNumberFindsAnIdWithLeadingZeros) {
  // The code is E-2 and the stored id 0002, so neither text equals the terminal's 2; the match has
  // to ignore the leading zeros.
  std::int64_t mona = addEmployee("E-2", "0002", "منى", "Alex", "synced");
  auto r = PullUsers(*app_, device_);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["phantoms_deactivated"], 0);
  EXPECT_EQ((*r)["added"], 2) << "users 1 and 57";
  EXPECT_EQ(db::i64(employee(mona), "is_active"), 1);
  EXPECT_EQ(db::str(employee(mona), "biometric_user_id"), "0002") << "the stored id stays as written";
  // The punch import must follow the same rule as the user import, or id 2 would find nobody and
  // get a placeholder.
  auto p = import(Json::array({punch("2", "2026-12-01 08:00:00")}));
  EXPECT_EQ(p.inserted, 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM attendance WHERE employee_id=?", {mona}), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM employees WHERE biometric_user_id='2'"), 0) << "no second employee for one user";
}

// Two terminals in one branch: an employee enrolled only on the second is no phantom of
// the first, and a placeholder the second carries is not set aside by the first.
TEST_F(UserPull, SeveralTerminalsOfABranch) {
  auto other = startSim("127.0.0.12", json::parse(R"({"serial": "SN-2", "users": [{"id": "80", "name": "Back door"}]})"));
  std::int64_t second = saveTerminal(*other, "Alex", "Back");
  std::int64_t onSecond = addEmployee("80", "80", "Back door", "Alex", "synced");
  std::int64_t placeholder = addEmployee("81", "81", "موظف 81", "Alex", "synced");
  other->seed(json::parse(R"({"users": [{"id": "80", "name": "Back door"}, {"id": "81", "name": ""}]})"));

  // The second terminal was never read: nobody can be called a phantom yet.
  auto first = PullUsers(*app_, device_);
  ASSERT_TRUE(first) << first.error();
  // 80 is missing from this terminal but may be on the branch's other one, whose users are not
  // known yet. One terminal's list is not enough to deactivate it.
  EXPECT_EQ((*first)["phantoms_deactivated"], 0);
  EXPECT_EQ(db::i64(employee(onSecond), "is_active"), 1);

  ASSERT_TRUE(PullUsers(*app_, second));
  EXPECT_EQ(db::i64(employee(placeholder), "is_active"), 1);
  // 82 is on neither terminal. Now that both have been read, the next pull can call it a phantom
  // and still leave 80 and 81 alone.
  std::int64_t ghost = addEmployee("82", "82", "Ghost", "Alex", "synced");
  auto again = PullUsers(*app_, device_);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ((*again)["phantoms_deactivated"], 1);
  EXPECT_EQ(db::i64(employee(ghost), "is_active"), 0);
  EXPECT_EQ(db::i64(employee(onSecond), "is_active"), 1);
  EXPECT_EQ(db::i64(employee(placeholder), "is_active"), 1) << "the second terminal carries it";
}

// Two reads without users that must not be taken alike: a terminal that claims 3 users and returns
// none, which is a failed read, and one that claims none.
TEST_F(UserPull, UsersNotReturned) {
  sim_->seed({{"users", json::array()}});
  sim_->setFaults({{"extra_count", 3}});
  std::int64_t placeholder = addEmployee("57", "57", kPlaceholder57, "Alex", "synced", 1);
  auto r = PullUsers(*app_, device_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "device_users_not_returned");
  EXPECT_EQ(db::i64(employee(placeholder), "is_active"), 1) << "nothing changes";

  // An empty terminal that says so: placeholders set aside, no phantom repair.
  std::int64_t synced = addEmployee("70", "70", "Ghost", "Alex", "synced");
  sim_->setFaults({{"extra_count", 0}});
  auto empty = PullUsers(*app_, device_);
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_EQ((*empty)["device_count"], 0);
  EXPECT_EQ(db::i64(employee(placeholder), "is_active"), 0);
  // The synced employee stays although it is on no list and has no punches. Otherwise one emptied
  // terminal could deactivate all such employees of its branch at once.
  EXPECT_EQ(db::i64(employee(synced), "is_active"), 1);
}

}  // namespace
}  // namespace mivak
