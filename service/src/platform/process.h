// Child processes: started hidden (no terminal, own process group), bounded by a deadline
// after which the whole group is killed, output captured.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "system/result.h"

namespace mivak::platform {

struct ProcessSpec {
  std::string program;             // path, or a name looked up on PATH
  std::vector<std::string> args;   // arguments after the program name
  std::chrono::milliseconds deadline{30000};
  std::string workDir;             // "" keeps the current folder
  std::vector<std::string> extraEnv;  // "NAME=value" entries added to the environment
  std::string stdinText;           // written to the child's standard input, then closed
  bool mergeErrors = false;        // standard error goes into `output` with standard output
  // Called for each whole line of standard output as it arrives (may be empty).
  std::function<void(const std::string&)> onLine;
};

struct ProcessResult {
  int exitCode = -1;      // the exit status; -1 when killed or not started
  int signal = 0;         // the signal that ended the child, 0 when it exited
  bool timedOut = false;  // the deadline ran out and the group was killed
  std::string output;     // standard output, all of it
  std::string errors;     // standard error, all of it
};

// Runs the child to its end or its deadline. Fails only when it cannot be started.
Result<ProcessResult> runProcess(const ProcessSpec& job);

// Starts a child that is not awaited (browser, file manager). Fails when it cannot start.
// `onExit`, when given, is called with the child's end (exit status or signal) on a thread
// of its own; it must not reach anything that may be gone by then.
Status startDetached(const std::string& program, const std::vector<std::string>& args,
                     std::function<void(const ProcessResult&)> onExit = {});

// The full path of a program on PATH, or "" when there is none.
std::string findOnPath(const std::string& name);

// The child's end as a short text: "exit status 1", "signal: killed", "" for status 0.
std::string exitText(const ProcessResult& r);

// Kills every child process group this process started and that still runs.
void killAllChildren();

}  // namespace mivak::platform
