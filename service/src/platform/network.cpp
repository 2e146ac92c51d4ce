#include "platform/network.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <map>
#include <sstream>

namespace mivak::platform {
namespace {

bool parseV4(const std::string& ip, in_addr* out) { return ::inet_pton(AF_INET, ip.c_str(), out) == 1; }

enum class Connect { Open, Refused, Silent };

// A non-blocking connect that waits at most `timeout` for its outcome.
Connect tryConnect(const std::string& ip, int port, std::chrono::milliseconds timeout) {
  in_addr a{};
  if (!probeAllowed(ip) || !parseV4(ip, &a) || port <= 0 || port > 65535) return Connect::Silent;
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return Connect::Silent;
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  sa.sin_addr = a;
  Connect res = Connect::Silent;
  int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  if (rc == 0) {
    res = Connect::Open;
  } else if (errno == ECONNREFUSED) {
    res = Connect::Refused;
  } else if (errno == EINPROGRESS) {
    pollfd p{fd, POLLOUT, 0};
    if (::poll(&p, 1, static_cast<int>(timeout.count())) == 1) {
      int err = 0;
      socklen_t len = sizeof err;
      ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
      if (err == 0) res = Connect::Open;
      else if (err == ECONNREFUSED) res = Connect::Refused;
    }
  }
  ::close(fd);
  return res;
}

}  // namespace

std::vector<NetInterface> listInterfaces() {
  std::vector<NetInterface> out;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return out;
  std::map<std::string, size_t> at;
  for (ifaddrs* i = list; i; i = i->ifa_next) {
    if (!i->ifa_name) continue;
    auto [it, added] = at.emplace(i->ifa_name, out.size());
    if (added) out.push_back(NetInterface{.name = i->ifa_name, .up = false, .loopback = false, .ipv4 = {}});
    NetInterface& n = out[it->second];
    n.up = n.up || (i->ifa_flags & IFF_UP);
    n.loopback = n.loopback || (i->ifa_flags & IFF_LOOPBACK);
    if (i->ifa_addr && i->ifa_addr->sa_family == AF_INET) {
      char buf[INET_ADDRSTRLEN];
      auto* sin = reinterpret_cast<sockaddr_in*>(i->ifa_addr);
      if (::inet_ntop(AF_INET, &sin->sin_addr, buf, sizeof buf)) n.ipv4.emplace_back(buf);
    }
  }
  ::freeifaddrs(list);
  return out;
}

std::string arpTextFromProc(const std::string& procNetArp) {
  std::istringstream in(procNetArp);
  std::string line, out;
  std::getline(in, line);  // the heading
  while (std::getline(in, line)) {
    std::istringstream f(line);
    std::string ip, hwType, flags, hw;
    if (!(f >> ip >> hwType >> flags >> hw)) continue;
    // Flags 0x0 is an entry still being resolved; it names no live neighbour.
    if (flags == "0x0" || hw == "00:00:00:00:00:00") continue;
    for (char& c : hw) if (c == ':') c = '-';
    out += "  " + ip + "  " + hw + "  dynamic\n";
  }
  return out;
}

std::string arpTable() {
  std::ifstream in("/proc/net/arp");
  if (!in) return "";
  std::stringstream ss;
  ss << in.rdbuf();
  return arpTextFromProc(ss.str());
}

bool probeAllowed(const std::string& ipv4) {
  in_addr a{};
  if (!parseV4(ipv4, &a)) return false;
#if MIVAK_TEST_BUILD
  return (ntohl(a.s_addr) >> 24) == 127;
#else
  return true;
#endif
}

bool tcpPortOpen(const std::string& ip, int port, std::chrono::milliseconds timeout) {
  return tryConnect(ip, port, timeout) == Connect::Open;
}

bool pingHost(const std::string& ip, std::chrono::milliseconds timeout) {
  return tryConnect(ip, 7, timeout) != Connect::Silent;
}

}  // namespace mivak::platform
