#include <fmt/format.h>

#include "app/app.h"
#include "attendance/calendar.h"
#include "db/schema.h"
#include "db/schema_defs.h"

namespace mivak {
namespace {

// Each statement runs on its own, outside any transaction: one that fails leaves only its
// own object missing, and the routes that need it answer with the database error.
void runLogged(App& app, std::string_view sql, std::string_view what) {
  auto r = app.db->Exec(sql);
  if (!r && app.logger) app.logger->Printf("Schema 6.2: {} failed: {}", what, r.error());
}

void addV62Columns(App& app, const db::AddedColumns& def) {
  std::set<std::string> have;
  auto read = app.db->withConn([&](db::SQLiteConn& c) -> Status {
    auto names = db::columnNames(c, def.table);
    if (!names) return std::unexpected(names.error());
    have = std::move(*names);
    return {};
  });
  if (!read && app.logger) app.logger->Printf("Schema 6.2: columns of {} unreadable: {}", def.table, read.error());
  for (const auto& col : def.columns) {
    // Present columns are skipped, so only real failures reach the log.
    if (have.contains(std::string(col.name))) continue;
    runLogged(app, fmt::format("ALTER TABLE {} ADD COLUMN {} {}", def.table, col.name, col.decl),
              fmt::format("column {}.{}", def.table, col.name));
  }
}

}  // namespace

void ensureV62(App& app) {
  for (const auto& t : db::v62Tables()) runLogged(app, t.createSQL, fmt::format("table {}", t.name));
  for (const auto& ix : db::v62Indexes()) runLogged(app, ix.createSQL, fmt::format("index {}", ix.name));
  for (const auto& def : db::v62AddedColumns()) addV62Columns(app, def);

  // The official holidays of this year and the next, so that the payroll and the board
  // know them before anyone opens the calendar. Seeding is flagged per year, so later
  // starts write nothing; a failure only leaves the year for the calendar page to seed.
  using namespace std::chrono;
  int year = static_cast<int>(year_month_day{floor<days>(LocalZone::computer().toWall(app.now()))}.year());
  for (int y : {year, year + 1}) {
    auto seeded = seedOfficialHolidays(app, y, false);
    if (!seeded && app.logger) app.logger->Printf("Schema 6.2: holidays of {} not seeded: {}", y, seeded.error());
  }
}

}  // namespace mivak
