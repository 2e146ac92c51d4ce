// The SDK backend of this platform: speaks to a terminal simulator on a loopback address.
#pragma once

#include <chrono>
#include <memory>

#include "zk_sdk.h"

namespace zkhost {

// Every call must finish within the work budget; after it a call throws BudgetSpent.
std::unique_ptr<ZkSdk> makeSimSdk(Budget budget);

}  // namespace zkhost
