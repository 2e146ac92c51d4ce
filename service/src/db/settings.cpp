/*
 * Loads the settings table into an in-memory map, looks values up in that map, and writes entries
 * back through the handle's write transaction. A map already loaded does not see later writes.
 */
#include "db/settings.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "db/convert.h"
#include "http/request.h"
#include "system/util.h"

namespace mivak {

Settings getSettings(const db::SQLiteDB& db) {
  Settings m;
  auto rows = db.Query("SELECT key,value FROM settings");
  if (!rows) return m;
  for (const auto& r : *rows) m[db::str(r, "key")] = db::str(r, "value");
  return m;
}

Status setSettings(db::SQLiteDB& db, const Settings& m) {
  return db.Transaction([&](db::SQLiteConn& c) -> Status {
    // One prepared statement serves all entries; stored keys that m lacks keep their rows.
    auto st = c.Prepare(
        "INSERT INTO settings(key,value) VALUES(?,?) ON CONFLICT(key) DO UPDATE SET value=excluded.value");
    if (!st) return std::unexpected(st.error());
    for (const auto& [k, v] : m) {
      if (auto b = st->Bind({k, v}); !b) return b;
      if (auto s = st->StepDone(); !s) return s;
      // SQLite refuses new bindings on a stepped statement until it is reset.
      st->Reset();
    }
    return {};
  });
}

std::string settingOr(const Settings& s, std::string_view key, std::string_view fallback) {
  // The map's std::less<> lets find take the string_view without building a string.
  auto it = s.find(key);
  return it == s.end() ? std::string(fallback) : it->second;
}

double settingFloat(const Settings& s, std::string_view key, double fallback) {
  auto it = s.find(key);
  if (it == s.end()) return fallback;
  // Decimal text only: "inf", "nan" and hexadecimal floats are no setting values.
  double v = 0;
  // For example, "2.5" gives 2.5, while "-3" gives the fallback.
  if (!tryParseDecimalText(trimSpace(it->second), &v) || !(v > 0)) return fallback;
  return v;
}

void ensureBranch(db::SQLiteDB& db, std::string_view name) {
  std::string n = trimSpace(name);
  // An ignored insert leaves the existing row's is_active as it was.
  if (!n.empty()) (void)db.Exec("INSERT OR IGNORE INTO branches(name,is_active) VALUES(?,1)", {n});
}

void ensureDepartment(db::SQLiteDB& db, std::string_view name) {
  std::string n = trimSpace(name);
  if (!n.empty()) (void)db.Exec("INSERT OR IGNORE INTO departments(name,is_active) VALUES(?,1)", {n});
}

}  // namespace mivak
