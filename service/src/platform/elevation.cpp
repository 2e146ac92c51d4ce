#include "platform/elevation.h"

#include <unistd.h>

#include <cstdlib>

#include "platform/folders.h"
#include "platform/process.h"

namespace mivak::platform {

bool isElevated() { return ::geteuid() == 0; }

Status elevateSelf(const std::vector<std::string>& args) {
  std::string self = selfExecutable();
  if (self.empty()) return fail("own program file unknown");
  std::vector<std::string> all{self};
  all.insert(all.end(), args.begin(), args.end());
  const char* with = std::getenv("MIVAK_ELEVATE_WITH");
  std::string prompt = with && *with ? with : "pkexec";
  if (findOnPath(prompt).empty()) return fail("no elevation prompt found: " + prompt);
  return startDetached(prompt, all);
}

}  // namespace mivak::platform
