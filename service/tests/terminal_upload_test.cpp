// Pushing employees to the terminals: the choice of terminal user id, the chunks and their
// deadlines, the judging of each chunk, and the branch rules, against a recording runner
// and against simulated terminals.
#include <mutex>

#include "terminal_data_fixture.h"
#include "terminals/employee_upload.h"

namespace mivak {
namespace {

using namespace std::chrono_literals;
using testing::TerminalDataTest;
using zksim::json;

// What the upload sent to the adapter: one entry per run of "upsert-users".
struct Sent {
  // The time limit given to this run; it depends on the size of the chunk.
  std::chrono::milliseconds deadline;
  // An array with one object per employee in the chunk.
  Json payload;
  std::string ip;
};

// A test that calls record sees the chunks and deadlines as they leave the upload and decides the
// adapter's answer itself. A test that does not call it goes through the adapter to the simulated
// terminals.
class Upload : public TerminalDataTest {
 protected:
  // app_ comes from the base class and would outlive mu_ and sent_, which the runner reaches
  // through this.
  void TearDown() override { app_.reset(); }  // background work ends while the recorder lives

  // Every upload is answered by `answer` and recorded; the other actions (the snapshot
  // that follows an upload) fail, so they leave the terminal row alone.
  void record(std::function<BridgeResult(const Json&)> answer) {
    // The runner holds its own copy of answer, because it is called long after record has
    // returned.
    app_->devices->setBridgeRunner([this, answer](std::chrono::milliseconds d, const std::string& action,
                                                  const std::optional<Json>& payload, const deviceConfig& cfg) {
      // This comes before the payload is read: the payload is optional, and dereferencing it is
      // left to the uploads.
      if (action != "upsert-users") return BridgeResult{std::nullopt, "not_recorded"};
      {
        // The lock ends with this block, so answer runs without it and cannot hold up another run
        // that wants to record.
        std::lock_guard lk(mu_);
        sent_.push_back({d, *payload, cfg.IP});
      }
      return answer(*payload);
    });
  }
  // Plays a terminal that took every user: each id sent comes back as verified. The device count
  // is just the size of the chunk, so it does not add up over several chunks.
  static BridgeResult verifyAll(const Json& payload) {
    Json ids = Json::array();
    for (const auto& p : payload) ids.push_back(p["device_user_id"]);
    return {Json{{"ok", true}, {"verified_ids", ids}, {"device_count", ids.size()}, {"mode", "REC"}}, ""};
  }
  std::string status(std::int64_t id) { return db::str(employee(id), "device_sync_status"); }
  std::string syncError(std::int64_t id) { return db::str(employee(id), "device_sync_error"); }

  // Guards sent_ while runs record; the tests read the list after the upload call has returned.
  std::mutex mu_;
  std::vector<Sent> sent_;
};

// A requested id that is a number beats the stored one, and a numeric employee code serves when
// neither is given. Failing these, the new id is one above the largest in the table: 300 gives
// 301.
TEST_F(Upload, TerminalUserIdChoice) {
  struct Case {
    const char* what;
    const char* code;
    const char* bio;
    const char* requested;
    const char* otherBio;  // biometric id of another employee ("" for none)
    const char* expect;
  };
  // 9999999999 plus one would need eleven digits, so the choice turns to the lowest free id, 1.
  // "0300" counts as 300 and leads to 301. The 20-digit id does not enter the maximum at all,
  // which leaves the table as good as empty.
  const Case cases[] = {
      {"requested id wins", "E-1", "40", "77", "", "77"},
      {"stored biometric id", "E-2", "40", "", "", "40"},
      {"numeric code", "250", "", "", "", "250"},
      {"letter code gets the next id", "E-12", "", "", "300", "301"},
      {"empty table gives 1", "E-12", "", "", "", "1"},
      {"requested id that is no number", "E-3", "41", "x9", "", "41"},
      // Ids as terminals hold them: at most 10 digits, compared by their value.
      {"a stored id longer than terminals hold counts for nothing", "E-12", "", "", "99999999999999999999", "1"},
      {"an own id longer than terminals hold is replaced", "E-4", "12345678901", "", "", "1"},
      {"past the largest id terminals hold, the lowest free one", "E-12", "", "", "9999999999", "1"},
      {"leading zeros take the id's value", "E-12", "", "", "0300", "301"},
  };
  for (const Case& c : cases) {
    // The next id depends on the whole table. With 300 and 301 left from the case before, "empty
    // table gives 1" would get 302.
    exec("DELETE FROM employees");
    if (*c.otherBio) addEmployee("OTHER", c.otherBio);
    std::int64_t id = addEmployee(c.code, c.bio);
    auto p = employeePayload(*app_, id, c.requested);
    ASSERT_TRUE(p) << c.what << ": " << p.error();
    EXPECT_EQ((*p)["device_user_id"], c.expect) << c.what;
    // Building the payload also writes: the first employee starts with 40 and ends with the
    // requested 77 in the row.
    EXPECT_EQ(db::str(employee(id), "biometric_user_id"), c.expect) << c.what << ": a new id is stored";
    EXPECT_EQ((*p)["employee_code"], c.code) << c.what;
  }
  EXPECT_EQ(employeePayload(*app_, 999, "").error(), "employee_not_found");
  exec("DELETE FROM employees");
  EXPECT_EQ(nextBiometricID(*app_), "1");
}

TEST_F(Upload, PayloadOfAnEmployee) {
  // The row needs mending in several places: a doubled space in the name, spaces around the
  // branch, a card number that means none. It starts as synced, so a change of status shows.
  std::int64_t id = exec(
      "INSERT INTO employees(employee_code, biometric_user_id, name_ar, name_en, branch, card_number, device_privilege, "
      "is_active, device_sync_status) VALUES('E-5', '', 'x', 'Nour  El-Din', ' Cairo ', '4294967295', 3, 0, 'synced')");
  auto p = employeePayload(*app_, id, "");
  ASSERT_TRUE(p) << p.error();
  EXPECT_EQ((*p)["name"], "Nour El-Din");
  EXPECT_EQ((*p)["fallback_name"], "Nour El-Din");
  EXPECT_EQ((*p)["card_no"], "") << "the 'no card' value of terminals";
  EXPECT_EQ((*p)["privilege"], 3);
  EXPECT_EQ((*p)["branch"], "Cairo");
  // E-5 is no number and no id is stored, so a new id is given. No terminal has it yet, which is
  // why synced falls back to pending.
  EXPECT_EQ(status(id), "pending") << "an inactive employee gets an id like any other";
}

// An id that belongs to another employee must not reach the terminal: that person's
// terminal user would be overwritten.
TEST_F(Upload, AnIdOfAnotherEmployeeIsRefused) {
  saveTerminal(*sim_);
  std::int64_t owner = addEmployee("E-9", "250", "", "Cairo");
  // A-7 cannot be a terminal id, so the choice falls to the code, 250, which the owner already
  // holds.
  std::int64_t clash = addEmployee("250", "A-7", "", "Cairo");
  std::int64_t fine = addEmployee("251", "", "", "Cairo");
  record(verifyAll);
  Outcome r = SyncEmployeesBulk(*app_, {clash, fine});
  // One refused employee makes the outcome an error, yet the answer is still filled in; a caller
  // has to look at both.
  EXPECT_EQ(r.error, "some_employees_failed_to_sync");
  ASSERT_TRUE(r.answer);
  EXPECT_EQ((*r.answer)["synced"], 1);
  EXPECT_EQ(status(clash), "failed");
  EXPECT_EQ(syncError(clash), "device_user_id_taken");
  EXPECT_EQ(db::str(employee(clash), "biometric_user_id"), "A-7") << "nothing is taken over";
  EXPECT_EQ(status(fine), "synced");
  // The refusal comes before the adapter runs: the single chunk holds 251 alone.
  ASSERT_EQ(sent_.size(), 1u);
  ASSERT_EQ(sent_[0].payload.size(), 1u);
  EXPECT_EQ(sent_[0].payload[0]["device_user_id"], "251");
  EXPECT_EQ(db::str(employee(owner), "biometric_user_id"), "250");
}

TEST_F(Upload, ChunksOf200WithGrowingDeadlines) {
  saveTerminal(*sim_);
  // Gives 450 employees the ids 1001 to 1450, so none clashes and none has to be chosen.
  exec(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<450) "
      "INSERT INTO employees(employee_code, biometric_user_id, name_ar, branch) "
      "SELECT 'C'||i, ''||(1000+i), 'x', 'Cairo' FROM n");
  record(verifyAll);
  std::vector<std::int64_t> ids;
  for (const auto& row : query("SELECT id FROM employees ORDER BY id")) ids.push_back(db::i64(row, "id"));
  Outcome r = SyncEmployeesBulk(*app_, ids);
  ASSERT_TRUE(r.ok()) << r.error;
  ASSERT_EQ(sent_.size(), 3u);
  const size_t sizes[] = {200, 200, 50};
  // Both values fit 35 seconds plus one per employee: 35 + 200 = 235 and 35 + 50 = 85.
  const std::chrono::seconds deadlines[] = {235s, 235s, 85s};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(sent_[i].payload.size(), sizes[i]) << i;
    EXPECT_EQ(sent_[i].deadline, deadlines[i]) << i;
  }
  EXPECT_EQ((*r.answer)["requested"], 450);
  EXPECT_EQ((*r.answer)["synced"], 450);
  // The list has an entry per chunk, not per terminal: one terminal, three entries.
  EXPECT_EQ((*r.answer)["devices"].size(), 3u);
  EXPECT_EQ(count("SELECT COUNT(*) FROM employees WHERE device_sync_status='synced' AND device_sync_at<>''"), 450);
  EXPECT_EQ(db::i64(deviceRow(1), "device_user_count"), 50) << "the last chunk's count";
}

TEST_F(Upload, JudgingAChunk) {
  std::int64_t dev = saveTerminal(*sim_);
  std::int64_t a = addEmployee("101", "101"), b = addEmployee("102", "102");
  struct Case {
    const char* what;
    BridgeResult answer;
    const char* errA;  // "" when synced
    const char* errB;
  };
  // An id counts as synced when it is in verified_ids and not in failed; the third case has 102 in
  // both lists, and it fails. With lists present the script's own error is not passed on to
  // employees. Without them, that error goes to everyone in the chunk.
  const Case cases[] = {
      {"one id not read back", {Json{{"ok", true}, {"verified_ids", {"101"}}, {"device_count", 7}}, ""}, "",
       "DEVICE_USER_WRITE_VERIFY_FAILED"},
      // The script's lists say who failed: the others are on the terminal.
      {"script said ok false", {Json{{"ok", false}, {"verified_ids", {"101"}}, {"failed", {"102"}}}, "connect_failed"},
       "", "DEVICE_USER_WRITE_VERIFY_FAILED"},
      {"a refused write that still reads back", {Json{{"ok", false}, {"verified_ids", {"101", "102"}}, {"failed", {"102"}}}, "connect_failed"},
       "", "DEVICE_USER_WRITE_VERIFY_FAILED"},
      {"script failed as a whole", {Json{{"ok", false}, {"error", "SDK_CONNECT_FAILED"}}, "SDK_CONNECT_FAILED"},
       "SDK_CONNECT_FAILED", "SDK_CONNECT_FAILED"},
      {"no answer", {std::nullopt, "ZK_SDK_TIMEOUT"}, "ZK_SDK_TIMEOUT", "ZK_SDK_TIMEOUT"},
  };
  for (const Case& c : cases) {
    // The first case leaves 7 here, which would hide whether a later answer moved the count.
    exec("UPDATE devices SET device_user_count=0 WHERE id=?", {dev});
    record([&](const Json&) { return c.answer; });
    Outcome r = SyncEmployeesBulk(*app_, {a, b, a});
    ASSERT_TRUE(r.answer) << c.what;
    EXPECT_EQ((*r.answer)["requested"], 2) << c.what << ": repeats count once";
    EXPECT_EQ(syncError(a), c.errA) << c.what;
    EXPECT_EQ(status(a), *c.errA ? "failed" : "synced") << c.what;
    EXPECT_EQ(syncError(b), c.errB) << c.what;
    EXPECT_EQ(db::i64(deviceRow(dev), "device_user_count"), c.answer.ok() ? 7 : 0)
        << c.what << ": only an answer with a count moves the terminal row";
    const Json& d = (*r.answer)["devices"][0];
    EXPECT_EQ(d["ok"], c.answer.ok()) << c.what;
    EXPECT_EQ(d.contains("error"), !c.answer.ok()) << c.what;
    if (!c.answer.ok()) {
      // b fails in each of these cases, so its error can stand for the chunk's. In the second one
      // that is the verify error and not connect_failed.
      EXPECT_EQ(d["error"], c.errB) << c.what << ": the terminal's note is what went wrong, not a lost connection";
      // Among failed answers, failed_ids appears only if part of the chunk went through, that is,
      // when a was synced.
      EXPECT_EQ(d.contains("failed_ids"), *c.errA == 0) << c.what;
    }
  }
}

TEST_F(Upload, EmptyAndWorthlessLists) {
  EXPECT_EQ(SyncEmployeesBulk(*app_, {}).error, "employees_required");
  // Ids that are not positive are dropped. A list of nothing else is a success with zero counts,
  // unlike the empty list, which is refused.
  Outcome r = SyncEmployeesBulk(*app_, {0, -3});
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(*r.answer, (Json{{"ok", true}, {"requested", 0}, {"synced", 0}, {"failed", 0},
                             {"results", Json::array()}, {"devices", Json::array()}}));
}

TEST_F(Upload, WhichTerminalsAnEmployeeGoesTo) {
  record(verifyAll);
  struct Case {
    const char* what;
    std::vector<std::pair<const char*, int>> terminals;  // branch, active
    const char* branch;
    const char* error;  // "" when uploaded
    size_t uploads;
  };
  // All active terminals of the employee's branch get the upload. If there are none, a single
  // active terminal elsewhere takes it, and an inactive one does not count: Alex 1 with Giza 0
  // leaves one. With two candidates nothing is sent, and the error says whether the terminal or
  // the employee's branch is missing.
  const Case cases[] = {
      {"own branch", {{"Cairo", 1}, {"Alex", 1}}, "Cairo", "", 1},
      {"no terminal in the branch, one elsewhere", {{"Alex", 1}, {"Giza", 0}}, "Cairo", "", 1},
      {"no terminal in the branch, two elsewhere", {{"Alex", 1}, {"Giza", 1}}, "Cairo", "no_device_for_branch", 0},
      {"no branch, one terminal", {{"Alex", 1}}, "", "", 1},
      {"no branch, two terminals", {{"Alex", 1}, {"Giza", 1}}, "", "employee_branch_required", 0},
      {"no branch, no terminal", {}, "", "employee_branch_required", 0},
      {"two terminals in the branch", {{"Cairo", 1}, {"Cairo", 1}}, "Cairo", "", 2},
  };
  for (const Case& c : cases) {
    exec("DELETE FROM devices");
    exec("DELETE FROM employees");
    sent_.clear();
    int n = 0;
    for (auto [branch, active] : c.terminals) {
      // Braced lists are evaluated from left to right, so the name and the address use the same n:
      // T1 goes with the address ending in 41.
      exec("INSERT INTO devices(name, ip, port, branch, is_active) VALUES(?,?,?,?,?)",
           {"T" + std::to_string(++n), "127.0.0." + std::to_string(40 + n), 4370, branch, active});
    }
    std::int64_t id = addEmployee("77", "77", "", c.branch);
    Outcome r = SyncEmployee(*app_, id);
    EXPECT_EQ(syncError(id), c.error) << c.what;
    EXPECT_EQ(sent_.size(), c.uploads) << c.what;
    // The answer is optional, so it is opened only where an upload is expected.
    if (!*c.error) {
      EXPECT_EQ((*r.answer)["employee_id"], id) << c.what;
    }
  }
}

// The same road with the real adapter: a write the terminal drops fails its whole chunk,
// and a terminal that cannot be reached notes its own error beside the other's success.
TEST_F(Upload, ThroughSimulatedTerminals) {
  auto second = startSim("127.0.0.12", json::object());
  saveTerminal(*sim_, "Cairo", "Gate");
  saveTerminal(*second, "Cairo", "Back door");
  std::int64_t a = addEmployee("301", "301", "", "Cairo");
  exec("UPDATE employees SET name_en='Ali Hassan', card_number='8001' WHERE id=?", {a});
  std::int64_t b = addEmployee("302", "302", "", "Cairo");

  second->setFaults({{"refuse", true}});
  Outcome r = SyncEmployeesBulk(*app_, {a, b});
  EXPECT_EQ(r.error, "some_employees_failed_to_sync");
  ASSERT_TRUE(r.answer);
  const Json& devices = (*r.answer)["devices"];
  ASSERT_EQ(devices.size(), 2u);
  EXPECT_EQ(devices[0]["ok"], true);
  EXPECT_EQ(devices[0]["device_count"], 2);
  EXPECT_EQ(devices[1]["ok"], false);
  std::string otherError = devices[1]["error"];
  EXPECT_FALSE(otherError.empty());
  // a reached the first terminal and failed at the second; one failure is enough to mark the row.
  EXPECT_EQ(syncError(a), otherError) << "the failing terminal's note";
  EXPECT_EQ(userOnSim("301")["name"], "Ali Hassan");
  EXPECT_EQ(userOnSim("301")["card"], "8001");

  second->setFaults({{"refuse", false}});
  std::int64_t c = addEmployee("303", "303", "", "Cairo");
  sim_->setFaults({{"drop_writes", {"303"}}});
  r = SyncEmployeesBulk(*app_, {a, c});
  // The earlier failure came from the second terminal's refusal; success at both now clears it.
  EXPECT_EQ(status(a), "synced") << "one dropped write fails only its employee";
  EXPECT_EQ(syncError(c), "DEVICE_USER_WRITE_VERIFY_FAILED");
  EXPECT_EQ((*r.answer)["synced"], 1);
  // These are terminal user ids as text, not row ids of employees.
  EXPECT_EQ((*r.answer)["devices"][0]["failed_ids"], Json::array({"303"}));
  sim_->setFaults({{"drop_writes", json::array()}});
  // With no faults left, the same call mends b and c as well, whose rows still say failed.
  r = SyncEmployeesBulk(*app_, {a, b, c});
  ASSERT_TRUE(r.ok()) << r.error;
  for (auto id : {a, b, c}) EXPECT_EQ(status(id), "synced");
}

// The workbook keeps "0012" as written; the terminal stores the number, 12. The read-back
// matches it, the user's card on the terminal stays, and an employee holding "12" is the
// same terminal user.
TEST_F(Upload, LeadingZerosAreTheTerminalsNumber) {
  // The terminal already knows user 12 with a card, so a write that missed this user would show in
  // the name or the card.
  sim_->seed({{"users", {{{"id", "12"}, {"name", "Old"}, {"card", "7001"}}}}});
  saveTerminal(*sim_);
  std::int64_t zeros = addEmployee("E-12", "0012");
  exec("UPDATE employees SET name_en='Mona Adel' WHERE id=?", {zeros});
  std::int64_t other = addEmployee("E-13", "0013");
  // Its id has the same value as "0012", so only one of the two can have the terminal user.
  std::int64_t twin = addEmployee("E-99", "12");
  Outcome r = SyncEmployeesBulk(*app_, {zeros, other, twin});
  ASSERT_TRUE(r.answer);
  EXPECT_EQ(status(zeros), "synced") << syncError(zeros);
  EXPECT_EQ(status(other), "synced") << syncError(other);
  EXPECT_EQ(syncError(twin), "device_user_id_taken");
  // The twin was refused before the chunk was sent, so it does not count against the terminal.
  EXPECT_EQ((*r.answer)["devices"][0]["ok"], true);
  EXPECT_EQ(userOnSim("12")["name"], "Mona Adel");
  EXPECT_EQ(userOnSim("12")["card"], "7001") << "found as the existing user";
  EXPECT_EQ(db::str(employee(zeros), "biometric_user_id"), "0012") << "the stored id stays as written";
}

}  // namespace
}  // namespace mivak
