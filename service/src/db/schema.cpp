#include "db/schema.h"

#include "app/app.h"

namespace mivak {

// Minimal schema so the service can start; the full schema replaces this.
Status initDatabase(App& app) {
  if (auto r = app.db->Exec("PRAGMA journal_mode=WAL"); !r) return std::unexpected(r.error());
  return app.db->Transaction([](db::SQLiteConn& c) -> Status {
    for (const char* sql : {
             "CREATE TABLE IF NOT EXISTS settings(key TEXT PRIMARY KEY, value TEXT)",
             "CREATE TABLE IF NOT EXISTS branches(id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL UNIQUE COLLATE NOCASE, is_active INTEGER DEFAULT 1)",
             "CREATE TABLE IF NOT EXISTS departments(id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL UNIQUE COLLATE NOCASE, is_active INTEGER DEFAULT 1)",
         }) {
      if (auto r = c.Exec(sql); !r) return std::unexpected(r.error());
    }
    return {};
  });
}

void ensureV62(App& app) {}

}  // namespace mivak
