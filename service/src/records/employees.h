// The employee directory's list statement, shared with its benchmark.
#pragma once

#include <string>
#include <string_view>

#include "auth/branch_scope.h"
#include "db/sqlite.h"

namespace mivak::records {

struct EmployeeListQuery {
  std::string sql;
  db::Args args;
  // The same rows counted through indexes only, without reading them; "" when the rows
  // themselves must be read to count them (a search).
  std::string countSql;
};

// The list of "/api/employees/list": a search over seven columns when q is not empty
// (wildcards in q taken literally), else every employee but the history placeholders;
// newest first, at most 10000 rows; of the scope's branch only when `scope` is not empty.
EmployeeListQuery employeeListQuery(std::string_view q, const ScopeFilter& scope = {});

// The refusal of a write of employees by the table's own rules, as a code the page can
// word: a code or a terminal id that another employee holds ("employee_code_taken",
// "device_user_id_taken"), a shift that no longer exists ("shift_not_found"); any other
// error as it is.
std::string employeeWriteRefusal(const std::string& error);

}  // namespace mivak::records
