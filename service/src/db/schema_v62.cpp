#include <fmt/format.h>

#include "db/schema.h"
#include "db/schema_defs.h"

namespace mivak {
namespace {

// Each statement runs on its own, outside any transaction: one that fails leaves only its
// own object missing, and the routes that need it answer with the database error.
void runLogged(const DataStore& st, std::string_view sql, std::string_view what) {
  auto r = st.db.Exec(sql);
  if (!r && st.log) st.log->Printf("Schema 6.2: {} failed: {}", what, r.error());
}

void addV62Columns(const DataStore& st, const db::AddedColumns& def) {
  std::set<std::string> have;
  auto read = st.db.withConn([&](db::SQLiteConn& c) -> Status {
    auto names = db::columnNames(c, def.table);
    if (!names) return std::unexpected(names.error());
    have = std::move(*names);
    return {};
  });
  if (!read && st.log) st.log->Printf("Schema 6.2: columns of {} unreadable: {}", def.table, read.error());
  for (const auto& col : def.columns) {
    // Present columns are skipped, so only real failures reach the log.
    if (have.contains(std::string(col.name))) continue;
    runLogged(st, fmt::format("ALTER TABLE {} ADD COLUMN {} {}", def.table, col.name, col.decl),
              fmt::format("column {}.{}", def.table, col.name));
  }
}

}  // namespace

void ensureV62(const DataStore& st) {
  for (const auto& t : db::v62Tables()) runLogged(st, t.createSQL, fmt::format("table {}", t.name));
  for (const auto& ix : db::v62Indexes()) runLogged(st, ix.createSQL, fmt::format("index {}", ix.name));
  for (const auto& def : db::v62AddedColumns()) addV62Columns(st, def);
  for (const auto& t : db::deviceKeyTables()) runLogged(st, t.createSQL, fmt::format("table {}", t.name));
  for (const auto& ix : db::deviceKeyIndexes()) runLogged(st, ix.createSQL, fmt::format("index {}", ix.name));

  // The official holidays of this year and the next, so that the payroll and the board
  // know them before anyone opens the calendar. Seeding is flagged per year, so later
  // starts write nothing; a failure only leaves the year for the calendar page to seed.
  using namespace std::chrono;
  if (!st.seedHolidays) return;
  int year = static_cast<int>(year_month_day{floor<days>(LocalZone::computer().toWall(st.now()))}.year());
  for (int y : {year, year + 1}) {
    std::string err = st.seedHolidays(y);
    if (!err.empty() && st.log) st.log->Printf("Schema 6.2: holidays of {} not seeded: {}", y, err);
  }
}

}  // namespace mivak
