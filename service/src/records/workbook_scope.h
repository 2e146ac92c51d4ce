// The branch scope on the employee workbook: a scoped account's import reaches only its
// branch's employees.
#pragma once

#include "auth/session.h"
#include "db/sqlite.h"
#include "records/workbook_import.h"

namespace mivak::records {

// For a scoped session, marks as an error ("outside_branch_scope") every row that names an
// employee of another branch, that would move an employee out of the branch, or that adds
// an employee to another branch (a new row without a branch column adds one to none). The
// rows keep their order; an unscoped session changes nothing. Fails only on the read of the
// stored employees.
Status keepWorkbookInScope(const db::SQLiteDB& db, const Session& s, ValidatedWorkbook& book);

}  // namespace mivak::records
