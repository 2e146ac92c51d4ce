// The reading actions of the ordinary adapter, run through the bridge and the adapter host
// against a simulated terminal.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <thread>

#include "platform/process.h"

#include "support/terminal_sim.h"

namespace mivak {
namespace {

using testing::SimTerminalTest;
using zksim::json;

// The seeded terminal on which the expected numbers below rest: five named users, two fingers,
// both of user 1, and five log records. Two of the records have times that the logs action leaves
// out, 1999 and month 13, yet they still count in the terminal's own record total. The card values
// cover negative, all-ones, zero and ordinary numbers. Changing an entry here changes the counts
// expected in several tests.
class AdapterRead : public SimTerminalTest {
 protected:
  json seed() override {
    return json::parse(R"({
      "serial": "SN-0042", "product": "AC800", "firmware": "Ver 6.60", "platform": "ZMM220",
      "users": [
        {"id": "1", "name": "Ali", "card": "-5", "fingers": [0, 1]},
        {"id": "2", "name": "Mona", "card": "4294967295"},
        {"id": "3", "name": "Omar", "card": "0"},
        {"id": "4", "name": "Sara", "card": "-1"},
        {"id": "5", "name": "Hany", "card": "12345", "privilege": 14}
      ],
      "logs": [
        {"id": "1", "time": "2026-12-01 08:15:37", "verify": 1, "inout": 0},
        {"id": "2", "time": "2026-12-01 08:15:00", "verify": 1, "inout": 0},
        {"id": "1", "time": "1999-06-01 08:00:00"},
        {"id": "1", "time": "2026-13-01 08:00:00"},
        {"id": "5", "time": "2026-12-01 17:02:09", "verify": 15, "inout": 1}
      ]})");
  }
};

TEST_F(AdapterRead, Status) {
  auto r = bridge("status");
  ASSERT_TRUE(r.ok()) << r.error;
  const Json& a = *r.answer;
  EXPECT_EQ(a["serial_no"], "SN-0042");
  EXPECT_EQ(a["product"], "AC800");
  EXPECT_EQ(a["user_count"], 5);
  EXPECT_EQ(a["finger_count"], 2);
  // The terminal's raw total: it includes the two records with unusable times, so it is 5 where
  // the logs action lists 3.
  EXPECT_EQ(a["record_count"], 5);
  EXPECT_EQ(a["card_count"], -1);
  EXPECT_EQ(a["ip"], "127.0.0.11");
  EXPECT_EQ(a["mode"], "AC800_HIGH_RATE_STATUS");
  // Only the shape is checked, since the clock value varies: "2026-12-01 08:15:37" has 19
  // characters.
  EXPECT_EQ(a["device_time"].get<std::string>().size(), 19u);
  EXPECT_TRUE(callsNamed("SetCommPassword").empty()) << "key 0 must not be sent";
}

TEST_F(AdapterRead, CommunicationKey) {
  sim_->seed({{"comm_key", 4321}});
  // The key travels in the configuration, so this test calls runBridge directly with a
  // configuration for each key.
  auto good = app_->devices->runBridge(std::chrono::seconds(20), "status", std::nullopt, configFor(*sim_, 4321));
  ASSERT_TRUE(good.ok()) << good.error;
  ASSERT_EQ(callsNamed("SetCommPassword").size(), 1u);
  EXPECT_EQ(callsNamed("SetCommPassword")[0]["key"], 4321);
  auto wrong = app_->devices->runBridge(std::chrono::seconds(20), "status", std::nullopt, configFor(*sim_, 1));
  EXPECT_EQ(wrong.error, "SDK_CONNECT_FAILED");
  // A refused connection still yields an answer that names the action, beside the error code.
  ASSERT_TRUE(wrong.answer);
  EXPECT_EQ((*wrong.answer)["action"], "status");
}

// The adapters take the key the manager puts in MIVAK_ZK_COMMKEY, and -CommKey only when
// the variable is not set (a run by hand); both adapters keep that one contract.
TEST_F(AdapterRead, KeyFromTheEnvironmentBeforeTheParameter) {
  sim_->seed({{"comm_key", 4321}});
  // Where both sources are given, the parameter holds a wrong key (1 or 7). Those runs can succeed
  // only if the environment wins. The second case leaves the variable out and shows the parameter
  // being used.
  struct Case {
    const char* script;
    const char* action;
    const char* env;    // MIVAK_ZK_COMMKEY, nullptr for none
    const char* param;  // -CommKey, nullptr for none
  } cases[] = {
      {"zk_bridge.ps1", "status", "4321", "1"},
      {"zk_bridge.ps1", "status", nullptr, "4321"},
      {"zk_admin_bridge.ps1", "clear-logs", "4321", nullptr},
      {"zk_admin_bridge.ps1", "clear-logs", "4321", "7"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.script) + " env " + (c.env ? c.env : "-") + " param " + (c.param ? c.param : "-"));
    // Recorded calls add up over the runs, so each case is judged by the growth from here: exactly
    // one more call, carrying 4321.
    size_t before = callsNamed("SetCommPassword").size();
    // The command is put together by hand, without runBridge, so that the variable and the
    // parameter can disagree or be left out.
    platform::ProcessSpec job;
    job.program = app_->devices->bridgeProgram();
    job.args = {"-NoProfile", "-ExecutionPolicy", "Bypass", "-File", app_->paths.AdapterDir + "/" + c.script,
                "-Action", c.action, "-Ip", sim_->host(), "-Port", std::to_string(sim_->port())};
    if (c.param) job.args.insert(job.args.end(), {"-CommKey", c.param});
    if (c.env) job.extraEnv.push_back(std::string("MIVAK_ZK_COMMKEY=") + c.env);
    job.deadline = std::chrono::seconds(30);
    auto run = platform::runProcess(job);
    ASSERT_TRUE(run) << run.error();
    EXPECT_EQ(run->exitCode, 0) << run->output << run->errors;
    auto sent = callsNamed("SetCommPassword");
    ASSERT_EQ(sent.size(), before + 1);
    EXPECT_EQ(sent.back()["key"], 4321);
  }
}

// Card numbers are unsigned 32-bit values that may arrive signed: -5 becomes 4294967296 - 5 =
// 4294967291. Zero, -1 and 4294967295 (the same 32 bits as -1) all mean no card and come out
// empty. An ordinary number such as 12345 is unchanged.
TEST_F(AdapterRead, UsersAndCardCleaning) {
  auto r = bridge("users-fast");
  ASSERT_TRUE(r.ok()) << r.error;
  std::map<std::string, std::string> cards;
  for (const auto& row : (*r.answer)["rows"]) cards[row["device_user_id"]] = row["card_no"];
  EXPECT_EQ(cards, (std::map<std::string, std::string>{
                       {"1", "4294967291"}, {"2", ""}, {"3", ""}, {"4", ""}, {"5", "12345"}}));
  EXPECT_EQ((*r.answer)["count"], 5);
  EXPECT_EQ((*r.answer)["named_count"], 5);
  EXPECT_EQ((*r.answer)["device_reported_count"], 5);
  EXPECT_EQ((*r.answer)["rows"][0]["source"], "SSR_GetAllUserInfo");  // SSR list complete: it alone
}

TEST_F(AdapterRead, OlderAndNewerFirmware) {
  for (const char* fault : {"legacy_only", "ssr_only"}) {
    // Both flags are sent in each round, so that the one set in the round before is switched off.
    json f = {{"legacy_only", false}, {"ssr_only", false}};
    f[fault] = true;
    sim_->setFaults(f);
    auto r = bridge("users-fast");
    ASSERT_TRUE(r.ok()) << fault << ": " << r.error;
    EXPECT_EQ((*r.answer)["count"], 5) << fault;
    std::string mode = (*r.answer)["mode"];
    // The mode text tells how many users each way of listing gave. The total is 5 either way, so
    // only this text shows which one supplied them.
    EXPECT_NE(mode.find(std::string(fault) == "legacy_only" ? "LEGACY=5 SSR=0" : "LEGACY=0 SSR=5"), std::string::npos) << mode;
  }
}

// A user that no enumeration shows comes back when the service names it and the count
// says one is missing.
TEST_F(AdapterRead, KnownIdRecovery) {
  // User 5 stays on the terminal but drops out of its listings, so the first read finds 4 users.
  sim_->setFaults({{"hidden", {"5"}}});
  auto without = bridge("users-fast");
  ASSERT_TRUE(without.ok());
  EXPECT_EQ((*without.answer)["count"], 4);
  // The terminal has no user 9, and " 5 " carries blanks. A count of 5 shows that the unknown id
  // adds no row and that the blanks do not prevent the match.
  auto with = bridge("users-fast", Json{{"device_user_ids", {"9", " 5 "}}});
  ASSERT_TRUE(with.ok()) << with.error;
  EXPECT_EQ((*with.answer)["count"], 5);
  // The recovered user comes after the four that were listed, hence index 4.
  EXPECT_EQ((*with.answer)["rows"][4]["device_user_id"], "5");
  EXPECT_EQ((*with.answer)["rows"][4]["mode"], "LEGACY");
  EXPECT_NE((*with.answer)["mode"].get<std::string>().find("RECOVERED=1"), std::string::npos);
}

// Rows are expected in time order, not in seeded order: user 2 at 08:15:00 precedes user 1 at
// 08:15:37, though user 1's record was seeded first.
TEST_F(AdapterRead, LogsOncePerPunch) {
  auto r = bridge("logs");
  ASSERT_TRUE(r.ok()) << r.error;
  std::vector<std::string> got;
  for (const auto& row : (*r.answer)["rows"]) got.push_back(row["device_user_id"].get<std::string>() + " " + row["punch_time"].get<std::string>());
  // 1999 and month 13 are skipped; the punch at :37 is listed once, with its seconds.
  EXPECT_EQ(got, (std::vector<std::string>{"2 2026-12-01 08:15:00", "1 2026-12-01 08:15:37", "5 2026-12-01 17:02:09"}));
  EXPECT_EQ((*r.answer)["count"], 3);
  EXPECT_EQ((*r.answer)["serial_no"], "SN-0042");
  EXPECT_EQ((*r.answer)["rows"][2]["verify_mode"], 15);
  EXPECT_EQ((*r.answer)["rows"][2]["inout_mode"], 1);

  // Firmware that only answers the older call: minutes only, seconds "00".
  sim_->setFaults({{"legacy_only", true}});
  // Without seconds, 08:15:37 turns into 08:15:00 and equals user 2's time. The count stays 3, so
  // punches of different users in the same minute are not merged.
  auto legacy = bridge("logs");
  ASSERT_TRUE(legacy.ok());
  ASSERT_EQ((*legacy.answer)["count"], 3);
  EXPECT_EQ((*legacy.answer)["rows"][0]["punch_time"], "2026-12-01 08:15:00");
  EXPECT_EQ((*legacy.answer)["rows"][1]["punch_time"], "2026-12-01 08:15:00");
  EXPECT_EQ((*legacy.answer)["rows"][1]["legacy"], true);
}

// The steps build on each other: user 77 is first looked up, then created, and the later totals
// include it. Moving the batch or statistics calls ahead of the creation would change their user
// count from 6 to 5.
TEST_F(AdapterRead, Biometrics) {
  auto one = bridge("user-biometrics", Json{{"device_user_id", "1"}});
  ASSERT_TRUE(one.ok()) << one.error;
  EXPECT_EQ((*one.answer)["found"], true);
  EXPECT_EQ((*one.answer)["finger_indices"], Json::array({0, 1}));
  EXPECT_EQ((*one.answer)["fingers"][0]["template_data"], "TPL-1-0");
  EXPECT_EQ((*one.answer)["card_no"], "4294967291");
  EXPECT_EQ((*one.answer)["algorithm_version"], "10");

  auto absent = bridge("user-biometrics", Json{{"device_user_id", "77"}});
  ASSERT_TRUE(absent.ok());
  EXPECT_EQ((*absent.answer)["found"], false);
  // A lookup without create_if_missing must leave the terminal as it was.
  EXPECT_TRUE(userOnSim("77").is_null());

  auto made = bridge("user-biometrics", Json{{"device_user_id", "77"}, {"create_if_missing", true}, {"name", "New"}});
  ASSERT_TRUE(made.ok()) << made.error;
  EXPECT_EQ((*made.answer)["created"], true);
  EXPECT_EQ(userOnSim("77")["name"], "New");
  expectKeypadReleased();

  // An id that is not a number is refused with its own code, distinct from the one for a missing
  // payload.
  EXPECT_EQ(bridge("user-biometrics", Json{{"device_user_id", "A1"}}).error, "DEVICE_USER_ID_REQUIRED");
  EXPECT_EQ(bridge("user-biometrics").error, "PAYLOAD_MISSING");

  auto batch = bridge("biometrics-batch");
  ASSERT_TRUE(batch.ok()) << batch.error;
  // Five seeded users and the new user 77 make 6. The two cards are those of users 1 and 5, the
  // others having been cleaned to empty, and both fingers belong to user 1.
  EXPECT_EQ((*batch.answer)["users"], 6);
  EXPECT_EQ((*batch.answer)["cards"], 2);
  EXPECT_EQ((*batch.answer)["mapped_fingers"], 2);
  EXPECT_EQ((*batch.answer)["rows"][0]["finger_count"], 2);

  auto stats = bridge("biometric-stats");
  ASSERT_TRUE(stats.ok()) << stats.error;
  EXPECT_EQ((*stats.answer)["users"], 6);
  EXPECT_EQ((*stats.answer)["fingers"], 2);
  EXPECT_EQ((*stats.answer)["cards"], 2);
  EXPECT_EQ((*stats.answer)["records"], 5);
}

TEST_F(AdapterRead, UnreachableTerminals) {
  struct Case {
    const char* fault;
    std::string error;
  };
  for (const Case& c : std::vector<Case>{{"refuse", "SDK_CONNECT_FAILED"}, {"garbage", "SDK_CONNECT_FAILED"}}) {
    // Naming both faults turns off the one from the previous round, so each is tested alone.
    json f = {{"refuse", false}, {"garbage", false}};
    f[c.fault] = true;
    sim_->setFaults(f);
    EXPECT_EQ(bridge("status").error, c.error) << c.fault;
  }
  // A terminal that accepts and then never answers: the adapter's budget follows the
  // manager's deadline and ends before it, so the adapter still answers.
  sim_->setFaults({{"garbage", false}, {"hang", true}});
  auto start = std::chrono::steady_clock::now();
  auto r = bridge("status", std::nullopt, std::chrono::seconds(3));
  EXPECT_EQ(r.error, "ZK_SDK_TIMEOUT");
  // Finishing inside the 3 seconds shows that the adapter gave up by itself. A run stopped by the
  // manager would have lasted the full deadline.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  // An adapter that outlives the deadline is killed and its answer is not waited for.
  testing::ScopedEnv budget("MIVAK_ZK_BUDGET_MS", "20000");
  // The 20-second budget is far beyond the 500 ms deadline, so here the manager's limit strikes
  // first. The caller sees the same error code in both cases.
  EXPECT_EQ(bridge("status", std::nullopt, std::chrono::milliseconds(500)).error, "ZK_SDK_TIMEOUT");
}

// The adapter host ends with the process that started it, however that one ends.
TEST_F(AdapterRead, HostEndsWithItsParent) {
  // A terminal that never answers keeps the host busy, so it is still running when its parent is
  // killed.
  sim_->setFaults({{"hang", true}});
  std::string hostPid = root_.path() + "/host.pid";
  // The shell starts the host in the background, writes down its process id and waits, which keeps
  // it alive as the parent. The 20-second budget keeps the host from timing out by itself during
  // the checks below.
  std::string script = "MIVAK_ZK_BUDGET_MS=20000 '" + app_->devices->bridgeProgram() + "' -NoProfile -File '" +
                       app_->paths.AdapterDir + "/zk_bridge.ps1' -Action status -Ip 127.0.0.11 -Port " +
                       std::to_string(sim_->port()) + " >/dev/null 2>&1 & echo $! > '" + hostPid + "'; wait";
  pid_t parent = ::fork();
  ASSERT_GE(parent, 0);
  if (parent == 0) {
    ::execl("/bin/sh", "sh", "-c", script.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  pid_t host = 0;
  // The file can exist before the number is in it, so reading is repeated until a number parses,
  // for about 5 seconds at most.
  for (int i = 0; i < 500 && host == 0; ++i) {
    std::ifstream in(hostPid);
    if (!(in >> host)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_GT(host, 0);
  // Wait until the host is talking to the terminal, then end its parent the hard way.
  for (int i = 0; i < 500 && callsNamed("Connect").empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ::kill(parent, SIGKILL);
  ::waitpid(parent, nullptr, 0);
  EXPECT_TRUE(testing::processEnds(host, std::chrono::seconds(5))) << "the host outlived its parent";

  // A host whose starter is not its parent any more does not start at all.
  platform::ProcessSpec job;
  job.program = app_->devices->bridgeProgram();
  job.args = {"-File", app_->paths.AdapterDir + "/zk_bridge.ps1", "-Action", "status", "-Ip", "127.0.0.11"};
  // Names process 1 as the starter, which does not match the host's actual parent. The host must
  // then exit with 1 and print no answer.
  job.extraEnv = {"MIVAK_SERVICE_PID=1"};
  job.deadline = std::chrono::seconds(10);
  auto run = platform::runProcess(job);
  ASSERT_TRUE(run);
  EXPECT_EQ(run->exitCode, 1);
  EXPECT_EQ(run->output, "");
}

TEST_F(AdapterRead, SeveralTerminalsOnLoopback) {
  auto other = startSim("127.0.0.12", json{{"serial", "SN-OTHER"}, {"users", json::array()}});
  // The async policy gives each run its own thread, so the two can overlap. A deferred task would
  // not start until get() and the runs would follow one another.
  auto a = std::async(std::launch::async, [&] { return bridge("status"); });
  auto b = std::async(std::launch::async, [&] {
    return app_->devices->runBridge(std::chrono::seconds(20), "status", std::nullopt, configFor(*other));
  });
  auto ra = a.get(), rb = b.get();
  ASSERT_TRUE(ra.ok() && rb.ok()) << ra.error << " / " << rb.error;
  // Each answer must carry its own terminal's serial number and address, which shows that parallel
  // runs do not mix their results.
  EXPECT_EQ((*ra.answer)["serial_no"], "SN-0042");
  EXPECT_EQ((*rb.answer)["serial_no"], "SN-OTHER");
  EXPECT_EQ((*rb.answer)["ip"], "127.0.0.12");
}

TEST(TerminalSimulator, ListensOnLoopbackOnly) {
  // The list covers the wildcard addresses of IPv4 and IPv6, private network addresses, and a host
  // name. Even "localhost" is refused, although it normally resolves to loopback.
  for (const char* host : {"0.0.0.0", "10.1.2.3", "192.168.1.20", "localhost", "::"}) {
    zksim::Simulator sim;
    std::string err;
    EXPECT_FALSE(sim.start(host, 0, &err)) << host;
  }
  zksim::Simulator ok;
  // Port 0 lets the system choose a free port, so the test does not depend on a fixed one.
  EXPECT_TRUE(ok.start("127.0.0.13", 0));
}

}  // namespace
}  // namespace mivak
