// What a process killed without warning leaves behind. Each case runs the work in a child
// process, kills it with SIGKILL at a random moment within the time the work takes when
// left alone, and then looks at the files with a fresh connection: the database opens and
// is intact, and every change is either all there or not there at all. The random seed of
// each case is printed so that a failing run can be repeated.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <set>
#include <thread>

#include "db/convert.h"
#include "records/workbook_import.h"
#include "support/test_app.h"
#include "support/workbook_files.h"
#include "system/backup.h"
#include "system/backup_files.h"
#include "terminals/import_logs.h"
#include "zksim.h"

namespace mivak {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::makeApp;
using testing::TempDir;

constexpr int kKilledRuns = 10;

std::string dbPath(const std::string& root) { return root + "/MIVAK/Data/mivak.db"; }

// Runs work in a child process. With no deadline the child runs to its end and the time it
// took is returned (a failing child fails the test); with one, the child is killed with
// SIGKILL at that moment if it still runs.
std::chrono::milliseconds runChild(const std::function<bool()>& work,
                                   std::optional<std::chrono::microseconds> killAfter = std::nullopt) {
  auto started = std::chrono::steady_clock::now();
  pid_t pid = ::fork();
  if (pid == 0) {
    bool ok = false;
    try {
      ok = work();
    } catch (...) {
    }
    ::_exit(ok ? 0 : 3);
  }
  EXPECT_GT(pid, 0);
  if (pid <= 0) return {};
  if (killAfter) {
    std::this_thread::sleep_for(*killAfter);
    ::kill(pid, SIGKILL);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!killAfter) {
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the work failed on its own";
  }
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
}

// Kill moments spread at random over [0, span]; the seed goes into the test's output.
class KillPoints {
 public:
  explicit KillPoints(std::chrono::milliseconds span) : span_(span) {
    unsigned seed = std::random_device{}();
    std::cout << "kill points seed " << seed << ", span " << span.count() << " ms\n";
    gen_.seed(seed);
  }
  std::chrono::microseconds next() {
    std::int64_t span = std::chrono::microseconds(span_).count();
    std::uniform_int_distribution<std::int64_t> d(0, span);
    return std::chrono::microseconds(d(gen_));
  }
  // A moment within the last quarter of the span, where work that first talks to a
  // terminal or reads a file writes its database changes.
  std::chrono::microseconds late() {
    std::int64_t span = std::chrono::microseconds(span_).count();
    std::uniform_int_distribution<std::int64_t> d(span * 3 / 4, span);
    return std::chrono::microseconds(d(gen_));
  }

 private:
  std::chrono::milliseconds span_;
  std::mt19937 gen_;
};

// "ok" when the database file opens and its integrity check passes, else what was wrong.
std::string integrity(const std::string& path) {
  auto c = db::openSQLite(path);
  if (!c) return "open: " + c.error();
  auto rows = c->Query("PRAGMA integrity_check");
  if (!rows) return "check: " + rows.error();
  if (rows->empty()) return "check answered nothing";
  return db::asString(rows->front().begin()->second);
}

std::int64_t countOf(db::SQLiteDB& d, const std::string& sql, const db::Args& args = {}) {
  auto rows = d.Query(sql, args);
  return rows && !rows->empty() ? db::asInt64(rows->front().begin()->second) : -1;
}

// A 50-user terminal log of `n` punches, every one distinct.
zksim::json terminalLog(int n) {
  zksim::json logs = zksim::json::array();
  for (int i = 0; i < n; ++i) {
    char when[32];
    std::snprintf(when, sizeof when, "2026-%02d-%02d %02d:%02d:%02d", 1 + (i / 2000) % 12, 1 + (i / 80) % 25,
                  6 + (i / 50) % 14, i % 60, (i * 7) % 60);
    logs.push_back({{"id", std::to_string(100 + i % 50)}, {"time", when}, {"verify", 1 + i % 2}, {"inout", i % 2}});
  }
  return logs;
}

TEST(CrashSafety, PunchImportKilledAtRandomLosesAndDoublesNothing) {
  TempDir dir;
  constexpr int kPunches = 6000;
  zksim::json seed = zksim::json::object();
  seed["serial"] = "SN-CRASH";
  seed["logs"] = terminalLog(kPunches);
  zksim::Simulator sim(seed);
  std::string err;
  ASSERT_TRUE(sim.start("127.0.0.11", 0, &err)) << err;
  std::int64_t device = 0;
  {
    auto app = makeApp(dir.path());
    auto id = app->db->Exec("INSERT INTO devices(name, ip, port, branch) VALUES('Gate', ?, ?, 'Cairo')",
                            {sim.host(), sim.port()});
    ASSERT_TRUE(id) << id.error();
    device = *id;
  }
  // The keys the terminal's log stands for, read back from the simulator itself.
  std::set<std::string> expected;
  const zksim::json onTerminal = sim.state();
  for (const auto& l : onTerminal["logs"]) {
    expected.insert(punchKey(device, l["id"].get<std::string>(), l["time"].get<std::string>(),
                             std::to_string(l["verify"].get<int>()), std::to_string(l["inout"].get<int>())));
  }
  ASSERT_EQ(expected.size(), static_cast<size_t>(kPunches));

  auto pull = [&] {
    auto app = makeApp(dir.path());
    auto r = PullLogs(*app, device);
    return r.has_value();
  };
  auto wholeRun = runChild(pull);
  db::SQLiteDB d(dbPath(dir.path()));
  ASSERT_EQ(countOf(d, "SELECT COUNT(*) FROM attendance"), kPunches);

  KillPoints points(wholeRun);
  int untouched = 0, complete = 0;
  for (int run = 0; run < kKilledRuns; ++run) {
    ASSERT_TRUE(d.Exec("DELETE FROM attendance"));
    ASSERT_TRUE(d.Exec("DELETE FROM employees"));
    auto at = run % 2 ? points.late() : points.next();
    runChild(pull, at);
    SCOPED_TRACE("killed after " + std::to_string(at.count()) + " us");
    ASSERT_EQ(integrity(dbPath(dir.path())), "ok");
    auto rows = countOf(d, "SELECT COUNT(*) FROM attendance");
    auto keys = countOf(d, "SELECT COUNT(DISTINCT device_log_key) FROM attendance");
    auto placeholders = countOf(d, "SELECT COUNT(*) FROM employees");
    EXPECT_EQ(keys, rows) << "a punch stored twice";
    EXPECT_TRUE(rows == 0 || rows == kPunches) << rows << " of " << kPunches << " punches kept";
    EXPECT_EQ(placeholders, rows == 0 ? 0 : 50) << "placeholders and punches belong to one change";
    (rows == 0 ? untouched : complete) += 1;
  }
  std::cout << untouched << " runs left nothing, " << complete << " ran to the end\n";

  // A run after the kills brings exactly the terminal's log, and a second brings nothing new.
  runChild(pull);
  runChild(pull);
  std::set<std::string> stored;
  if (auto rows = d.Query("SELECT device_log_key FROM attendance")) {
    for (const auto& r : *rows) stored.insert(db::str(r, "device_log_key"));
  }
  EXPECT_EQ(countOf(d, "SELECT COUNT(*) FROM attendance"), kPunches);
  EXPECT_TRUE(stored == expected) << stored.size() << " keys stored, " << expected.size() << " on the terminal";
}

// Fills the database with incompressible bytes so that copying it takes a while.
void addBulk(const std::string& root, int megabytes) {
  db::SQLiteDB d(dbPath(root));
  ASSERT_TRUE(d.Exec("CREATE TABLE IF NOT EXISTS bulk(b BLOB)"));
  for (int i = 0; i < megabytes; ++i) ASSERT_TRUE(d.Exec("INSERT INTO bulk(b) VALUES(randomblob(1048576))"));
}

// Empty when the archive is whole: it opens with its directory checked, and its database
// entry reads to the end and passes the integrity check.
std::string archiveProblem(const std::string& zipPath, const std::string& scratch) {
  int code = 0;
  zip_t* za = zip_open(zipPath.c_str(), ZIP_CHECKCONS | ZIP_RDONLY, &code);
  if (!za) return zipOpenError(code);
  std::string problem;
  zip_int64_t idx = zip_name_locate(za, std::string(kBackupDatabaseEntry).c_str(), 0);
  zip_file_t* zf = idx < 0 ? nullptr : zip_fopen_index(za, static_cast<zip_uint64_t>(idx), 0);
  if (!zf) {
    problem = "no database entry";
  } else {
    std::string out = scratch + "/check.db";
    std::ofstream f(out, std::ios::binary | std::ios::trunc);
    char buf[65536];
    zip_int64_t n;
    while ((n = zip_fread(zf, buf, sizeof buf)) > 0) f.write(buf, n);
    if (n < 0) problem = "entry unreadable";
    zip_fclose(zf);
    f.close();
    if (problem.empty()) {
      std::string check = integrity(out);
      if (check != "ok") problem = "database: " + check;
    }
    fs::remove(out);
  }
  zip_discard(za);
  return problem;
}

TEST(CrashSafety, BackupKilledHalfWayLeavesNoArchiveToTake) {
  TempDir dir;
  // The backups' scratch copies of the database go to a temporary folder of this test.
  TempDir tmp;
  testing::ScopedEnv tmpdir("TMPDIR", tmp.path());
  std::string backups;
  {
    auto app = makeApp(dir.path());
    backups = app->paths.BackupDir;
  }
  addBulk(dir.path(), 16);
  auto backup = [&] {
    auto app = makeApp(dir.path());
    return createBackup(*app, "MANUAL").has_value();
  };
  auto wholeRun = runChild(backup);
  TempDir scratch;
  KillPoints points(wholeRun);
  for (int run = 0; run < kKilledRuns; ++run) {
    auto at = points.next();
    runChild(backup, at);
    SCOPED_TRACE("killed after " + std::to_string(at.count()) + " us");
    // Whatever the listing shows, and whatever a restore by name would open, is whole.
    auto app = makeApp(dir.path());
    for (const auto& row : listBackups(*app)) {
      std::string name = row["name"].get<std::string>();
      EXPECT_EQ(archiveProblem(backups + "/" + name, scratch.path()), "") << name;
    }
    for (const auto& f : regularFiles(backups)) {
      if (!hasZipSuffix(f.name)) continue;
      EXPECT_EQ(archiveProblem(f.path, scratch.path()), "") << f.name;
    }
    EXPECT_EQ(integrity(dbPath(dir.path())), "ok");
  }
  // The scratch copies that the killed backups left are swept by the next start once they
  // are a few seconds old.
  for (const auto& e : fs::directory_iterator(tmp.path())) {
    fs::last_write_time(e.path(), fs::last_write_time(e.path()) - 1min);
  }
  (void)makeApp(dir.path());
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(tmp.path())) {
    if (e.path().filename().string().starts_with("MIVAK_BACKUP_")) left.push_back(e.path().filename().string());
  }
  EXPECT_EQ(left, std::vector<std::string>{});
}

TEST(CrashSafety, SettingsSaveKilledHalfWayKeepsOneGeneration) {
  TempDir dir;
  constexpr int kKeys = 400;
  auto generation = [](int g) {
    Settings s;
    for (int k = 0; k < kKeys; ++k) s["crash_key_" + std::to_string(k)] = "generation " + std::to_string(g);
    return s;
  };
  {
    auto app = makeApp(dir.path());
    ASSERT_TRUE(app->setSettings(generation(0)));
  }
  // One save of every key after another, as fast as the child can: a kill lands inside
  // one of them whenever it comes.
  int saves = 20;
  auto saveMany = [&] {
    auto app = makeApp(dir.path());
    for (int g = 1; g <= saves; ++g)
      if (!app->setSettings(generation(g))) return false;
    return true;
  };
  auto wholeRun = runChild(saveMany);
  KillPoints points(wholeRun);
  db::SQLiteDB d(dbPath(dir.path()));
  for (int run = 0; run < kKilledRuns; ++run) {
    auto at = points.next();
    runChild(saveMany, at);
    SCOPED_TRACE("killed after " + std::to_string(at.count()) + " us");
    ASSERT_EQ(integrity(dbPath(dir.path())), "ok");
    EXPECT_EQ(countOf(d, "SELECT COUNT(*) FROM settings WHERE key LIKE 'crash_key_%'"), kKeys);
    EXPECT_EQ(countOf(d, "SELECT COUNT(DISTINCT value) FROM settings WHERE key LIKE 'crash_key_%'"), 1)
        << "a save was kept in part";
  }
}

TEST(CrashSafety, WorkbookApplyKilledHalfWayKeepsOldOrNewRows) {
  TempDir dir;
  constexpr int kRows = 1500;
  auto book = [](const std::string& tag) {
    std::vector<std::vector<std::string>> rows = {{"employee_code", "name_ar"}};
    for (int i = 0; i < kRows; ++i) rows.push_back({"W" + std::to_string(i), tag + " " + std::to_string(i)});
    return testing::workbookOfRows(rows);
  };
  auto apply = [&](const std::string& bytes) {
    auto app = makeApp(dir.path());
    auto parsed = records::parseEmployeesXLSX(bytes);
    if (!parsed) return false;
    auto valid = records::validateEmployeeExcel(*app->db, *parsed);
    if (!valid) return false;
    return records::applyEmployeeExcel(*app->db, *valid).has_value();
  };
  const std::string oldBook = book("old"), newBook = book("new");
  ASSERT_TRUE(apply(oldBook));
  auto wholeRun = runChild([&] { return apply(newBook); });
  db::SQLiteDB d(dbPath(dir.path()));
  ASSERT_EQ(countOf(d, "SELECT COUNT(*) FROM employees WHERE name_ar LIKE 'new %'"), kRows);

  KillPoints points(wholeRun);
  for (int run = 0; run < kKilledRuns; ++run) {
    ASSERT_TRUE(d.Exec("UPDATE employees SET name_ar='old '||substr(employee_code, 2)"));
    auto at = points.next();
    runChild([&] { return apply(newBook); }, at);
    SCOPED_TRACE("killed after " + std::to_string(at.count()) + " us");
    ASSERT_EQ(integrity(dbPath(dir.path())), "ok");
    auto fresh = countOf(d, "SELECT COUNT(*) FROM employees WHERE name_ar LIKE 'new %'");
    EXPECT_EQ(countOf(d, "SELECT COUNT(*) FROM employees"), kRows);
    EXPECT_TRUE(fresh == 0 || fresh == kRows) << fresh << " of " << kRows << " rows took the new workbook";
  }
}

TEST(CrashSafety, RestoreKilledHalfWayLeavesAnIntactDatabase) {
  TempDir dir;
  {
    auto app = makeApp(dir.path());
    ASSERT_TRUE(app->setSettings({{"company_name", "archived"}}));
  }
  addBulk(dir.path(), 10);
  std::string archive;
  {
    auto app = makeApp(dir.path());
    auto made = createBackup(*app, "MANUAL");
    ASSERT_TRUE(made) << made.error();
    archive = dir.path() + "/source.zip";
    fs::rename(*made, archive);
  }
  db::SQLiteDB d(dbPath(dir.path()));
  const auto bulkRows = countOf(d, "SELECT COUNT(*) FROM bulk");
  auto live = [&] { ASSERT_TRUE(d.Exec("UPDATE settings SET value='live' WHERE key='company_name'")); };
  auto restore = [&] {
    auto app = makeApp(dir.path());
    return restoreBackup(*app, archive).has_value();
  };
  live();
  auto wholeRun = runChild(restore);
  ASSERT_EQ(countOf(d, "SELECT COUNT(*) FROM settings WHERE key='company_name' AND value='archived'"), 1);

  KillPoints points(wholeRun);
  for (int run = 0; run < kKilledRuns; ++run) {
    live();
    auto at = points.next();
    runChild(restore, at);
    SCOPED_TRACE("killed after " + std::to_string(at.count()) + " us");
    ASSERT_EQ(integrity(dbPath(dir.path())), "ok");
    auto company = countOf(d, "SELECT COUNT(*) FROM settings WHERE key='company_name' AND value IN ('live','archived')");
    EXPECT_EQ(company, 1) << "the database is neither the live one nor the archive's";
    EXPECT_EQ(countOf(d, "SELECT COUNT(*) FROM bulk"), bulkRows);
  }
}

}  // namespace
}  // namespace mivak
