// Bringing an employee workbook in: decoding the upload, validating every row against the
// stored employees and shifts, and writing the rows in one transaction.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "db/sqlite.h"
#include "http/json_fwd.h"
#include "records/workbook_format.h"

namespace mivak::records {

// Preview rows answered at most.
inline constexpr size_t kImportPreviewRows = 300;

struct EmployeeImportPreview {
  std::int64_t row = 0;  // position in the sheet, the header row being 1
  std::string employee_code;
  std::string name;
  std::string action;  // "new", "update" or "error"
  std::vector<std::string> errors;
};
Json previewJSON(const EmployeeImportPreview& p);

struct ValidatedWorkbook {
  HeaderMap header;
  std::vector<EmployeeImportPreview> records;
  std::vector<ValueRow> values;  // same order as records, blank rows left out
};

// The workbook of the request's "file_base64" field. Errors: "excel_file_required",
// "excel_file_invalid" and those of parseEmployeesXLSX.
Result<ParsedWorkbook> decodeEmployeeExcel(std::string_view fileBase64);

// Every data row checked, in sheet order; the rows' texts move into the answer. Errors:
// "excel_empty", "excel_headers_invalid".
Result<ValidatedWorkbook> validateEmployeeExcel(const db::SQLiteDB& db, ParsedWorkbook rows);

struct ImportCounts {
  std::int64_t added = 0;
  std::int64_t updated = 0;
};

// Creates and updates the employees of a validated workbook in one transaction: all rows
// or none. On update only the columns the workbook has are written.
Result<ImportCounts> applyEmployeeExcel(db::SQLiteDB& db, const ValidatedWorkbook& book);

}  // namespace mivak::records
