// Rules of the adapters that only awkward firmware calls on: user lists that disagree,
// card events the host cannot receive, a user count only one status item gives, and bulk
// reads that fail. Each is played by the simulator and checked where the service sees it.
#include <future>
#include <thread>

#include "terminal_data_fixture.h"
#include "terminals/biometrics.h"
#include "terminals/device_test.h"
#include "terminals/import_logs.h"
#include "terminals/import_users.h"

namespace mivak {
namespace {

using namespace std::chrono_literals;
using testing::TerminalDataTest;
using zksim::json;

std::vector<std::string> idsOf(const Json& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r["device_user_id"]);
  return out;
}

class FirmwareQuirks : public TerminalDataTest {
 protected:
  json seed() override {
    return json::parse(R"({"users": [
      {"id": "1", "name": "Ali", "privilege": 3, "fingers": [1, 6]},
      {"id": "2", "name": "Mona", "card": "9002"},
      {"id": "3", "name": "Omar"}],
      "logs": [{"id": "1", "time": "2026-12-01 08:00:00"}]})");
  }
  void SetUp() override {
    TerminalDataTest::SetUp();
    dev_ = saveTerminal(*sim_, "Cairo");
  }
  void TearDown() override { app_.reset(); }
  std::int64_t dev_ = 0;
};

// A complete SSR list is the answer on its own (a stale record only the older list shows
// is dropped); a short one is merged into the older list so nobody goes missing.
TEST_F(FirmwareQuirks, UserListsThatDisagree) {
  struct Case {
    const char* what;
    const char* users;
    std::vector<std::string> rows;
    const char* mode;
  };
  const Case cases[] = {
      {"complete SSR list replaces the legacy one",
       R"([{"id": "1", "name": "Ali"}, {"id": "2", "name": "Mona"}, {"id": "3", "name": "Omar"},
           {"id": "900", "name": "Stale", "lists": ["legacy"], "counted": false}])",
       {"1", "2", "3"}, "LEGACY=4 SSR=3"},
      {"short SSR list is merged into the legacy one",
       R"([{"id": "1", "name": "Ali"}, {"id": "2", "name": "Mona"}, {"id": "3", "name": "Omar", "lists": ["legacy"]}])",
       {"1", "2", "3"}, "LEGACY=3 SSR=2"},
  };
  for (const Case& c : cases) {
    sim_->seed(json{{"users", json::parse(c.users)}});
    auto r = bridge("users-fast");
    ASSERT_TRUE(r.ok()) << c.what << ": " << r.error;
    EXPECT_EQ(idsOf((*r.answer)["rows"]), c.rows) << c.what;
    std::string mode = (*r.answer)["mode"];
    EXPECT_NE(mode.find(c.mode), std::string::npos) << c.what << ": " << mode;
  }
  // The stale record never becomes an employee.
  sim_->seed(json{{"users", json::parse(cases[0].users)}});
  ASSERT_TRUE(PullUsers(*app_, dev_));
  EXPECT_EQ(count("SELECT COUNT(*) FROM employees WHERE biometric_user_id='900'"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM employees"), 3);
}

// The card capture listens for the card event, falls back to the transaction event, and
// polls the card register when the host can subscribe to neither.
TEST_F(FirmwareQuirks, CardCaptureWithoutTheCardEvent) {
  struct Case {
    std::vector<std::string> refused;
    const char* subscribed;  // the last event the adapter subscribed to
    bool live;
  };
  const Case cases[] = {{{"OnHIDNum"}, "OnAttTransactionEx", true},
                        {{"OnHIDNum", "OnAttTransactionEx"}, "OnAttTransactionEx", false}};
  int card = 7100;
  for (const Case& c : cases) {
    sim_->setFaults({{"subscribe_fails", c.refused}});
    sim_->control({{"ctl", "clear_calls"}});
    std::string want = std::to_string(++card);
    auto swiper = std::async(std::launch::async, [&] {
      for (int i = 0; i < 400 && callsNamed("RegEvent").empty(); ++i) std::this_thread::sleep_for(10ms);
      std::this_thread::sleep_for(150ms);
      sim_->control({{"ctl", "swipe"}, {"card", want}});
    });
    auto r = CaptureCard(*app_, 0, dev_, "3", 10);
    swiper.get();
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ((*r)["captured"], true) << c.subscribed;
    EXPECT_EQ((*r)["card_no"], want);
    EXPECT_EQ((*r)["live_event_supported"], c.live) << c.subscribed;
    auto subs = callsNamed("Subscribe");
    ASSERT_FALSE(subs.empty());
    EXPECT_EQ(subs.back()["event"], c.subscribed);
  }
}

// The user total comes from status item 2, else item 1; a terminal that gives neither
// keeps the stored count.
TEST_F(FirmwareQuirks, UserCountFromEitherStatusItem) {
  struct Case {
    std::vector<int> failing;
    int reported;
    int stored;
  };
  for (const Case& c : {Case{{}, 3, 3}, Case{{2}, 1, 1}, Case{{1, 2}, 0, 1}}) {
    sim_->setFaults({{"status_item_fails", c.failing}});
    auto st = bridge("status");
    ASSERT_TRUE(st.ok()) << st.error;
    EXPECT_EQ((*st.answer)["user_count"], c.reported) << c.failing.size();
    ASSERT_TRUE(mivak::Test(*app_, dev_));
    EXPECT_EQ(db::i64(deviceRow(dev_), "device_user_count"), c.stored) << c.failing.size();
  }
}

// When the terminal will not enumerate its users, the ids the service knows are read one
// by one; with none known the import refuses rather than treat the terminal as empty.
TEST_F(FirmwareQuirks, UserEnumerationRefused) {
  sim_->setFaults({{"read_all_user_id_fails", true}});
  auto known = bridge("users-fast", Json{{"device_user_ids", {"1", "2"}}});
  ASSERT_TRUE(known.ok()) << known.error;
  EXPECT_EQ(idsOf((*known.answer)["rows"]), (std::vector<std::string>{"1", "2"}));
  EXPECT_NE((*known.answer)["mode"].get<std::string>().find("RECOVERED=2"), std::string::npos);

  std::int64_t synced = addEmployee("50", "50", "", "Cairo", "synced");
  EXPECT_EQ(PullUsers(*app_, dev_).error(), "device_users_not_returned");
  EXPECT_EQ(db::i64(employee(synced), "is_active"), 1) << "nobody is taken for a phantom";
}

// A log the terminal will not hand over reads as an empty one: punches already imported
// stay, and nothing fails.
TEST_F(FirmwareQuirks, PunchLogRefused) {
  addEmployee("1", "1", "", "Cairo");
  auto first = PullLogs(*app_, dev_);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ((*first)["inserted"], 1);
  sim_->setFaults({{"read_log_fails", true}});
  auto r = bridge("logs");
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_EQ((*r.answer)["count"], 0);
  auto again = PullLogs(*app_, dev_);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ((*again)["inserted"], 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM attendance"), 1);
}

// Without templates the snapshot still knows the enrolled fingers from the enrolment list.
TEST_F(FirmwareQuirks, TemplatesRefused) {
  std::int64_t ali = addEmployee("E-1", "1", "", "Cairo");
  sim_->setFaults({{"read_all_template_fails", true}});
  auto batch = bridge("biometrics-batch", Json{{"device_user_ids", {"1"}}});
  ASSERT_TRUE(batch.ok()) << batch.error;
  const Json& row = (*batch.answer)["rows"][0];
  EXPECT_EQ(row["finger_indices"], Json::array({1, 6}));
  EXPECT_TRUE(row["fingers"].empty());

  ASSERT_TRUE(PullBiometrics(*app_, dev_));
  EXPECT_EQ(db::i64(employee(ali), "fingerprint_count"), 2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM employee_finger_state WHERE employee_id=?", {ali}), 2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM fingerprint_templates"), 0);

  // The one-employee read finds no finger without templates: the stored state stays.
  auto one = EmployeeBiometrics(*app_, ali, dev_, "");
  ASSERT_TRUE(one) << one.error();
  EXPECT_EQ((*one)["finger_count"], 0);
  EXPECT_EQ(db::i64(employee(ali), "fingerprint_count"), 2);
}

}  // namespace
}  // namespace mivak
