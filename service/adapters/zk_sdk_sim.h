// The SDK backend of this platform: speaks to a terminal simulator on a loopback address.
#pragma once

#include <chrono>
#include <memory>

#include "zk_sdk.h"

namespace zkhost {

// Every call must finish before `budgetEnd`; after it a call throws BudgetSpent.
std::unique_ptr<ZkSdk> makeSimSdk(std::chrono::steady_clock::time_point budgetEnd);

}  // namespace zkhost
