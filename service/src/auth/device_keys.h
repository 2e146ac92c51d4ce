// Device keys: a browser that signed in through the relay gets a random key bound to the
// account, kept in its storage and sent with later sign-ins. A sign-in that carries a valid
// key of the account is held only by that key's own failures, so a stranger who guesses at
// the account cannot keep its owner out. Only the key's SHA-256 is stored.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "system/result.h"

namespace mivak {

class App;

// The most keys one account keeps; a new one beyond them replaces the account's oldest.
inline constexpr int kMaxDeviceKeysPerAccount = 20;

// A new key for the account, stored by its hash; the raw key leaves the server once.
Result<std::string> issueDeviceKey(App& app, std::int64_t userID);

// The stored id of a raw key when it belongs to this account; none for a key that is
// empty, unknown, of another account, or cannot be read.
std::optional<std::int64_t> deviceKeyOf(App& app, const std::string& rawKey, std::int64_t userID);

// Marks a key as used by a sign-in now (its time shown in the list).
void touchDeviceKey(App& app, std::int64_t keyID);

// Ends every key of the account (its password changed, it was switched off or deleted).
void endDeviceKeys(App& app, std::int64_t userID);
// Ends the keys of an employee's portal account (its phone was disconnected).
void endEmployeeDeviceKeys(App& app, std::int64_t employeeID);

void registerDeviceKeyRoutes(struct ApiRoutes& routes);

}  // namespace mivak
