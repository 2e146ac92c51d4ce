// Pushing employees to the terminals of their branch, and the one description of an
// employee as the terminals see it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "db/sqlite.h"
#include "http/json_fwd.h"
#include "system/result.h"
#include "terminals/outcome.h"

namespace mivak {

class App;
struct Session;

// The next free terminal user id: one above the highest stored biometric id that terminals
// can hold (at most 10 digits, compared by value), "1" when there is none; past the
// largest id terminals hold, the lowest id no employee holds. "" only when none is left.
std::string nextBiometricID(App& app);

// The employee as a terminal sees it: "employee_id", "device_user_id", "employee_code",
// "name", "fallback_name", "card_no", "privilege", "branch". The id is the requested one
// when it is a valid terminal id, else the stored biometric id, else the code, else the
// next free id; a new id is stored on the employee and marks it "pending". Errors:
// "employee_not_found"; "device_user_id_taken" when the chosen id is another employee's
// biometric id (the terminal user of that person must not be overwritten), or no id is
// free.
Result<Json> employeePayload(App& app, std::int64_t employeeID, const std::string& requested);

// The active terminals an employee of `branch` is uploaded to: those of the branch, else
// the only active terminal there is. "no_device_for_branch" / "employee_branch_required".
Result<db::Rows> devicesForBranch(App& app, const std::string& branch);

// Uploads the employees (ids above 0, each once) in chunks of 200 per terminal and marks
// each "synced" or "failed": by the ids the terminal read back, compared as it keeps them,
// so one user it did not take fails alone ("DEVICE_USER_WRITE_VERIFY_FAILED", and the
// terminal's result lists it under "failed_ids"). The answer is there also when some failed (error
// "some_employees_failed_to_sync"); "employees_required" for an empty list. Each terminal's
// fingers and cards are read back afterwards in the background, for `account` (who asked;
// null for the company's own work): a scoped account's read changes only its branch.
Outcome SyncEmployeesBulk(App& app, const std::vector<std::int64_t>& ids, const Session* account = nullptr);
// The same for one employee; the answer carries "employee_id" on success.
Outcome SyncEmployee(App& app, std::int64_t id, const Session* account = nullptr);

}  // namespace mivak
