// The adapter bridge through real processes: a stand-in interpreter (a shell script) that
// behaves by the action it is given, so each way an adapter can answer is exercised.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>

#include "app/app.h"
#include "support/test_app.h"
#include "terminals/device_manager.h"

namespace mivak {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The script empties its args log at the start of each run and stores one argument per line, so
// tests can compare them with newlines as separators. It picks out only three options and steps
// over the rest one word at a time. File modes are taken before any answer is written, so they
// show how the caller created the files. The hang action leaves a background sleep and writes a
// good answer both ways before waiting, which gives the deadline test a grandchild to look for and
// an answer that must be ignored.
const char* kFakeHost = R"(#!/bin/sh
# Records its arguments, then answers as the action asks.
log="$FAKE_LOG"
: > "$log.args"
for a in "$@"; do printf '%s\n' "$a" >> "$log.args"; done
printf '%s %s %s %s\n' "$MIVAK_ZK_DEADLINE_MS" "$MIVAK_SERVICE_PID" "$PPID" "$MIVAK_ZK_COMMKEY" > "$log.env"
action=""; result=""; payload=""
while [ $# -gt 0 ]; do
  case "$1" in
    -Action) action=$2; shift;;
    -ResultFile) result=$2; shift;;
    -PayloadFile) payload=$2; shift;;
  esac
  shift
done
if [ -n "$payload" ]; then stat -c %a "$payload" > "$log.payload_mode"; cat "$payload" > "$log.payload"; fi
if [ -n "$result" ]; then stat -c %a "$result" > "$log.result_mode"; fi
case "$action" in
  progress) echo "connecting"; echo "reading 10 users"; echo '{"ok":true,"n":1}';;
  two-json) echo '{"ok":true,"n":1}'; echo '{"ok":true,"n":2}';;
  result-file) printf '{"ok":true,"from":"file"}' > "$result"; echo '{"ok":true,"from":"stdout"}';;
  blank-result) printf '  \n\t ' > "$result"; echo '{"ok":true,"from":"stdout"}';;
  stderr-json) echo '{"ok":true,"via":"stderr"}' >&2;;
  not-ok) echo '{"ok":false}';;
  own-error) echo '{"ok":false,"error":"SDK_CONNECT_FAILED","ip":"x"}';;
  ok-exit-3) echo '{"ok":"TRUE"}'; exit 3;;
  exit1) echo "The SDK is not registered." >&2; exit 1;;
  no-json) echo "nothing here";;
  hang) sleep 30 & echo $! > "$log.child"; printf '{"ok":true}' > "$result"; echo '{"ok":true}'; wait;;
  big) printf '{"ok":true,"blob":"'; head -c 6000000 /dev/zero | tr '\0' a; printf '"}\n';;
  slow) s=$(date +%s%N); sleep 0.4; e=$(date +%s%N); echo "{\"ok\":true,\"start\":$s,\"end\":$e}";;
  *) echo '{"ok":false,"error":"UNKNOWN_ACTION"}';;
esac
)";

class BridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tmp_ = std::make_unique<testing::TempDir>();
    // TMPDIR gets a directory of its own, apart from root_, which holds the script and its logs.
    // That is why TearDown can count any entry found there as a leftover.
    env_ = std::make_unique<testing::ScopedEnv>("TMPDIR", tmp_->path());
    logEnv_ = std::make_unique<testing::ScopedEnv>("FAKE_LOG", root_.path() + "/log");
    app_ = testing::makeApp(root_.path());
    host_ = root_.path() + "/fake-host";
    // The stream is a temporary, so the script is flushed and closed at the end of this statement,
    // before it can be started.
    std::ofstream(host_) << kFakeHost;
    // A file made by ofstream has no execute bit, and the script is started directly as a program
    // through its #! line.
    fs::permissions(host_, fs::perms::owner_all);
    app_->devices->setBridgeProgram(host_);
    cfg_.IP = "127.0.0.11";
    cfg_.Port = 4370;
    cfg_.MachineNo = 1;
    cfg_.CommKey = 0;
  }

  void TearDown() override {
    // Every run removes both of its temporary files, whatever happened.
    for (const auto& e : fs::directory_iterator(tmp_->path())) ADD_FAILURE() << "left behind: " << e.path();
  }

  // cfg_ is read at the time of the call, so a test changes its fields first. The default of 10 s
  // reaches the script as 10000 milliseconds.
  BridgeResult run(const std::string& action, std::optional<Json> payload = std::nullopt,
                   std::chrono::milliseconds deadline = 10s) {
    return app_->devices->runBridge(deadline, action, payload, cfg_);
  }

  // A missing log reads as an empty string, so a check that some text is absent means something
  // only after the run is known to have worked. The payload logs are written only when a payload
  // is passed; after a run without one they still hold the earlier content.
  std::string logFile(const std::string& suffix) {
    std::ifstream in(root_.path() + "/log." + suffix);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  // Members are destroyed in reverse order, so app_ goes before the environment guards, and those
  // go before the two directories they point into.
  testing::TempDir root_;
  std::unique_ptr<testing::TempDir> tmp_;
  std::unique_ptr<testing::ScopedEnv> env_, logEnv_;
  std::unique_ptr<App> app_;
  std::string host_;
  deviceConfig cfg_;
};

TEST_F(BridgeTest, ArgumentsAndPrivateFiles) {
  cfg_.Port = 4371;
  cfg_.MachineNo = 3;
  cfg_.CommKey = 738291;
  auto r = run("progress", Json::array({Json{{"device_user_id", "5"}}}));
  ASSERT_TRUE(r.ok()) << r.error;
  std::string args = logFile("args");
  std::string script = app_->paths.AdapterDir + "/zk_bridge.ps1";
  std::string prefix = "-NoProfile\n-ExecutionPolicy\nBypass\n-File\n" + script +
                       "\n-Action\nprogress\n-Ip\n127.0.0.11\n-Port\n4371\n-MachineNo\n3\n-PayloadFile\n";
  // The fixed part is compared in exact order up to the payload option. The temporary file names
  // differ per run, so they are only searched for a known fragment.
  ASSERT_EQ(args.substr(0, prefix.size()), prefix);
  EXPECT_NE(args.find("mivak_zk_"), std::string::npos);
  EXPECT_NE(args.find("\n-ResultFile\n"), std::string::npos);
  // Mode 600 is read and write for the owner alone. The script takes it before writing, so the
  // result file already existed with this mode when the script started.
  EXPECT_EQ(logFile("payload_mode"), "600\n");
  EXPECT_EQ(logFile("result_mode"), "600\n");
  EXPECT_EQ(Json::parse(logFile("payload"))[0]["device_user_id"], "5");
  // The adapter is told the deadline, whose child it is, and the terminal's key, which
  // stays off the command line that every local account can read.
  EXPECT_EQ(args.find("CommKey"), std::string::npos) << args;
  EXPECT_EQ(args.find("738291"), std::string::npos) << args;
  std::istringstream env(logFile("env"));
  std::string deadlineMs, servicePid, parentPid, key;
  env >> deadlineMs >> servicePid >> parentPid >> key;
  EXPECT_EQ(deadlineMs, "10000");
  EXPECT_EQ(key, "738291");
  EXPECT_EQ(servicePid, std::to_string(::getpid()));
  // Equal ids show that the script is a direct child of the service process, with no shell or
  // helper in between.
  EXPECT_EQ(servicePid, parentPid);

  // A name with broken UTF-8 from the database still goes out, with replacement characters.
  auto broken = run("progress", Json{{"name", std::string("Ali \xff\xfe")}});
  ASSERT_TRUE(broken.ok()) << broken.error;
  // Each of the two invalid bytes becomes a replacement character of its own.
  EXPECT_EQ(Json::parse(logFile("payload"))["name"], "Ali \uFFFD\uFFFD");

  // Without a payload there is no payload file argument.
  ASSERT_TRUE(run("progress").ok());
  EXPECT_EQ(logFile("args").find("-PayloadFile"), std::string::npos);
}

TEST_F(BridgeTest, Answers) {
  struct Case {
    const char* action;
    std::string error;         // expected error, "" for success
    bool answer;               // an answer comes back
    const char* key = nullptr; // a key of the answer to check
    // Compared with the dumped JSON, so a string carries its quotes while a number does not.
    const char* value = nullptr;
  };
  // The rows fix the order of preference: the last JSON line wins (n is 2), a filled result file
  // beats stdout, and a result file of only whitespace is passed over. An answer counts even with
  // exit status 3. A refusal without an error text becomes connect_failed. With no JSON at all, a
  // failing exit status is named in the error, while exit status 0 gives ZK_INVALID_RESPONSE.
  std::vector<Case> cases = {
      {"progress", "", true, "n", "1"},
      {"two-json", "", true, "n", "2"},
      {"result-file", "", true, "from", "\"file\""},
      {"blank-result", "", true, "from", "\"stdout\""},
      {"stderr-json", "", true, "via", "\"stderr\""},
      {"ok-exit-3", "", true},
      {"not-ok", "connect_failed", true},
      {"own-error", "SDK_CONNECT_FAILED", true, "ip", "\"x\""},
      {"exit1", "ZK_SDK_NO_VALID_RESPONSE: exit status 1", false},
      {"no-json", "ZK_INVALID_RESPONSE", false},
  };
  for (const auto& c : cases) {
    auto r = run(c.action);
    EXPECT_EQ(r.error, c.error) << c.action;
    EXPECT_EQ(r.answer.has_value(), c.answer) << c.action;
    // The expectations above do not stop the test, so a missing answer must be caught here before
    // it is dereferenced.
    if (c.key && r.answer) {
      EXPECT_EQ((*r.answer)[c.key].dump(), c.value) << c.action;
    }
  }
}

TEST_F(BridgeTest, DeadlineKillsTheGroup) {
  auto start = std::chrono::steady_clock::now();
  auto r = run("hang", std::nullopt, 700ms);
  // The bound lies well above the 700 ms deadline and well below the 30 s sleep, so waiting for
  // the child to finish would fail it.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_EQ(r.error, "ZK_SDK_TIMEOUT");  // even though an answer was written
  EXPECT_FALSE(r.answer);
  pid_t child = std::stoi(logFile("child"));
  bool gone = false;
  // Polls for up to about a second (100 times 10 ms), since a killed process may take a moment to
  // disappear.
  for (int i = 0; i < 100 && !gone; ++i) {
    std::ifstream st("/proc/" + std::to_string(child) + "/stat");
    std::string pid, comm, state;
    // The third field of the stat file is the process state. A failed read means the process is
    // gone, and Z means it is dead but not yet reaped; both count.
    gone = !(st >> pid >> comm >> state) || state == "Z";
    if (!gone) std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(gone) << "the script's own child outlived the deadline";
}

TEST_F(BridgeTest, MultiMegabyteLine) {
  auto r = run("big");
  ASSERT_TRUE(r.ok()) << r.error;
  // This is far more than a pipe holds, so the output must be drained while the script is still
  // writing, or the script would block.
  EXPECT_EQ((*r.answer)["blob"].get<std::string>().size(), 6000000u);
}

TEST_F(BridgeTest, MissingScript) {
  fs::remove(app_->paths.AdapterDir + "/zk_bridge.ps1");
  fs::remove(app_->paths.AdapterDir + "/zk_admin_bridge.ps1");
  EXPECT_EQ(run("progress").error, "ZK_BRIDGE_MISSING");
  EXPECT_EQ(app_->devices->runAdmin(5s, "clear-logs", cfg_).error, "ZK_BRIDGE_MISSING");
  EXPECT_FALSE(fs::exists(root_.path() + "/log.args"));  // nothing was started
}

TEST_F(BridgeTest, AdminTakesNoFiles) {
  auto r = app_->devices->runAdmin(5s, "progress", cfg_);
  ASSERT_TRUE(r.ok()) << r.error;
  std::string args = logFile("args");
  // Ending at the machine number proves that neither a payload nor a result option follows, so the
  // answer came through the output.
  EXPECT_TRUE(args.ends_with("-MachineNo\n1\n")) << args;
  EXPECT_NE(args.find("zk_admin_bridge.ps1"), std::string::npos);
}

// Two runs for one terminal follow each other under its lock; two terminals run at once.
TEST_F(BridgeTest, SameTerminalSerialisedOthersParallel) {
  auto span = [&](std::int64_t id) {
    // The async policy forces a thread per call. A deferred call would run only inside get(), one
    // after another, and the parallel check below could not hold.
    return std::async(std::launch::async, [this, id] {
      // The lock is taken by the caller and held for the whole run; two spans with the same id
      // therefore cannot overlap.
      std::lock_guard lk(app_->devices->lockFor(id));
      auto r = run("slow");
      return std::pair{(*r.answer)["start"].get<std::int64_t>(), (*r.answer)["end"].get<std::int64_t>()};
    });
  };
  auto a = span(1), b = span(1);
  auto [as, ae] = a.get();
  auto [bs, be] = b.get();
  // Either thread may win the lock, so both orders are accepted.
  EXPECT_TRUE(ae <= bs || be <= as) << "one terminal talked to twice at once";
  auto c = span(2), d = span(3);
  auto [cs, ce] = c.get();
  auto [ds, de] = d.get();
  // Two spans overlap when each starts before the other ends: 0 to 400 ms and 50 to 450 ms pass,
  // as 0 < 450 and 50 < 400.
  EXPECT_TRUE(cs < de && ds < ce) << "two terminals did not run side by side";
  EXPECT_EQ(&app_->devices->lockFor(7), &app_->devices->lockFor(7));
}

}  // namespace
}  // namespace mivak
