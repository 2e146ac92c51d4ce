#include "db/schema.h"

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include <fmt/format.h>

#include "build_config.h"
#include "db/comm_keys.h"
#include "db/convert.h"
#include "db/schema_defs.h"
#include "db/unique_mend.h"
#include "system/data_root_modes.h"

namespace mivak {
namespace {

using db::SQLiteConn;

Status wrap(const Result<std::int64_t>& r, std::string_view what) {
  if (r) return {};
  return fail(fmt::format("{}: {}", what, r.error()));
}

// Creates `dir` and its missing parents, each new folder with mode 0770.
Status makeDataFolder(const std::string& dir) {
  std::filesystem::path acc;
  for (const auto& part : std::filesystem::path(dir)) {
    acc /= part;
    if (acc.string().empty()) continue;
    if (::mkdir(acc.c_str(), kDataDirMode) != 0 && errno != EEXIST) {
      return fail(fmt::format("mkdir {}: {}", acc.string(), std::strerror(errno)));
    }
  }
  std::error_code ec;
  if (!std::filesystem::is_directory(dir, ec)) return fail(fmt::format("mkdir {}: not a directory", dir));
  return {};
}

Status createTables(SQLiteConn& c) {
  for (const auto& t : db::coreTables()) {
    if (auto s = wrap(c.Exec(t.createSQL), "schema"); !s) return s;
  }
  return {};
}

// Adds the missing columns of one table, in order. `afterAdd` runs right after a column
// was added (the thumbnail copy needs the moment the column appears).
Status addMissingColumns(SQLiteConn& c, const db::AddedColumns& def,
                         const std::function<void(std::string_view)>& afterAdd = nullptr) {
  auto have = db::columnNames(c, def.table);
  if (!have) return std::unexpected(have.error());
  for (const auto& col : def.columns) {
    if (have->contains(std::string(col.name))) continue;
    std::string what = def.errorNamesTable ? fmt::format("migrate {}.{}", def.table, col.name)
                                           : fmt::format("migrate {}", col.name);
    auto sql = fmt::format("ALTER TABLE {} ADD COLUMN {} {}", def.table, col.name, col.decl);
    if (auto s = wrap(c.Exec(sql), what); !s) return s;
    if (afterAdd) afterAdd(col.name);
  }
  return {};
}

Status migrateColumns(SQLiteConn& c) {
  for (const auto& def : db::coreAddedColumns()) {
    std::function<void(std::string_view)> afterAdd;
    if (def.table == "employees") {
      afterAdd = [&c](std::string_view col) {
        // A file that never had thumbnails shows the full photo until one is made.
        if (col == "photo_thumb_data") {
          (void)c.Exec("UPDATE employees SET photo_thumb_data=photo_data WHERE photo_thumb_data='' AND photo_data<>''");
        }
      };
    }
    if (auto s = addMissingColumns(c, def, afterAdd); !s) return s;
  }
  return {};
}

// Punches older than the method column carry their method in `source`. Rows that
// already agree are left alone. Its failure is ignored, as the step always was.
Status copyMethodFromSource(SQLiteConn& c) {
  (void)c.Exec(
      "UPDATE attendance SET attendance_method=source "
      "WHERE (attendance_method='' OR attendance_method='device') AND attendance_method<>source");
  return {};
}

// The steps that rewrite rows of a whole table. Each runs once per file: the file's
// header (PRAGMA user_version) records the generation it has been brought to, and only
// the steps of a later generation run on it. Everything else of the schema is cheap and
// idempotent and runs at every start, so a table, column or index added to the
// definitions reaches every file without a new generation.
struct DataStep {
  int generation;
  std::string_view name;
  Status (*run)(SQLiteConn&);
};

constexpr DataStep kDataSteps[] = {
    {1, "attendance_method_from_source", copyMethodFromSource},
};

Result<int> recordedGeneration(SQLiteConn& c) {
  auto rows = c.Query("PRAGMA user_version");
  if (!rows) return std::unexpected(rows.error());
  return rows->empty() ? 0 : static_cast<int>(db::i64(rows->front(), "user_version"));
}

Status runDataSteps(SQLiteConn& c, SchemaRun& run) {
  auto found = recordedGeneration(c);
  if (!found) return fail("schema generation: " + found.error());
  run.foundGeneration = *found;
  for (const auto& step : kDataSteps) {
    if (step.generation <= *found) continue;
    if (auto s = step.run(c); !s) return s;
    run.steps.emplace_back(step.name);
  }
  // A file of a later generation (written by a newer build) keeps its number.
  if (*found >= kSchemaGeneration) return {};
  return wrap(c.Exec(fmt::format("PRAGMA user_version={}", kSchemaGeneration)), "schema generation");
}

Status registerDepartments(SQLiteConn& c) {
  // INSERT OR IGNORE: names equal but for letter case collapse into one row (NOCASE).
  return wrap(c.Exec("INSERT OR IGNORE INTO departments(name,is_active) "
                     "SELECT DISTINCT TRIM(department),1 FROM employees WHERE TRIM(department)<>''"),
              "migrate departments");
}

Status createIndexes(SQLiteConn& c, std::vector<std::string>& repairs) {
  for (const auto& ix : db::coreIndexes()) {
    auto mended = db::mendUniqueIndex(c, ix.name);
    if (!mended) return fail(fmt::format("index: {}", mended.error()));
    repairs.insert(repairs.end(), mended->begin(), mended->end());
    if (auto s = wrap(c.Exec(ix.createSQL), "index"); !s) return s;
  }
  return {};
}

Status seedSettings(SQLiteConn& c) {
  auto st = c.Prepare("INSERT OR IGNORE INTO settings(key,value) VALUES(?,?)");
  if (!st) return std::unexpected(st.error());
  for (const auto& d : db::defaultSettings()) {
    if (auto b = st->Bind({d.key, d.value}); !b) return b;
    if (auto s = st->StepDone(); !s) return s;
    st->Reset();
  }
  st->Finalize();
  // An earlier default that proved too strict for real phone cameras.
  (void)c.Exec("UPDATE settings SET value='0.61' WHERE key='smart_face_distance_threshold' AND value='0.55'");
  auto v = c.Exec(
      "INSERT INTO settings(key,value) VALUES('schema_version',?) "
      "ON CONFLICT(key) DO UPDATE SET value=excluded.value",
      {std::to_string(kSchemaVersion)});
  if (!v) return std::unexpected(v.error());
  return {};
}

// The first administrator, only while the table has never held a user.
Status seedAdministrator(const DataStore& st, SQLiteConn& c) {
  auto rows = c.Query("SELECT COUNT(*) total FROM users");
  if (!rows) return std::unexpected(rows.error());
  if (!rows->empty() && db::i64(rows->front(), "total") != 0) return {};
  auto [hash, salt] = st.hashPassword(build::kDefaultAdminPassword);
  auto r = c.Exec(
      "INSERT INTO users(username,password_hash,password_salt,display_name,role,permissions,is_active) "
      "VALUES('admin',?,?,'Administrator','admin','*',1)",
      {hash, salt});
  if (!r) return std::unexpected(r.error());
  return {};
}

Status buildSchema(const DataStore& st, SQLiteConn& c, std::vector<std::string>& repairs, SchemaRun& run) {
  if (auto s = createTables(c); !s) return s;
  if (auto s = migrateColumns(c); !s) return s;
  if (auto s = runDataSteps(c, run); !s) return s;
  if (auto s = registerDepartments(c); !s) return s;
  if (auto s = createIndexes(c, repairs); !s) return s;
  if (auto s = seedSettings(c); !s) return s;
  return seedAdministrator(st, c);
}

}  // namespace

Result<SchemaRun> initDatabase(const DataStore& st) {
  if (auto s = makeDataFolder(st.paths.DataDir); !s) return std::unexpected(s.error());
  // Changing the journal mode needs the file to itself, and SQLite reports a busy file at
  // once instead of waiting: a second copy started in the same moment retries a while.
  for (int attempt = 0;; ++attempt) {
    auto r = st.db.Exec("PRAGMA journal_mode=WAL");
    if (r) break;
    if (attempt >= 200 || r.error().find("database is locked") == std::string::npos) return fail("enable WAL: " + r.error());
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  std::vector<std::string> repairs;
  SchemaRun run;
  auto s = st.db.Transaction([&](SQLiteConn& c) {
    repairs.clear();
    run = {};
    return buildSchema(st, c, repairs, run);
  });
  if (!s) return std::unexpected(s.error());
  // Logged after the commit: the log's lock is never taken while the write lock is held.
  if (st.log) {
    for (const auto& line : repairs) st.log->Print(line);
    for (const auto& step : run.steps)
      st.log->Printf("Schema: {} done on a file of generation {}", step, run.foundGeneration);
  }
  // Never fatal: a key left in the clear still reaches its terminal (the reason is logged).
  (void)sealClearCommKeys(st);
  return run;
}

}  // namespace mivak
