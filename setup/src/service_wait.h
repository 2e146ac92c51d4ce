// Waiting for the local service on its fixed port to go away or to come up.
#pragma once

#include <chrono>
#include <string>

namespace mivak::setup {

// Until `limit` passes: true as soon as nothing answers the service's information address;
// any answer, whatever its status, means the service still runs.
bool waitForLocalStop(std::chrono::milliseconds limit);

// Until `limit` passes: true as soon as the information address answers 200 with a JSON
// object whose "version", as text, is `version`.
bool waitForApp(const std::string& version, std::chrono::milliseconds limit);

// Until `limit` passes: the version the information address answers first, "" when
// nothing answered.
std::string waitForAnyVersion(std::chrono::milliseconds limit);

}  // namespace mivak::setup
