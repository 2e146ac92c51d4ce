/*
 * Runs a program again as root by handing its path to a prompt program, followed by the arguments.
 * promptCommand builds that command for both public starters and fails before anything is launched
 * when the program's own path or the prompt cannot be found. elevateSelf then leaves the process
 * detached, while elevateSelfAndWait waits through runProcess.
 */
#include "platform/elevation.h"

#include <unistd.h>

#include <cstdlib>

#include "platform/folders.h"
#include "platform/process.h"

namespace mivak::platform {

bool isElevated() { return ::geteuid() == 0; }

namespace {

// The elevation prompt and its arguments: this program's file, then `args`.
Result<std::pair<std::string, std::vector<std::string>>> promptCommand(const std::vector<std::string>& args,
                                                                      const std::string& program = "") {
  std::string self = program.empty() ? selfExecutable() : program;
  if (self.empty()) return fail("own program file unknown");
  std::vector<std::string> all{self};
  all.insert(all.end(), args.begin(), args.end());
  const char* with = std::getenv("MIVAK_ELEVATE_WITH");
  // A variable that is set but empty counts as unset.
  std::string prompt = with && *with ? with : "pkexec";
  if (findOnPath(prompt).empty()) return fail("no elevation prompt found: " + prompt);
  return std::pair{prompt, all};
}

}  // namespace

Status elevateSelf(const std::vector<std::string>& args) {
  auto cmd = promptCommand(args);
  if (!cmd) return fail(cmd.error());
  return startDetached(cmd->first, cmd->second);
}

Result<int> elevateSelfAndWait(const std::vector<std::string>& args, const std::string& program) {
  auto cmd = promptCommand(args, program);
  if (!cmd) return fail(cmd.error());
  ProcessSpec job;
  job.program = cmd->first;
  job.args = cmd->second;
  // The prompt waits for a person, the elevated copy for its own steps.
  job.deadline = std::chrono::hours(8);
  auto r = runProcess(job);
  if (!r) return fail(r.error());
  // Without a normal exit there is no status to pass on, so this is a failure, while a prompt's
  // refusal is returned as a value.
  if (r->signal != 0 || r->timedOut) return fail("elevation prompt ended: " + exitText(*r));
  return r->exitCode;
}

}  // namespace mivak::platform
