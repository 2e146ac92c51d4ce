// The writing actions of both adapters, run through the bridge and the adapter host against
// a simulated terminal; each check looks at what the terminal holds afterwards.
#include <algorithm>
#include <future>
#include <set>
#include <thread>

#include "support/terminal_sim.h"

namespace mivak {
namespace {

using namespace std::chrono_literals;
using testing::SimTerminalTest;
using zksim::json;

class AdapterWrite : public SimTerminalTest {
 protected:
  json seed() override {
    return json::parse(R"({
      "users": [
        {"id": "1", "name": "Ali", "card": "5551", "password": "77", "fingers": [3]},
        {"id": "2", "name": "Mona", "card": "5552"},
        {"id": "3", "name": "Omar"},
        {"id": "A9", "name": "Letters", "card": "5559"}
      ],
      "logs": [{"id": "1", "time": "2026-12-01 08:15:37"}, {"id": "2", "time": "2026-12-01 09:00:00"}]})");
  }

  // Waits until the adapter has subscribed to terminal events and polls for them (its
  // first poll comes only once the subscription has been answered), then holds a card to it.
  void swipeWhenWaiting(const std::string& card) {
    for (int i = 0; i < 1000 && callsNamed("PollEvents").empty(); ++i) std::this_thread::sleep_for(10ms);
    sim_->control({{"ctl", "swipe"}, {"card", card}});
  }
};

TEST_F(AdapterWrite, UpsertUsers) {
  Json employees = Json::array({
      Json{{"device_user_id", "1"}, {"name", "Ali Hassan"}, {"card_no", ""}, {"privilege", 0}},
      Json{{"device_user_id", ""}, {"employee_code", "10"}, {"name", "\u0645\u0646\u0649"}, {"card_no", "-5"}, {"privilege", 1}},
      Json{{"device_user_id", "11"}, {"name", "Dropped"}},
      Json{{"device_user_id", "x"}, {"employee_code", "y"}, {"name", "No id"}},
  });
  sim_->setFaults({{"drop_writes", {"11"}}});
  auto r = app_->devices->runBridge(std::chrono::seconds(39), "upsert-users", employees, configFor(*sim_));
  EXPECT_EQ(r.error, "connect_failed");  // ok false without an error text of its own
  ASSERT_TRUE(r.answer);
  const Json& a = *r.answer;
  EXPECT_EQ(a["ok"], false);
  EXPECT_EQ(a["updated"], 3);
  EXPECT_EQ(a["verified_ids"], Json::array({"1", "10"}));
  EXPECT_EQ(a["failed"], Json::array({"11", "y"}));
  EXPECT_EQ(a["requested"], 3);

  auto ali = userOnSim("1");
  EXPECT_EQ(ali["name"], "Ali Hassan");
  EXPECT_EQ(ali["card"], "5551") << "a card not given is kept";
  EXPECT_EQ(ali["password"], "77") << "the terminal password is kept";
  auto mona = userOnSim("10");
  EXPECT_EQ(mona["name"], "Employee 10");
  EXPECT_EQ(mona["card"], "4294967291");
  EXPECT_EQ(mona["privilege"], 3);
  EXPECT_TRUE(userOnSim("11").is_null());
  expectKeypadReleased();
}

TEST_F(AdapterWrite, SetTime) {
  auto r = bridge("set-time", Json{{"target_time", "2027-02-03 04:05:06"}});
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_EQ((*r.answer)["device_time"], "2027-02-03 04:05:06");
  EXPECT_EQ(sim_->state()["device_time"].get<std::string>().substr(0, 16), "2027-02-03 04:05");

  for (const char* bad : {"2027-02-30 04:05:06", "2027-2-3 04:05:06", "03/02/2027 04:05", ""}) {
    EXPECT_EQ(bridge("set-time", Json{{"target_time", bad}}).error, "TARGET_TIME_INVALID") << bad;
  }
  EXPECT_EQ(bridge("set-time").error, "PAYLOAD_MISSING");
  sim_->setFaults({{"set_time_fails", true}});
  EXPECT_EQ(bridge("set-time", Json{{"target_time", "2027-02-03 04:05:06"}}).error,
            "SET_DEVICE_TIME2_NOT_SUPPORTED_OR_FAILED");
}

TEST_F(AdapterWrite, CaptureCard) {
  struct Case {
    const char* mode;  // how the terminal passes a card on
    const char* card;
    const char* event;
  };
  for (const Case& c : std::vector<Case>{{"both", "7001", "OnHIDNum"}, {"event", "7002", "OnHIDNum"}, {"poll", "7003", "POLL"}}) {
    sim_->setFaults({{"card_mode", c.mode}});
    sim_->control({{"ctl", "clear_calls"}});
    auto swiper = std::async(std::launch::async, [&] { swipeWhenWaiting(c.card); });
    auto r = bridge("capture-card", Json{{"device_user_id", "3"}, {"timeout_seconds", 10}, {"privilege", 0}});
    swiper.get();
    ASSERT_TRUE(r.ok()) << c.mode << ": " << r.error;
    EXPECT_EQ((*r.answer)["captured"], true) << c.mode;
    EXPECT_EQ((*r.answer)["card_no"], c.card) << c.mode;
    EXPECT_EQ((*r.answer)["event"], c.event) << c.mode;
    EXPECT_EQ(userOnSim("3")["card"], c.card) << c.mode;
    EXPECT_EQ(userOnSim("3")["name"], "Omar");
    expectKeypadReleased();
  }
  // A new user is made first; nothing held to the reader gives no card.
  auto none = bridge("capture-card", Json{{"device_user_id", "40"}, {"timeout_seconds", 3}, {"name", "Nour"}});
  ASSERT_TRUE(none.ok()) << none.error;
  EXPECT_EQ((*none.answer)["captured"], false);
  EXPECT_EQ((*none.answer)["timeout_seconds"], 3);
  EXPECT_EQ(userOnSim("40")["name"], "Nour");
}

TEST_F(AdapterWrite, ClearCardAndAllCards) {
  // Only numeric ids here: a letter id counted by the terminal would send the thorough read
  // into its long numeric scan.
  sim_->seed({{"users", {{{"id", "1"}, {"name", "Ali"}, {"card", "5551"}}, {{"id", "2"}, {"name", "Mona"}, {"card", "5552"}},
                         {{"id", "3"}, {"name", "Omar"}, {"card", "-1"}}}}});
  auto one = bridge("clear-card", Json{{"device_user_id", "1"}});
  ASSERT_TRUE(one.ok()) << one.error;
  EXPECT_EQ(userOnSim("1")["card"], "");
  EXPECT_EQ(userOnSim("1")["name"], "Ali");
  EXPECT_EQ(userOnSim("2")["card"], "5552");
  expectKeypadReleased();
  EXPECT_EQ(bridge("clear-card", Json{{"device_user_id", "99"}}).error, "DEVICE_USER_NOT_FOUND");

  sim_->control({{"ctl", "clear_calls"}});
  auto all = bridge("clear-cards", Json{{"device_user_ids", {"2"}}});
  ASSERT_TRUE(all.ok()) << all.error;
  EXPECT_EQ((*all.answer)["cleared_ids"], Json::array({"2"}));
  EXPECT_EQ(userOnSim("2")["card"], "");
  EXPECT_EQ((*all.answer)["users_scanned"], 3);
  expectKeypadReleased();
}

TEST_F(AdapterWrite, EnrollFinger) {
  auto r = bridge("enroll-finger", Json{{"device_user_id", "2"}, {"finger_index", 6}, {"timeout_seconds", 15}});
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_EQ((*r.answer)["finger_indices"], Json::array({6}));
  EXPECT_TRUE(userOnSim("2")["fingers"].contains("6"));
  expectKeypadReleased();

  // Nobody scans and the time runs out: the terminal is not left waiting in enrolment.
  sim_->setFaults({{"auto_enroll", false}});
  sim_->control({{"ctl", "clear_calls"}});
  {
    testing::ScopedEnv budget("MIVAK_ZK_BUDGET_MS", "1000");
    auto cut = bridge("enroll-finger", Json{{"device_user_id", "2"}, {"finger_index", 7}, {"timeout_seconds", 15}});
    EXPECT_EQ(cut.error, "ZK_SDK_TIMEOUT");
  }
  std::vector<std::string> ops;
  for (const auto& call : sim_->calls()) ops.push_back(call.value("op", ""));
  auto started = std::find(ops.begin(), ops.end(), "StartEnrollEx");
  ASSERT_NE(started, ops.end());
  EXPECT_NE(std::find(started, ops.end(), "CancelOperation"), ops.end()) << "enrolment left running";
  EXPECT_FALSE(userOnSim("2")["fingers"].contains("7"));
  expectKeypadReleased();
  EXPECT_EQ(bridge("enroll-finger", Json{{"device_user_id", "2"}, {"finger_index", 10}}).error, "FINGER_INDEX_INVALID");
  EXPECT_EQ(bridge("enroll-finger", Json{{"device_user_id", "0"}, {"finger_index", 1}}).error, "DEVICE_USER_ID_REQUIRED");
}

TEST_F(AdapterWrite, UnknownAction) {
  EXPECT_EQ(bridge("format-disk").error, "UNKNOWN_ACTION");
}

TEST_F(AdapterWrite, AdminClears) {
  auto cfg = configFor(*sim_);
  auto logs = app_->devices->runAdmin(5s, "clear-logs", cfg);
  ASSERT_TRUE(logs.ok()) << logs.error;
  EXPECT_EQ((*logs.answer)["cleared"], "attendance_logs");
  EXPECT_TRUE(sim_->state()["logs"].empty());
  EXPECT_EQ(userOnSim("1")["name"], "Ali");

  // A terminal that refuses the all-at-once deletion still loses every user piece by piece.
  sim_->setFaults({{"refuse_delete_12", true}});
  auto all = app_->devices->runAdmin(20s, "clear-all", cfg);
  ASSERT_TRUE(all.ok()) << all.error;
  EXPECT_EQ((*all.answer)["deleted_users"], 3);
  EXPECT_EQ((*all.answer)["failed"], Json::array());
  EXPECT_EQ((*all.answer)["logs_cleared"], true);
  auto users = sim_->state()["users"];
  ASSERT_EQ(users.size(), 1u);
  EXPECT_EQ(users[0]["id"], "A9");  // a letter id is not collected
  expectKeypadReleased();

  // The admin script knows only its two actions.
  EXPECT_EQ(app_->devices->runAdmin(5s, "clear-cards", cfg).error, "ZK_SDK_NO_VALID_RESPONSE: exit status 1");
}

TEST_F(AdapterWrite, AdminFailures) {
  struct Case {
    json faults;
    const char* action;
    std::string error;
    std::int64_t key = 0;
  };
  std::vector<Case> cases = {
      {{{"refuse", true}}, "clear-logs", "SDK_CONNECT_FAILED"},
      {json::object(), "clear-all", "SDK_CONNECT_FAILED", 7},  // wrong communication key
      {{{"clear_log_fails", true}}, "clear-logs", "CLEAR_ATTENDANCE_LOG_FAILED"},
  };
  for (const auto& c : cases) {
    sim_->setFaults({{"refuse", false}, {"clear_log_fails", false}});
    sim_->setFaults(c.faults);
    auto r = app_->devices->runAdmin(20s, c.action, configFor(*sim_, c.key));
    EXPECT_EQ(r.error, c.error) << c.action;
    ASSERT_TRUE(r.answer) << c.action;
    EXPECT_EQ(r.answer->size(), 2u) << r.answer->dump();  // "ok" and "error", nothing else
    EXPECT_EQ((*r.answer)["ok"], false);
  }
  EXPECT_EQ(sim_->state()["logs"].size(), 2u);
  EXPECT_EQ(sim_->state()["users"].size(), 4u);
  EXPECT_EQ(callsNamed("SetCommPassword").size(), 1u) << "only a key above 0 is sent";

  // clear-all still deletes the users when the log stays; it says so in logs_cleared.
  sim_->setFaults({{"clear_log_fails", true}});
  auto all = app_->devices->runAdmin(20s, "clear-all", configFor(*sim_));
  ASSERT_TRUE(all.ok()) << all.error;
  EXPECT_EQ((*all.answer)["logs_cleared"], false);
  EXPECT_EQ((*all.answer)["deleted_users"], 3);
  EXPECT_EQ(sim_->state()["logs"].size(), 2u);
  expectKeypadReleased();
}

TEST_F(AdapterWrite, ClearAllReportsRefusedDeletions) {
  sim_->setFaults({{"refuse_deletes", true}});
  auto r = app_->devices->runAdmin(20s, "clear-all", configFor(*sim_));
  EXPECT_EQ(r.error, "connect_failed");
  ASSERT_TRUE(r.answer);
  EXPECT_EQ((*r.answer)["failed"], Json::array({"1", "2", "3"}));
  EXPECT_EQ((*r.answer)["deleted_users"], 0);
  EXPECT_EQ(sim_->state()["users"].size(), 4u);
  expectKeypadReleased();
}

TEST_F(AdapterWrite, EmptyTerminalClearAll) {
  sim_->seed({{"users", json::array()}, {"logs", json::array()}});
  auto r = app_->devices->runAdmin(20s, "clear-all", configFor(*sim_));
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_EQ((*r.answer)["deleted_users"], 0);
  EXPECT_EQ((*r.answer)["failed"], Json::array());
}

// The adapter's own budget runs out while the keypad is locked: it still releases it.
TEST_F(AdapterWrite, KeypadReleasedWhenBudgetRunsOut) {
  testing::ScopedEnv budget("MIVAK_ZK_BUDGET_MS", "1000");
  // An upload of many employees to a slow terminal spends the budget inside its locked
  // section.
  sim_->setFaults({{"slow_ms", 1}});
  Json many = Json::array();
  for (int i = 1; i <= 3000; ++i) many.push_back(Json{{"device_user_id", std::to_string(100 + i)}, {"name", "E"}});
  auto r = app_->devices->runBridge(std::chrono::seconds(30), "upsert-users", many, configFor(*sim_));
  EXPECT_EQ(r.error, "ZK_SDK_TIMEOUT");
  expectKeypadReleased();
}

// A clear-all that runs out of time reports the users it did not reach, keeps the log and
// releases the keypad, all before the manager's deadline.
TEST_F(AdapterWrite, ClearAllCutShortByTime) {
  json users = json::array();
  for (int i = 1; i <= 300; ++i) users.push_back({{"id", std::to_string(i)}, {"name", "E"}, {"card", "9"}});
  sim_->seed({{"users", users}});
  // The terminal stalls on the 101st deletion and answers it only after the host gave up
  // on it: the budget runs out at that call however fast the machine is, so long as the
  // budget covers the reading of the 300 ids and the first 100 deletions.
  sim_->setFaults({{"stall_deletes_after", 100}});
  testing::ScopedEnv budget("MIVAK_ZK_BUDGET_MS", "4000");
  auto r = app_->devices->runAdmin(30s, "clear-all", configFor(*sim_));
  EXPECT_EQ(r.error, "ZK_SDK_TIMEOUT");
  ASSERT_TRUE(r.answer);
  const Json& a = *r.answer;
  EXPECT_EQ(a["ok"], false);
  EXPECT_EQ(a["logs_cleared"], false);
  EXPECT_EQ(a["deleted_users"], 100);
  ASSERT_EQ(a["failed"].size(), 200u);
  // Every user still on the terminal is listed as failed; the one cut off mid-deletion is
  // listed and gone.
  auto state = sim_->state();
  EXPECT_EQ(state["users"].size(), 199u);
  std::set<std::string> failed;
  for (const auto& id : a["failed"]) failed.insert(id.get<std::string>());
  EXPECT_FALSE(state["users"].empty());
  for (const auto& u : state["users"]) EXPECT_TRUE(failed.count(u["id"].get<std::string>())) << u["id"];
  EXPECT_EQ(state["logs"].size(), 2u);
  expectKeypadReleased();
}

}  // namespace
}  // namespace mivak
