// Secrets at rest: sealed with AES-256-GCM under a 32-byte machine key that lives in a
// root-only file outside the data root, so a copied database or backup carries no usable
// secret.
#pragma once

#include <string>
#include <string_view>

#include "system/paths.h"
#include "system/result.h"

namespace mivak {

// The machine key's file: <the data root's parent>/MIVAK_Machine/machine.key.
std::string machineKeyPath(const AppPaths& paths);

// The machine key, made (folder 0700, file 0600, 32 random bytes) when the file does not
// exist yet. Refuses a key file (or folder) that is not this user's or root's, that another
// account may write, or that accounts outside its group may read: an installation shares
// its key with the service's group (root's, 0640), a build of one user keeps it 0600.
Result<std::string> loadMachineKey(const std::string& path);

// True when `stored` is a sealed value (as made by sealSecret), not a clear one.
bool isSealedSecret(std::string_view stored);

// Seals `plain` under `key`: "enc1:" + base64(12-byte nonce | cipher text | 16-byte tag).
Result<std::string> sealSecret(const std::string& key, std::string_view plain);

// Opens a sealed value; fails with "secret_unreadable" when it was sealed under another key
// or was changed.
Result<std::string> openSecret(const std::string& key, std::string_view stored);

}  // namespace mivak
