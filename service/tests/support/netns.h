// Tests that start the real program, which always listens on 127.0.0.1:61777, run it in a
// network namespace of their own so that several can run at once and nothing leaves the
// machine.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace mivak::testing {

// Runs fn on a thread of its own that has been moved into a new network namespace with
// its loopback interface up. Sockets opened and programs started inside fn live in that
// namespace. Returns false without running fn when no namespace can be made (no root or
// CAP_SYS_ADMIN); `why` then says what failed. Such suites also carry a CTest resource
// lock on the port (see tests/CMakeLists.txt), so the caller may run on the shared port.
bool runInPrivateNetns(const std::function<void()>& fn, std::string* why = nullptr);

// A program started with extra environment entries, in its own process group; standard
// output and error go to `logPath`. The destructor kills the whole group and reaps it.
class ChildProgram {
 public:
  ChildProgram() = default;
  ~ChildProgram() { stop(); }
  ChildProgram(const ChildProgram&) = delete;
  ChildProgram& operator=(const ChildProgram&) = delete;

  bool start(const std::string& program, const std::vector<std::string>& args,
             const std::vector<std::string>& extraEnv, const std::string& logPath);
  // True while the child has not exited.
  bool running();
  // SIGTERM to the group, SIGKILL after `graceMs`; returns the exit status (-1 when killed).
  int stop(int graceMs = 3000);
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int status_ = -1;
};

// Polls GET 127.0.0.1:port/path until any HTTP answer arrives or `timeoutMs` runs out.
bool waitForHttp(int port, const std::string& path, int timeoutMs);

}  // namespace mivak::testing
