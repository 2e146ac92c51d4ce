// Database rows as JSON objects for list answers: the stored values as they are.
#pragma once

#include "db/sqlite.h"
#include "http/json.h"

namespace mivak {

Json valueJSON(const db::Value& v);
// One object per row, keys written sorted.
Json rowJSON(const db::Row& row);
// A list of such objects ([] when there are none).
Json rowsJSON(const db::Rows& rows);

}  // namespace mivak
