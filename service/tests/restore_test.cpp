// Restoring from an archive: the round trip through the routes, the archive's entry names,
// archives that must not replace the database, and the schema update after a restore.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <zlib.h>

#include <csignal>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "db/convert.h"
#include "platform/file_dialog.h"
#include "support/file_io.h"
#include "support/test_app.h"
#include "support/zip_files.h"
#include "db/schema.h"
#include "system/backup.h"
#include "system/backup_files.h"
#include "system/timefmt.h"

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

// The database of a company of this system, as a backup carries it: a fresh App's file
// with its company name and one employee, made to look as a build of `generation` left it
// (0: a build before the generations were recorded).
std::string companyDatabase(const std::string& root, const std::string& company, int generation = kSchemaGeneration) {
  std::string path;
  {
    auto app = testing::makeApp(root);
    EXPECT_TRUE(app->setSettings({{"company_name", company}}));
    EXPECT_TRUE(app->db->Exec("INSERT INTO employees(employee_code,name_ar) VALUES('E1','موظف')"));
    EXPECT_TRUE(app->db->Exec(fmt::format("PRAGMA user_version={}", generation)));
    path = app->paths.DBPath;
  }  // the App closes its connections, which folds the log into the file
  return readFile(path);
}

// Any SQLite database of another program.
std::string foreignDatabase(const std::string& path) {
  {
    db::SQLiteDB d(path);
    EXPECT_TRUE(d.Exec("CREATE TABLE notes(id INTEGER PRIMARY KEY, body TEXT)"));
    EXPECT_TRUE(d.Exec("INSERT INTO notes(body) VALUES('hello')"));
  }
  return readFile(path);
}

// The file with the header of one leaf page of `table` turned over: the right-most child of
// the table's root, a page of rows that no lookup of the restore reads (the table must
// span more than one page).
std::string damagedLeafPage(const std::string& file, const std::string& scratch, const char* table) {
  std::ofstream(scratch, std::ios::binary | std::ios::trunc) << file;
  std::int64_t root = 0, pageSize = 0;
  {
    db::SQLiteDB d(scratch);
    root = db::i64(d.Query("SELECT rootpage FROM sqlite_master WHERE name=?", {table}).value().at(0), "rootpage");
    pageSize = db::i64(d.Query("PRAGMA page_size").value().at(0), "page_size");
  }
  auto at = [&](std::int64_t page) { return static_cast<size_t>((page - 1) * pageSize); };
  const auto* rootPage = reinterpret_cast<const unsigned char*>(file.data() + at(root));
  EXPECT_EQ(rootPage[0], 0x05) << "the table's root is an interior page";
  std::int64_t leaf = (std::int64_t{rootPage[8]} << 24) | (rootPage[9] << 16) | (rootPage[10] << 8) | rootPage[11];
  std::string out = file;
  for (size_t i = 0; i < 64; ++i) out[at(leaf) + i] ^= 0x5A;
  return out;
}

// An archive of one database entry of raw deflate data `deflated` that declares `declared`
// bytes and the CRC `crc`. Written by hand (zip64 sizes), since a zip library records the
// sizes it was given.
std::string archiveOfEntry(const std::string& deflated, std::uint64_t declared, std::uint32_t crc = 0) {
  auto le = [](std::string& out, std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  const std::string name = "Data/mivak.db";
  // Method 8, sizes in the zip64 field; time and date 0.
  auto common = [&](std::string& out) {
    le(out, 45, 2), le(out, 0, 2), le(out, 8, 2), le(out, 0, 4), le(out, crc, 4);
    le(out, 0xFFFFFFFF, 4), le(out, 0xFFFFFFFF, 4), le(out, name.size(), 2), le(out, 20, 2);
  };
  auto zip64 = [&](std::string& out) { le(out, 1, 2), le(out, 16, 2), le(out, declared, 8), le(out, deflated.size(), 8); };
  std::string local;
  le(local, 0x04034b50, 4);
  common(local);
  local += name;
  zip64(local);
  std::string central;
  le(central, 0x02014b50, 4);
  le(central, 45, 2);
  common(central);
  le(central, 0, 2), le(central, 0, 2), le(central, 0, 2);  // comment length, disk, inner attributes
  le(central, 0, 4), le(central, 0, 4);                     // outer attributes, offset 0
  central += name;
  zip64(central);
  std::string end;
  le(end, 0x06054b50, 4);
  le(end, 0, 4), le(end, 1, 2), le(end, 1, 2);
  le(end, central.size(), 4), le(end, local.size() + deflated.size(), 4), le(end, 0, 2);
  return local + deflated + central + end;
}

// An archive whose database entry declares `declared` bytes while it holds only `head` (one
// stored block of deflate; the CRC 0 is checked only at the end).
std::string archiveDeclaring(const std::string& head, std::uint64_t declared) {
  std::string data = "\x01";
  for (std::uint64_t v : {head.size(), ~head.size() & 0xFFFF}) data += {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8 & 0xFF)};
  return archiveOfEntry(data + head, declared);
}

// The raw deflate data of `head` and then `fill` repeated up to `length` bytes in all, and
// their CRC: a few megabytes of archive for gigabytes of database.
std::string deflateFilled(const std::string& head, char fill, std::uint64_t length, std::uint32_t* crc) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, 1, Z_DEFLATED, -15, 9, Z_RLE), Z_OK);
  std::string out, chunk(1 << 20, fill);
  *crc = static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(head.data()), static_cast<uInt>(head.size())));
  auto feed = [&](const std::string& in, std::size_t n, int flush) {
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = static_cast<uInt>(n);
    do {
      char buf[1 << 16];
      z.next_out = reinterpret_cast<Bytef*>(buf);
      z.avail_out = sizeof buf;
      deflate(&z, flush);
      out.append(buf, sizeof buf - z.avail_out);
    } while (z.avail_out == 0 || z.avail_in > 0);
  };
  feed(head, head.size(), Z_NO_FLUSH);
  for (std::uint64_t left = length - head.size(); left > 0;) {
    std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, chunk.size()));
    *crc = static_cast<std::uint32_t>(crc32(*crc, reinterpret_cast<const Bytef*>(chunk.data()), static_cast<uInt>(n)));
    left -= n;
    feed(chunk, n, left ? Z_NO_FLUSH : Z_FINISH);
  }
  deflateEnd(&z);
  return out;
}

// The first 100 bytes of `file`, its header made to count `pages` pages of 4096 bytes and
// `freePages` free ones.
std::string headerCounting(const std::string& file, std::uint32_t pages, std::uint32_t freePages = 0) {
  std::string head = file.substr(0, 100);
  auto put = [&](int at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) head[at + i] = static_cast<char>(v >> (24 - 8 * i) & 0xFF);
  };
  head[16] = 0x10, head[17] = 0;  // 4096
  put(28, pages);
  put(36, freePages);
  head.replace(92, 4, head.substr(24, 4));  // the count is current
  return head;
}

// The first bytes of `file` with a header that counts more pages than any disk holds: its
// largest page size times its largest page count.
std::string headerOfHugeDatabase(const std::string& file) {
  std::string head = file.substr(0, 100);
  head[16] = 0, head[17] = 1;  // 65536
  for (int i = 28; i < 32; ++i) head[i] = '\xFF';
  head.replace(92, 4, head.substr(24, 4));  // the count is current
  return head;
}

// A safety archive's database as a file of its own.
std::string safetyDatabase(const std::string& archive, const std::string& dest) {
  auto entries = testing::readZip(archive);
  EXPECT_FALSE(entries.empty());
  std::ofstream(dest, std::ios::binary | std::ios::trunc) << (entries.empty() ? std::string() : entries[0].data);
  return dest;
}

// The names of the backup folder's archives that begin with prefix, sorted.
// A manual archive of a company named "Archived", after which the live company is renamed
// `live`: what a restore puts back and what it replaces are told apart by that name.
std::string archiveThenRename(App& app, const char* live) {
  EXPECT_TRUE(app.setSettings({{"company_name", "Archived"}}));
  auto archive = createBackup(app.store(), "MANUAL");
  EXPECT_TRUE(archive) << archive.error();
  EXPECT_TRUE(app.setSettings({{"company_name", live}}));
  return archive.value_or("");
}

std::vector<std::string> archivesOf(App& app, const std::string& prefix) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(app.paths.BackupDir)) {
    std::string name = e.path().filename().string();
    if (name.rfind(prefix, 0) == 0) out.push_back(e.path().string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

// "ok" when the live file passes the full integrity check.
std::string integrity(App& app) {
  auto rows = app.db->Query("PRAGMA integrity_check");
  if (!rows || rows->empty()) return rows ? "no answer" : rows.error();
  return db::str(rows->front(), "integrity_check");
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

  // Asked beforehand (the page asks before its confirmation), the route only says whether
  // the dialog can be shown: it shows none and restores nothing.
  int shown = 0;
  app.chooseBackupFile = [&](const std::string&) { return ++shown, path; };
  for (bool available : {false, true}) {
    app.fileChooserAvailable = [available] { return available; };
    auto check = server.post("/api/backup/restore", {{"check", "1"}}, token);
    EXPECT_EQ(check.status, available ? 200 : 409) << check.body;
    if (!available) {
      EXPECT_EQ(check.json()["error"], "file_chooser_unavailable");
    }
  }
  EXPECT_EQ(shown, 0);
  EXPECT_EQ(setting(app, "company_name"), "After");

  // A computer where no file chooser can be shown says so, and nothing is restored.
  app.chooseBackupFile = [](const std::string&) -> Result<std::string> { return fail("file_chooser_unavailable"); };
  auto unavailable = server.post("/api/backup/restore", {}, token);
  EXPECT_EQ(unavailable.status, 409);
  EXPECT_EQ(unavailable.json()["error"], "file_chooser_unavailable");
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
      // Not an archive: the code, with the zip reader's text in the detail.
      {"plain.zip", 400, "backup_not_a_zip"},
  };
  testing::writeFile(server.app().paths.BackupDir + "/plain.zip", "plain text");
  for (const auto& c : cases) {
    auto r = restoreFile(server, c.name, token);
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_EQ(r.json()["error"], c.error) << c.name;
  }
  EXPECT_EQ(restoreFile(server, "plain.zip", token).json()["detail"], "zip: Not a zip archive");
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
  std::string good = companyDatabase(dir.path() + "/other", "FromArchive");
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
      {{{"Data/mivak.db", good.substr(0, 10)}}, "backup_database_invalid"},
      {{{"Data/mivak.db", good.substr(0, 100)}}, "backup_database_damaged"},
      // A small archive that declares far more than its database's header: refused from
      // the first bytes, before anything is written.
      {{{"Data/mivak.db", good.substr(0, 100) + std::string(16 << 20, '\0')}},
       "backup_database_damaged: the archive declares 16777316 bytes"},
      {{{"Data/mivak.db", std::string(16 << 20, '\0')}}, "backup_database_invalid"},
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

// Archives of a few megabytes that inflate to far more than a database of their header:
// each is refused while the file taken out is still within what its entry declares (the
// process may write no file longer than that, plus a megabyte), and the live database
// stays as it was.
TEST(Restore, ArchiveBombsStopAtTheirStatedSize) {
  TempDir dir;
  auto app = testing::makeApp(dir.path());
  ASSERT_TRUE(app->setSettings({{"company_name", "Live"}}));
  std::string good = companyDatabase(dir.path() + "/other", "FromArchive");
  struct Case {
    const char* what;
    std::string head;
    char fill;
    std::uint64_t inflated, declared;
    const char* detail;
  };
  const std::uint64_t big = std::uint64_t{1} << 30;
  const Case cases[] = {
      {"zeros behind a header of two pages", headerCounting(good, 2), '\0', big, 8192, "longer than the 8192 bytes"},
      {"zeros that the header counts", headerCounting(good, big / 4096), '\0', big, big, "is no page of a database"},
      {"one byte over and over that the header counts", headerCounting(good, big / 4096), 'A', big, big,
       "page 2 of 262144 is no page"},
      {"zeros counted as free pages up to a pattern", headerCounting(good, big / 4096, 16), 'A', big, big,
       "is no page of a database"},
  };
  std::string zip = dir.path() + "/bomb.zip";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::uint32_t crc = 0;
    std::string data = deflateFilled(c.head, c.fill, c.inflated, &crc);
    ASSERT_LT(data.size(), 16u << 20);
    std::ofstream(zip, std::ios::binary | std::ios::trunc) << archiveOfEntry(data, c.declared, crc);
    // A write past the bound fails (EFBIG) instead of ending the process.
    auto oldSignal = std::signal(SIGXFSZ, SIG_IGN);
    rlimit was{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &was), 0);
    rlimit bound = was;
    bound.rlim_cur = static_cast<rlim_t>(std::min(c.declared, std::uint64_t{64} << 20) + (1 << 20));
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &bound), 0);
    auto r = restoreBackup(app->store(), zip);
    ::setrlimit(RLIMIT_FSIZE, &was);
    std::signal(SIGXFSZ, oldSignal);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("backup_database_damaged: ")) << r.error();
    EXPECT_NE(r.error().find(c.detail), std::string::npos) << r.error();
    EXPECT_EQ(setting(*app, "company_name"), "Live");
  }
}

TEST(Restore, OlderDatabaseGetsTheCurrentSchemaBeforeTheAnswer) {
  testing::TestServer server;
  App& app = server.app();
  std::string token = adminToken(app);
  TempDir dir;
  std::string old = companyDatabase(dir.path() + "/old", "Older", 0);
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

// Archives whose database must not replace the company's: each is refused before the
// swap with its own code, and the live file stays sound, writable and the company's, with
// every session alive.
TEST(Restore, RefusedArchivesLeaveTheLiveDatabaseAndSessionsAlone) {
  testing::TestServer server;
  App& app = server.app();
  std::string token = adminToken(app);
  ASSERT_TRUE(app.setSettings({{"company_name", "Live"}}));
  ASSERT_TRUE(app.db->Exec("INSERT INTO employees(employee_code,name_ar) VALUES('L1','حي')"));
  TempDir dir;
  std::string good = companyDatabase(dir.path() + "/good", "FromArchive");

  // The company's file changed by a few statements.
  auto variant = [&](const std::string& name, std::vector<std::string> sql) {
    std::string path = dir.path() + "/" + name;
    std::ofstream(path, std::ios::binary) << good;
    {
      db::SQLiteDB d(path);
      for (const auto& q : sql) EXPECT_TRUE(d.Exec(q)) << q;
    }
    return readFile(path);
  };
  // A trigger of the settings table that calls a function this build does not have: the
  // schema update cannot write the file.
  const std::string trigger =
      "CREATE TRIGGER settings_stamp AFTER UPDATE ON settings BEGIN SELECT stamp_v21(NEW.key); END";
  std::string newer =
      variant("newer.db", {"PRAGMA user_version=7", "UPDATE settings SET value='21' WHERE key='schema_version'", trigger});
  // One the schema update could read: it would be stamped with this build's version.
  std::string newerReadable = variant("newer_readable.db", {"PRAGMA user_version=7",
                                                            "UPDATE settings SET value='21' WHERE key='schema_version'",
                                                            "ALTER TABLE employees ADD COLUMN badge_v21 TEXT"});
  std::string unreadable = variant("unreadable.db", {trigger});
  // Punches over many pages, and an index whose definition no longer fits its entries: the
  // quick check finds the index sound, the full check finds it misses every row.
  std::vector<std::string> punchRows;
  for (int i = 0; i < 60; ++i) {
    std::string values;
    for (int j = 0; j < 50; ++j) {
      values += fmt::format("{}(1,'2025-01-{:02} 08:{:02}:{:02}','in','k{}_{}')", j ? "," : "", i % 28 + 1, j, i % 60, i, j);
    }
    punchRows.push_back("INSERT INTO attendance(employee_id,punch_time,punch_type,device_log_key) VALUES" + values);
  }
  std::string punches = variant("punches.db", punchRows);
  std::string indexMissesRows = [&] {
    std::string path = dir.path() + "/index.db";
    std::ofstream(path, std::ios::binary) << good;
    {
      // One connection: writable_schema holds for the connection that set it.
      auto c = db::openSQLite(path).value();
      EXPECT_TRUE(c.Exec("PRAGMA writable_schema=ON"));
      EXPECT_TRUE(c.Exec("UPDATE sqlite_master SET sql='CREATE INDEX idx_employees_name_ar ON employees(name_en)' "
                         "WHERE name='idx_employees_name_ar'"));
    }
    return readFile(path);
  }();
  std::string versionless =
      variant("versionless.db", {"PRAGMA user_version=0", "DELETE FROM settings WHERE key='schema_version'"});

  // The archive is the caller's input: its refusals are 4xx (507 for a full disk).
  struct Case {
    const char* what;
    std::string file;
    int status;
    const char* code;
    const char* detail = "";  // a part of the answer's detail
    std::string archive = "";  // the whole archive, in place of one of `file`
  };
  const Case cases[] = {
      {"a damaged page of punches", damagedLeafPage(punches, dir.path() + "/scratch.db", "attendance"), 422,
       "backup_database_damaged"},
      {"an index that misses its table's rows", indexMissesRows, 422, "backup_database_damaged",
       "missing from index idx_employees_name_ar"},
      {"a truncated file", good.substr(0, good.size() / 2), 422, "backup_database_damaged", "the database's header"},
      {"another program's database", foreignDatabase(dir.path() + "/notes.db"), 422, "backup_not_this_system"},
      {"no schema version and no generation", versionless, 422, "backup_not_this_system"},
      {"a newer build's file", newer, 409, "backup_from_newer_version"},
      {"a newer build's file the schema update can read", newerReadable, 409, "backup_from_newer_version"},
      {"a file the schema update cannot read", unreadable, 422, "restore_schema_failed"},
      {"a database larger than the free space", "", 507, "disk_full", "free",
       archiveDeclaring(headerOfHugeDatabase(good), 0xFFFFFFFFull << 16)},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string name = fmt::format("MIVAK_MANUAL_20200101_00000{}.zip", n++);
    if (c.archive.empty()) testing::writeZip(app.paths.BackupDir + "/" + name, {{"Data/mivak.db", c.file}});
    else std::ofstream(app.paths.BackupDir + "/" + name, std::ios::binary) << c.archive;
    auto r = restoreFile(server, name, token);
    EXPECT_EQ(r.status, c.status) << r.body;
    // The code alone; SQLite's report and the like go into the detail.
    EXPECT_EQ(r.json()["error"], c.code) << r.body;
    if (*c.detail) {
      EXPECT_NE(r.json().value("detail", "").find(c.detail), std::string::npos) << r.body;
    }
    EXPECT_EQ(integrity(app), "ok");
    EXPECT_EQ(setting(app, "company_name"), "Live");
    ASSERT_EQ(server.get("/api/backup/status", token).status, 200) << "the session stays";
    // Still writable, by the routes and by the binding.
    auto saved = server.post("/api/settings/save", {{"company_name", "Live"}}, token);
    EXPECT_EQ(saved.status, 200) << saved.body;
    ASSERT_TRUE(app.db->Exec("UPDATE employees SET name_en='Alive' WHERE employee_code='L1'"));
    auto live = app.db->Query("SELECT count(*) AS n FROM employees WHERE employee_code='L1' AND name_en='Alive'");
    EXPECT_EQ(db::i64(live.value().at(0), "n"), 1);
  }
  EXPECT_EQ(countIn(readFile(app.logger->path()), "Restore refused, the database was left as it was: "),
            std::size(cases));
}

// A failure after the archive's file is in place puts the previous database back before
// the answer, whether the file was swapped in or its pages copied in (another connection
// holds the live file open); the answer and the log say the restore was undone.
TEST(Restore, FailureAfterTheSwapIsUndone) {
  for (bool held : {false, true}) {
    SCOPED_TRACE(held ? "copied in" : "swapped in");
    testing::TestServer server;
    App& app = server.app();
    std::string token = adminToken(app);
    ASSERT_TRUE(app.setSettings({{"company_name", "Archived"}}));
    auto archive = createBackup(app.store(), "MANUAL");
    ASSERT_TRUE(archive) << archive.error();
    ASSERT_TRUE(app.setSettings({{"company_name", "Live"}}));
    std::optional<db::SQLiteConn> other;
    if (held) {
      other = db::openSQLite(app.paths.DBPath).value();
      ASSERT_TRUE(other->Query("SELECT count(*) FROM settings"));
    }
    DataStore st = app.store();
    std::string seen;
    st.afterRestoreSwap = [&]() -> Status {
      seen = setting(app, "company_name");
      return fail("disk_full");
    };
    auto r = restoreBackup(st, *archive);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "restore_undone: disk_full");
    EXPECT_EQ(seen, "Archived") << "the failure came after the swap";
    EXPECT_EQ(setting(app, "company_name"), "Live");
    EXPECT_EQ(integrity(app), "ok");
    EXPECT_EQ(db::str(app.db->Query("PRAGMA journal_mode").value().at(0), "journal_mode"), "wal");
    EXPECT_NE(readFile(app.logger->path()).find("Restore undone, the previous database is back: disk_full"),
              std::string::npos);
    EXPECT_EQ(server.get("/api/backup/status", token).status, 200) << "sessions stay";
    ASSERT_TRUE(app.setSettings({{"company_name", "After"}}));
    EXPECT_EQ(setting(app, "company_name"), "After");
    if (held) {
      auto seenByOther = other->Query("SELECT value FROM settings WHERE key='company_name'").value();
      EXPECT_EQ(db::str(seenByOther.at(0), "value"), "After");
    }
  }
}

// Clients keep saving employees through the service's port while a restore runs: every
// save the service acknowledged is in the restored database (it came after the swap) or in
// the safety archive (it came before), and each write either succeeds or waits.
TEST(Restore, NoAcknowledgedSaveIsLostDuringARestore) {
  testing::TestServer server;
  App& app = server.app();
  // Enough rows that taking the archive out, checking it and bringing it up to date take a
  // while, as the writers go on.
  ASSERT_TRUE(app.db->Transaction([](db::SQLiteConn& c) -> Status {
    for (int i = 0; i < 4000; ++i) {
      auto r = c.Exec("INSERT INTO employees(employee_code,name_ar,notes) VALUES(?,?,?)",
                      {fmt::format("S{}", i), "موظف", std::string(300, 'x')});
      if (!r) return std::unexpected(r.error());
    }
    return {};
  }));
  auto archive = createBackup(app.store(), "MANUAL");
  ASSERT_TRUE(archive) << archive.error();
  std::string writerToken = adminToken(app), restorerToken = adminToken(app);

  std::mutex mu;
  std::vector<std::string> acked, odd;
  std::atomic<bool> stop{false};
  std::vector<std::thread> writers;
  for (int t = 0; t < 8; ++t) {
    writers.emplace_back([&, t] {
      for (int i = 0; !stop; ++i) {
        std::string code = fmt::format("W{}-{}", t, i);
        auto r = server.post("/api/employees/save", {{"employee_code", code}, {"name_ar", "كاتب"}}, writerToken);
        std::lock_guard lk(mu);
        if (r.status == 401) return;  // the restore ended the session
        if (r.status == 200 && r.json().value("ok", false)) acked.push_back(code);
        else odd.push_back(std::to_string(r.status) + " " + r.body);
      }
    });
  }
  ASSERT_TRUE(testing::waitFor([&] {
    std::lock_guard lk(mu);
    return acked.size() >= 40;
  }));
  auto restored = restoreFile(server, fs::path(*archive).filename().string(), restorerToken);
  stop = true;
  for (auto& w : writers) w.join();
  ASSERT_EQ(restored.status, 200) << restored.body;
  EXPECT_TRUE(odd.empty()) << odd.front();

  auto codesIn = [](db::SQLiteDB& d) {
    std::set<std::string> out;
    auto rows = d.Query("SELECT employee_code FROM employees WHERE employee_code LIKE 'W%'").value();
    for (const auto& r : rows) out.insert(db::str(r, "employee_code"));
    return out;
  };
  auto safety = archivesOf(app, "MIVAK_PRE_RESTORE_");
  ASSERT_EQ(safety.size(), 1u);
  db::SQLiteDB safetyDb(safetyDatabase(safety[0], server.root() + "/safety.db"));
  auto before = codesIn(safetyDb), after = codesIn(*app.db);
  size_t lost = 0;
  for (const auto& code : acked) lost += !before.contains(code) && !after.contains(code);
  EXPECT_EQ(lost, 0u) << "of " << acked.size() << " acknowledged saves";
  EXPECT_GE(before.size(), 40u);
  EXPECT_EQ(db::str(safetyDb.Query("PRAGMA integrity_check").value().at(0), "integrity_check"), "ok");
}

// Restores never run two at once: one started meanwhile is refused with its code, by the
// function and by the route. Restores one after the other in the same second each keep a
// safety archive of their own, and each is restorable: the older holds the state before
// both, the newer the state between them.
TEST(Restore, RestoresOneAtATimeEachWithItsOwnSafetyArchive) {
  auto fixed = std::chrono::system_clock::now();
  testing::TestServer server([&](AppOptions& o) { o.now = [fixed] { return fixed; }; });
  App& app = server.app();
  std::string archive = archiveThenRename(app, "Before");
  ASSERT_FALSE(archive.empty());

  DataStore st = app.store();
  Result<std::string> meanwhile;
  st.afterRestoreSwap = [&]() -> Status {
    std::thread([&] { meanwhile = restoreBackup(app.store(), archive); }).join();
    return {};
  };
  ASSERT_TRUE(restoreBackup(st, archive));
  ASSERT_FALSE(meanwhile);
  EXPECT_EQ(meanwhile.error(), "restore_in_progress");
  EXPECT_EQ(setting(app, "company_name"), "Archived");
  {
    std::lock_guard running(app.restoreMu);
    auto r = restoreFile(server, fs::path(archive).filename().string(), adminToken(app));
    EXPECT_EQ(r.status, 409);
    EXPECT_EQ(r.json()["error"], "restore_in_progress");
  }
  EXPECT_EQ(archivesOf(app, "MIVAK_PRE_RESTORE_").size(), 1u);

  ASSERT_TRUE(app.setSettings({{"company_name", "Between"}}));
  ASSERT_TRUE(restoreBackup(app.store(), archive));
  auto safety = archivesOf(app, "MIVAK_PRE_RESTORE_");
  ASSERT_EQ(safety.size(), 2u);
  std::string stamp = localTimeText(fixed, "%Y%m%d_%H%M%S");
  EXPECT_EQ(fs::path(safety[0]).filename().string(), "MIVAK_PRE_RESTORE_" + stamp + ".zip");
  EXPECT_EQ(fs::path(safety[1]).filename().string(), "MIVAK_PRE_RESTORE_" + stamp + "_002.zip");
  for (auto [path, company] : {std::pair{safety[0], "Before"}, std::pair{safety[1], "Between"}}) {
    ASSERT_TRUE(restoreBackup(app.store(), path));
    EXPECT_EQ(setting(app, "company_name"), company) << path;
  }
}

// A safety archive that cannot be written (here its partial file's name is taken by a
// folder, as a full disk would refuse it) leaves the restore standing: the answer is ok with
// the warning, the file the swap took out stays in its scratch folder, and the next start's
// sweep makes it the archive, which holds the state before the restore.
TEST(Restore, SafetyArchiveThatCannotBeWrittenKeepsTheReplacedFile) {
  auto fixed = std::chrono::system_clock::now();
  testing::TestServer server([&](AppOptions& o) { o.now = [fixed] { return fixed; }; });
  App& app = server.app();
  std::string archive = archiveThenRename(app, "Live");
  ASSERT_FALSE(archive.empty());
  std::string stamp = localTimeText(fixed, "%Y%m%d_%H%M%S");
  std::string blocked = app.paths.BackupDir + "/.MIVAK_PRE_RESTORE_" + stamp + ".zip.partial";
  fs::create_directories(blocked);

  auto r = restoreFile(server, fs::path(archive).filename().string(), adminToken(app));
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json()["ok"], true);
  EXPECT_EQ(r.json()["warning"], "safety_backup_failed");
  EXPECT_EQ(setting(app, "company_name"), "Archived");
  EXPECT_TRUE(archivesOf(app, "MIVAK_PRE_RESTORE_").empty());
  std::vector<std::string> kept;
  for (const auto& e : fs::directory_iterator(app.paths.Root))
    if (e.path().filename().string().starts_with("MIVAK_RESTORE_")) kept.push_back(e.path().string());
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_TRUE(fs::is_regular_file(kept[0] + "/previous.db"));
  EXPECT_NE(readFile(app.logger->path()).find("Restore: the safety archive could not be written"), std::string::npos);

  fs::remove(blocked);
  // What the next start does with the folders of restores.
  EXPECT_EQ(removeStaleScratchDirs(app.paths.Root, "MIVAK_RESTORE_",
                                   [&](const std::string& dir) { keepCutOffRestore(app.store(), dir); }),
            1);
  EXPECT_FALSE(fs::exists(kept[0]));
  auto safety = archivesOf(app, "MIVAK_PRE_RESTORE_");
  ASSERT_EQ(safety.size(), 1u);
  auto back = restoreBackup(app.store(), safety[0]);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, "") << "no warning when the archive is written";
  EXPECT_EQ(setting(app, "company_name"), "Live");
}

// A restore cut off after its swap, before it wrote its safety archive: the next start turns
// the file the swap took out into that archive before it sweeps the scratch folder; a copy
// that was itself cut off (its journal is still there) is only swept.
TEST(Restore, NextStartKeepsTheDatabaseACutOffRestoreReplaced) {
  TempDir dir;
  std::string replaced = companyDatabase(dir.path() + "/replaced", "Replaced");
  std::string root = dir.path() + "/live";
  std::string cutAfterSwap, cutInCopy;
  {
    auto app = testing::makeApp(root);
    cutAfterSwap = app->paths.Root + "/MIVAK_RESTORE_after";
    cutInCopy = app->paths.Root + "/MIVAK_RESTORE_copying";
    for (const auto& d : {cutAfterSwap, cutInCopy}) {
      fs::create_directories(d);
      std::ofstream(d + "/previous.db", std::ios::binary) << replaced;
    }
    testing::writeFile(cutInCopy + "/previous.db-journal", "hot");
  }
  auto app = testing::makeApp(root);
  EXPECT_FALSE(fs::exists(cutAfterSwap));
  EXPECT_FALSE(fs::exists(cutInCopy));
  auto safety = archivesOf(*app, "MIVAK_PRE_RESTORE_");
  ASSERT_EQ(safety.size(), 1u);
  ASSERT_TRUE(restoreBackup(app->store(), safety[0]));
  EXPECT_EQ(setting(*app, "company_name"), "Replaced");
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
    auto none = platform::chooseBackupFile("/srv/backups");
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), "file_chooser_unavailable");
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
  auto noProgram = platform::chooseBackupFile("/srv/backups");
  ASSERT_FALSE(noProgram);
  EXPECT_EQ(noProgram.error(), "file_chooser_unavailable");
}

}  // namespace
}  // namespace mivak
