// The program that runs the terminal adapter scripts.
#pragma once

#include <string>

namespace mivak::platform {

// On the system's home platform this is the 32-bit PowerShell. Here it is zk-host, the
// adapter host installed beside this program; when that file is missing, "zk-host" as
// found on the search path.
std::string powershell32();

}  // namespace mivak::platform
