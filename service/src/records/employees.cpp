// The employee directory: list with search, one employee, save and delete.
#include "app/app.h"
#include "db/errors.h"
#include "http/json.h"
#include "auth/audit.h"
#include "auth/audit_actions.h"
#include "db/convert.h"
#include "db/row_json.h"
#include "db/rows_text.h"
#include "db/settings.h"
#include "records/employees.h"
#include "records/rows.h"
#include "terminals/zk_text.h"

namespace mivak {
namespace {

// The pay fields are in the list for the payroll sheet's bank file and salary dialog; the
// same right already reads every column of an employee.
constexpr const char* kEmployeeListSelect = R"(
SELECT e.id, e.employee_code, e.biometric_user_id, e.name_ar, e.name_en, e.job_title,
       e.department, e.branch, e.phone, e.card_number, e.fingerprint_count, e.device_privilege,
       e.device_sync_status, e.device_sync_at, e.device_sync_error, e.shift_id, e.is_active,
       e.base_salary, e.bank_name, e.iban, e.wallet_number,
       CASE WHEN e.photo_thumb_data<>'' THEN e.photo_thumb_data ELSE e.photo_data END AS photo_thumb_data,
       COALESCE(s.name,'') AS shift_name
FROM employees e LEFT JOIN shifts s ON s.id=e.shift_id
)";

// A search looks for the text in seven columns; "%" and "_" in the text are taken
// literally. LIKE stays case-insensitive for ASCII letters only.
constexpr const char* kEmployeeSearchWhere = R"(
WHERE (e.employee_code LIKE ?1 ESCAPE '\' OR e.biometric_user_id LIKE ?1 ESCAPE '\'
   OR e.name_ar LIKE ?1 ESCAPE '\' OR e.name_en LIKE ?1 ESCAPE '\' OR e.phone LIKE ?1 ESCAPE '\'
   OR e.card_number LIKE ?1 ESCAPE '\' OR e.archive_number LIKE ?1 ESCAPE '\')
)";

// Without a search the history placeholders that the punch import makes for unknown
// terminal users stay hidden. The import writes the terminal id as the code, so the two
// are compared byte for byte, not in the code column's NOCASE.
constexpr const char* kHidePlaceholdersWhere = R"(
WHERE NOT (e.is_active=0 AND e.biometric_user_id<>'' AND e.employee_code=e.biometric_user_id COLLATE BINARY
           AND e.name_ar = 'موظف ' || e.biometric_user_id)
)";

constexpr const char* kEmployeeListOrder = "\nORDER BY e.id DESC LIMIT 10000";

// The rows of the list without a search, counted without a walk over the table and its
// pictures: every employee (counted on an index) less the placeholders (found on the index
// of inactive employees), at most the list's limit. The columns are NOT NULL, so each row
// is either a placeholder or in the list.
constexpr const char* kEmployeeListCount = R"(
SELECT MIN(10000, (SELECT COUNT(*) FROM employees) -
  (SELECT COUNT(*) FROM employees e
   WHERE e.is_active=0 AND e.biometric_user_id<>'' AND e.employee_code=e.biometric_user_id COLLATE BINARY
     AND e.name_ar = 'موظف ' || e.biometric_user_id)) AS n
)";

}  // namespace

namespace records {

EmployeeListQuery employeeListQuery(std::string_view q, const ScopeFilter& scope) {
  EmployeeListQuery out;
  if (q.empty()) {
    out.sql = std::string(kEmployeeListSelect) + kHidePlaceholdersWhere;
    // The count on the indexes covers the whole company; a branch's rows are counted as
    // they are read.
    if (scope.empty()) out.countSql = kEmployeeListCount;
  } else {
    out.sql = std::string(kEmployeeListSelect) + kEmployeeSearchWhere;
    out.args.emplace_back(likeContains(q));
  }
  out.sql += scope.sql + kEmployeeListOrder;
  scope.appendArgs(out.args);
  return out;
}

std::string employeeWriteRefusal(const std::string& error) {
  if (isUniqueFailure(error, "employees.employee_code")) return "employee_code_taken";
  if (isUniqueFailure(error, "employees.biometric_user_id")) return "device_user_id_taken";
  if (isForeignKeyFailure(error)) return "shift_not_found";
  return error;
}

}  // namespace records

namespace {

void apiEmployeesList(App& app, Response& w, Request& r, const Session& s) {
  records::EmployeeListQuery query = records::employeeListQuery(qValue(r, "q"), branchColumnFilter(s, "e.branch"));
  // Up to 10000 rows with their pictures: written straight as text, sent as they are read.
  if (auto st = db::writeRowsAnswer(w, *app.db, query.sql, query.args, query.countSql); !st)
    return writeError(w, 500, "employee_list_failed", st.error());
}

// An employee outside a scoped account's branch is not there for it.
void apiEmployeeGet(App& app, Response& w, Request& r, const Session& s) {
  std::int64_t id = qInt(r, "id");
  ScopeFilter scope = branchColumnFilter(s, "e.branch");
  db::Args args{id};
  scope.appendArgs(args);
  auto rows = app.db->Query(
      "SELECT e.*, COALESCE(s.name,'') AS shift_name FROM employees e LEFT JOIN shifts s ON s.id=e.shift_id "
      "WHERE e.id=?" + scope.sql,
      args);
  if (!rows || rows->empty()) return writeError(w, 404, "employee_not_found");
  auto fingers = app.db->Query(
      "SELECT DISTINCT finger_index FROM employee_finger_state "
      "WHERE employee_id=? AND finger_index BETWEEN 0 AND 9 ORDER BY finger_index",
      {id});
  if (!fingers) return writeError(w, 404, "employee_not_found");
  Json row = db::rowJSON(rows->front());
  Json indices = Json::array();
  for (const auto& f : *fingers) indices.push_back(db::i64(f, "finger_index"));
  row["finger_indices"] = std::move(indices);
  writeOK(w, Json{{"row", std::move(row)}});
}

// The 24 stored columns of the save form, in table order.
constexpr const char* kEmployeeColumns[] = {
    "employee_code", "biometric_user_id", "name_ar",        "name_en",       "job_title",
    "department",    "branch",            "phone",          "nationality",   "hire_date",
    "card_number",   "fingerprint_count", "device_privilege", "base_salary", "payment_method",
    "bank_name",     "iban",              "wallet_number",  "archive_number", "shift_id",
    "photo_data",    "photo_thumb_data",  "notes",          "is_active"};

// The values of those columns as the form gives them.
db::Args employeeValues(Request& r, const std::string& code, const std::string& bio) {
  db::Args a;
  for (std::string_view col : kEmployeeColumns) {
    if (col == "employee_code") a.emplace_back(code);
    else if (col == "biometric_user_id") a.emplace_back(bio);
    else if (col == "fingerprint_count" || col == "is_active") a.emplace_back(formInt(r, col));
    else if (col == "device_privilege") a.emplace_back(formInt(r, col) == 3 ? 3 : 0);
    // formFloat reads every unparsable, infinite or NaN text as 0.
    else if (col == "base_salary") a.emplace_back(formFloat(r, col));
    else if (col == "shift_id") {
      // No shift (NULL) means the default shift of the work rows.
      std::int64_t shift = formInt(r, col);
      if (shift > 0) a.emplace_back(shift);
      else a.emplace_back(nullptr);
    } else a.emplace_back(formValue(r, col));
  }
  return a;
}

std::string insertEmployeeSQL() {
  std::string cols, marks;
  for (std::string_view c : kEmployeeColumns) {
    cols += (cols.empty() ? "" : ",") + std::string(c);
    marks += marks.empty() ? "?" : ",?";
  }
  return "INSERT INTO employees(" + cols + ") VALUES(" + marks + ")";
}

std::string updateEmployeeSQL() {
  std::string sets;
  for (std::string_view c : kEmployeeColumns) sets += std::string(c) + "=?,";
  return "UPDATE employees SET " + sets +
         "device_sync_status='pending', device_sync_error='', updated_at=CURRENT_TIMESTAMP WHERE id=?";
}

void apiEmployeeSave(App& app, Response& w, Request& r, const Session& s) {
  std::int64_t id = formInt(r, "id");
  std::string code = formValue(r, "employee_code");
  std::string bio = formValue(r, "biometric_user_id");
  // A terminal id of more digits than terminals hold could never be uploaded.
  if (terminalIDTooLong(bio)) return writeError(w, 400, "invalid_biometric_user_id");
  // The code and the terminal id stand in for each other.
  if (code.empty()) code = bio;
  if (bio.empty()) bio = code;
  if (code.empty()) return writeError(w, 400, "required_fields");
  // A scoped account neither touches another branch's employee nor moves one of its own
  // out of its branch (nor adds one to another).
  if (id > 0 && !requireEmployeeInScope(app, w, s, id)) return;
  if (!requireBranchInScope(w, s, formValue(r, "branch"))) return;

  db::Args values = employeeValues(r, code, bio);
  if (id < 1) {
    auto newID = app.db->Exec(insertEmployeeSQL(), values);
    if (!newID) return writeError(w, 400, records::employeeWriteRefusal(newID.error()));
    id = *newID;
  } else {
    values.emplace_back(id);
    // The row is looked for by the update itself: an employee deleted by another request
    // before it ran is not found, and the save is no success.
    auto u = app.db->ExecChanges(updateEmployeeSQL(), values);
    if (!u) return writeError(w, 400, records::employeeWriteRefusal(u.error()));
    if (*u == 0) return writeError(w, 404, "employee_not_found");
  }
  ensureBranch(*app.db, formValue(r, "branch"));
  ensureDepartment(*app.db, formValue(r, "department"));
  // The portal follows the record: an employee saved as inactive is signed out at once.
  if (formInt(r, "is_active") == 0) app.sessions->EndEmployee(id, "employee_inactive");
  audit(app, s, audit_action::kSaveEmployee, audit_entity::kEmployee, std::to_string(id), code);
  writeOK(w, Json{{"id", id}});
}

// The employee's punches, finger state, requests and the other dependent rows go with it
// through the foreign keys, and their portal sessions end. Terminals keep the user.
void apiEmployeeDelete(App& app, Response& w, Request& r, const Session& s) {
  std::int64_t id = formInt(r, "id");
  if (!requireEmployeeInScope(app, w, s, id)) return;
  if (auto d = app.db->Exec("DELETE FROM employees WHERE id=?", {id}); !d) return writeError(w, 500, d.error());
  app.sessions->EndEmployee(id, "employee_not_found");
  audit(app, s, audit_action::kDeleteEmployee, audit_entity::kEmployee, std::to_string(id), "");
  writeOK(w);
}

}  // namespace

void registerEmployeeRoutes(ApiRoutes& routes) {
  routes.main.addHeavy("/api/employees/list", Guard::perm("employees.view"), apiEmployeesList);
  routes.main.add("/api/employees/get", Guard::perm("employees.view"), apiEmployeeGet);
  routes.main.add("/api/employees/save", Guard::perm("employees.manage"), apiEmployeeSave);
  routes.main.add("/api/employees/delete", Guard::perm("employees.manage"), apiEmployeeDelete);
}

}  // namespace mivak
