// Fingerprints, cards and privilege of employees at a terminal, and the terminal-wide
// counters of users, fingers, cards and punch records.
#pragma once

#include <cstdint>
#include <string>

#include "http/json_fwd.h"
#include "system/result.h"
#include "terminals/outcome.h"

namespace mivak {

class App;
struct Session;

// Reads one employee's fingers, card and privilege on the terminal; stores them when
// employeeID is above 0 (then a missing terminal user is created). Errors:
// "device_user_id_required", "device_not_found", the adapter's error.
Result<Json> EmployeeBiometrics(App& app, std::int64_t employeeID, std::int64_t deviceID, const std::string& userID);

// Waits `seconds` (3 to 30) for a card at the terminal and assigns it to the user.
Result<Json> CaptureCard(App& app, std::int64_t employeeID, std::int64_t deviceID, const std::string& userID,
                         std::int64_t seconds);

// Removes one terminal user's card; "clear_card_failed" (with the answer) when the
// terminal kept it.
Outcome ClearEmployeeCard(App& app, std::int64_t employeeID, std::int64_t deviceID, const std::string& userID);

// Enrols one finger (0 to 9), creating the terminal user when needed; "finger_enroll_failed"
// (with the answer) when the terminal stored none.
Outcome EnrollFinger(App& app, std::int64_t employeeID, std::int64_t deviceID, const std::string& userID,
                     std::int64_t finger, const std::string& name, std::int64_t privilege);

// A snapshot of every user's fingers and card, stored for the matching employees, and the
// terminal's counters. `account` is who asked (null for the company's own work); for an
// account with a branch scope, a user that matches an employee outside the scope leaves
// that employee as it was and is counted in the answer's "outside_scope".
Result<Json> PullBiometrics(App& app, std::int64_t deviceID, const Session* account = nullptr);
// The terminal's counters only.
Result<Json> RefreshBiometricStats(App& app, std::int64_t deviceID);

// What a snapshot changed: employees updated, and matches outside the asking account's
// scope that were left as they were.
struct BiometricsStored {
  int updated = 0;
  int outsideScope = 0;
};

// Stores snapshot rows in one transaction. A terminal id that is one employee's biometric
// id and another's code belongs to the biometric id, whoever asks: a user that is an
// employee outside a scoped `account`'s branch is that employee's, and is left alone.
Result<BiometricsStored> persistBiometricRows(App& app, std::int64_t deviceID, const Json& rows,
                                             const Session* account = nullptr);

// Starts RefreshBiometricStats of the terminal on a task of its own; nobody waits for it.
void startStatsRefresh(App& app, std::int64_t deviceID);

}  // namespace mivak
