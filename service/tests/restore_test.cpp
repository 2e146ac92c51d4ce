// Restoring from an archive: the round trip through the routes, the archive's entry names,
// archives that must not replace the database, and the schema update after a restore.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "db/convert.h"
#include "platform/file_dialog.h"
#include "support/file_io.h"
#include "support/test_app.h"
#include "support/zip_files.h"
#include "system/backup.h"

namespace mivak {
namespace {

namespace fs = std::filesystem;
using testing::readFile;
using testing::TempDir;

std::string setting(App& app, const char* key) { return settingOr(app.getSettings(), key); }

std::string adminToken(App& app) {
  return app.sessions->New({{"id", std::int64_t{1}}, {"username", std::string("admin")},
                            {"role", std::string("admin")}, {"permissions", std::string("*")}})
      .Token;
}

// A database file of its own with one setting, as an older installation might have it.
std::string makeDatabase(const std::string& path, const std::string& company) {
  db::SQLiteDB d(path);
  EXPECT_TRUE(d.Exec("CREATE TABLE settings(key TEXT PRIMARY KEY, value TEXT)"));
  EXPECT_TRUE(d.Exec("INSERT INTO settings(key,value) VALUES('company_name',?)", {company}));
  return readFile(path);
}

testing::HttpResult restoreFile(testing::TestServer& server, const std::string& name, const std::string& token) {
  return server.post("/api/backup/restore-file", {{"name", name}}, token);
}

std::vector<std::string> auditDetails(App& app, const char* action) {
  std::vector<std::string> out;
  auto rows = app.db->Query("SELECT details FROM audit_logs WHERE action=? ORDER BY id", {action});
  if (rows) for (const auto& r : *rows) out.push_back(db::str(r, "details"));
  return out;
}

size_t countIn(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

int countPrefixed(App& app, const std::string& prefix) {
  int n = 0;
  for (const auto& e : fs::directory_iterator(app.paths.BackupDir)) n += e.path().filename().string().rfind(prefix, 0) == 0;
  return n;
}

TEST(Restore, RoundTripBringsOldDataBackAndEndsEverySession) {
  testing::TestServer server;
  App& app = server.app();
  std::string token = adminToken(app);
  std::string other = adminToken(app);
  ASSERT_TRUE(app.setSettings({{"company_name", "Before"}}));

  auto made = server.post("/api/backup/now", {}, token);
  ASSERT_EQ(made.status, 200) << made.body;
  std::string path = made.json()["path"];
  ASSERT_TRUE(fs::exists(path));
  EXPECT_EQ(auditDetails(app, "BACKUP_NOW"), std::vector<std::string>{path});
  ASSERT_TRUE(app.setSettings({{"company_name", "After"}}));

  // A cancelled dialog changes nothing.
  app.chooseBackupFile = [](const std::string&) { return std::string(); };
  auto cancelled = server.post("/api/backup/restore", {}, token);
  EXPECT_EQ(cancelled.body, "{\"cancelled\":true,\"ok\":true}\n");
  EXPECT_EQ(setting(app, "company_name"), "After");

  std::string askedFolder;
  app.chooseBackupFile = [&](const std::string& folder) {
    askedFolder = folder;
    return path;
  };
  auto restored = server.post("/api/backup/restore", {}, token);
  ASSERT_EQ(restored.status, 200) << restored.body;
  EXPECT_EQ(restored.body, "{\"ok\":true}\n");
  EXPECT_EQ(askedFolder, app.paths.BackupDir);
  EXPECT_EQ(setting(app, "company_name"), "Before");
  ASSERT_EQ(countPrefixed(app, "MIVAK_PRE_RESTORE_"), 1);
  // The safety archive holds the content from before the restore.
  for (const auto& e : fs::directory_iterator(app.paths.BackupDir)) {
    if (e.path().filename().string().rfind("MIVAK_PRE_RESTORE_", 0) != 0) continue;
    auto entries = testing::readZip(e.path().string());
    ASSERT_FALSE(entries.empty());
    std::string safety = server.root() + "/safety.db";
    std::ofstream(safety, std::ios::binary) << entries[0].data;
    db::SQLiteDB copy(safety);
    auto rows = copy.Query("SELECT value FROM settings WHERE key='company_name'");
    ASSERT_TRUE(rows && rows->size() == 1);
    EXPECT_EQ(db::str((*rows)[0], "value"), "After");
  }
  EXPECT_EQ(auditDetails(app, "RESTORE_BACKUP"), std::vector<std::string>{path});

  for (const auto& t : {token, other}) {
    auto r = server.get("/api/backup/status", t);
    EXPECT_EQ(r.status, 401);
    EXPECT_EQ(r.json()["error"], "unauthorized");
  }

  // The same archive by name, with a name that tries to climb out of the folder.
  std::string fresh = adminToken(app);
  ASSERT_TRUE(app.setSettings({{"company_name", "Again"}}));
  auto byName = restoreFile(server, "..\\..\\elsewhere/" + fs::path(path).filename().string(), fresh);
  ASSERT_EQ(byName.status, 200) << byName.body;
  EXPECT_EQ(setting(app, "company_name"), "Before");
  EXPECT_EQ(server.get("/api/backup/list", fresh).status, 401);
}

TEST(Restore, RestoreFileRefusesBadNames) {
  testing::TestServer server;
  std::string token = adminToken(server.app());
  fs::create_directories(server.app().paths.BackupDir + "/folder.zip");
  struct Case {
    std::string name;
    int status;
    const char* error;
  };
  const Case cases[] = {
      {"", 400, "invalid_file"},
      {"backup.txt", 400, "invalid_file"},
      {"../Backups", 400, "invalid_file"},
      {"missing.zip", 404, "not_found"},
      {"../../Data/missing.ZIP", 404, "not_found"},
      {"folder.zip", 404, "not_found"},
  };
  for (const auto& c : cases) {
    auto r = restoreFile(server, c.name, token);
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_EQ(r.json()["error"], c.error) << c.name;
  }
}

TEST(Restore, EntryNamesAreCleanedAndChecked) {
  struct Case {
    const char* name;
    std::optional<std::string> clean;
  };
  const Case cases[] = {
      {"Data/mivak.db", "Data/mivak.db"},
      {"Data\\mivak.db", "Data/mivak.db"},
      {"./Data//mivak.db", "Data/mivak.db"},
      {"x/../Data/mivak.db", "Data/mivak.db"},
      {"data/mivak.db", "data/mivak.db"},
      {"../Data/mivak.db", std::nullopt},
      {"..\\Data\\mivak.db", std::nullopt},
      {"/Data/mivak.db", std::nullopt},
      {"\\Data\\mivak.db", std::nullopt},
      {"C:\\Data\\mivak.db", std::nullopt},
      // A drive that only shows once the steps before it are cleaned away.
      {"x/../C:/Data/mivak.db", std::nullopt},
      {".\\Q:x", std::nullopt},
      {"x/Q:y", "x/Q:y"},
      {"Data/../../mivak.db", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(cleanEntryName(c.name), c.clean) << c.name;
}

TEST(Restore, ArchiveDecidesWhatMayReplaceTheDatabase) {
  TempDir dir;
  auto app = testing::makeApp(dir.path());
  ASSERT_TRUE(app->setSettings({{"company_name", "Live"}}));
  std::string good = makeDatabase(dir.path() + "/good.db", "FromArchive");
  std::string zip = dir.path() + "/a.zip";

  struct Case {
    std::vector<std::pair<std::string, std::string>> entries;
    const char* error;  // nullptr: the restore succeeds
  };
  const Case cases[] = {
      {{{"data/mivak.db", good}}, "backup_database_missing"},
      {{{"../Data/mivak.db", good}}, "backup_database_missing"},
      {{{"/Data/mivak.db", good}}, "backup_database_missing"},
      {{{"backup_meta.json", "{}"}}, "backup_database_missing"},
      {{{"Data/mivak.db", "this is not a database"}}, "backup_database_invalid"},
      {{{"Data/mivak.db", ""}}, "backup_database_invalid"},
      {{{"Data/mivak.db", good.substr(0, 100)}}, "backup_database_invalid"},
      {{{"Data\\mivak.db", good}}, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entries[0].first + " / " + (c.error ? c.error : "ok"));
    ASSERT_TRUE(app->setSettings({{"company_name", "Live"}}));
    testing::writeZip(zip, c.entries);
    auto r = restoreBackup(app->store(), zip);
    if (c.error) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().substr(0, std::string(c.error).size()), c.error) << r.error();
      EXPECT_EQ(setting(*app, "company_name"), "Live");
    } else {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(setting(*app, "company_name"), "FromArchive");
    }
  }

  // Not an archive at all, or no file: the file system's or the reader's error.
  std::ofstream(zip, std::ios::trunc) << "plain text";
  EXPECT_FALSE(restoreBackup(app->store(), zip));
  auto missing = restoreBackup(app->store(), dir.path() + "/nope.zip");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("No such file"), std::string::npos) << missing.error();
  EXPECT_EQ(restoreBackup(app->store(), "").error(), "backup_not_selected");
  EXPECT_EQ(restoreBackup(app->store(), dir.path()).error(), "backup_not_a_file");

  // Nothing extracted is left behind, in the data root or the temporary folder.
  for (const auto& e : fs::directory_iterator(app->paths.Root)) {
    EXPECT_NE(e.path().filename().string().rfind("MIVAK_RESTORE_", 0), 0u) << e.path();
  }
}

TEST(Restore, OlderDatabaseGetsTheCurrentSchemaBeforeTheAnswer) {
  testing::TestServer server;
  App& app = server.app();
  std::string token = adminToken(app);
  TempDir dir;
  std::string old = makeDatabase(dir.path() + "/old.db", "Older");
  testing::writeZip(app.paths.BackupDir + "/MIVAK_MANUAL_20200101_000000.zip", {{"Data/mivak.db", old}});

  const std::string step = "Schema: attendance_method_from_source done on a file of generation 0";
  size_t stepsBefore = countIn(readFile(app.logger->path()), step);

  auto r = restoreFile(server, "MIVAK_MANUAL_20200101_000000.zip", token);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(setting(app, "company_name"), "Older");
  // The schema was brought up to date before the answer: the audit row of the restore
  // has its table, and employees can be read.
  EXPECT_EQ(auditDetails(app, "RESTORE_BACKUP"), std::vector<std::string>{"MIVAK_MANUAL_20200101_000000.zip"});
  EXPECT_TRUE(app.db->Query("SELECT id,name_ar,updated_at FROM employees"));
  // A file of an earlier build goes through the data steps as well.
  EXPECT_EQ(countIn(readFile(app.logger->path()), step), stepsBefore + 1);
}

// An archive of this generation takes the live file's place without the schema's data
// steps. When another connection still has the live file open in WAL mode the file cannot
// be swapped, and its pages are copied in instead: the same content either way, the live
// file's mode kept and WAL mode back on.
TEST(Restore, ArchiveIsSwappedInOrCopiedWhenTheFileIsHeld) {
  for (bool held : {false, true}) {
    SCOPED_TRACE(held ? "held" : "free");
    TempDir dir;
    auto app = testing::makeApp(dir.path());
    ASSERT_TRUE(app->setSettings({{"company_name", "Archived"}}));
    auto archive = createBackup(app->store(), "MANUAL");
    ASSERT_TRUE(archive) << archive.error();
    ASSERT_TRUE(app->setSettings({{"company_name", "Live"}}));
    ASSERT_EQ(::chmod(app->paths.DBPath.c_str(), 0640), 0);
    std::optional<db::SQLiteConn> other;
    if (held) {
      other = db::openSQLite(app->paths.DBPath).value();
      ASSERT_TRUE(other->Query("SELECT count(*) FROM settings"));
    }
    size_t stepsBefore = countIn(readFile(app->logger->path()), "Schema: ");

    auto r = restoreBackup(app->store(), *archive);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(setting(*app, "company_name"), "Archived");
    std::string log = readFile(app->logger->path());
    EXPECT_EQ(countIn(log, "Schema: "), stepsBefore) << log;
    EXPECT_EQ(countIn(log, "Restore copies the pages in: restore_file_busy"), held ? 1u : 0u) << log;
    EXPECT_EQ(fs::status(app->paths.DBPath).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    auto mode = app->db->Query("PRAGMA journal_mode").value();
    EXPECT_EQ(db::str(mode.at(0), "journal_mode"), "wal");
    auto check = app->db->Query("PRAGMA integrity_check").value();
    EXPECT_EQ(db::str(check.at(0), "integrity_check"), "ok");
    // Writes after the restore land in the restored file.
    ASSERT_TRUE(app->setSettings({{"company_name", "After"}}));
    EXPECT_EQ(setting(*app, "company_name"), "After");
  }
}

TEST(Restore, FileDialogAsksZenityOnlyWhenThereIsADisplay) {
  TempDir dir;
  std::string bin = dir.path() + "/bin";
  fs::create_directories(bin);
  // A stand-in for the dialog program: records its arguments, then answers like a
  // confirmed dialog, or like a cancelled one when CANCEL is set.
  std::string script = bin + "/zenity";
  std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > " << dir.path() << "/args\n"
                        << "[ -n \"$CANCEL\" ] && exit 1\necho /chosen/a.zip\n";
  fs::permissions(script, fs::perms::owner_all);
  testing::ScopedEnv path("PATH", bin + ":/usr/bin:/bin");
  testing::ScopedEnv wayland("WAYLAND_DISPLAY", "");
  {
    testing::ScopedEnv display("DISPLAY", "");
    EXPECT_EQ(platform::chooseBackupFile("/srv/backups"), "");
    EXPECT_FALSE(fs::exists(dir.path() + "/args")) << "no display: no dialog";
  }
  testing::ScopedEnv display("DISPLAY", ":0");
  EXPECT_EQ(platform::chooseBackupFile("/srv/it's here"), "/chosen/a.zip");
  EXPECT_EQ(readFile(dir.path() + "/args"),
            "--file-selection\n--title=Select MIVAK Backup\n--file-filter=MIVAK Backup (*.zip) | *.zip\n"
            "--filename=/srv/it's here/\n");
  {
    testing::ScopedEnv cancel("CANCEL", "1");
    EXPECT_EQ(platform::chooseBackupFile("/srv/backups"), "");
  }
  testing::ScopedEnv noZenity("PATH", dir.path());
  EXPECT_EQ(platform::chooseBackupFile("/srv/backups"), "");
}

}  // namespace
}  // namespace mivak
