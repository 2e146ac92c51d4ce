/*
 * Reads employees with their shift names, of the scope's branch only if one is given, and builds
 * the workbook from those rows; either step's failure is returned.
 */
#include "records/workbook_export.h"

#include "records/workbook_format.h"

namespace mivak::records {

// LEFT JOIN keeps employees without a shift, their shift_name empty.
const char* const kEmployeeExportSQL = R"(
SELECT e.employee_code, e.biometric_user_id, e.name_ar, e.name_en, e.job_title, e.department, e.branch,
       e.phone, e.nationality, e.hire_date, e.card_number, e.fingerprint_count, e.device_privilege,
       e.base_salary, e.payment_method, e.bank_name, e.iban, e.wallet_number, e.archive_number,
       COALESCE(s.name,'') AS shift_name, e.notes, e.is_active
FROM employees e LEFT JOIN shifts s ON s.id=e.shift_id
ORDER BY e.employee_code COLLATE NOCASE, e.id
)";

Result<ExportedWorkbook> exportEmployeesWorkbook(const db::SQLiteDB& db, const ScopeFilter& scope) {
  std::string sql = kEmployeeExportSQL;
  // The scope's text starts with AND, so a WHERE must precede it, and both go before ORDER BY.
  if (!scope.empty()) sql.insert(sql.find("ORDER BY"), "WHERE 1=1" + scope.sql + "\n");
  auto rows = db.Query(sql, scope.args);
  if (!rows) return std::unexpected(rows.error());
  auto book = makeEmployeesXLSX(*rows);
  if (!book) return fail("excel_export_failed: " + book.error());
  return ExportedWorkbook{std::move(*book), rows->size()};
}

}  // namespace mivak::records
