#include "platform/program_stop.h"

#include <dirent.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <climits>
#include <cstdlib>

namespace mivak::platform {
namespace {

// The canonical form of a program's path; when the file itself is gone, that of its folder
// joined with its name.
std::string canonical(const std::string& p) {
  char buf[PATH_MAX];
  if (::realpath(p.c_str(), buf)) return buf;
  auto slash = p.rfind('/');
  if (slash == std::string::npos) return p;
  std::string folder = slash == 0 ? "/" : p.substr(0, slash);
  if (!::realpath(folder.c_str(), buf)) return p;
  std::string f = buf;
  return (f == "/" ? "" : f) + p.substr(slash);
}

// The executable of a process as the kernel names it, without the mark of a deleted file.
std::string exeOf(pid_t pid) {
  std::string link = "/proc/" + std::to_string(pid) + "/exe";
  char buf[PATH_MAX];
  ssize_t n = ::readlink(link.c_str(), buf, sizeof buf - 1);
  if (n <= 0) return "";
  std::string s(buf, static_cast<size_t>(n));
  const std::string deleted = " (deleted)";
  if (s.size() > deleted.size() && s.compare(s.size() - deleted.size(), deleted.size(), deleted) == 0) {
    s.resize(s.size() - deleted.size());
  }
  return s;
}

}  // namespace

std::vector<pid_t> processesOfProgram(const std::string& program) {
  std::vector<pid_t> out;
  // The kernel names a running file by its path at the time of the start, links resolved;
  // the installed path is resolved the same way. A file replaced since then keeps its name.
  std::string want = canonical(program);
  DIR* d = ::opendir("/proc");
  if (!d) return out;
  pid_t self = ::getpid();
  while (dirent* e = ::readdir(d)) {
    const char* n = e->d_name;
    if (!std::isdigit(static_cast<unsigned char>(n[0]))) continue;
    pid_t pid = static_cast<pid_t>(std::strtol(n, nullptr, 10));
    if (pid <= 1 || pid == self) continue;
    if (exeOf(pid) == want) out.push_back(pid);
  }
  ::closedir(d);
  return out;
}

int killProgram(const std::string& program, int signal) {
  int n = 0;
  std::string want = canonical(program);
  for (pid_t pid : processesOfProgram(program)) {
    // Held by a process descriptor, the check and the signal concern the same process even
    // when the number is reused in between.
    int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0) continue;
    if (exeOf(pid) == want && ::syscall(SYS_pidfd_send_signal, fd, signal, nullptr, 0) == 0) ++n;
    ::close(fd);
  }
  return n;
}

}  // namespace mivak::platform
