// The punch anomaly scan: patterns in a period's punches that suggest misuse or a faulty
// setup (buddy punching, night punches, punches not from a terminal, bursts, card-only
// punching, the same minute day after day). A pure function of the attendance table.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "auth/session.h"
#include "http/json_fwd.h"
#include "http/routes.h"
#include "system/result.h"

namespace mivak {

struct anomaly {
  std::string Kind;
  std::string Severity;
  std::string Title;
  std::string Detail;
  std::int64_t EmployeeID = 0;
  std::string Employee;
  int Count = 0;
  std::string LastSeen;
};

Json anomalyJSON(const anomaly& a);

// One punch as the scan reads it.
struct ScanPunch {
  std::int64_t EmployeeID = 0;
  std::string Time;     // punch_time as stored
  std::int64_t Device = 0;
  std::string Method;   // attendance_method, a blank and source, lower case
  std::string Verify;   // verify_mode, lower case
  std::string Name;     // name_ar, else name_en
};

// punch_time as a local wall-clock reading: the first "T" becomes a blank, the text is
// trimmed and cut to 19 characters, then read as "YYYY-MM-DD hh:mm:ss".
bool parseTS(std::string_view text, std::chrono::local_seconds* out);

// The findings of the given punches, sorted by severity, then count (largest first). A
// punch without a name takes the employee's from `names`.
std::vector<anomaly> findAnomalies(const std::vector<ScanPunch>& punches,
                                   const std::unordered_map<std::int64_t, std::string>& names = {});

// The findings of the punches from "from 00:00:00" to "to 23:59:59" (text comparison), of
// the viewer's branch scope only when it has one.
Result<std::vector<anomaly>> detectAnomalies(App& app, std::string_view from, std::string_view to,
                                             const Session& viewer = Session{});

}  // namespace mivak
