/*
 * Looks for an executable zk-host in the folder part of selfExecutable() and otherwise returns the
 * bare name, without checking that it exists.
 */
#include "platform/powershell.h"

#include <unistd.h>

#include "platform/folders.h"

namespace mivak::platform {

std::string powershell32() {
  std::string self = selfExecutable();
  auto slash = self.rfind('/');
  if (slash != std::string::npos) {
    std::string beside = self.substr(0, slash + 1) + "zk-host";
    if (::access(beside.c_str(), X_OK) == 0) return beside;
  }
  return "zk-host";
}

}  // namespace mivak::platform
