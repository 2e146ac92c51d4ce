#include "system/util.h"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <netdb.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "build_config.h"
#include "system/logger.h"
#include "platform/desktop.h"
#include "platform/folders.h"
#include "platform/powershell.h"

namespace mivak {

std::string hexLower(std::string_view bytes) {
  static const char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    out += hex[c >> 4];
    out += hex[c & 15];
  }
  return out;
}

std::string randomToken(size_t n) {
  std::string buf(n, '\0');
  auto* p = reinterpret_cast<unsigned char*>(buf.data());
  if (n > 0 && RAND_bytes(p, static_cast<int>(n)) != 1) {
    // Callers cannot be told, and a token of zeros would be one anybody can guess: read
    // the kernel's source directly, and end the process rather than hand out such a token.
    size_t got = 0;
    while (got < n) {
      ssize_t r = ::getrandom(p + got, n - got, 0);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) std::abort();
      got += static_cast<size_t>(r);
    }
  }
  return hexLower(buf);
}

std::string sha256Raw(std::string_view s) {
  unsigned char d[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(s.data()), s.size(), d);
  return std::string(reinterpret_cast<char*>(d), sizeof d);
}

std::string sha256Hex(std::string_view s) {
  std::string h = hexLower(sha256Raw(s));
  for (char& c : h) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return h;
}

std::string getMachineID() {
  std::string guid = platform::machineGuid();
  if (guid.empty()) guid = trimSpace(platform::computerName());
  const char* cn = std::getenv("COMPUTERNAME");
  std::string text = guid + "|" + (cn ? cn : "") + build::kMachineIDSuffix;
  return "MIVAK-" + sha256Hex(text).substr(0, 20);
}

namespace {

// Milliseconds left before `deadline`, never negative.
int msLeft(std::chrono::steady_clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Waits until fd is ready for `events` or the deadline has passed.
bool waitReady(int fd, short events, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    pollfd p{fd, events, 0};
    int r = ::poll(&p, 1, msLeft(deadline));
    if (r > 0) return true;
    if (r == 0 || errno != EINTR) return false;
  }
}

}  // namespace

bool serviceReachable(const std::string& url, std::chrono::milliseconds limit) {
  // The whole exchange (connect, request, status line and headers) shares one deadline, so
  // a server that trickles its answer cannot hold a start past the limit. Only plain http
  // URLs of the form http://host[:port]/path are probed.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  const std::string scheme = "http://";
  if (url.rfind(scheme, 0) != 0) return false;
  size_t slash = url.find('/', scheme.size());
  std::string hostPort = url.substr(scheme.size(), slash == std::string::npos ? std::string::npos : slash - scheme.size());
  std::string path = slash == std::string::npos ? "/" : url.substr(slash);
  if (hostPort.empty()) return false;
  std::string host = hostPort, port = "80";
  size_t bracket = hostPort.front() == '[' ? hostPort.find(']') : 0;  // an IPv6 literal
  if (bracket == std::string::npos) return false;
  if (auto colon = hostPort.rfind(':'); colon != std::string::npos && colon > bracket) {
    host = hostPort.substr(0, colon);
    port = hostPort.substr(colon + 1);
  }
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);

  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  if (::getaddrinfo(host.c_str(), port.c_str(), &hints, &res) != 0 || !res) return false;
  int fd = ::socket(res->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  bool connected = false;
  if (fd >= 0) {
    if (::connect(fd, res->ai_addr, res->ai_addrlen) == 0) {
      connected = true;
    } else if (errno == EINPROGRESS && waitReady(fd, POLLOUT, deadline)) {
      int err = 0;
      socklen_t len = sizeof err;
      connected = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
    }
  }
  ::freeaddrinfo(res);
  if (!connected) {
    if (fd >= 0) ::close(fd);
    return false;
  }

  std::string req = "GET " + path + " HTTP/1.1\r\nHost: " + hostPort +
                    "\r\nUser-Agent: MIVAK-probe\r\nAccept: */*\r\nConnection: close\r\n\r\n";
  size_t sent = 0;
  while (sent < req.size()) {
    ssize_t w = ::send(fd, req.data() + sent, req.size() - sent, MSG_NOSIGNAL);
    if (w > 0) {
      sent += static_cast<size_t>(w);
    } else if (w < 0 && (errno == EAGAIN || errno == EINTR) && waitReady(fd, POLLOUT, deadline)) {
      continue;
    } else {
      ::close(fd);
      return false;
    }
  }

  // The status counts once the header block is complete; the body, if any, is not read.
  std::string head;
  char buf[512];
  bool complete = false;
  while (!complete && head.size() < 64 * 1024 && waitReady(fd, POLLIN, deadline)) {
    ssize_t r = ::recv(fd, buf, sizeof buf, 0);
    if (r < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (r <= 0) break;
    head.append(buf, static_cast<size_t>(r));
    complete = head.find("\r\n\r\n") != std::string::npos;
  }
  ::close(fd);
  if (!complete || head.rfind("HTTP/1.", 0) != 0 || head.size() < 12 || head[8] != ' ') return false;
  int status = 0;
  for (size_t i = 9; i < 12; ++i) {
    if (head[i] < '0' || head[i] > '9') return false;
    status = status * 10 + (head[i] - '0');
  }
  return status >= 200 && status <= 499;
}

void openBrowser(const std::string& url, AppLogger* log) {
  if (auto r = platform::openURL(url); !r && log) log->Printf("Browser open failed: {}", r.error());
}

Status openExplorer(const std::string& path) { return platform::openFolder(path); }

std::string powershell32() { return platform::powershell32(); }

std::string trimSpace(std::string_view s) {
  auto isSpaceAt = [&](size_t i, bool fromEnd, size_t& len) -> bool {
    // ASCII white space
    unsigned char c = static_cast<unsigned char>(fromEnd ? s[i - 1] : s[i]);
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') {
      len = 1;
      return true;
    }
    // U+0085 (C2 85), U+00A0 (C2 A0), U+1680, U+2000..U+200A, U+2028, U+2029, U+202F,
    // U+205F, U+3000 (three-byte forms)
    auto at = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    if (!fromEnd) {
      if (i + 1 < s.size() && at(i) == 0xC2 && (at(i + 1) == 0x85 || at(i + 1) == 0xA0)) { len = 2; return true; }
      if (i + 2 < s.size()) {
        unsigned a = at(i), b = at(i + 1), d = at(i + 2);
        if ((a == 0xE1 && b == 0x9A && d == 0x80) || (a == 0xE2 && b == 0x80 && (d <= 0x8A || d == 0xA8 || d == 0xA9 || d == 0xAF)) ||
            (a == 0xE2 && b == 0x81 && d == 0x9F) || (a == 0xE3 && b == 0x80 && d == 0x80)) { len = 3; return true; }
      }
    } else {
      if (i >= 2 && at(i - 2) == 0xC2 && (at(i - 1) == 0x85 || at(i - 1) == 0xA0)) { len = 2; return true; }
      if (i >= 3) {
        unsigned a = at(i - 3), b = at(i - 2), d = at(i - 1);
        if ((a == 0xE1 && b == 0x9A && d == 0x80) || (a == 0xE2 && b == 0x80 && (d <= 0x8A || d == 0xA8 || d == 0xA9 || d == 0xAF)) ||
            (a == 0xE2 && b == 0x81 && d == 0x9F) || (a == 0xE3 && b == 0x80 && d == 0x80)) { len = 3; return true; }
      }
    }
    return false;
  };
  size_t b = 0, e = s.size(), len = 0;
  while (b < e && isSpaceAt(b, false, len)) b += len;
  while (e > b && isSpaceAt(e, true, len)) e -= len;
  return std::string(s.substr(b, e - b));
}

}  // namespace mivak
