// The stand-in for the registry keys the installer writes: a small store of ours in the
// machine's data folder (the parent of an installation's data root, the same folder for
// every user), one file per key path, written atomically. Key paths are written as on the home platform ("HKLM\Software\...\MIVAK");
// their parts are matched exactly.
#pragma once

#include <string>
#include <vector>

#include "system/result.h"

namespace mivak::platform {

struct RegValue {
  std::string name;
  std::string type;  // "REG_SZ", "REG_DWORD", ...
  std::string data;  // as text
};

// The folder that holds the store: <machine data folder>/MIVAK_Registry.
std::string registryDir();

// Sets one value of a key (creating the key): an existing value of that name is replaced
// in place, a new one goes last, so the values keep the order they were first written in.
Status regSetValue(const std::string& key, const RegValue& value);

// The values of a key in their order; fails with "not_found" when the key does not exist.
Result<std::vector<RegValue>> regReadKey(const std::string& key);

// Removes a key with its subkeys. A key that does not exist is no failure.
Status regDeleteKey(const std::string& key);

}  // namespace mivak::platform
