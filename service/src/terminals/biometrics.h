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
// terminal's counters.
Result<Json> PullBiometrics(App& app, std::int64_t deviceID);
// The terminal's counters only.
Result<Json> RefreshBiometricStats(App& app, std::int64_t deviceID);

// Stores snapshot rows in one transaction; the number of employees updated. A terminal id
// that is one employee's biometric id and another's code belongs to the biometric id.
Result<int> persistBiometricRows(App& app, std::int64_t deviceID, const Json& rows);

// Starts RefreshBiometricStats of the terminal on a task of its own; nobody waits for it.
void startStatsRefresh(App& app, std::int64_t deviceID);

}  // namespace mivak
