/*
 * Wraps the database's result objects for fixtures, turning an error into a recorded, non-fatal
 * test failure so that the caller runs on with an empty value.
 */
#include "support/db_checks.h"

#include <gtest/gtest.h>

#include <variant>

#include "db/convert.h"

namespace mivak::testing {

std::int64_t execOK(db::SQLiteDB& db, const std::string& sql, const db::Args& args) {
  auto r = db.Exec(sql, args);
  // The message is built only when the check fails, so error() is not read from a successful
  // result.
  EXPECT_TRUE(r) << sql << ": " << r.error();
  return r ? *r : 0;
}

db::Rows queryOK(const db::SQLiteDB& db, const std::string& sql, const db::Args& args) {
  auto r = db.Query(sql, args);
  EXPECT_TRUE(r) << sql << ": " << r.error();
  return r ? *r : db::Rows{};
}

std::string scalarOK(const db::SQLiteDB& db, const std::string& sql, const db::Args& args) {
  auto rows = queryOK(db, sql, args);
  if (rows.empty() || rows.front().empty()) return "<no row>";
  const db::Value& v = rows.front().begin()->second;
  return std::holds_alternative<std::monostate>(v) ? "NULL" : db::asString(v);
}

}  // namespace mivak::testing
