/*
 * Runs test code in a network namespace of its own and manages programs started there. The
 * function given to runInPrivateNetns can start a ChildProgram, poll it with waitForHttp and stop
 * it. A ChildProgram leads its own process group, so stopping it also reaches descendants that
 * stayed in the group. pid_ is above 0 only while there is a child to reap, which keeps later
 * calls from signalling an id the kernel has given away.
 */
#include "support/netns.h"

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "support/test_app.h"

extern char** environ;

namespace mivak::testing {
namespace {

// Sets IFF_UP on "lo" of the calling thread's network namespace.
bool loopbackUp(std::string* why) {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *why = std::string("socket: ") + std::strerror(errno);
    return false;
  }
  // The flags are read first because SIOCSIFFLAGS replaces the whole set.
  ifreq ifr{};
  std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
  bool ok = ::ioctl(fd, SIOCGIFFLAGS, &ifr) == 0;
  if (ok) {
    ifr.ifr_flags |= IFF_UP | IFF_RUNNING;
    ok = ::ioctl(fd, SIOCSIFFLAGS, &ifr) == 0;
  }
  if (!ok) *why = std::string("lo up: ") + std::strerror(errno);
  ::close(fd);
  return ok;
}

}  // namespace

bool runInPrivateNetns(const std::function<void()>& fn, std::string* why) {
  std::string err;
  bool ran = false;
  // Namespaces belong to threads: only this new thread (and what it starts) moves.
  std::thread t([&] {
    if (::unshare(CLONE_NEWNET) != 0) {
      err = std::string("unshare(CLONE_NEWNET): ") + std::strerror(errno);
      return;
    }
    if (!loopbackUp(&err)) return;
    // Set before fn() runs, so the result says that fn was started, not how it went.
    ran = true;
    fn();
  });
  t.join();
  if (why) *why = err;
  return ran;
}

bool ChildProgram::start(const std::string& program, const std::vector<std::string>& args,
                         const std::vector<std::string>& extraEnv, const std::string& logPath) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  // An extra entry replaces the inherited one of the same name: PATH=/x drops PATH=/usr/bin, while
  // the added = keeps PATHEXT=1.
  for (const auto& x : extraEnv) {
    std::string name = x.substr(0, x.find('='));
    std::erase_if(env, [&](const std::string& e) { return e.starts_with(name + "="); });
    env.push_back(x);
  }
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  // Taken only once env is complete, since a growing vector moves its strings and would leave
  // these pointers dangling.
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  int log = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (log < 0) return false;
  pid_t pid = ::fork();
  if (pid < 0) {
    ::close(log);
    return false;
  }
  if (pid == 0) {
    ::setpgid(0, 0);
    ::dup2(log, 1);
    ::dup2(log, 2);
    int devnull = ::open("/dev/null", O_RDONLY);
    if (devnull >= 0) ::dup2(devnull, 0);
    ::execve(program.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(log);
  ::setpgid(pid, pid);
  // Parent and child both call setpgid, so whichever runs first, the group exists before stop()
  // signals -pid_.
  pid_ = pid;
  return true;
}

bool ChildProgram::running() {
  if (pid_ <= 0) return false;
  int st = 0;
  pid_t r = ::waitpid(pid_, &st, WNOHANG);
  // 0 means the child still runs. Any other result ends the tracking, and status_ keeps a normal
  // exit code for stop() to return.
  if (r == 0) return true;
  if (r == pid_) status_ = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  pid_ = -1;
  return false;
}

int ChildProgram::stop(int graceMs) {
  if (pid_ <= 0) return status_;
  ::kill(-pid_, SIGTERM);
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(graceMs);
  while (std::chrono::steady_clock::now() < until) {
    int st = 0;
    if (::waitpid(pid_, &st, WNOHANG) == pid_) {
      status_ = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
      ::kill(-pid_, SIGKILL);  // anything the program left in its group
      pid_ = -1;
      return status_;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::kill(-pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
  pid_ = -1;
  status_ = -1;
  return status_;
}

bool waitForHttp(int port, const std::string& path, int timeoutMs) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < until) {
    // Any status but 0 counts, so a 404 or 500 also proves that a server answers.
    if (httpRequest(port, "GET", path).status != 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

}  // namespace mivak::testing
