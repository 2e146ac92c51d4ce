// The employee workbook of every stored employee.
#pragma once

#include <cstddef>
#include <string>

#include "auth/branch_scope.h"
#include "db/sqlite.h"
#include "system/result.h"

namespace mivak::records {

// The statement of the export: the workbook's columns of every employee (photos left
// out), ordered by code without regard to letter case.
extern const char* const kEmployeeExportSQL;

struct ExportedWorkbook {
  std::string bytes;
  size_t count = 0;  // employees written
};

// Reads the employees and writes the workbook. A database error is returned as its text;
// a writer failure as "excel_export_failed: " and the writer's text. A scope (on "e.branch")
// keeps the employees of its branch only.
Result<ExportedWorkbook> exportEmployeesWorkbook(const db::SQLiteDB& db, const ScopeFilter& scope = {});

}  // namespace mivak::records
