// The live database file beside other programs, with the real service program on its
// fixed port: after a manual or an automatic backup, and beside a second copy of the
// program that builds its App and gives up on the taken port, another program that opens
// and closes the database finds the service still there. So the service's write-ahead log
// stays in place, a save it acknowledges survives a kill -9, and ids stay fresh. Each test
// runs in a network namespace of its own.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>

#include "build_config.h"
#include "db/convert.h"
#include "db/sqlite.h"
#include "http/request.h"
#include "support/file_io.h"
#include "support/netns_runner.h"
#include "support/test_app.h"

namespace mivak {
namespace {

using namespace mivak::testing;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr auto kBound = 30s;  // a bound on waits for the programs, not a speed figure
const int kPort = build::kListenPort;

class DatabaseFile : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    if (!enterPrivateNetwork(&why)) {
      if (!loopbackPortFree(kPort)) GTEST_SKIP() << why << "; and port " << kPort << " is in use";
    }
  }

  RunSpec service(const std::string& backupFirstMs = "86400000") const {
    // No terminal sweeps and no automatic backup unless a test asks for one.
    return RunSpec{.program = serviceProgram(),
                   .args = {"--server"},
                   .env = {{"ProgramData", root_.path()},
                           {"TZ", "UTC"},
                           {"MIVAK_TEST_STARTUP_SWEEPS", "86400000,86400000,86400000"},
                           {"MIVAK_TEST_BACKUP_FIRST_MS", backupFirstMs}}};
  }
  std::unique_ptr<ProgramRun> start(RunSpec run) {
    auto p = std::make_unique<ProgramRun>(std::move(run));
    EXPECT_TRUE(p->waitForOutput("listening on", kBound)) << p->errors();
    return p;
  }

  std::string dbPath() const { return root_.path() + "/MIVAK/Data/mivak.db"; }
  std::string logText() const {
    std::string all;
    for (const auto& e : fs::directory_iterator(root_.path() + "/MIVAK/Logs")) all += readFile(e.path());
    return all;
  }

  std::string login() {
    auto r = httpRequest(kPort, "POST", "/api/auth/login",
                         "username=admin&password=" + queryEscape(build::kDefaultAdminPassword));
    EXPECT_EQ(r.status, 200) << r.body;
    return r.json().value("token", "");
  }
  HttpResult post(const std::string& path, const std::string& body, const std::string& token) {
    return httpRequest(kPort, "POST", path, body, {{"X-MIVAK-SESSION", token}});
  }
  // Saves a new employee; its id once the service acknowledged the save, else -1.
  std::int64_t saveEmployee(const std::string& token, const std::string& code) {
    auto r = post("/api/employees/save", "employee_code=" + code + "&name_ar=" + queryEscape("موظف " + code), token);
    EXPECT_EQ(r.status, 200) << r.body;
    Json j = r.json();
    return j.value("ok", false) ? j.value("id", std::int64_t{-1}) : -1;
  }

  // Another program on the computer opens the database, reads and closes it: SQLite's shell
  // (Debian's sqlite3 package).
  void outsiderReads() {
    ProgramRun shell(RunSpec{.program = "/usr/bin/sqlite3", .args = {dbPath(), "SELECT count(*) FROM employees;"}});
    ASSERT_EQ(shell.waitExit(kBound), 0) << shell.errors();
  }

  // The service's log stays in place: the file is there, and no descriptor of the
  // service names a deleted file of the database.
  void logStays(pid_t pid) {
    EXPECT_TRUE(fs::exists(dbPath() + "-wal"));
    std::string fdDir = "/proc/" + std::to_string(pid) + "/fd";
    for (const auto& e : fs::directory_iterator(fdDir)) {
      std::error_code ec;
      std::string target = fs::read_symlink(e.path(), ec).string();
      if (target.find("mivak.db") != std::string::npos) {
        EXPECT_EQ(target.find("(deleted)"), std::string::npos) << target;
      }
    }
  }

  // After a kill -9: the acknowledged employee is in the file, the file is sound, and a
  // new start hands out a fresh id.
  void saveSurvivesAKill(std::unique_ptr<ProgramRun>& serving, const std::string& token) {
    std::int64_t id = saveEmployee(token, "ACK");
    ASSERT_GT(id, 0);
    serving->signal(SIGKILL);
    ASSERT_TRUE(serving->waitExit(kBound).has_value());
    {
      db::SQLiteDB d(dbPath());
      auto rows = d.Query("SELECT id FROM employees WHERE employee_code='ACK'");
      ASSERT_TRUE(rows) << rows.error();
      ASSERT_EQ(rows->size(), 1u) << "the acknowledged save is lost";
      EXPECT_EQ(db::i64(rows->front(), "id"), id);
      EXPECT_EQ(db::str(d.Query("PRAGMA integrity_check").value().at(0), "integrity_check"), "ok");
    }
    auto again = start(service());
    std::int64_t next = saveEmployee(login(), "NEXT");
    EXPECT_GT(next, id) << "the next employee gets an id never used";
    again->signal(SIGTERM);
    EXPECT_EQ(again->waitExit(kBound), 0);
  }

  TempDir root_;
};

TEST_F(DatabaseFile, ManualBackupKeepsTheServicesLocks) {
  auto serving = start(service());
  std::string token = login();
  ASSERT_GT(saveEmployee(token, "BEFORE"), 0);
  auto made = post("/api/backup/now", "", token);
  ASSERT_EQ(made.status, 200) << made.body;
  outsiderReads();
  logStays(serving->pid());
  saveSurvivesAKill(serving, token);
}

TEST_F(DatabaseFile, AutomaticBackupKeepsTheServicesLocks) {
  auto serving = start(service("0"));
  std::string token = login();
  ASSERT_TRUE(waitFor([&] { return logText().find("Auto backup created: ") != std::string::npos; }, kBound))
      << logText();
  outsiderReads();
  logStays(serving->pid());
  saveSurvivesAKill(serving, token);
}

// A second copy whose probe finds no answer (the serving copy is held still meanwhile, as
// a busy computer may hold it) builds its App on the same files, cannot take the port and
// ends. Its connections close as it ends; the serving copy's log stays.
TEST_F(DatabaseFile, SecondCopyThatPassesTheProbeLeavesTheLogInPlace) {
  auto serving = start(service());
  std::string token = login();
  ASSERT_EQ(post("/api/backup/now", "", token).status, 200);
  serving->signal(SIGSTOP);
  {
    ProgramRun second(service());
    auto code = second.waitExit(kBound);
    serving->signal(SIGCONT);
    ASSERT_EQ(code, 1) << second.errors();
    EXPECT_NE(second.errors().find("MIVAK local service stopped:\nlisten tcp 127.0.0.1:61777"), std::string::npos)
        << second.errors();
  }
  logStays(serving->pid());
  saveSurvivesAKill(serving, token);
}

}  // namespace
}  // namespace mivak
