// The workbook routes: export of every employee, import preview and import apply.
#include <set>

#include "app/app.h"
#include "http/json.h"
#include "auth/audit.h"
#include "auth/audit_actions.h"
#include "db/convert.h"
#include "db/settings.h"
#include "records/employees.h"
#include "records/workbook_export.h"
#include "records/workbook_import.h"
#include "records/workbook_scope.h"
#include "auth/branch_scope.h"
#include "system/util.h"

namespace mivak {
namespace {

constexpr const char* kWorkbookMime = "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";
constexpr const char* kWorkbookFilename = "MIVAK_Employees.xlsx";

// The workbook goes out as a file download or, with mode=base64, as text inside a JSON answer.
// Both forms end at the same audit entry, which a failed export never reaches.
void apiEmployeesExport(App& app, Response& w, Request& r, const Session& s) {
  // The filter narrows the export to the branches the session may see. It names the column through
  // the alias "e", so the export's query has to keep that alias for the employees table.
  auto book = records::exportEmployeesWorkbook(*app.db, branchColumnFilter(s, "e.branch"));
  if (!book) {
    // A writer failure has its own code; anything else is the database's text.
    const std::string& e = book.error();
    if (e.starts_with("excel_export_failed")) return writeError(w, 500, "excel_export_failed", e);
    return writeError(w, 500, e);
  }
  const size_t count = book->count;
  const std::string details = "count=" + std::to_string(count);
  // The first query value, compared as sent.
  auto mode = r.query().find("mode");
  // The list of values is checked for emptiness before front(), which is undefined on an empty
  // one. With mode=file&mode=base64 the first value decides, and the plain download is sent.
  if (mode != r.query().end() && !mode->second.empty() && mode->second.front() == "base64") {
    writeJSON(w, 200,
              Json{{"ok", true},
                   {"filename", kWorkbookFilename},
                   {"mime", kWorkbookMime},
                   {"file_base64", base64Encode(book->bytes)},
                   {"count", count}});
  } else {
    w.status = 200;
    w.set("Content-Type", kWorkbookMime);
    w.set("Content-Disposition", std::string("attachment; filename=\"") + kWorkbookFilename + "\"");
    w.set("Cache-Control", "no-store");
    // The bytes are moved out, so the book holds no usable file after this; the audit text was
    // built beforehand.
    w.body = std::move(book->bytes);
  }
  audit(app, s, audit_action::kExportEmployeesExcel, "employee", "", details);
}

// Decoded and validated workbook of the request, or the 400 answer already written.
std::optional<records::ValidatedWorkbook> readWorkbook(App& app, Response& w, Request& r, const Session& s) {
  auto parsed = records::decodeEmployeeExcel(formValue(r, "file_base64"));
  if (!parsed) {
    writeError(w, 400, parsed.error());
    return std::nullopt;
  }
  auto book = records::validateEmployeeExcel(*app.db, std::move(*parsed));
  if (!book) {
    writeError(w, 400, book.error());
    return std::nullopt;
  }
  // Runs after validation because it overrides the action a row was given there. It fails only
  // when the stored employees cannot be read, which is no fault of the file, hence 500 and not
  // 400.
  if (auto kept = records::keepWorkbookInScope(*app.db, s, *book); !kept) {
    writeError(w, 500, kept.error());
    return std::nullopt;
  }
  return std::move(*book);
}

void apiEmployeesImportPreview(App& app, Response& w, Request& r, const Session& s) {
  auto book = readWorkbook(app, w, r, s);
  if (!book) return;
  std::int64_t added = 0, updated = 0, errors = 0;
  Json rows = Json::array();
  for (const auto& rec : book->records) {
    // Any action other than "new" or "update" counts as an error, so the three counters always add
    // up to the total.
    if (rec.action == "new") ++added;
    else if (rec.action == "update") ++updated;
    else ++errors;
    // Only the first kImportPreviewRows rows are listed, while the counters still cover the whole
    // workbook; "truncated" tells the client that the two differ.
    if (rows.size() < records::kImportPreviewRows) rows.push_back(records::previewJSON(rec));
  }
  const size_t total = book->records.size();
  writeJSON(w, 200,
            Json{{"ok", true},
                 {"total", total},
                 {"new", added},
                 {"update", updated},
                 {"errors", errors},
                 {"rows", std::move(rows)},
                 {"truncated", total > records::kImportPreviewRows},
                 {"no_deletions", true}});
}

// The file is sent, decoded and validated again here, so the import does not depend on an earlier
// preview, and rows are judged against the database as it is now.
void apiEmployeesImportApply(App& app, Response& w, Request& r, const Session& s) {
  auto book = readWorkbook(app, w, r, s);
  if (!book) return;
  bool anyError = false;
  for (const auto& rec : book->records) anyError = anyError || rec.action == "error";
  // One bad row refuses the whole workbook before anything is applied: with 99 good rows and one
  // error, no row is imported. The answer lists every row, without the preview's limit.
  if (anyError) {
    Json rows = Json::array();
    for (const auto& rec : book->records) rows.push_back(records::previewJSON(rec));
    return writeJSON(w, 400, Json{{"ok", false}, {"error", "excel_has_validation_errors"}, {"rows", std::move(rows)}});
  }
  auto counts = records::applyEmployeeExcel(*app.db, *book);
  if (!counts) {
    // The preview catches what the table would refuse; a row written meanwhile by someone
    // else still can be, and is named as such.
    std::string code = records::employeeWriteRefusal(counts.error());
    // A text that comes back unchanged was not recognised as a refusal and is answered as a server
    // error; a translated one is a conflict with the stored data.
    return writeError(w, code == counts.error() ? 500 : 409, code);
  }

  // Each distinct name once: thousands of rows name a handful of branches.
  std::set<std::string> branches, departments;
  for (const auto& v : book->values) {
    // Names are trimmed before they enter the set, so "North" and "North " count as one branch.
    branches.insert(trimSpace(records::valueOf(v, "branch")));
    departments.insert(trimSpace(records::valueOf(v, "department")));
  }
  // Reached only once the employees are written, so a refused import adds no branch or department.
  for (const auto& b : branches) ensureBranch(*app.db, b);
  for (const auto& d : departments) ensureDepartment(*app.db, d);

  audit(app, s, audit_action::kImportEmployeesExcel, "employee", "",
        "added=" + std::to_string(counts->added) + " updated=" + std::to_string(counts->updated) +
            " no_deletions=true");
  writeJSON(w, 200,
            Json{{"ok", true}, {"added", counts->added}, {"updated", counts->updated}, {"deleted", 0},
                 {"no_deletions", true}});
}

}  // namespace

void registerWorkbookRoutes(ApiRoutes& routes) {
  routes.main.add("/api/employees/export", Guard::perm("employees.view"), apiEmployeesExport);
  // Both import steps share one permission and one body limit, so a file small enough to preview
  // is also small enough to apply.
  routes.main.addWithBody("/api/employees/import-preview", Guard::perm("employees.manage"), apiEmployeesImportPreview,
                          records::kWorkbookFormBodyMax, "excel_file_too_large");
  routes.main.addWithBody("/api/employees/import-apply", Guard::perm("employees.manage"), apiEmployeesImportApply,
                          records::kWorkbookFormBodyMax, "excel_file_too_large");
}

}  // namespace mivak
