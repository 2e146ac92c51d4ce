// Runs the real service program on its fixed loopback port without tests getting in each
// other's way: each test first moves into a network namespace of its own (a private
// loopback), where port 61777 is free. Where no namespace can be made (no privilege), the
// suite runs under a CTest resource lock instead and the test shares the host's loopback.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace mivak::testing {

// Moves this process (the calling thread and every thread and child started after it)
// into a fresh network namespace with its loopback up. False, with the reason, when the
// system does not allow it.
bool enterPrivateNetwork(std::string* why = nullptr);

// True when nothing listens on 127.0.0.1:port.
bool loopbackPortFree(int port);

// The service program built beside the tests (build/bin/MIVAK).
std::string serviceProgram();

// True when user `uid` (group `gid`) can enter every folder above `program` and run it; a
// test that runs a program as another user checks this first (a checkout under /root, mode
// 0700, is out of reach of every other user).
bool runnableBy(const std::string& program, uid_t uid, gid_t gid);

// A child that cannot switch user or exec ends with 126 or 127 and says why on its
// standard error, which errors() returns.
struct RunSpec {
  std::string program;
  std::vector<std::string> args;
  std::map<std::string, std::string> env;  // set on top of the test's environment
  std::optional<uid_t> asUser;             // run under this user id (when the test is root)
  std::optional<gid_t> asGroup;            // with this group id (default: the same number)
  std::vector<gid_t> groups;               // and these supplementary groups (default: none)
};

// `program` itself when user `uid` (group `gid`) can run it, else a copy of it in `folder`
// (a checkout under /root is out of the other users' reach); "" when not even the copy is
// (a folder above `folder` is closed to them).
std::string programRunnableBy(const std::string& program, uid_t uid, gid_t gid, const std::string& folder);

// A child program with its standard output and error collected.
class ProgramRun {
 public:
  explicit ProgramRun(RunSpec job);
  ~ProgramRun();  // kills the child if it still runs
  ProgramRun(const ProgramRun&) = delete;
  ProgramRun& operator=(const ProgramRun&) = delete;

  pid_t pid() const { return pid_; }
  // Waits for the child to end, at most `bound`; its exit code, or -1 when it died of a
  // signal, or nullopt when it still runs.
  std::optional<int> waitExit(std::chrono::milliseconds bound);
  // Waits until standard output holds `text`, at most `bound`.
  bool waitForOutput(const std::string& text, std::chrono::milliseconds bound);
  void signal(int sig);
  std::string output();
  std::string errors();

 private:
  struct Pipes;
  std::unique_ptr<Pipes> io_;
  pid_t pid_ = -1;
  bool reaped_ = false;
  int status_ = 0;
};

}  // namespace mivak::testing
