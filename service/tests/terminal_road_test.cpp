// The road of a punch through the real program: a simulated terminal with users and
// punches on a loopback address, a saved terminal pointing at it, and the service started
// with its start-up sync, which brings the users in as employees and the punches in as
// attendance rows. The test runs in a network namespace of its own.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "attendance/work_rows.h"
#include "db/convert.h"
#include "support/netns_runner.h"
#include "support/test_app.h"
#include "terminals/import_logs.h"
#include "zksim.h"

namespace mivak::testing {
namespace {

using namespace std::chrono_literals;
using zksim::json;

constexpr int kPort = 61777;

std::int64_t countOf(db::SQLiteDB& db, const char* sql) {
  auto rows = db.Query(sql);
  return rows && !rows->empty() ? db::asInt64(rows->front().begin()->second) : -1;
}

TEST(PunchRoad, FromTheTerminalToTheWorkRow) {
  std::string why;
  if (!enterPrivateNetwork(&why) && !loopbackPortFree(kPort)) GTEST_SKIP() << why << "; and port " << kPort << " is in use";
  TempDir dir;
  std::string programData = dir.path() + "/ProgramData";
  std::filesystem::create_directories(programData);

  zksim::Simulator sim(json::parse(R"({"serial": "SN-ROAD", "users": [
      {"id": "57", "name": "Ali"}, {"id": "58", "name": "Mona"}],
    "logs": [
      {"id": "57", "time": "2026-12-01 08:02:11", "verify": 1, "inout": 0},
      {"id": "57", "time": "2026-12-01 17:31:40", "verify": 1, "inout": 1},
      {"id": "58", "time": "2026-12-01 09:40:00", "verify": 15, "inout": 0},
      {"id": "99", "time": "2026-12-01 10:00:00", "verify": 1, "inout": 0}]})"));
  std::string err;
  ASSERT_TRUE(sim.start("127.0.0.11", 0, &err)) << err;

  // The saved terminal, written before the service starts.
  {
    auto app = makeApp(programData);
    ASSERT_TRUE(app->db->Exec("INSERT INTO devices(name, ip, port, branch) VALUES('Gate', ?, ?, 'Cairo')",
                              {sim.host(), sim.port()}));
  }
  db::SQLiteDB db(programData + "/MIVAK/Data/mivak.db");

  RunSpec job;
  job.program = serviceProgram();
  job.args = {"--server"};
  // The punches sweep comes well after the users sweep has had time to end, however
  // loaded the machine is.
  job.env = {{"ProgramData", programData}, {"TZ", "UTC"}, {"MIVAK_TEST_STARTUP_SWEEPS", "1000,1000,8000"}};
  {
    ProgramRun service(job);
    ASSERT_TRUE(service.waitForOutput("listening on http://127.0.0.1:61777", 15s)) << service.errors();
    // Start-up sync: a status sweep after 1 s, the users 1 s later, the punches 8 s after.
    auto until = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < until && countOf(db, "SELECT COUNT(*) FROM attendance") < 4)
      std::this_thread::sleep_for(200ms);
    EXPECT_EQ(countOf(db, "SELECT COUNT(*) FROM attendance"), 4) << service.errors();
    service.signal(SIGTERM);
    EXPECT_EQ(service.waitExit(15s), 0);
  }

  EXPECT_EQ(countOf(db, "SELECT COUNT(*) FROM employees WHERE is_active=1 AND device_sync_status='synced' "
                        "AND biometric_user_id IN ('57','58')"), 2);
  EXPECT_EQ(countOf(db, "SELECT COUNT(*) FROM employees WHERE biometric_user_id='99' AND is_active=0 "
                        "AND device_sync_status='historical'"), 1);
  EXPECT_EQ(countOf(db, "SELECT COUNT(*) FROM devices WHERE status='online' AND serial_number='SN-ROAD'"), 1);

  auto app = makeApp(programData);
  auto again = PullLogs(*app, 1);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ((*again)["inserted"], 0);
  EXPECT_EQ(countOf(db, "SELECT COUNT(*) FROM attendance"), 4);

  auto rows = workRows(*app, "2026-12-01", "2026-12-01", 0, "");
  ASSERT_TRUE(rows) << rows.error();
  std::map<std::string, WorkRow> byCode;
  for (const auto& w : *rows) byCode[w.EmployeeCode] = w;
  ASSERT_EQ(byCode.count("57"), 1u);
  EXPECT_EQ(byCode["57"].NameAR, "Ali");
  EXPECT_EQ(byCode["57"].FirstIn, "08:02:11");
  EXPECT_EQ(byCode["57"].LastOut, "17:31:40");
  EXPECT_EQ(byCode["57"].Movements, 2);
  ASSERT_EQ(byCode.count("58"), 1u);
  EXPECT_GT(byCode["58"].LateMinutes, 0);
  EXPECT_EQ(byCode.count("99"), 0u) << "a placeholder is inactive and has no work row";
}

}  // namespace
}  // namespace mivak::testing
