// A terminal's connection settings, read from its devices row.
#pragma once

#include <cstdint>
#include <string>

#include "db/sqlite.h"

namespace mivak {

struct deviceConfig {
  std::string IP;
  int Port = 4370;
  int MachineNo = 1;
  std::int64_t CommKey = 0;
  // The stored key as sealed in the row; the terminal manager opens it into CommKey only
  // for the adapter run. Empty when CommKey is the key (typed in a form, or clear in a row
  // of an earlier version).
  std::string SealedKey;
  std::string Name;    // carried along, never passed to a script
  std::string Branch;  // a branch name; carried along, never passed to a script
};

// ip trimmed; a port below 1 is 4370, a machine number below 1 is 1; a sealed communication
// key goes to SealedKey, a clear one (trimmed, read as a decimal integer, 0 when it does not
// read) to CommKey.
deviceConfig configFromRow(const db::Row& row);

}  // namespace mivak
