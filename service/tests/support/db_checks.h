// Short ways for fixtures to read and write the database of the App under test: a
// statement that fails fails the test (naming the statement) and gives an empty value.
#pragma once

#include <cstdint>
#include <string>

#include "db/sqlite.h"

namespace mivak::testing {

// Runs one statement; its value (the inserted row's id), 0 when it failed.
std::int64_t execOK(db::SQLiteDB& db, const std::string& sql, const db::Args& args = {});

// The rows of a query; none when it failed.
db::Rows queryOK(const db::SQLiteDB& db, const std::string& sql, const db::Args& args = {});

// The first column of the first row as text: "NULL" for a null, "<no row>" when there is
// no row.
std::string scalarOK(const db::SQLiteDB& db, const std::string& sql, const db::Args& args = {});

}  // namespace mivak::testing
