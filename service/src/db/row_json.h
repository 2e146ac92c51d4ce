// Query rows as JSON answer values: integers, floats and texts as they are, null as null,
// byte lists as base64 text. Keys are written sorted, like every map answer. A float that is
// not finite (stored before the routes bounded their numbers) has no JSON form: it is null,
// so that one such row cannot make a list of everyone unanswerable.
#pragma once

#include "db/sqlite.h"
#include "http/json_fwd.h"

namespace mivak::db {

Json valueJSON(const Value& v);
Json rowJSON(const Row& row);
// Always a list, [] when there are no rows.
Json rowsJSON(const Rows& rows);

}  // namespace mivak::db
