// The settings table: the system's whole configuration, read afresh at every use.
#pragma once

#include <map>
#include <string>

#include "db/sqlite.h"

namespace mivak {

using Settings = std::map<std::string, std::string, std::less<>>;

// Every setting; an empty map when the table cannot be read.
Settings getSettings(const db::SQLiteDB& db);
// Upserts every entry in one transaction: all are written or none.
Status setSettings(db::SQLiteDB& db, const Settings& m);
// A setting's value, or `fallback` when absent.
std::string settingOr(const Settings& s, std::string_view key, std::string_view fallback = "");
// A numeric setting: the value trimmed and read as a decimal number, used only when it
// reads and is above 0; otherwise `fallback` (so a stored 0 gives the fallback too).
double settingFloat(const Settings& s, std::string_view key, double fallback);

// Adds a branch / department name when no name equal in ASCII case exists; errors ignored.
void ensureBranch(db::SQLiteDB& db, std::string_view name);
void ensureDepartment(db::SQLiteDB& db, std::string_view name);

}  // namespace mivak
