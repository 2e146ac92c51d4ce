/*
 * Gives the test a private loopback, finds a form of the program that a chosen user can run, and
 * runs it with its output collected. ProgramRun forks the child and starts a reader thread that
 * drains both pipes into texts guarded by a mutex, while waitExit and waitForOutput poll up to a
 * time limit. reaped_ records that waitpid has taken the child, after which its id is neither
 * signalled nor waited for again.
 */
#include "support/netns_runner.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace mivak::testing {

bool enterPrivateNetwork(std::string* why) {
  if (::unshare(CLONE_NEWNET) != 0) {
    if (why) *why = std::string("unshare(CLONE_NEWNET): ") + std::strerror(errno);
    return false;
  }
  // A new namespace has its loopback down: bring it up (what `ip link set lo up` does).
  int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) {
    if (why) *why = std::string("socket: ") + std::strerror(errno);
    return false;
  }
  ifreq ifr{};
  std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
  bool ok = ::ioctl(s, SIOCGIFFLAGS, &ifr) == 0;
  if (ok) {
    ifr.ifr_flags |= IFF_UP | IFF_RUNNING;
    ok = ::ioctl(s, SIOCSIFFLAGS, &ifr) == 0;
  }
  if (!ok && why) *why = std::string("bringing lo up: ") + std::strerror(errno);
  ::close(s);
  return ok;
}

bool loopbackPortFree(int port) {
  // A connection that succeeds proves a listener, and one that fails counts as a free port.
  // Without a socket nothing can be tested, so the answer is false.
  int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool taken = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(s);
  return !taken;
}

// Joined as a path: g++ 12 misreads a string sum of two constants as an over-read.
std::string serviceProgram() { return (std::filesystem::path(MIVAK_BIN_DIR) / "MIVAK").string(); }

namespace {

// In the child between fork and exec: says on its standard error (the test's pipe) what
// failed and why, so a test shows the reason instead of a bare exit code. Only write(2)
// and the static error texts: nothing that allocates runs between fork and exec.
[[noreturn]] void childFailed(const char* what, int code) {
  // Saved before the writes, which may change errno.
  int e = errno;
  const char* why = strerrordesc_np(e);
  for (const char* piece : {"test runner: ", what, ": ", why ? why : "unknown error", "\n"}) {
    ssize_t n = ::write(2, piece, std::strlen(piece));
    (void)n;
  }
  ::_exit(code);
}

// The permission bits that apply to `uid` (group `gid`) on a file with this status, as
// the "other" bits.
mode_t bitsFor(const struct stat& st, uid_t uid, gid_t gid) {
  // The first class that matches decides alone, as in the kernel: with mode 0070 the owner gets
  // nothing, even when the group matches too. The shifts bring the bits down to the "other" place,
  // so a group member on mode 0750 gets 5. Supplementary groups are not considered.
  if (st.st_uid == uid) return (st.st_mode & S_IRWXU) >> 6;
  if (st.st_gid == gid) return (st.st_mode & S_IRWXG) >> 3;
  return st.st_mode & S_IRWXO;
}

}  // namespace

bool runnableBy(const std::string& program, uid_t uid, gid_t gid) {
  // access() answers for the calling process's real user, so this branch fits a test that itself
  // runs as root.
  if (uid == 0) return ::access(program.c_str(), X_OK) == 0;
  std::filesystem::path p = std::filesystem::absolute(program);
  struct stat st;
  // For /a/b/prog this checks /a/b, /a and / in turn, and a single folder without the execute bit
  // is enough to fail.
  for (std::filesystem::path dir = p.parent_path();; dir = dir.parent_path()) {
    if (::stat(dir.c_str(), &st) != 0 || !(bitsFor(st, uid, gid) & S_IXOTH)) return false;
    if (dir == dir.root_path()) break;
  }
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (bitsFor(st, uid, gid) & S_IXOTH);
}

std::string programRunnableBy(const std::string& program, uid_t uid, gid_t gid, const std::string& folder) {
  if (runnableBy(program, uid, gid)) return program;
  std::filesystem::create_directories(folder);
  std::string copy = (std::filesystem::path(folder) / std::filesystem::path(program).filename()).string();
  std::filesystem::copy_file(program, copy, std::filesystem::copy_options::overwrite_existing);
  ::chmod(copy.c_str(), 0755);
  // Checked again because mode 0755 opens the copy itself, not the folders above it.
  return runnableBy(copy, uid, gid) ? copy : "";
}

// State shared with the reader thread. mu guards the two texts and drained; the descriptors need
// no lock, as they are set before the thread starts and closed after it is joined.
struct ProgramRun::Pipes {
  int out = -1, err = -1;
  std::mutex mu;
  std::string outText, errText;
  bool drained = false;  // both pipes reached their end
  std::thread reader;
};

ProgramRun::ProgramRun(RunSpec job) : io_(std::make_unique<Pipes>()) {
  int out[2], err[2];
  // O_CLOEXEC closes these descriptors at exec, while their dup2 copies on 1 and 2 stay open. A
  // stray write end in the program would keep the reader from seeing the end of the pipe.
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  std::vector<std::string> envStore;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    std::string name = kv.substr(0, kv.find('='));
    if (!job.env.contains(name)) envStore.push_back(kv);
  }
  for (const auto& [k, v] : job.env) envStore.push_back(k + "=" + v);
  // envp and argv point into envStore and job, so both must be complete before the pointers are
  // taken.
  std::vector<char*> envp;
  for (auto& e : envStore) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<char*> argv;
  argv.push_back(job.program.data());
  for (auto& a : job.args) argv.push_back(a.data());
  argv.push_back(nullptr);

  // Built before the fork: in the child, a heap lock that another thread held at that moment would
  // never be released.
  const std::string execText = "exec " + job.program;
  const std::string switchText = "switching to user " + (job.asUser ? std::to_string(*job.asUser) : std::string());
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork");
  if (pid_ == 0) {
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    int devnull = ::open("/dev/null", O_RDONLY);
    if (devnull >= 0) ::dup2(devnull, 0);
    if (job.asUser) {
      // Groups and group id change before the user id, because giving up root first would take
      // away the right to change them. Setting the real, effective and saved ids together leaves
      // no way back to root.
      gid_t g = job.asGroup.value_or(*job.asUser);
      if (::setgroups(job.groups.size(), job.groups.data()) != 0 || ::setresgid(g, g, g) != 0 ||
          ::setresuid(*job.asUser, *job.asUser, *job.asUser) != 0) {
        childFailed(switchText.c_str(), 126);
      }
    }
    ::execve(job.program.c_str(), argv.data(), envp.data());
    childFailed(execText.c_str(), 127);
  }
  ::close(out[1]);
  ::close(err[1]);
  io_->out = out[0];
  io_->err = err[0];
  Pipes* p = io_.get();
  io_->reader = std::thread([p] {
    bool outOpen = true, errOpen = true;
    char buf[4096];
    while (outOpen || errOpen) {
      // poll skips an entry of -1. A finished pipe left in the set would report its hang-up at
      // once on each round and make the loop spin.
      pollfd fds[2] = {{outOpen ? p->out : -1, POLLIN, 0}, {errOpen ? p->err : -1, POLLIN, 0}};
      if (::poll(fds, 2, 200) < 0 && errno != EINTR) break;
      for (int i = 0; i < 2; ++i) {
        // A hang-up is read too: the bytes still in the pipe come first, then 0 closes that side.
        if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
        if (n <= 0) {
          (i == 0 ? outOpen : errOpen) = false;
          continue;
        }
        std::lock_guard lk(p->mu);
        (i == 0 ? p->outText : p->errText).append(buf, static_cast<size_t>(n));
      }
    }
    std::lock_guard lk(p->mu);
    p->drained = true;
  });
}

ProgramRun::~ProgramRun() {
  if (!reaped_ && pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, &status_, 0);
  }
  // The join comes after the kill, since the reader normally runs until both pipes end, and before
  // the closes, so that it cannot read from a descriptor number already reused.
  if (io_->reader.joinable()) io_->reader.join();
  ::close(io_->out);
  ::close(io_->err);
}

std::optional<int> ProgramRun::waitExit(std::chrono::milliseconds bound) {
  auto until = std::chrono::steady_clock::now() + bound;
  while (!reaped_) {
    // Asked before the clock is checked, so a bound of 0 still notices a child that has ended.
    // Later calls skip the loop and return the stored status again.
    pid_t w = ::waitpid(pid_, &status_, WNOHANG);
    if (w == pid_) {
      reaped_ = true;
      // Let the reader take in what the child wrote last.
      for (int i = 0; i < 400; ++i) {
        {
          // The wait ends after 400 rounds of 5 ms, about 2 seconds, because a descendant that
          // inherited the pipes can hold them open after the child has ended.
          std::lock_guard lk(io_->mu);
          if (io_->drained) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      break;
    }
    if (std::chrono::steady_clock::now() >= until) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
}

bool ProgramRun::waitForOutput(const std::string& text, std::chrono::milliseconds bound) {
  auto until = std::chrono::steady_clock::now() + bound;
  for (;;) {
    // Searches all the output so far, so text split over two reads is found, and so is text that
    // came before this call.
    if (output().find(text) != std::string::npos) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void ProgramRun::signal(int sig) {
  if (!reaped_) ::kill(pid_, sig);
}

std::string ProgramRun::output() {
  std::lock_guard lk(io_->mu);
  return io_->outText;
}

std::string ProgramRun::errors() {
  std::lock_guard lk(io_->mu);
  return io_->errText;
}

}  // namespace mivak::testing
