// The database schema: created or brought up to date at every start.
#pragma once

#include "db/store.h"
#include "system/result.h"

namespace mivak {

// The whole schema, the added columns, data fix-ups, indexes, default settings and the
// first administrator, in one transaction.
Status initDatabase(const DataStore& st);

// The version-6.2 tables, indexes and columns; failures are logged, never fatal.
void ensureV62(const DataStore& st);

}  // namespace mivak
