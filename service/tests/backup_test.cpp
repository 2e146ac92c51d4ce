// Backup archives: contents and order, pruning, the automatic interval, the worker, status
// and listing, and a failure that must leave nothing behind.
#include <gtest/gtest.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "db/convert.h"
#include "platform/process.h"
#include "support/file_io.h"
#include "support/test_app.h"
#include "support/zip_files.h"
#include "system/backup.h"
#include "system/backup_files.h"
#include "system/timefmt.h"

namespace mivak {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testing::TempDir;
using testing::writeFile;

void setMTime(const std::string& path, TimePoint t) {
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
  struct timespec ts[2] = {{secs, 0}, {secs, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), ts, 0), 0) << path;
}

std::vector<std::string> namesIn(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

Result<platform::ProcessResult> unzipTest(const std::string& path) {
  platform::ProcessSpec job;
  job.program = "unzip";
  job.args = {"-t", path};
  return platform::runProcess(job);
}

std::string fakeArchive(App& app, const std::string& name, TimePoint mtime) {
  std::string p = app.paths.BackupDir + "/" + name;
  writeFile(p, "x");
  setMTime(p, mtime);
  return p;
}

TEST(Backup, ArchiveHoldsSnapshotMetaAndAttachmentsInOrder) {
  TempDir dir;
  auto app = testing::makeApp(dir.path());
  ASSERT_TRUE(app->setSettings({{"company_name", "Acme"}}));

  // An empty attachment folder: exactly the database and the metadata.
  auto first = createBackup(app->store(), "");
  ASSERT_TRUE(first) << first.error();
  EXPECT_TRUE(std::regex_match(fs::path(*first).filename().string(),
                               std::regex(R"(MIVAK_MANUAL_\d{8}_\d{6}\.zip)")))
      << *first;
  auto entries = testing::readZip(*first);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].name, "Data/mivak.db");
  EXPECT_EQ(entries[1].name, "backup_meta.json");
  fs::remove(*first);

  // Attachments follow in the order of a walk that sorts each folder ("a" before "a-b").
  writeFile(app->paths.AttachDir + "/b.txt", "bee");
  writeFile(app->paths.AttachDir + "/a-b/y.txt", "why");
  writeFile(app->paths.AttachDir + "/a/x.txt", "ex");
  fs::create_symlink("/etc/hostname", app->paths.AttachDir + "/link.txt");
  auto path = createBackup(app->store(), "auto");
  ASSERT_TRUE(path) << path.error();
  EXPECT_NE(path->find("/MIVAK_AUTO_"), std::string::npos);
  entries = testing::readZip(*path);
  std::vector<std::string> names;
  for (const auto& e : entries) names.push_back(e.name);
  EXPECT_EQ(names, (std::vector<std::string>{"Data/mivak.db", "backup_meta.json", "Attachments/a/x.txt",
                                             "Attachments/a-b/y.txt", "Attachments/b.txt"}));
  for (const auto& e : entries) EXPECT_EQ(e.method, 8) << e.name;  // Deflate
  EXPECT_EQ(entries[4].data, "bee");

  // The snapshot is a database with the live content.
  std::string snap = dir.path() + "/snap.db";
  writeFile(snap, entries[0].data);
  db::SQLiteDB copy(snap);
  auto rows = copy.Query("SELECT value FROM settings WHERE key='company_name'");
  ASSERT_TRUE(rows && rows->size() == 1);
  EXPECT_EQ(db::str((*rows)[0], "value"), "Acme");

  auto meta = Json::parse(entries[1].data);
  EXPECT_EQ(meta["kind"], "AUTO");
  EXPECT_EQ(meta["product"], "MIVAK");
  EXPECT_EQ(meta["version"], "6.2.7");
  EXPECT_TRUE(std::regex_match(meta["created_at"].get<std::string>(),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d)")));
  EXPECT_EQ(entries[1].data.substr(0, 17), "{\n  \"created_at\":");

  // The standard tool reads the archive, and nothing else was left in the folder.
  auto unzip = unzipTest(*path);
  ASSERT_TRUE(unzip);
  EXPECT_EQ(unzip->exitCode, 0) << unzip->output << unzip->errors;
  EXPECT_EQ(namesIn(app->paths.BackupDir), std::vector<std::string>{fs::path(*path).filename().string()});
}

// Another member swaps the data root's Attachments or Backups folder for a link to a private
// folder: the backup is refused with the folder named, reads nothing there and writes
// nothing there.
TEST(Backup, AttachmentsOrBackupsSwappedForALinkAreRefused) {
  for (const char* swapped : {"Attachments", "Backups"}) {
    SCOPED_TRACE(swapped);
    TempDir dir;
    auto app = testing::makeApp(dir.path());
    const std::string secret = dir.path() + "/private";
    writeFile(secret + "/id_ed25519", "a private key");
    ::chmod(secret.c_str(), 0700);
    const std::string folder = app->paths.Root + "/" + swapped;
    fs::rename(folder, folder + ".real");
    fs::create_symlink(secret, folder);

    auto made = createBackup(app->store(), "AUTO");
    ASSERT_FALSE(made) << *made;
    EXPECT_EQ(made.error().rfind("data_folder_unsafe: " + folder, 0), 0u) << made.error();
    EXPECT_EQ(namesIn(secret), std::vector<std::string>{"id_ed25519"});
    EXPECT_TRUE(namesIn(app->paths.Root + "/Backups" + (std::string(swapped) == "Backups" ? ".real" : "")).empty());
  }
}

TEST(Backup, AutomaticBackupKeepsTwelveNewestAutomaticArchives) {
  TempDir dir;
  auto app = testing::makeApp(dir.path());
  auto now = std::chrono::system_clock::now();
  for (int i = 1; i <= 12; ++i) {
    fakeArchive(*app, fmt::format("MIVAK_AUTO_202501{:02}.zip", i),
                now - std::chrono::hours(24 * (20 - i)));
  }
  fakeArchive(*app, "MIVAK_MANUAL_20240101_000000.zip", now - 900h);
  fakeArchive(*app, "MIVAK_PRE_RESTORE_20240101_000000.zip", now - 900h);
  auto path = createBackup(app->store(), "AUTO");
  ASSERT_TRUE(path) << path.error();

  auto names = namesIn(app->paths.BackupDir);
  int autos = 0;
  for (const auto& n : names) autos += n.rfind("MIVAK_AUTO_", 0) == 0;
  EXPECT_EQ(autos, 12);
  EXPECT_EQ(std::count(names.begin(), names.end(), "MIVAK_AUTO_20250101.zip"), 0) << "the oldest goes";
  EXPECT_EQ(std::count(names.begin(), names.end(), "MIVAK_AUTO_20250102.zip"), 1);
  EXPECT_EQ(std::count(names.begin(), names.end(), "MIVAK_MANUAL_20240101_000000.zip"), 1);
  EXPECT_EQ(std::count(names.begin(), names.end(), "MIVAK_PRE_RESTORE_20240101_000000.zip"), 1);

  // Thirteen became twelve; manual backups never prune.
  EXPECT_EQ(names.size(), 14u);
  ASSERT_TRUE(createBackup(app->store(), "MANUAL"));
  EXPECT_EQ(namesIn(app->paths.BackupDir).size(), names.size() + 1);
}

TEST(Backup, IntervalSettingDecidesWhenTheWorkerBacksUp) {
  struct Case {
    const char* setting;  // nullptr: not set at all
    std::chrono::hours age;
    bool due;
  };
  const Case cases[] = {
      {"0", 6 * 24h, false},   {"0", 7 * 24h, true},   {"-2", 6 * 24h, false}, {"-2", 7 * 24h, true},
      {"x", 6 * 24h + 23h, false}, {"x", 7 * 24h, true}, {nullptr, 7 * 24h, true}, {"1", 23h, false},
      {"1", 24h, true},        {"3", 71h, false},      {"3", 72h, true},
  };
  TempDir dir;
  auto app = testing::makeApp(dir.path());
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.setting ? c.setting : "(unset)") + " / " + std::to_string(c.age.count()) + "h");
    fs::remove_all(app->paths.BackupDir);
    fs::create_directories(app->paths.BackupDir);
    if (c.setting) {
      ASSERT_TRUE(app->setSettings({{"backup_interval_days", c.setting}}));
    }
    else ASSERT_TRUE(app->db->Exec("DELETE FROM settings WHERE key='backup_interval_days'"));
    // A newer manual archive does not count: only automatic ones do.
    fakeArchive(*app, "MIVAK_MANUAL_20990101_000000.zip", std::chrono::system_clock::now());
    fakeArchive(*app, "MIVAK_AUTO_20250101_000000.zip", std::chrono::system_clock::now() - c.age);
    auto r = runAutoBackupCheck(app->store());
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(!r->empty(), c.due);
  }
  // No automatic archive at all: due at once.
  fs::remove_all(app->paths.BackupDir);
  fs::create_directories(app->paths.BackupDir);
  auto r = runAutoBackupCheck(app->store());
  ASSERT_TRUE(r && !r->empty());
}

TEST(Backup, WorkerMakesTheFirstBackupAfterItsFirstInterval) {
  testing::TestServer server([](AppOptions& o) {
    o.timing.backupFirst = 50ms;
    o.timing.backupEvery = 1h;
  });
  App& app = server.app();
  std::string made;
  for (int i = 0; i < 200 && made.empty(); ++i) {
    std::this_thread::sleep_for(25ms);
    for (const auto& n : namesIn(app.paths.BackupDir)) {
      if (n.rfind("MIVAK_AUTO_", 0) == 0) made = n;
    }
  }
  ASSERT_FALSE(made.empty());
  // The log line comes right after the rename.
  std::string log;
  for (int i = 0; i < 100 && log.find("Auto backup created: ") == std::string::npos; ++i) {
    std::this_thread::sleep_for(10ms);
    std::ifstream f(app.logger->path());
    log.assign(std::istreambuf_iterator<char>(f), {});
  }
  EXPECT_NE(log.find("Auto backup created: " + app.paths.BackupDir + "/" + made), std::string::npos) << log;
}

TEST(Backup, StatusAndListCountOnlyZipFiles) {
  testing::TestServer server;
  App& app = server.app();
  std::string token = app.sessions->New({{"id", std::int64_t{1}}, {"username", std::string("admin")},
                                          {"role", std::string("user")},
                                          {"permissions", std::string("backup.manage")}})
                          .Token;
  EXPECT_EQ(server.get("/api/backup/status", token).body,
            "{\"count\":0,\"folder\":\"" + app.paths.BackupDir + "\",\"last_backup\":\"\",\"ok\":true}\n");
  EXPECT_EQ(server.get("/api/backup/list", token).body, "{\"ok\":true,\"rows\":[]}\n");

  auto older = std::chrono::system_clock::now() - 48h;
  auto newer = std::chrono::system_clock::now() - 1h;
  fakeArchive(app, "MIVAK_MANUAL_1.zip", older);
  fakeArchive(app, "other.ZIP", newer);
  fakeArchive(app, "notes.txt", std::chrono::system_clock::now());
  fs::create_directories(app.paths.BackupDir + "/folder.zip");

  auto status = server.get("/api/backup/status", token).json();
  EXPECT_EQ(status["count"], 2);
  EXPECT_EQ(status["last_backup"], localTimeText(newer, "%Y-%m-%d %H:%M:%S"));
  auto list = server.get("/api/backup/list", token).json();
  ASSERT_EQ(list["rows"].size(), 2u);
  EXPECT_EQ(list["rows"][0]["name"], "other.ZIP");
  EXPECT_EQ(list["rows"][0]["size"], 1);
  EXPECT_EQ(list["rows"][0]["at"], localTimeText(newer, "%Y-%m-%d %H:%M"));
  EXPECT_EQ(list["rows"][1]["name"], "MIVAK_MANUAL_1.zip");

  // By the whole time: within one minute the newer archive comes first whatever its name
  // (a safety archive of a restore, then a manual one of the same minute), and each row
  // says the kind its name gives.
  auto minute = std::chrono::floor<std::chrono::minutes>(std::chrono::system_clock::now() - 3h);
  fakeArchive(app, "MIVAK_PRE_RESTORE_20261225_100010.zip", minute + 10s);
  fakeArchive(app, "MIVAK_AUTO_20261225_100025.zip", minute + 25s);
  fakeArchive(app, "MIVAK_MANUAL_20261225_100040.zip", minute + 40s);
  std::vector<std::pair<std::string, std::string>> seen;
  auto rows = server.get("/api/backup/list", token).json();
  for (const auto& row : rows["rows"]) seen.emplace_back(row["name"], row["kind"]);
  const std::vector<std::pair<std::string, std::string>> want = {{"other.ZIP", ""},
                                                                 {"MIVAK_MANUAL_20261225_100040.zip", "MANUAL"},
                                                                 {"MIVAK_AUTO_20261225_100025.zip", "AUTO"},
                                                                 {"MIVAK_PRE_RESTORE_20261225_100010.zip", "PRE_RESTORE"},
                                                                 {"MIVAK_MANUAL_1.zip", "MANUAL"}};
  EXPECT_EQ(seen, want);

  // The permission guards every backup route.
  std::string other = app.sessions->New({{"id", std::int64_t{2}}, {"role", std::string("user")},
                                          {"permissions", std::string("reports.view")}})
                          .Token;
  for (const char* p : {"/api/backup/now", "/api/backup/status", "/api/backup/open-folder", "/api/backup/restore",
                        "/api/backup/list", "/api/backup/restore-file"}) {
    auto r = server.post(p, {}, other);
    EXPECT_EQ(r.status, 403) << p;
    EXPECT_EQ(r.json()["error"], "permission_denied") << p;
  }
}

// The database entry holds the newest committed content, also the part still in the log:
// read from the live file after a checkpoint, or, while a reader of an older state keeps
// the checkpoint from the end of the log, from an online snapshot.
TEST(Backup, DatabaseEntryHoldsTheNewestContent) {
  for (bool olderReader : {false, true}) {
    SCOPED_TRACE(olderReader ? "older reader" : "no reader");
    TempDir dir;
    auto app = testing::makeApp(dir.path());
    std::optional<db::SQLiteConn> reader;
    if (olderReader) {
      reader = db::openSQLite(app->paths.DBPath).value();
      ASSERT_TRUE(reader->Exec("BEGIN"));
      ASSERT_TRUE(reader->Query("SELECT count(*) FROM settings"));
    }
    for (int i = 0; i < 50; ++i)
      ASSERT_TRUE(app->db->Exec("INSERT INTO branches(name) VALUES(?)", {"Branch " + std::to_string(i)}));
    ASSERT_TRUE(app->setSettings({{"company_name", "Newest"}}));

    auto path = createBackup(app->store(), "MANUAL");
    ASSERT_TRUE(path) << path.error();
    if (reader) {
      ASSERT_TRUE(reader->Exec("COMMIT"));
    }
    auto entries = testing::readZip(*path);
    ASSERT_FALSE(entries.empty());
    std::string snap = dir.path() + "/snap.db";
    writeFile(snap, entries[0].data);
    db::SQLiteDB copy(snap);
    auto check = copy.Query("PRAGMA integrity_check").value();
    EXPECT_EQ(db::str(check.at(0), "integrity_check"), "ok");
    auto rows = copy.Query("SELECT (SELECT value FROM settings WHERE key='company_name') AS company, "
                           "(SELECT count(*) FROM branches) AS branches").value();
    EXPECT_EQ(db::str(rows.at(0), "company"), "Newest");
    EXPECT_EQ(db::i64(rows.at(0), "branches"), 50);
  }
}

TEST(Backup, FailedBackupLeavesNoArchive) {
  TempDir dir;
  auto app = testing::makeApp(dir.path());
  // An attachment that cannot be compressed makes the archive larger than the process
  // may write, so the archive fails while it is being written.
  std::string noise(2 << 20, '\0');
  std::ifstream("/dev/urandom", std::ios::binary).read(noise.data(), noise.size());
  writeFile(app->paths.AttachDir + "/noise.bin", noise);

  struct rlimit old {};
  getrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, SIG_IGN);
  struct rlimit lim = old;
  lim.rlim_cur = 1 << 20;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &lim), 0);
  auto r = createBackup(app->store(), "AUTO");
  setrlimit(RLIMIT_FSIZE, &old);

  EXPECT_FALSE(r);
  EXPECT_TRUE(namesIn(app->paths.BackupDir).empty());
  // The next check is still due and succeeds.
  auto again = runAutoBackupCheck(app->store());
  ASSERT_TRUE(again && !again->empty()) << (again ? "" : again.error());
}

// Backups of one kind in one second, at once or one after the other, never replace one
// another: each gets a name of its own, in the order the list shows them, and is complete.
TEST(Backup, BackupsInOneSecondEachKeepAnArchiveOfTheirOwn) {
  TempDir dir;
  auto fixed = std::chrono::system_clock::now();
  auto app = testing::makeApp(dir.path(), [&](AppOptions& o) { o.now = [fixed] { return fixed; }; });
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] { ok += createBackup(app->store(), "MANUAL").has_value(); });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), 4);
  auto later = createBackup(app->store(), "MANUAL");
  ASSERT_TRUE(later) << later.error();
  // An archive another program put under the next name stays as it is.
  std::string stamp = localTimeText(fixed, "%Y%m%d_%H%M%S");
  writeFile(app->paths.BackupDir + "/MIVAK_MANUAL_" + stamp + "_006.zip", "not ours");
  auto past = createBackup(app->store(), "MANUAL");
  ASSERT_TRUE(past) << past.error();
  EXPECT_EQ(fs::path(*past).filename().string(), "MIVAK_MANUAL_" + stamp + "_007.zip");
  EXPECT_EQ(testing::readFile(app->paths.BackupDir + "/MIVAK_MANUAL_" + stamp + "_006.zip"), "not ours");

  auto names = namesIn(app->paths.BackupDir);
  std::vector<std::string> want = {"MIVAK_MANUAL_" + stamp + ".zip"};
  for (const char* n : {"_002", "_003", "_004", "_005", "_006", "_007"}) want.push_back("MIVAK_MANUAL_" + stamp + n + ".zip");
  EXPECT_EQ(names, want);
  for (const auto& name : names) {
    if (name.ends_with("_006.zip")) continue;
    auto unzip = unzipTest(app->paths.BackupDir + "/" + name);
    ASSERT_TRUE(unzip);
    EXPECT_EQ(unzip->exitCode, 0) << name << unzip->output;
  }
  // The list shows the newest first.
  auto rows = listBackups(app->store());
  ASSERT_EQ(rows.size(), want.size());
  EXPECT_EQ(rows[0]["name"], want.back());
  EXPECT_EQ(rows[rows.size() - 1]["name"], want.front());
}

TEST(Backup, StaleScratchFoldersAreSweptAndHeldOnesStay) {
  TempDir base;
  auto old = [](const fs::path& p) { fs::last_write_time(p, fs::file_time_type::clock::now() - 1h); };
  auto held = ScratchDir::make(base.path(), "MIVAK_BACKUP_");
  ASSERT_TRUE(held.has_value()) << held.error();
  old(held->path());
  fs::path cutOff = fs::path(base.path()) / "MIVAK_BACKUP_cutoff";
  fs::create_directories(cutOff);
  std::ofstream(cutOff / "mivak.db") << "copy";
  std::ofstream(cutOff / ".in-use") << "";
  old(cutOff);
  // Named, but not held: cut off a moment ago, by a process that a restart follows at once.
  fs::path fresh = fs::path(base.path()) / "MIVAK_BACKUP_fresh";
  fs::create_directories(fresh);
  // Being made (not yet locked and named): kept for a few seconds, then swept.
  fs::path making = fs::path(base.path()) / ".MIVAK_BACKUP_making";
  fs::create_directories(making);
  fs::path madeLongAgo = fs::path(base.path()) / ".MIVAK_BACKUP_long_ago";
  fs::create_directories(madeLongAgo);
  old(madeLongAgo);
  fs::path other = fs::path(base.path()) / "OTHER_cutoff";
  fs::create_directories(other);
  old(other);
  TempDir elsewhere;
  fs::create_symlink(elsewhere.path(), fs::path(base.path()) / "MIVAK_BACKUP_link");

  EXPECT_EQ(removeStaleScratchDirs(base.path(), "MIVAK_BACKUP_"), 3);
  struct Case {
    fs::path path;
    bool stays;
  } cases[] = {{held->path(), true}, {cutOff, false}, {fresh, false}, {making, true}, {madeLongAgo, false},
               {other, true},
               {fs::path(base.path()) / "MIVAK_BACKUP_link", true}, {elsewhere.path(), true}};
  for (const auto& c : cases) EXPECT_EQ(fs::exists(fs::symlink_status(c.path)), c.stays) << c.path;
}

}  // namespace
}  // namespace mivak
