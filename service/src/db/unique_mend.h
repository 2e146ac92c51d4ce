// Older files may hold rows that break a unique index the schema now creates (the same
// terminal user id on two employees, a punch key stored twice, one serial number on two
// terminals). Creating the index would then fail at every start, so before each such
// index is made the duplicated key is taken off the later rows. No row is deleted.
#pragma once

#include <string>
#include <vector>

#include "db/sqlite.h"

namespace mivak::db {

// Frees the keys of the unique index `indexName` when it does not exist yet. Returns one
// line per changed row (for the log once the transaction has committed); an index that
// is not one of the mended ones, or that exists already, changes nothing.
Result<std::vector<std::string>> mendUniqueIndex(SQLiteConn& c, std::string_view indexName);

}  // namespace mivak::db
