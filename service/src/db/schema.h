// The database schema: created or brought up to date at every start.
#pragma once

#include <string>
#include <vector>

#include "db/store.h"
#include "system/result.h"

namespace mivak {

// The generation of the schema's data steps this build brings a file to (recorded in the
// file's header, PRAGMA user_version; files of earlier builds hold 0).
inline constexpr int kSchemaGeneration = 1;

// The schema version this build records in the settings (key "schema_version").
inline constexpr int kSchemaVersion = 14;

// What a run of initDatabase found and did: the file's recorded generation and the data
// steps that ran on it, in order (none on a file that is already current).
struct SchemaRun {
  int foundGeneration = 0;
  std::vector<std::string> steps;
};

// The whole schema, the added columns, the data steps the file is due, indexes, default
// settings and the first administrator, in one transaction.
Result<SchemaRun> initDatabase(const DataStore& st);

// The version-6.2 tables, indexes and columns; failures are logged, never fatal.
void ensureV62(const DataStore& st);

}  // namespace mivak
