// Bringing a terminal's punch log into the attendance table; a punch read twice is stored
// once.
#pragma once

#include <cstdint>
#include <string>

#include "db/sqlite.h"
#include "http/json_fwd.h"
#include "system/result.h"

namespace mivak {

class App;

// The number of attendance rows of that terminal; 0 when the query fails.
std::int64_t localAttendanceCount(App& app, std::int64_t deviceID);

// The unique key of one punch: "ZK|<terminal id>|<user id>|<time>|<verify>|<inout>".
std::string punchKey(std::int64_t deviceID, const std::string& userID, const std::string& time,
                     const std::string& verify, const std::string& inout);

struct LogImport {
  int inserted = 0, skipped = 0;
  Error error;  // empty on success; on error nothing of the import stays
};

// Matches each punch to an employee by terminal user id (a biometric id wins over a code),
// makes one inactive placeholder per unknown id, and inserts the punches under their keys,
// all in one transaction.
LogImport importLogs(App& app, std::int64_t deviceID, const db::Row& device, const Json& records);

// Reads the terminal's log under its lock, imports it and records the terminal's counters.
Result<Json> PullLogs(App& app, std::int64_t id);

}  // namespace mivak
