// Fingerprints, cards and counters: the one-employee operations and the whole-terminal
// snapshot, through the adapter against simulated terminals and, where the figures sent
// matter, against a recording runner.
#include <future>
#include <mutex>
#include <thread>

#include "terminal_data_fixture.h"
#include "terminals/biometrics.h"
#include "terminals/clears.h"

namespace mivak {
namespace {

using namespace std::chrono_literals;
using testing::TerminalDataTest;
using zksim::json;

struct BridgeRun {
  std::string action;
  std::chrono::milliseconds deadline;
  Json payload;
};

class Biometrics : public TerminalDataTest {
 protected:
  json seed() override {
    return json::parse(R"({"users": [
      {"id": "17", "name": "Ali", "card": "9001", "fingers": [1, 6]},
      {"id": "18", "name": "Mona", "card": "4294967295", "privilege": 14},
      {"id": "19", "name": "Boss", "privilege": 3}]})");
  }
  void SetUp() override {
    TerminalDataTest::SetUp();
    dev_ = saveTerminal(*sim_, "Cairo", "Gate");
  }
  void TearDown() override { app_.reset(); }

  // Answers every adapter run with `answer(action)` and records it.
  void record(std::function<BridgeResult(const std::string&)> answer) {
    app_->devices->setBridgeRunner([this, answer](std::chrono::milliseconds d, const std::string& action,
                                                  const std::optional<Json>& payload, const deviceConfig&) {
      {
        std::lock_guard lk(mu_);
        runs_.push_back({action, d, payload.value_or(Json())});
      }
      return answer(action);
    });
  }
  std::vector<BridgeRun> runsOf(const std::string& action) {
    std::lock_guard lk(mu_);
    std::vector<BridgeRun> out;
    for (const auto& r : runs_) if (r.action == action) out.push_back(r);
    return out;
  }
  std::vector<std::int64_t> fingerState(std::int64_t emp, std::int64_t dev) {
    std::vector<std::int64_t> out;
    for (const auto& r : query("SELECT finger_index FROM employee_finger_state WHERE employee_id=? AND device_id=? "
                               "ORDER BY finger_index",
                               {emp, dev}))
      out.push_back(db::i64(r, "finger_index"));
    return out;
  }

  std::int64_t dev_ = 0;
  std::mutex mu_;
  std::vector<BridgeRun> runs_;
};

TEST_F(Biometrics, ReadOneEmployeeOnTwoTerminals) {
  auto second = startSim("127.0.0.12", json::parse(R"({"users": [{"id": "17", "name": "Ali", "fingers": [2]}]})"));
  std::int64_t devB = saveTerminal(*second, "Cairo", "Back");
  std::int64_t ali = addEmployee("E-17", "17", "", "Cairo");

  auto a = EmployeeBiometrics(*app_, ali, dev_, "");
  ASSERT_TRUE(a) << a.error();
  EXPECT_EQ((*a)["found"], true);
  EXPECT_EQ((*a)["finger_indices"], Json::array({1, 6}));
  EXPECT_EQ((*a)["card_no"], "9001");
  EXPECT_EQ((*a)["created_on_device"], false);
  auto b = EmployeeBiometrics(*app_, ali, devB, "");
  ASSERT_TRUE(b) << b.error();
  EXPECT_EQ((*b)["finger_indices"], Json::array({2}));
  EXPECT_EQ((*b)["card_found"], false);

  db::Row e = employee(ali);
  EXPECT_EQ(db::i64(e, "fingerprint_count"), 1) << "the last terminal read, not a total";
  EXPECT_EQ(db::str(e, "card_number"), "9001") << "no card on the second terminal keeps the stored one";
  EXPECT_EQ(fingerState(ali, dev_), (std::vector<std::int64_t>{1, 6}));
  EXPECT_EQ(fingerState(ali, devB), (std::vector<std::int64_t>{2}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM fingerprint_templates WHERE employee_id=?", {ali}), 3);
}

TEST_F(Biometrics, WhatAReadStores) {
  struct Case {
    const char* user;
    const char* storedCard;
    const char* wantCard;
    int privilege;
    bool admin;
  };
  const Case cases[] = {
      {"18", "1234", "1234", 0, false},  // "4294967295" means no card; privilege 14 is 0
      {"19", "", "", 3, true},
  };
  for (const Case& c : cases) {
    std::int64_t id = addEmployee(std::string("E-") + c.user, c.user, "", "Cairo", "pending", 1, c.storedCard);
    exec("UPDATE employees SET fingerprint_count=4 WHERE id=?", {id});
    exec("INSERT INTO employee_finger_state(employee_id, device_id, finger_index) VALUES(?,?,5)", {id, dev_});
    auto r = EmployeeBiometrics(*app_, id, dev_, "");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ((*r)["card_found"], false) << c.user;
    EXPECT_EQ((*r)["privilege"], c.privilege) << c.user;
    EXPECT_EQ((*r)["is_device_admin"], c.admin) << c.user;
    db::Row e = employee(id);
    EXPECT_EQ(db::str(e, "card_number"), c.wantCard) << c.user;
    EXPECT_EQ(db::i64(e, "device_privilege"), c.privilege) << c.user;
    EXPECT_EQ(db::i64(e, "fingerprint_count"), 4) << c.user << ": no fingers read keeps the count";
    EXPECT_EQ(fingerState(id, dev_), (std::vector<std::int64_t>{5})) << c.user;
  }
  // Employee 0: read only; a user the terminal lacks is not created and nothing is stored.
  auto none = EmployeeBiometrics(*app_, 0, dev_, "55");
  ASSERT_TRUE(none) << none.error();
  EXPECT_EQ((*none)["found"], false);
  EXPECT_TRUE(userOnSim("55").is_null());
  EXPECT_EQ(EmployeeBiometrics(*app_, 0, dev_, "x").error(), "device_user_id_required");
  EXPECT_EQ(EmployeeBiometrics(*app_, 0, 999, "17").error(), "device_not_found");
}

TEST_F(Biometrics, RefusedBeforeTheTerminalIsAsked) {
  std::int64_t ali = addEmployee("E-17", "17", "", "Cairo");
  record([](const std::string&) { return BridgeResult{std::nullopt, "must_not_run"}; });
  for (std::int64_t finger : {10, -1}) {
    EXPECT_EQ(EnrollFinger(*app_, ali, dev_, "", finger, "", 0).error, "finger_index_invalid") << finger;
  }
  EXPECT_EQ(EnrollFinger(*app_, 0, dev_, "", 1, "", 0).error, "device_and_user_required");
  EXPECT_EQ(EnrollFinger(*app_, ali, 0, "", 1, "", 0).error, "device_and_user_required");
  EXPECT_EQ(ClearEmployeeCard(*app_, 0, dev_, "abc").error, "device_and_user_required");
  EXPECT_EQ(CaptureCard(*app_, 0, dev_, "", 10).error(), "device_user_id_required");
  EXPECT_TRUE(runs_.empty());
}

TEST_F(Biometrics, CaptureWaitIsClamped) {
  record([](const std::string& action) {
    if (action != "capture-card") return BridgeResult{std::nullopt, "not_recorded"};
    return BridgeResult{Json{{"ok", true}, {"card_no", ""}, {"event", "POLL"}}, ""};
  });
  struct Case {
    std::int64_t asked;
    int wait;
    std::chrono::seconds deadline;
  };
  for (const Case& c : {Case{1, 3, 23s}, Case{100, 30, 50s}, Case{12, 12, 32s}}) {
    auto r = CaptureCard(*app_, 0, dev_, "17", c.asked);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ((*r)["captured"], false);
    EXPECT_EQ((*r)["live_event_supported"], false);
    BridgeRun sent = runsOf("capture-card").back();
    EXPECT_EQ(sent.payload["timeout_seconds"], c.wait) << c.asked;
    EXPECT_EQ(sent.deadline, c.deadline) << c.asked;
    EXPECT_EQ(sent.payload["name"], "Employee 17");
  }
  EXPECT_TRUE(runsOf("biometric-stats").empty()) << "no card, no refresh";
}

TEST_F(Biometrics, CaptureAndClearACard) {
  std::int64_t omar = addEmployee("E-40", "40", "", "Cairo");
  auto swiper = std::async(std::launch::async, [&] {
    for (int i = 0; i < 400 && callsNamed("RegEvent").empty(); ++i) std::this_thread::sleep_for(10ms);
    std::this_thread::sleep_for(150ms);
    sim_->control({{"ctl", "swipe"}, {"card", "7777"}});
  });
  auto r = CaptureCard(*app_, omar, dev_, "", 10);
  swiper.get();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["captured"], true);
  EXPECT_EQ((*r)["live_event_supported"], true);
  EXPECT_EQ(db::str(employee(omar), "card_number"), "7777");
  EXPECT_EQ(userOnSim("40")["card"], "7777");

  Outcome c = ClearEmployeeCard(*app_, omar, dev_, "");
  ASSERT_TRUE(c.ok()) << c.error;
  EXPECT_EQ((*c.answer)["device_user_id"], "40");
  EXPECT_EQ(db::str(employee(omar), "card_number"), "");
  EXPECT_EQ(userOnSim("40")["card"], "");
}

TEST_F(Biometrics, EnrolSendsTheStoredNameAndPrivilege) {
  std::int64_t id = exec(
      "INSERT INTO employees(employee_code, biometric_user_id, name_ar, name_en, branch, device_privilege) "
      "VALUES('E-60', '60', 'x', 'Hany Adel', 'Cairo', 3)");
  Outcome r = EnrollFinger(*app_, id, dev_, "", 4, "Caller Name", 0);
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_EQ((*r.answer)["finger_indices"], Json::array({4}));
  EXPECT_EQ((*r.answer)["device_privilege"], 3);
  EXPECT_EQ((*r.answer)["required_scans"], 3);
  EXPECT_EQ(userOnSim("60")["name"], "Hany Adel");
  EXPECT_EQ(userOnSim("60")["privilege"], 3);
  EXPECT_EQ(fingerState(id, dev_), (std::vector<std::int64_t>{4}));
  EXPECT_EQ(db::i64(employee(id), "fingerprint_count"), 1);

  sim_->setFaults({{"auto_enroll", false}});
  record([](const std::string& action) {
    if (action != "enroll-finger") return BridgeResult{std::nullopt, "not_recorded"};
    return BridgeResult{Json{{"ok", true}, {"enrolled", false}}, ""};
  });
  Outcome no = EnrollFinger(*app_, id, dev_, "", 5, "", 0);
  EXPECT_EQ(no.error, "finger_enroll_failed");
  EXPECT_TRUE(no.answer);
}

// A terminal id that is one employee's biometric id and another employee's code belongs
// to the biometric id, as in the punch import.
TEST_F(Biometrics, SnapshotGoesToTheBiometricIdFirst) {
  std::int64_t byCode = addEmployee("17", "99", "", "Cairo");
  std::int64_t byBio = addEmployee("E-17", "17", "", "Cairo");
  auto r = PullBiometrics(*app_, dev_);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(fingerState(byBio, dev_), (std::vector<std::int64_t>{1, 6}));
  EXPECT_TRUE(fingerState(byCode, dev_).empty());
  EXPECT_EQ(db::str(employee(byBio), "card_number"), "9001");
  EXPECT_EQ(db::str(employee(byCode), "card_number"), "");
  EXPECT_EQ((*r)["employees_updated"], 1) << "18 and 19 match nobody";
  db::Row d = deviceRow(dev_);
  EXPECT_EQ(db::i64(d, "device_user_count"), 3);
  EXPECT_EQ(db::str(d, "transport"), "ZKTeco SDK High-Rate");
}

TEST_F(Biometrics, CountersFromSnapshotAndRefresh) {
  exec("UPDATE devices SET device_finger_count=40, device_card_count=9, device_record_count=70 WHERE id=?", {dev_});
  Json rows = Json::array();
  for (int i = 0; i < 25; ++i) rows.push_back(Json{{"device_user_id", std::to_string(500 + i)}});
  record([&](const std::string& action) {
    if (action == "biometric-stats")
      return BridgeResult{Json{{"ok", true}, {"users", 30}, {"fingers", 0}, {"cards", 0}, {"records", 0}}, ""};
    return BridgeResult{Json{{"ok", true}, {"rows", rows}, {"users", 0}, {"fingers", 0}, {"cards", 2}, {"records", 5}}, ""};
  });
  auto s = RefreshBiometricStats(*app_, dev_);
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ((*s)["fingers"], 40) << "a terminal reporting no fingers keeps the stored count";
  EXPECT_EQ((*s)["cards"], 9);
  db::Row d = deviceRow(dev_);
  EXPECT_EQ(db::i64(d, "device_user_count"), 30);
  EXPECT_EQ(db::i64(d, "device_finger_count"), 40);
  EXPECT_EQ(db::i64(d, "device_record_count"), 0) << "an emptied log is real";

  auto p = PullBiometrics(*app_, dev_);
  ASSERT_TRUE(p) << p.error();
  d = deviceRow(dev_);
  EXPECT_EQ(db::i64(d, "device_user_count"), 25) << "no user count: the rows are counted";
  EXPECT_EQ(db::i64(d, "device_finger_count"), 0) << "the snapshot's figures stand as they are";
  EXPECT_EQ(db::i64(d, "device_card_count"), 2);
}

// A card that cannot be cleared must not leave the records claiming cards the terminal no
// longer has: the cleared ones are blanked, the count is what is left, and the answer
// says which stayed.
TEST_F(Biometrics, ClearAllCards) {
  sim_->seed(json::parse(R"({"users": [
      {"id": "17", "name": "Ali", "card": "9001"}, {"id": "18", "name": "Mona", "card": "9002"},
      {"id": "19", "name": "Omar"}]})"));
  std::int64_t bio17 = addEmployee("E-17", "17", "", "Cairo", "synced", 1, "9001");
  std::int64_t code17 = addEmployee("17", "A-17", "", "Cairo", "synced", 1, "5555");
  std::int64_t mona = addEmployee("E-18", "18", "", "Cairo", "synced", 1, "9002");
  exec("UPDATE devices SET device_card_count=2 WHERE id=?", {dev_});

  sim_->setFaults({{"drop_writes", {"18"}}});
  Outcome partial = ClearCards(*app_, dev_);
  EXPECT_EQ(partial.error, "some_cards_not_cleared");
  ASSERT_TRUE(partial.answer);
  EXPECT_EQ((*partial.answer)["failed"], Json::array({"18"}));
  EXPECT_EQ(db::str(employee(bio17), "card_number"), "");
  EXPECT_EQ(db::str(employee(code17), "card_number"), "") << "an id matches codes too";
  EXPECT_EQ(db::str(employee(mona), "card_number"), "9002") << "still on the terminal";
  EXPECT_EQ(db::i64(deviceRow(dev_), "device_card_count"), 1);

  sim_->setFaults({{"drop_writes", json::array()}});
  Outcome all = ClearCards(*app_, dev_);
  ASSERT_TRUE(all.ok()) << all.error;
  EXPECT_EQ((*all.answer)["cleared"], 1);
  EXPECT_EQ((*all.answer)["cleared_ids"], Json::array({"18"}));
  EXPECT_EQ(db::str(employee(mona), "card_number"), "");
  EXPECT_EQ(db::i64(deviceRow(dev_), "device_card_count"), 0);

  Outcome none = ClearCards(*app_, dev_);
  ASSERT_TRUE(none.ok()) << none.error;
  EXPECT_EQ((*none.answer)["cleared"], 0);
  EXPECT_EQ(ClearCards(*app_, 999).error, "device_not_found");
  EXPECT_FALSE(ClearCards(*app_, 999).answer);
}

// The reads take numeric ids only: a card held by a user with a letter id is never seen,
// so the clear says so instead of counting no card left, and the stored count stands.
TEST_F(Biometrics, ClearCardsSaysLetterIdsWereNotScanned) {
  sim_->seed(json::parse(R"({"users": [
      {"id": "17", "name": "Ali", "card": "9001"}, {"id": "18", "name": "Mona", "card": "9002"},
      {"id": "AB7", "name": "Letter", "card": "9"}]})"));
  exec("UPDATE devices SET device_card_count=3 WHERE id=?", {dev_});
  Outcome out = ClearCards(*app_, dev_);
  ASSERT_TRUE(out.ok()) << out.error;
  const Json& a = *out.answer;
  EXPECT_EQ(a["cleared"], 2);
  EXPECT_EQ(a["users_not_scanned"], 1);
  EXPECT_EQ(a["warning"], "letter_ids_not_scanned");
  EXPECT_TRUE(a.contains("cards_left") && a["cards_left"].is_null()) << "not counted is not zero: " << a.dump();
  EXPECT_EQ(db::i64(deviceRow(dev_), "device_card_count"), 3) << "what is left is not known";
  EXPECT_EQ(userOnSim("AB7")["card"], "9") << "the letter id's card is still there";
}

TEST_F(Biometrics, AdminClearsLeaveTheRecords) {
  std::int64_t ali = addEmployee("E-17", "17", "", "Cairo", "synced", 1, "9001");
  sim_->control({{"ctl", "add_logs"}, {"logs", {{{"id", "17"}, {"time", "2026-12-01 08:00:00"}}}}});
  auto logs = Clear(*app_, dev_, false);
  ASSERT_TRUE(logs) << logs.error();
  EXPECT_TRUE(sim_->state()["logs"].empty());
  auto all = Clear(*app_, dev_, true);
  ASSERT_TRUE(all) << all.error();
  EXPECT_TRUE(sim_->state()["users"].empty());
  EXPECT_EQ(db::str(employee(ali), "card_number"), "9001");
  sim_->setFaults({{"clear_log_fails", true}});
  EXPECT_EQ(Clear(*app_, dev_, false).error(), "CLEAR_ATTENDANCE_LOG_FAILED");
}

}  // namespace
}  // namespace mivak
