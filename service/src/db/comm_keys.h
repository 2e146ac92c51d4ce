// The terminals' communication keys at rest: sealed under the machine key (system/secret_box)
// in devices.communication_key, so the database file and every backup carry no usable key.
// A key is opened only when it is handed to the terminal adapter.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "db/store.h"
#include "system/result.h"

namespace mivak {

// What the column holds for key `key`: "" for no key (0), else the decimal number sealed
// under `machineKey`.
Result<std::string> sealCommKey(const std::string& machineKey, std::int64_t key);

// The key a stored value stands for: a sealed value opened under `machineKey`
// ("secret_unreadable" when it was sealed on another computer or changed); a clear value
// of an earlier version read as a decimal number, 0 when blank or not a number.
Result<std::int64_t> openCommKey(const std::string& machineKey, std::string_view stored);

// A clear value of an earlier version read as a decimal number; 0 when blank or not one.
std::int64_t clearCommKey(std::string_view stored);

// Seals, in one transaction, every key an earlier version stored in the clear, then
// checkpoints the journal so that the clear bytes leave the database file at once. Runs
// with every schema update (start and restore); without a usable machine key the rows stay
// as they are (they still work) and the reason is logged. The number of rows sealed.
Result<int> sealClearCommKeys(const DataStore& st);

}  // namespace mivak
