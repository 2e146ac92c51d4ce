// The stand-in for the home platform's registration of the terminal vendor's COM server.
// The vendor's library files go into the 32-bit system folder; registering a library
// records each class it offers in the registry stand-in, naming the file that serves it.
#pragma once

#include <string>

#include "system/result.h"

namespace mivak::platform {

// The 32-bit system folder: $WINDIR/SysWOW64 when WINDIR is set; else /usr/local/lib/zksdk
// for root and ~/.local/lib/zksdk for other users.
std::string systemFolder32();

// What regsvr32 does for a server library: reads the classes the library at `dllPath`
// declares and records each one. Fails when the file declares none (a library this
// platform cannot load).
Status registerComServer(const std::string& dllPath);

// True when the class `progId` is recorded and the file that serves it exists.
bool comClassRegistered(const std::string& progId);

// The first line of a library stand-in that declares classes; each following line
// "class <progId>" names one.
inline constexpr const char* kComStandInHeader = "MIVAK-SDK-STAND-IN";

}  // namespace mivak::platform
