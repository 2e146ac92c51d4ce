/*
 * Marks the rows of an import that reach beyond a scoped session's branches, judging each by the
 * employee's stored branch and by the branch the row names. The stored employees are read once
 * into a map, and both sides' codes pass through codeKey so that they meet there.
 */
#include "records/workbook_scope.h"

#include <map>
#include <string>

#include "auth/branch_scope.h"
#include "db/convert.h"
#include "system/util.h"

namespace mivak::records {
namespace {

// The code column's comparison: ASCII letters folded.
std::string codeKey(std::string_view code) {
  std::string out = trimSpace(code);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace

Status keepWorkbookInScope(const db::SQLiteDB& db, const Session& s, ValidatedWorkbook& book) {
  if (!s.Scoped()) return {};
  auto stored = db.Query("SELECT employee_code, branch FROM employees");
  if (!stored) return std::unexpected(stored.error());
  std::map<std::string, std::string> branchByCode;
  // When two stored codes fold to the same key, the first one read is kept.
  for (const auto& r : *stored) branchByCode.emplace(codeKey(db::str(r, "employee_code")), db::str(r, "branch"));
  bool hasBranch = false;
  for (const auto& [pos, key] : book.header) hasBranch = hasBranch || key == "branch";

  // Records and values are parallel lists: index i is the same row in both.
  for (size_t i = 0; i < book.records.size() && i < book.values.size(); ++i) {
    EmployeeImportPreview& rec = book.records[i];
    auto it = branchByCode.find(codeKey(rec.employee_code));
    bool outside = it != branchByCode.end() && !branchInScope(s, it->second);
    if (hasBranch) outside = outside || !branchInScope(s, valueOf(book.values[i], "branch"));
    else outside = outside || it == branchByCode.end();
    if (!outside) continue;
    rec.errors.emplace_back(kOutsideBranchScope);
    // Replaces "new" or "update", so the apply route refuses the workbook.
    rec.action = "error";
  }
  return {};
}

}  // namespace mivak::records
