#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>

extern char** environ;

namespace mivak::platform {
namespace {

std::mutex gChildrenMu;
std::set<pid_t> gChildren;  // process groups of running children

struct Pipe {
  int fd[2] = {-1, -1};
  ~Pipe() { closeBoth(); }
  bool open() { return pipe2(fd, O_CLOEXEC) == 0; }
  void closeEnd(int i) {
    if (fd[i] >= 0) ::close(fd[i]);
    fd[i] = -1;
  }
  void closeBoth() { closeEnd(0); closeEnd(1); }
};

std::vector<char*> argvOf(const std::string& program, const std::vector<std::string>& args) {
  std::vector<char*> v;
  v.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) v.push_back(const_cast<char*>(a.c_str()));
  v.push_back(nullptr);
  return v;
}

// write() to a pipe whose reader has gone, without the process-killing SIGPIPE: the signal
// is blocked on this thread for the call and a pending one is taken away afterwards.
ssize_t writeNoSigpipe(int fd, const char* data, size_t n) {
  sigset_t pipeSet, old;
  sigemptyset(&pipeSet);
  sigaddset(&pipeSet, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeSet, &old);
  ssize_t w = ::write(fd, data, n);
  int saved = errno;
  if (w < 0 && errno == EPIPE) {
    timespec zero{0, 0};
    while (sigtimedwait(&pipeSet, nullptr, &zero) > 0) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  errno = saved;
  return w;
}

}  // namespace

std::string findOnPath(const std::string& name) {
  if (name.find('/') != std::string::npos) {
    return access(name.c_str(), X_OK) == 0 ? name : "";
  }
  const char* path = std::getenv("PATH");
  std::string p = path ? path : "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  while (start <= p.size()) {
    size_t end = p.find(':', start);
    if (end == std::string::npos) end = p.size();
    std::string dir = p.substr(start, end - start);
    if (!dir.empty()) {
      std::string full = dir + "/" + name;
      struct stat st;
      if (stat(full.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(full.c_str(), X_OK) == 0) return full;
    }
    start = end + 1;
  }
  return "";
}

Result<ProcessResult> runProcess(const ProcessSpec& job) {
  std::string program = findOnPath(job.program);
  if (program.empty()) return fail("program not found: " + job.program);

  Pipe in, out, err;
  if (!in.open() || !out.open() || !err.open()) return fail(std::string("pipe: ") + std::strerror(errno));

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in.fd[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out.fd[1], 1);
  posix_spawn_file_actions_adddup2(&fa, job.mergeErrors ? out.fd[1] : err.fd[1], 2);
  if (!job.workDir.empty()) posix_spawn_file_actions_addchdir_np(&fa, job.workDir.c_str());

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  posix_spawnattr_setpgroup(&attr, 0);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);

  std::vector<std::string> envStore;
  for (char** e = environ; *e; ++e) envStore.emplace_back(*e);
  for (const auto& e : job.extraEnv) envStore.push_back(e);
  std::vector<char*> envp;
  for (auto& e : envStore) envp.push_back(e.data());
  envp.push_back(nullptr);

  auto argv = argvOf(program, job.args);
  pid_t pid = -1;
  int rc;
  {
    std::lock_guard lk(gChildrenMu);
    rc = posix_spawn(&pid, program.c_str(), &fa, &attr, argv.data(), envp.data());
    if (rc == 0) gChildren.insert(pid);
  }
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return fail(std::string("start failed: ") + std::strerror(rc));

  in.closeEnd(0);
  out.closeEnd(1);
  err.closeEnd(1);

  // Standard input is fed from the same loop as the output is read, without blocking, so a
  // child that never reads it cannot hold the caller past the deadline.
  size_t fed = 0;
  if (job.stdinText.empty()) {
    in.closeEnd(1);
  } else {
    ::fcntl(in.fd[1], F_SETFL, ::fcntl(in.fd[1], F_GETFL) | O_NONBLOCK);
  }

  ProcessResult res;
  std::string lineBuf;
  auto deadline = std::chrono::steady_clock::now() + job.deadline;
  bool outOpen = true, errOpen = true;
  // Once the child itself has ended, a process it left behind may still hold the output
  // pipes open; what is already written is read, then the group is ended below instead of
  // waiting for the deadline on its behalf.
  bool childEnded = false;
  char buf[65536];
  while (outOpen || errOpen) {
    if (in.fd[1] >= 0) {
      ssize_t w = writeNoSigpipe(in.fd[1], job.stdinText.data() + fed, job.stdinText.size() - fed);
      if (w > 0) fed += static_cast<size_t>(w);
      if ((w < 0 && errno != EAGAIN && errno != EINTR) || fed == job.stdinText.size()) in.closeEnd(1);
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      res.timedOut = true;
      break;
    }
    pollfd fds[2];
    int n = 0;
    if (outOpen) fds[n++] = {out.fd[0], POLLIN, 0};
    if (errOpen) fds[n++] = {err.fd[0], POLLIN, 0};
    int wait = childEnded ? 0 : static_cast<int>(std::min<long long>(left.count(), in.fd[1] >= 0 ? 10 : 200));
    int pr = ::poll(fds, n, wait);
    if (pr < 0 && errno != EINTR) break;
    if (pr == 0) {
      if (childEnded) break;  // the ended child's output is drained
      siginfo_t info{};
      childEnded = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
      continue;
    }
    for (int i = 0; i < n; ++i) {
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t r = ::read(fds[i].fd, buf, sizeof buf);
      bool isOut = fds[i].fd == out.fd[0];
      if (r <= 0) {
        (isOut ? outOpen : errOpen) = false;
        continue;
      }
      if (isOut) {
        res.output.append(buf, static_cast<size_t>(r));
        if (job.onLine) {
          lineBuf.append(buf, static_cast<size_t>(r));
          size_t pos;
          while ((pos = lineBuf.find('\n')) != std::string::npos) {
            std::string line = lineBuf.substr(0, pos);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            job.onLine(line);
            lineBuf.erase(0, pos + 1);
          }
        }
      } else {
        res.errors.append(buf, static_cast<size_t>(r));
      }
    }
  }
  if (job.onLine && !lineBuf.empty() && !res.timedOut) job.onLine(lineBuf);

  in.closeEnd(1);
  int status = 0;
  if (!res.timedOut) {
    // Output closed; wait for the exit within what is left of the deadline. The child is
    // not reaped yet (WNOWAIT), so its process group id cannot be taken by another process
    // before the group is killed below.
    for (;;) {
      siginfo_t info{};
      int w = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
      if (w == 0 && info.si_pid == pid) break;
      if (w < 0 && errno != EINTR) break;
      if (std::chrono::steady_clock::now() >= deadline) {
        res.timedOut = true;
        break;
      }
      ::usleep(2000);
    }
  }
  // The whole group ends here: the child at its deadline, and whatever it left running.
  ::kill(-pid, SIGKILL);
  ::waitpid(pid, &status, 0);
  {
    std::lock_guard lk(gChildrenMu);
    gChildren.erase(pid);
  }
  if (!res.timedOut && WIFEXITED(status)) res.exitCode = WEXITSTATUS(status);
  if (!res.timedOut && WIFSIGNALED(status)) res.signal = WTERMSIG(status);
  return res;
}

std::string exitText(const ProcessResult& r) {
  if (r.timedOut || r.signal == SIGKILL) return "signal: killed";
  if (r.signal != 0) return std::string("signal: ") + strsignal(r.signal);
  if (r.exitCode == 0) return "";
  return "exit status " + std::to_string(r.exitCode);
}

Status startDetached(const std::string& program, const std::vector<std::string>& args,
                     std::function<void(const ProcessResult&)> onExit) {
  std::string full = findOnPath(program);
  if (full.empty()) return fail("program not found: " + program);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // The service blocks its stop signals for its watcher thread; the child must not inherit that.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  auto argv = argvOf(full, args);
  pid_t pid;
  int rc = posix_spawn(&pid, full.c_str(), &fa, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return fail(std::string("start failed: ") + std::strerror(rc));
  // Reap it in the background so it leaves no zombie.
  std::thread([pid, onExit = std::move(onExit)] {
    int st = 0;
    pid_t got;
    do {
      got = ::waitpid(pid, &st, 0);
    } while (got < 0 && errno == EINTR);
    if (!onExit) return;
    ProcessResult r;
    if (got == pid && WIFEXITED(st)) r.exitCode = WEXITSTATUS(st);
    if (got == pid && WIFSIGNALED(st)) r.signal = WTERMSIG(st);
    onExit(r);
  }).detach();
  return {};
}

void killAllChildren() {
  std::lock_guard lk(gChildrenMu);
  for (pid_t g : gChildren) ::kill(-g, SIGKILL);
}

}  // namespace mivak::platform
