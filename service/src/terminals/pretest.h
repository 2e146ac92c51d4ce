// The probe of a terminal that is being added or edited, before it is saved.
#pragma once

#include <cstdint>
#include <string>

#include "http/json_fwd.h"
#include "system/result.h"
#include "terminals/device_config.h"

namespace mivak {

class App;

// The key of a pretest stamp: "ip|port|serial".
std::string pretestKey(const std::string& ip, int port, const std::string& serial);

// Asks the unsaved terminal for its identity (no terminal lock: it has no row yet). It must
// answer with a serial number ("serial_not_read" otherwise). The answer says whether
// another saved terminal than `editedID` (0 for a new one) has this serial or this address
// and port; the probe is stamped in App.pretests either way.
Result<Json> Pretest(App& app, const deviceConfig& cfg, std::int64_t editedID);

}  // namespace mivak
