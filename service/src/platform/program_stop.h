// Stopping running copies of one installed program.
#pragma once

#include <csignal>

#include <sys/types.h>

#include <string>
#include <vector>

namespace mivak::platform {

// The processes whose executable is exactly the file `program` (compared as canonical paths;
// a process whose file was replaced or deleted since it started still counts). Processes of
// the same name started from anywhere else are not among them.
std::vector<pid_t> processesOfProgram(const std::string& program);

// Sends `signal` (SIGKILL unless said) to every process of `program` as above; answers how
// many were sent it.
int killProgram(const std::string& program, int signal = SIGKILL);

}  // namespace mivak::platform
