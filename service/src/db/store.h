// What the database-level tasks (schema, backups, restore, name repair) need of the running
// service: the database, its folders, the log, the clock and a few callbacks into the
// layers above. The App hands one out (App::store); these tasks never see the App itself.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "db/sqlite.h"
#include "system/clock.h"
#include "system/logger.h"
#include "system/paths.h"
#include "system/result.h"

namespace mivak {

struct DataStore {
  db::SQLiteDB& db;
  const AppPaths& paths;
  AppLogger* log = nullptr;        // may be null
  std::function<TimePoint()> now;  // the clock of the App
  // The hash and salt of a password, for the first administrator the schema seeds.
  std::function<std::pair<std::string, std::string>(std::string_view password)> hashPassword;
  // Writes the official holidays of a year once (the schema seeds this year and the next);
  // the error text, "" when done.
  std::function<std::string(int year)> seedHolidays;
  // Ends every session (a restore replaced the content they were made against).
  std::function<void()> dropSessions;
  // Serialises backup creation: two backups never write the same archive at once.
  std::mutex* backupMu = nullptr;
  // One restore at a time; a second one meanwhile is refused.
  std::mutex* restoreMu = nullptr;
  // Runs right after a restore has put the archive's database in place, beside the schema
  // update there; a failure is handled like a failed schema update (the previous database
  // is put back). Unset in the service: a seam for tests of that undo.
  std::function<Status()> afterRestoreSwap;
};

}  // namespace mivak
