// The schema at start: a fresh file, a second start, an older file brought up to date,
// conflicting rows of older files, and failures.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "auth/password.h"
#include "build_config.h"
#include "db/convert.h"
#include "db/schema.h"
#include "support/test_app.h"

namespace mivak {
namespace {

using testing::makeApp;
using testing::TempDir;

// The tests that prepare a file rely on this being the same file the app later opens, so the
// folder name under the temporary directory has to match the one the app is started with.
std::string dbPathUnder(const TempDir& d) { return pathsUnder(d.path() + "/MIVAK").DBPath; }

// Runs test SQL on a file before the service ever sees it.
void runSQL(const std::string& path, const std::vector<std::string>& statements) {
  // SQLite creates a missing database file but not the folders above it.
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  db::SQLiteDB raw(path);
  for (const auto& s : statements) {
    auto r = raw.Exec(s);
    // A fatal assertion returns from this helper alone, which is why the helper returns void. The
    // calling test is marked as failed but carries on with a half-prepared file.
    ASSERT_TRUE(r) << s << ": " << r.error();
  }
}

std::vector<std::string> columns(db::SQLiteDB& db, const std::string& table) {
  std::vector<std::string> out;
  auto rows = db.Query("PRAGMA table_info(" + table + ")").value();
  for (const auto& r : rows) out.push_back(db::str(r, "name"));
  return out;
}

std::vector<std::string> names(db::SQLiteDB& db, const std::string& type) {
  std::vector<std::string> out;
  // The name filter drops SQLite's own entries, such as sqlite_sequence and the automatic indexes
  // behind UNIQUE columns, so counts and lists cover the named objects. The sort lets callers
  // compare with an alphabetical list.
  auto rows = db.Query("SELECT name FROM sqlite_master WHERE type=? AND name NOT LIKE 'sqlite_%' ORDER BY name",
                       {type}).value();
  for (const auto& r : rows) out.push_back(db::str(r, "name"));
  return out;
}

// Meant for queries that select a single column: it takes the first entry of the first row as text
// and ignores the rest.
std::string scalar(db::SQLiteDB& db, const std::string& sql, const db::Args& args = {}) {
  auto rows = db.Query(sql, args);
  // A failed query and an empty result give the same marker, so a mismatch in a test can mean
  // either of them.
  if (!rows || rows->empty()) return "<none>";
  return db::asString(rows->front().begin()->second);
}

// Everything a start could change, as one text.
std::string snapshot(db::SQLiteDB& db) {
  std::ostringstream out;
  // The sql text is included so that a changed column or index definition shows up, not just an
  // added or removed name. The fixed order here and below makes two snapshots comparable as plain
  // strings.
  auto schema = db.Query("SELECT type,name,sql FROM sqlite_master ORDER BY type,name").value();
  for (const auto& r : schema)
    out << db::str(r, "type") << " " << db::str(r, "name") << " " << db::str(r, "sql") << "\n";
  auto settings = db.Query("SELECT key,value FROM settings ORDER BY key").value();
  for (const auto& r : settings)
    out << db::str(r, "key") << "=" << db::str(r, "value") << "\n";
  // The hash is part of the text, so an account seeded again or given a new password makes the
  // snapshots differ. Rows of employees, departments and attendance are not in it; tests that
  // touch those check them separately.
  auto users = db.Query("SELECT id,username,password_hash FROM users ORDER BY id").value();
  for (const auto& r : users)
    out << db::str(r, "id") << " " << db::str(r, "username") << " " << db::str(r, "password_hash") << "\n";
  return out.str();
}

// Returns the whole file from its beginning, including what earlier starts in the same folder
// wrote. A file that cannot be opened gives an empty text, not an error.
std::string readLog(App& app) {
  std::ifstream in(app.logger->path());
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(Schema, FreshFileHasTheWholeSchema) {
  TempDir dir;
  auto app = makeApp(dir.path());
  auto& db = *app->db;

  // The comparison is exact and in name order, so a table added to the schema has to be entered
  // here at its alphabetical place.
  EXPECT_EQ(names(db, "table"),
            (std::vector<std::string>{
                "attendance", "audit_logs", "branches", "company_calendar", "departments", "device_jobs", "devices",
                "employee_finger_state", "employee_invites", "employee_leave_balances", "employee_mobile_devices",
                "employee_pay_items", "employee_requests", "employees", "face_enrollments", "fingerprint_templates",
                "hr_tasks", "login_device_keys", "payroll_adjustments", "payroll_runs", "settings", "shifts", "smart_attendance_attempts",
                "smart_attendance_sites", "smart_challenges", "smart_employee_devices", "users"}));
  auto idx = names(db, "index");
  // The automatic indexes are already filtered out by names(). The count catches an index added or
  // lost, while the loop below catches a few important ones being renamed, which a count alone
  // would miss.
  EXPECT_EQ(idx.size(), 34u);
  for (const char* n : {"ux_employees_bio", "idx_employees_inactive", "ux_att_logkey", "ux_devices_serial", "idx_cal_day", "idx_hr_tasks_status",
                        "idx_att_emp_time_method", "idx_employees_active_rows", "idx_employees_short_columns",
                        "idx_login_device_keys_user"})
    EXPECT_NE(std::find(idx.begin(), idx.end(), n), idx.end()) << n;

  auto att = columns(db, "attendance");
  // Skips the first ten columns and pins the order of the twenty from created_at on. From
  // attendance_method to the end there are 19, the number an older file gains in
  // OlderFileIsBroughtUpToDate.
  std::vector<std::string> attTail(att.begin() + 10, att.end());
  EXPECT_EQ(attTail, (std::vector<std::string>{
                         "created_at", "attendance_method", "latitude", "longitude", "location_accuracy",
                         "location_address", "location_site_id", "face_verified", "face_distance", "liveness_status",
                         "evidence_photo_data", "mobile_device_id", "verification_id", "server_time_utc",
                         "time_source", "location_verified", "location_sample_count", "location_spread_m",
                         "location_source", "device_id_hash"}));
  auto users = columns(db, "users");
  EXPECT_EQ(std::vector<std::string>(users.end() - 4, users.end()),
            (std::vector<std::string>{"updated_at", "employee_id", "branch_scope", "role_preset"}));
  auto attempts = columns(db, "smart_attendance_attempts");
  EXPECT_EQ(std::vector<std::string>(attempts.end() - 7, attempts.end()),
            (std::vector<std::string>{"created_at", "server_time_utc", "time_source", "location_sample_count",
                                      "location_spread_m", "location_source", "device_id_hash"}));
  EXPECT_EQ(columns(db, "smart_attendance_sites").back(), "branch");

  auto settings = app->getSettings();
  // The 37 defaults, plus the flags of the holidays seeded for this year and the next.
  EXPECT_EQ(settings.size(), 39u);
  using namespace std::chrono;
  // Uses the app's clock turned into wall time, because around New Year the UTC year can differ
  // from the local one: 22:30 UTC on 31 December is already 1 January in a zone two hours ahead.
  // Flooring to days drops the time of day, which year_month_day cannot hold.
  int year = static_cast<int>(year_month_day{floor<days>(LocalZone::computer().toWall(app->now()))}.year());
  EXPECT_EQ(settings["calendar_seeded_" + std::to_string(year)], "1");
  EXPECT_EQ(settings["calendar_seeded_" + std::to_string(year + 1)], "1");
  EXPECT_GE(std::stoi(scalar(*app->db, "SELECT COUNT(*) FROM company_calendar WHERE source = 'auto'")), 36);
  EXPECT_EQ(settings["schema_version"], "14");
  EXPECT_EQ(settings["timezone_id"], "Africa/Cairo");
  EXPECT_EQ(settings["smart_face_distance_threshold"], "0.61");
  EXPECT_EQ(settings["update_service_url"], build::kUpdateServiceURL);
  EXPECT_TRUE(settings["update_service_url"].ends_with("/api/v1/updates"));
  EXPECT_TRUE(settings["p2p_broker_url"].ends_with("/api/v1/p2p"));
  EXPECT_TRUE(settings["smart_geocoder_url"].ends_with("/reverse"));
  EXPECT_EQ(settings["company_logo_data"], "");

  auto admins = db.Query("SELECT * FROM users").value();
  // Has to be fatal, since the next line reads the first row.
  ASSERT_EQ(admins.size(), 1u);
  const auto& a = admins[0];
  EXPECT_EQ(db::str(a, "username"), "admin");
  EXPECT_EQ(db::str(a, "display_name"), "Administrator");
  EXPECT_EQ(db::str(a, "role"), "admin");
  EXPECT_EQ(db::str(a, "permissions"), "*");
  EXPECT_EQ(db::i64(a, "is_active"), 1);
  // The stored hash and salt are tested by verifying the build's first password against them, so
  // the test needs no fixed hash value.
  EXPECT_TRUE(verifyPassword(build::kDefaultAdminPassword, db::str(a, "password_hash"), db::str(a, "password_salt")));
  EXPECT_EQ(scalar(db, "PRAGMA journal_mode"), "wal");
}

// A second start on a current file runs the recurring steps only: the whole-table punch
// step is not among them, so a row it would change (method "device" beside another
// source) is left as it is.
TEST(Schema, SecondStartChangesOnlyTheRecurringSteps) {
  TempDir dir;
  // Declared outside the block because they must outlive the first app, which is destroyed at the
  // closing brace before the second one opens the same folder.
  std::string before, firstLog;
  {
    auto app = makeApp(dir.path());
    auto& db = *app->db;
    // A changed setting that a second start must keep. It is saved before the snapshot, so losing
    // it would make the later comparison fail.
    ASSERT_TRUE(app->setSettings({{"backup_interval_days", "3"}}));
    before = snapshot(db);
    // These two are changed after the snapshot was taken. The comparison after the second start
    // therefore holds only if the start puts both back, the threshold to 0.61 and the version to
    // 14.
    ASSERT_TRUE(app->setSettings({{"smart_face_distance_threshold", "0.55"}, {"schema_version", "9"}}));
    // The blanks around the name are deliberate: the next start has to add the department to its
    // table as "Sales". The row also supplies the employee id 1 used by the punch below.
    ASSERT_TRUE(db.Exec("INSERT INTO employees(employee_code,department) VALUES('E1',' Sales ')"));
    ASSERT_TRUE(db.Exec("INSERT INTO attendance(employee_id,punch_time,source,attendance_method,device_log_key) "
                        "VALUES(1,'2026-01-01 08:00:00','manual','device','k1')"));
    // Read as the last act of the first app, so that whatever follows this text in the file
    // belongs to the second start.
    firstLog = readLog(*app);
  }
  auto app = makeApp(dir.path());
  auto& db = *app->db;
  EXPECT_EQ(snapshot(db), before);  // threshold and version restored, nothing else changed
  EXPECT_EQ(scalar(db, "SELECT name FROM departments"), "Sales");
  EXPECT_EQ(scalar(db, "SELECT attendance_method FROM attendance WHERE device_log_key='k1'"), "device");
  // Run once more directly, because its result tells the generation found and the data steps done,
  // which a started app does not hand to the test.
  auto run = initDatabase(app->store());
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->foundGeneration, kSchemaGeneration);
  EXPECT_TRUE(run->steps.empty());
  // The first start logged the data steps of the fresh file; the second logs none.
  std::string log = readLog(*app);
  // The search below starts at the length of the first log, and that offset is meaningful only
  // while the second start appends to the same file.
  ASSERT_TRUE(log.starts_with(firstLog));
  // The colon directly after the word matters: lines beginning "Schema 6.2: " do not match this
  // search.
  EXPECT_EQ(log.find("Schema: ", firstLog.size()), std::string::npos) << log;
}

// The data steps run by the generation a file records, whatever its layout: a file of an
// earlier build has every table and column of today and still gets them once.
TEST(Schema, DataStepsRunByTheRecordedGeneration) {
  struct Case {
    int recorded;
    // Names of the data steps the run must report, in order; empty when none are due.
    std::vector<std::string> steps;
    std::string method;  // of a punch the method step changes
    // The generation stored after the run. A lower number is raised to the current one, but a
    // higher one is left alone.
    int after;
  };
  const Case cases[] = {
      {0, {"attendance_method_from_source"}, "manual", kSchemaGeneration},
      {kSchemaGeneration, {}, "device", kSchemaGeneration},
      {kSchemaGeneration + 4, {}, "device", kSchemaGeneration + 4},  // written by a newer build
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.recorded);
    TempDir dir;
    auto app = makeApp(dir.path());
    auto& db = *app->db;
    ASSERT_TRUE(db.Exec("INSERT INTO employees(employee_code) VALUES('E1')"));
    // Two punches with the same source and different methods. At generation 0 the first goes from
    // "device" to "manual", while the second keeps "smart_face_location", so the step must not
    // simply copy the source over whatever method is there.
    ASSERT_TRUE(db.Exec("INSERT INTO attendance(employee_id,punch_time,source,attendance_method,device_log_key) "
                        "VALUES(1,'2026-01-01 08:00:00','manual','device','k1'),"
                        "(1,'2026-01-01 17:00:00','manual','smart_face_location','k2')"));
    ASSERT_TRUE(db.Exec(fmt::format("PRAGMA user_version={}", c.recorded)));
    auto run = initDatabase(app->store());
    ASSERT_TRUE(run) << run.error();
    EXPECT_EQ(run->foundGeneration, c.recorded);
    EXPECT_EQ(run->steps, c.steps);
    EXPECT_EQ(scalar(db, "SELECT attendance_method FROM attendance WHERE device_log_key='k1'"), c.method);
    EXPECT_EQ(scalar(db, "SELECT attendance_method FROM attendance WHERE device_log_key='k2'"), "smart_face_location");
    EXPECT_EQ(scalar(db, "PRAGMA user_version"), std::to_string(c.after));
  }
}

// The index step runs at every start: an index missing from a current file (one added to
// the definitions since the file was made) is created, a unique one after its keys were
// freed.
TEST(Schema, MissingIndexReachesACurrentFile) {
  TempDir dir;
  auto app = makeApp(dir.path());
  auto& db = *app->db;
  ASSERT_TRUE(db.Exec("DROP INDEX idx_att_method_time"));
  // Must go before the insert below: with the unique index in place the second row with key 'k'
  // would be rejected.
  ASSERT_TRUE(db.Exec("DROP INDEX ux_att_logkey"));
  ASSERT_TRUE(db.Exec("INSERT INTO employees(employee_code) VALUES('E1')"));
  ASSERT_TRUE(db.Exec("INSERT INTO attendance(id,employee_id,punch_time,device_log_key) "
                      "VALUES(1,1,'2026-01-01 08:00:00','k'),(2,1,'2026-01-01 08:00:00','k')"));
  auto run = initDatabase(app->store());
  ASSERT_TRUE(run) << run.error();
  // Creating indexes and freeing keys is not reported here; the list holds the steps tied to a
  // generation, and this file is already current.
  EXPECT_TRUE(run->steps.empty());
  for (const char* ix : {"idx_att_method_time", "ux_att_logkey"})
    EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM sqlite_master WHERE name=?", {ix}), "1") << ix;
  // The inner query fixes the row order before the values are joined. Row 1 keeps "k", and row 2
  // gets its own id as a suffix, "k:dup:2".
  EXPECT_EQ(scalar(db, "SELECT group_concat(device_log_key, ',') FROM (SELECT device_log_key FROM attendance "
                       "ORDER BY id)"),
            "k,k:dup:2");
}

TEST(Schema, DeactivatedOnlyUserGetsNoSeed) {
  TempDir dir;
  {
    auto app = makeApp(dir.path());
    // Deactivating checks that the seed looks for any account, not for an active one. Renaming
    // leaves "admin" free, so a seeded account would show as a second row instead of clashing with
    // this one.
    ASSERT_TRUE(app->db->Exec("UPDATE users SET is_active=0, username='old'"));
  }
  auto app = makeApp(dir.path());
  EXPECT_EQ(scalar(*app->db, "SELECT COUNT(*) FROM users"), "1");
  EXPECT_EQ(scalar(*app->db, "SELECT username FROM users"), "old");
}

// A file of an older generation: no thumbnails, no punch methods, no sync columns, a
// column name in capitals, departments known only from employees, and rows that the new
// unique indexes would reject.
TEST(Schema, OlderFileIsBroughtUpToDate) {
  TempDir dir;
  // No generation is written, so the file counts as 0, SQLite's default. Employees 1, 2 and 5
  // share the number 7, devices 1 and 2 share a serial, and punches 1, 2 and 4 share a key;
  // several blanks stand beside them. SQLite compares column names without regard to case, so
  // adding device_privilege next to DEVICE_PRIVILEGE would fail as a duplicate column.
  runSQL(dbPathUnder(dir),
         {
             "CREATE TABLE users(id INTEGER PRIMARY KEY AUTOINCREMENT, username TEXT NOT NULL COLLATE NOCASE UNIQUE,"
             " password_hash TEXT NOT NULL, password_salt TEXT NOT NULL, display_name TEXT NOT NULL DEFAULT '',"
             " role TEXT NOT NULL DEFAULT 'user', permissions TEXT NOT NULL DEFAULT '', is_active INTEGER NOT NULL"
             " DEFAULT 1, last_login_at TEXT NOT NULL DEFAULT '', created_at TEXT, updated_at TEXT)",
             "INSERT INTO users(username,password_hash,password_salt,role) VALUES('boss','h','s','admin')",
             "CREATE TABLE employees(id INTEGER PRIMARY KEY AUTOINCREMENT, employee_code TEXT NOT NULL COLLATE NOCASE"
             " UNIQUE, biometric_user_id TEXT NOT NULL DEFAULT '', name_ar TEXT NOT NULL DEFAULT '', department TEXT"
             " NOT NULL DEFAULT '', card_number TEXT NOT NULL DEFAULT '', branch TEXT NOT NULL DEFAULT '',"
             " name_en TEXT NOT NULL DEFAULT '', DEVICE_PRIVILEGE INTEGER NOT NULL DEFAULT 0,"
             " photo_data TEXT NOT NULL DEFAULT '', is_active INTEGER NOT NULL DEFAULT 1)",
             "INSERT INTO employees(id,employee_code,biometric_user_id,department,photo_data,DEVICE_PRIVILEGE) VALUES"
             " (1,'E1','7',' Sales ','data:image/png;base64,AAA',3), (2,'E2','7','sales','',0),"
             " (3,'E3','','HR','',0), (4,'E4','','','',0), (5,'E5','7','','data:x',0), (6,'E6','8','','',0)",
             "CREATE TABLE devices(id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL, ip TEXT NOT NULL,"
             " serial_number TEXT NOT NULL DEFAULT '', branch TEXT NOT NULL DEFAULT '')",
             "INSERT INTO devices(id,name,ip,serial_number) VALUES (1,'a','127.0.0.11','SN1'), (2,'b','127.0.0.12',"
             "'SN1'), (3,'c','127.0.0.13',''), (4,'d','127.0.0.14','')",
             "CREATE TABLE attendance(id INTEGER PRIMARY KEY AUTOINCREMENT, employee_id INTEGER NOT NULL,"
             " punch_time TEXT NOT NULL, punch_type TEXT NOT NULL DEFAULT 'in', source TEXT NOT NULL DEFAULT"
             " 'device', device_id INTEGER, notes TEXT NOT NULL DEFAULT '', device_log_key TEXT NOT NULL)",
             "INSERT INTO attendance(id,employee_id,punch_time,source,device_log_key) VALUES"
             " (1,1,'2025-01-01 08:00:00','device','d1|7|a'), (2,1,'2025-01-01 08:00:00','device','d1|7|a'),"
             " (3,2,'2025-01-01 09:00:00','manual','m1'), (4,2,'2025-01-01 09:00:00','manual','d1|7|a')",
         });

  auto app = makeApp(dir.path());
  auto& db = *app->db;

  auto emp = columns(db, "employees");
  for (const char* c : {"DEVICE_PRIVILEGE", "photo_thumb_data", "device_sync_status", "device_sync_at",
                        "device_sync_error"})
    EXPECT_NE(std::find(emp.begin(), emp.end(), c), emp.end()) << c;
  // Exactly these four are at the end, so the column spelled in capitals was recognised and not
  // added again.
  EXPECT_EQ(std::vector<std::string>(emp.end() - 4, emp.end()),
            (std::vector<std::string>{"photo_thumb_data", "device_sync_status", "device_sync_at",
                                      "device_sync_error"}))
      << "missing columns are appended in their order";
  // The prepared table has 8 columns and gains 19, which makes 27. A fresh table has 30, so an
  // updated file does not end up with the same column list as a new one.
  EXPECT_EQ(columns(db, "attendance").size(), 8u + 19u);
  EXPECT_EQ(columns(db, "users").back(), "role_preset");

  // The new thumbnail column is filled from the full photo; employee 2 has no photo and keeps an
  // empty thumbnail.
  EXPECT_EQ(scalar(db, "SELECT photo_thumb_data FROM employees WHERE id=1"), "data:image/png;base64,AAA");
  EXPECT_EQ(scalar(db, "SELECT photo_thumb_data FROM employees WHERE id=2"), "");
  EXPECT_EQ(scalar(db, "SELECT device_sync_status FROM employees WHERE id=1"), "pending");
  // The column did not exist before, so each value comes from the punch's source: two from the
  // device, then two manual ones.
  EXPECT_EQ(scalar(db, "SELECT group_concat(attendance_method, ',') FROM (SELECT attendance_method FROM attendance "
                       "ORDER BY id)"),
            "device,device,manual,manual");
  // " Sales " and "sales" become one department, since blanks and case are ignored, and the
  // employees without a department add none.
  EXPECT_EQ(scalar(db, "SELECT group_concat(name, ',') FROM (SELECT name FROM departments ORDER BY name)"),
            "HR,Sales");

  // Nothing was deleted; the first holder of each key keeps it.
  EXPECT_EQ(scalar(db, "SELECT group_concat(biometric_user_id, ',') FROM (SELECT biometric_user_id FROM employees "
                       "ORDER BY id)"),
            "7,,,,,8");
  // The repeated serial is cleared instead of altered. Three blanks can then stand beside the
  // unique index, so blank values must stay exempt from it.
  EXPECT_EQ(scalar(db, "SELECT group_concat(serial_number, ',') FROM (SELECT serial_number FROM devices ORDER BY id)"),
            "SN1,,,");
  // Unlike the numbers and serials above, a repeated punch key is extended and not blanked. The
  // suffix is the row's id, so rows 2 and 4 get different keys although both held the same one.
  EXPECT_EQ(scalar(db, "SELECT group_concat(device_log_key, ',') FROM (SELECT device_log_key FROM attendance "
                       "ORDER BY id)"),
            "d1|7|a,d1|7|a:dup:2,m1,d1|7|a:dup:4");
  // SQLite refuses to create a unique index over duplicate values, so these exist only because the
  // keys were freed first.
  for (const char* ix : {"ux_employees_bio", "ux_devices_serial", "ux_att_logkey"})
    EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM sqlite_master WHERE name=?", {ix}), "1") << ix;

  std::string log = readLog(*app);
  // The message carries the old value and the row that keeps it, because the cleared column no
  // longer shows what row 2 held.
  EXPECT_NE(log.find("employees row 2 biometric_user_id \"7\" is also held by row 1"), std::string::npos) << log;
  EXPECT_NE(log.find("employees row 5 biometric_user_id \"7\""), std::string::npos);
  EXPECT_NE(log.find("devices row 2 serial_number \"SN1\""), std::string::npos);
  EXPECT_NE(log.find("attendance row 4 device_log_key \"d1|7|a\""), std::string::npos);

  EXPECT_NE(log.find("Schema: attendance_method_from_source done on a file of generation 0"), std::string::npos);
  EXPECT_EQ(scalar(db, "PRAGMA user_version"), std::to_string(kSchemaGeneration));

  // The old account stays the only one.
  EXPECT_EQ(scalar(db, "SELECT group_concat(username) FROM users"), "boss");
}

TEST(Schema, FailedMigrationLeavesTheFileAsItWas) {
  TempDir dir;
  // A table that takes an index's name makes the index step fail.
  runSQL(dbPathUnder(dir), {"CREATE TABLE idx_audit_created(x)"});
  // The app is built through newApp directly because this start is expected to fail, and the test
  // needs the error as a value.
  AppOptions opts;
  opts.paths = pathsUnder(dir.path() + "/MIVAK");
  auto app = newApp(std::move(opts));
  ASSERT_FALSE(app);
  // The text is the name of the failing step followed by SQLite's own message.
  EXPECT_EQ(app.error(), "index: there is already a table named idx_audit_created");
  db::SQLiteDB db(dbPathUnder(dir));
  // The prepared table is the only one left: tables created before the index step are gone again,
  // so the steps must succeed or be undone together.
  EXPECT_EQ(names(db, "table"), std::vector<std::string>{"idx_audit_created"});
}

TEST(Schema, V62FailuresAreLoggedAndStartGoesOn) {
  TempDir dir;
  // An index that takes the calendar table's name: the table and its index cannot be made.
  runSQL(dbPathUnder(dir), {"CREATE TABLE t(x)", "CREATE INDEX company_calendar ON t(x)"});
  // Tables and indexes share one set of names in SQLite, so the prepared index blocks the calendar
  // table. In contrast to the failure in the test above, the app still starts.
  auto app = makeApp(dir.path());
  std::string log = readLog(*app);
  EXPECT_NE(log.find("Schema 6.2: table company_calendar failed: there is already an index named company_calendar"),
            std::string::npos)
      << log;
  // A follow-on failure: the index has no table to be built on.
  EXPECT_NE(log.find("Schema 6.2: index idx_cal_day failed"), std::string::npos);
  // Without the table the holidays cannot be seeded; that too only reaches the log.
  EXPECT_NE(log.find("not seeded: no such table: company_calendar"), std::string::npos) << log;
  // One failed statement does not stop the others of this group, so the tasks table is still
  // created.
  EXPECT_EQ(scalar(*app->db, "SELECT COUNT(*) FROM sqlite_master WHERE name='hr_tasks'"), "1");
}

}  // namespace
}  // namespace mivak
