// The service program itself on its fixed port 127.0.0.1:61777: command line, the
// single-instance probe, a second start, a start that cannot write its data folder, and
// the stop on SIGTERM. Each test runs in a network namespace of its own.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <thread>

#include "support/file_io.h"
#include "support/probe_server.h"
#include "support/netns_runner.h"
#include "support/test_app.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace mivak::testing {
namespace {

constexpr int kPort = 61777;
constexpr auto kBound = 15s;  // a bound on waits for the program, not a speed figure

// A data root, a recording stand-in for the browser, and the program's environment.
class ServiceProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    if (!enterPrivateNetwork(&why)) {
      // No namespace here: the suite runs under a resource lock on the host's loopback.
      if (!loopbackPortFree(kPort)) GTEST_SKIP() << why << "; and port " << kPort << " is in use";
    }
    ::chmod(dir_.path().c_str(), 0755);
    programData_ = dir_.path() + "/ProgramData";
    fs::create_directories(programData_);
    opened_ = dir_.path() + "/opened.txt";
    opener_ = dir_.path() + "/opener.sh";
    std::ofstream(opener_) << "#!/bin/sh\necho \"$1\" >> '" << opened_ << "'\n";
    ::chmod(opener_.c_str(), 0755);
  }

  RunSpec job(std::vector<std::string> args) {
    RunSpec s;
    s.program = serviceProgram();
    s.args = std::move(args);
    s.env = {{"ProgramData", programData_}, {"MIVAK_OPEN_WITH", opener_}, {"TZ", "UTC"}};
    return s;
  }
  // A start that meets a prompt copy: its probe may wait longer than the product's 600 ms,
  // which a loaded machine (a sanitizer build, parallel tests) can overrun.
  RunSpec jobBesideACopy(std::vector<std::string> args) {
    RunSpec s = job(std::move(args));
    s.env["MIVAK_TEST_PROBE_MS"] = "10000";
    return s;
  }

  std::string root() const { return programData_ + "/MIVAK"; }
  std::string opened() const { return readFile(opened_); }

  // Every file under the data root with its size and modification time.
  std::map<std::string, std::string> snapshot() const {
    std::map<std::string, std::string> m;
    for (const auto& e : fs::recursive_directory_iterator(root())) {
      struct stat st;
      if (::stat(e.path().c_str(), &st) != 0) continue;
      m[e.path().string()] = std::to_string(st.st_size) + "@" + std::to_string(st.st_mtim.tv_sec) + "." +
                             std::to_string(st.st_mtim.tv_nsec);
    }
    return m;
  }

  std::string logText() const {
    std::string all;
    if (!fs::exists(root() + "/Logs")) return all;
    for (const auto& e : fs::directory_iterator(root() + "/Logs")) all += readFile(e.path());
    return all;
  }

  // The data root once nothing in it has changed for half a second.
  std::map<std::string, std::string> settledSnapshot() const {
    auto last = snapshot();
    for (auto until = std::chrono::steady_clock::now() + kBound; std::chrono::steady_clock::now() < until;) {
      std::this_thread::sleep_for(500ms);
      auto now = snapshot();
      if (now == last) break;
      last = std::move(now);
    }
    return last;
  }

  // Starts a serving copy and waits until it listens.
  std::unique_ptr<ProgramRun> startServing(std::optional<RunSpec> run = std::nullopt) {
    auto p = std::make_unique<ProgramRun>(run ? std::move(*run) : job({"--server"}));
    EXPECT_TRUE(p->waitForOutput("listening on http://127.0.0.1:61777", kBound)) << p->errors();
    return p;
  }

  TempDir dir_;
  std::string programData_, opened_, opener_;
};

TEST_F(ServiceProcess, CommandLineDecidesTheWindow) {
  // A copy "runs" (the probe is answered 200), so each start only decides about the window.
  ProbeServer copy({.status = 200}, "127.0.0.1", kPort);
  struct Case {
    std::vector<std::string> args;
    bool window;
  } cases[] = {
      {{}, true},
      {{"--server"}, false},
      {{"--open"}, true},
      {{"--open", "--server"}, false},
      {{"--server", "--open"}, true},
      {{"--bogus"}, true},
      {{"--server", "--bogus"}, false},
      {{"-server"}, true},
      {{"--server", "--open", "--server"}, false},
  };
  for (const auto& c : cases) {
    std::string name;
    for (const auto& a : c.args) name += a + " ";
    SCOPED_TRACE("args: " + name);
    fs::remove(opened_);
    ProgramRun p(jobBesideACopy(c.args));
    ASSERT_EQ(p.waitExit(kBound), 0) << p.errors();
    EXPECT_EQ(opened(), c.window ? "http://127.0.0.1:61777\n" : "");
  }
  EXPECT_FALSE(fs::exists(root())) << "a start that found a copy must not make folders";
  EXPECT_GE(copy.hits(), 9);
}

TEST_F(ServiceProcess, ProbeDecidesWhetherACopyRuns) {
  struct Case {
    const char* what;
    ProbeAnswer answer;
    bool copyRuns;
  } cases[] = {
      {"200", {.status = 200}, true},
      {"404", {.status = 404, .body = "404 page not found\n"}, true},
      {"499", {.status = 499}, true},
      {"503", {.status = 503}, false},
      {"500", {.status = 500}, false},
      {"slow 200", {.status = 200, .delay = 1500ms}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(root());
    ProbeServer other(c.answer, "127.0.0.1", kPort);
    ProgramRun p(job({"--server"}));
    auto code = p.waitExit(kBound);
    ASSERT_TRUE(code.has_value());
    if (c.copyRuns) {
      EXPECT_EQ(*code, 0) << p.errors();
      EXPECT_FALSE(fs::exists(root()));
      EXPECT_EQ(p.errors(), "");
    } else {
      // Not a copy of ours: the program builds its App, cannot take the port and says so.
      EXPECT_EQ(*code, 1);
      EXPECT_NE(p.errors().find("MIVAK local service stopped:\nlisten tcp 127.0.0.1:61777"), std::string::npos)
          << p.errors();
      EXPECT_TRUE(fs::exists(root() + "/Data/mivak.db"));
      std::string log = logText();
      EXPECT_NE(log.find("Server stopped with error: listen tcp 127.0.0.1:61777"), std::string::npos) << log;
      EXPECT_EQ(log.find("starting on"), std::string::npos) << "nothing starts before the port is taken";
    }
  }
}

TEST_F(ServiceProcess, ServesAndStopsOnSigtermWithAnIdleConnectionOpen) {
  auto p = std::make_unique<ProgramRun>(job({"--open"}));
  ASSERT_TRUE(p->waitForOutput("listening on http://127.0.0.1:61777", kBound)) << p->errors();
  // The window opens once the service answers its own probe.
  for (int i = 0; i < 3000 && opened().empty(); ++i) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(opened(), "http://127.0.0.1:61777\n");
  httplib::Client keep("127.0.0.1", kPort);
  keep.set_keep_alive(true);
  auto info = keep.Get("/api/system/info");
  ASSERT_TRUE(info);
  EXPECT_EQ(info->status, 200);
  auto j = Json::parse(info->body);
  EXPECT_EQ(j["version"], "6.2.7");
  EXPECT_EQ(j["ok"], true);

  // The connection stays open and idle while the stop signal comes.
  p->signal(SIGTERM);
  EXPECT_EQ(p->waitExit(kBound), 0) << "the process must end after SIGTERM";
  EXPECT_NE(logText().find(" MIVAK Production V6.2.7 starting on http://127.0.0.1:61777\r\n"), std::string::npos);
  EXPECT_TRUE(loopbackPortFree(kPort));
}

TEST_F(ServiceProcess, SecondStartTouchesNothingAndOnlyOpensTheWindow) {
  // The serving copy's own start-up sync is put off, so that only a second start could
  // change the data root while the test looks.
  RunSpec serving = job({"--server"});
  serving.env["MIVAK_TEST_STARTUP_SWEEPS"] = "600000,600000,600000";
  auto first = startServing(std::move(serving));
  ASSERT_EQ(httpRequest(kPort, "GET", "/api/system/info").status, 200);
  auto before = settledSnapshot();
  std::string logBefore = logText();
  ASSERT_FALSE(before.empty());

  ProgramRun quiet(jobBesideACopy({"--server"}));
  EXPECT_EQ(quiet.waitExit(kBound), 0);
  ProgramRun window(jobBesideACopy({}));
  EXPECT_EQ(window.waitExit(kBound), 0);

  EXPECT_EQ(snapshot(), before);
  EXPECT_EQ(logText(), logBefore);
  EXPECT_EQ(opened(), "http://127.0.0.1:61777\n");
  first->signal(SIGINT);
  EXPECT_EQ(first->waitExit(kBound), 0);
}

// Two starts at the same moment (two members opening it from the menu): one serves, and the
// other ends as a start while the service runs does, opening the running service's page.
TEST_F(ServiceProcess, TwoCopiesStartedTogetherOneServesTheOtherOpensItsPage) {
  ProgramRun a(job({})), b(job({}));
  // The one that cannot take the port ends; the other keeps serving.
  std::optional<int> ended;
  ProgramRun* loser = nullptr;
  ProgramRun* winner = nullptr;
  for (int i = 0; i < 3000 && !loser; ++i) {
    if ((ended = a.waitExit(std::chrono::milliseconds(0)))) loser = &a, winner = &b;
    else if ((ended = b.waitExit(std::chrono::milliseconds(0)))) loser = &b, winner = &a;
    else std::this_thread::sleep_for(5ms);
  }
  ASSERT_NE(loser, nullptr) << "one copy must give up";
  // Whether it probed after the other began to serve or both passed the probe and it lost
  // the port, it ends as a second start: quietly, with the page of the one that serves.
  EXPECT_EQ(*ended, 0) << loser->errors();
  EXPECT_EQ(loser->errors(), "");
  EXPECT_TRUE(winner->waitForOutput("listening on", kBound));
  EXPECT_EQ(httpRequest(kPort, "GET", "/api/system/info").status, 200);
  EXPECT_TRUE(waitFor([&] { return opened() == "http://127.0.0.1:61777\nhttp://127.0.0.1:61777\n"; }, kBound))
      << opened();
  winner->signal(SIGTERM);
  EXPECT_EQ(winner->waitExit(kBound), 0);
}

TEST_F(ServiceProcess, ReadOnlyDataFolderStopsTheStart) {
  for (const char* sub : {"", "/Data", "/Backups", "/Logs", "/Adapters", "/Attachments"}) {
    fs::create_directories(root() + sub);
  }
  RunSpec s = job({"--server"});
  if (::geteuid() == 0) {
    // Root writes anywhere: the program runs as "nobody", who owns all but the data folder.
    s.asUser = 65534;
    for (const char* sub : {"", "/Backups", "/Logs", "/Adapters", "/Attachments"}) {
      ASSERT_EQ(::chown((root() + sub).c_str(), 65534, 65534), 0);
    }
    // The data folder is root's but of the root's group, as a folder of the data root is.
    ASSERT_EQ(::chown((root() + "/Data").c_str(), 0, 65534), 0);
    // A checkout under a folder closed to other users (/root is 0700) hides the program
    // from "nobody": run a copy from the test's own folder, which is open to it.
    s.program = programRunnableBy(serviceProgram(), 65534, 65534, dir_.path() + "/bin");
    if (s.program.empty()) {
      GTEST_SKIP() << "user 65534 cannot reach " << dir_.path()
                   << ": a folder above the temporary folder is closed to other users (set TMPDIR to an open one)";
    }
  }
  ::chmod((root() + "/Data").c_str(), 0555);
  ProgramRun p(s);
  EXPECT_EQ(p.waitExit(kBound), 1);
  std::string want = "MIVAK could not start:\nMIVAK data folder is not writable (" + root() + "/Data): open " +
                     root() + "/Data/.mivak_write_test: permission denied";
  EXPECT_NE(p.errors().find(want), std::string::npos) << p.errors();
  EXPECT_FALSE(fs::exists(root() + "/Data/mivak.db"));
  EXPECT_TRUE(loopbackPortFree(kPort)) << "nothing listens";
  // The box is also a line of the day log, whose folder exists here.
  EXPECT_NE(logText().find("[MIVAK] MIVAK could not start: | MIVAK data folder is not writable ("), std::string::npos)
      << logText();
}

// The runner itself: a child that cannot be started says why instead of a bare code.
TEST(ProgramRunner, FailedStartSaysWhy) {
  TempDir dir;
  fs::create_directories(dir.path() + "/closed");
  std::string closed = dir.path() + "/closed/prog";
  std::ofstream(closed) << "#!/bin/sh\nexit 0\n";
  ::chmod(closed.c_str(), 0755);
  ::chmod((dir.path() + "/closed").c_str(), 0700);
  ::chmod(dir.path().c_str(), 0755);
  struct Case {
    std::string program;
    std::optional<uid_t> asUser;
    int code;
    std::string says;
  } cases[] = {
      {dir.path() + "/missing", std::nullopt, 127, "test runner: exec " + dir.path() + "/missing: No such file or directory"},
      {closed, 65534, 127, "test runner: exec " + closed + ": Permission denied"},
  };
  for (const auto& c : cases) {
    if (c.asUser && ::geteuid() != 0) continue;  // only root can run a child as another user
    ProgramRun p(RunSpec{.program = c.program, .asUser = c.asUser});
    EXPECT_EQ(p.waitExit(kBound), c.code) << c.program;
    EXPECT_NE(p.errors().find(c.says), std::string::npos) << p.errors();
    if (c.asUser) {
      EXPECT_FALSE(runnableBy(c.program, *c.asUser, *c.asUser));
    }
  }
  EXPECT_TRUE(runnableBy(closed, 0, 0));
}

}  // namespace
}  // namespace mivak::testing
