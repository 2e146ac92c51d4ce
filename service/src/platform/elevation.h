// Running with the rights an installation needs.
#pragma once

#include <string>
#include <vector>

#include "system/result.h"

namespace mivak::platform {

// True when this process may write the machine's program and data folders (it runs as root).
bool isElevated();

// Starts this program's own file again with `args` through the system's elevation prompt
// (pkexec), not awaited. When MIVAK_ELEVATE_WITH names a program, that program is started
// with the program's path and `args` instead (a session without a desktop, tests).
Status elevateSelf(const std::vector<std::string>& args);

// The same, awaited: answers the exit status of the prompt, which is the elevated copy's
// own status, or the prompt's refusal (pkexec: 126 when the person dismissed it, 127 when
// they could not be authenticated).
// `program`, when given, is run in place of this program's own file (a copy of it).
Result<int> elevateSelfAndWait(const std::vector<std::string>& args, const std::string& program = "");

}  // namespace mivak::platform
