// The employee directory's list statement, shared with its benchmark.
#pragma once

#include <string>
#include <string_view>

#include "db/sqlite.h"

namespace mivak::records {

struct EmployeeListQuery {
  std::string sql;
  db::Args args;
};

// The list of "/api/employees/list": a search over seven columns when q is not empty
// (wildcards in q taken literally), else every employee but the history placeholders;
// newest first, at most 10000 rows.
EmployeeListQuery employeeListQuery(std::string_view q);

}  // namespace mivak::records
