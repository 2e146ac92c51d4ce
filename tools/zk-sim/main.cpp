// zk-sim: one simulated terminal on a loopback address, until killed.
//   zk-sim --listen 127.0.0.1:PORT [--seed FILE]
//   zk-sim --control 127.0.0.1:PORT 'JSON'   (sends one control request, prints the answer)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>

#include "zksim.h"

namespace {

bool splitHostPort(const std::string& s, std::string* host, int* port) {
  auto c = s.rfind(':');
  if (c == std::string::npos) return false;
  *host = s.substr(0, c);
  // stoi throws on text without a leading number and on values beyond int; both end as a plain
  // false.
  try {
    *port = std::stoi(s.substr(c + 1));
  } catch (...) {
    return false;
  }
  // Port 0 passes on purpose of the range: for --listen it lets the system pick a free port.
  return *port >= 0 && *port < 65536;
}

int sendControl(const std::string& host, int port, const std::string& body) {
  if (!zksim::isLoopbackV4(host)) {
    std::cerr << "zk-sim: only loopback addresses (127.0.0.0/8) are accepted\n";
    return 2;
  }
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, host.c_str(), &sa.sin_addr);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    std::cerr << "zk-sim: connect: " << std::strerror(errno) << "\n";
    return 1;
  }
  // serve() handles a request only once its newline has arrived, so the line must end with one.
  std::string line = body + "\n";
  if (::send(fd, line.data(), line.size(), MSG_NOSIGNAL) < 0) return 1;
  std::string got;
  char buf[65536];
  // The answer is one line but may come in several pieces. Reading ends at its newline, or earlier
  // when the peer closes or recv fails.
  while (got.find('\n') == std::string::npos) {
    ssize_t r = ::recv(fd, buf, sizeof buf, 0);
    if (r <= 0) break;
    got.append(buf, static_cast<size_t>(r));
  }
  ::close(fd);
  std::cout << got;
  return 0;
}

}  // namespace

// Returns 2 for bad arguments or a bad seed file, 1 when connecting, sending or starting fails.
// With --control given, the request is sent and no simulator starts, even if --listen is there
// too.
int main(int argc, char** argv) {
  std::string listen, seedFile, control, controlBody;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--listen" && i + 1 < argc) listen = argv[++i];
    else if (a == "--seed" && i + 1 < argc) seedFile = argv[++i];
    else if (a == "--control" && i + 2 < argc) {
      control = argv[++i];
      controlBody = argv[++i];
    } else {
      std::cerr << "usage: zk-sim --listen 127.0.0.1:PORT [--seed FILE]\n"
                   "       zk-sim --control 127.0.0.1:PORT 'JSON'\n";
      return 2;
    }
  }
  std::string host;
  int port = 0;
  if (!control.empty()) {
    if (!splitHostPort(control, &host, &port)) return 2;
    return sendControl(host, port, controlBody);
  }
  if (listen.empty() || !splitHostPort(listen, &host, &port)) {
    std::cerr << "zk-sim: --listen 127.0.0.1:PORT is required\n";
    return 2;
  }
  zksim::json seed = zksim::json::object();
  if (!seedFile.empty()) {
    std::ifstream in(seedFile);
    std::stringstream ss;
    ss << in.rdbuf();
    // With exceptions off, malformed or empty text yields a discarded value, which the check below
    // reports together with an unreadable file.
    seed = zksim::json::parse(ss.str(), nullptr, false);
    if (!in || seed.is_discarded() || !seed.is_object()) {
      std::cerr << "zk-sim: seed file is not a JSON object: " << seedFile << "\n";
      return 2;
    }
  }
  zksim::Simulator sim(seed);
  std::string err;
  if (!sim.start(host, port, &err)) {
    std::cerr << "zk-sim: " << err << "\n";
    return 1;
  }
  // sim.port() is the port really bound, which differs from the requested one when that was 0.
  // endl flushes, so a script reading through a pipe sees the line at once.
  std::cout << "zk-sim listening on " << host << ":" << sim.port() << std::endl;
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  int sig = 0;
  sigwait(&set, &sig);
  sim.stop();
  return 0;
}
