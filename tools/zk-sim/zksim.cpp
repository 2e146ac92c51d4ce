// Network side of the simulator: loopback listener, one thread per connection, line framing.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <chrono>
#include <thread>

#include "zksim.h"
#include "zksim_session.h"

namespace zksim {

bool isLoopbackV4(const std::string& host) {
  in_addr a{};
  if (inet_pton(AF_INET, host.c_str(), &a) != 1) return false;
  return (ntohl(a.s_addr) >> 24) == 127;
}

Simulator::Simulator(const json& s) { seed(s); }

Simulator::~Simulator() { stop(); }

bool Simulator::start(const std::string& host, int port, std::string* err) {
  // Shared exit of the failing steps: it closes a socket already opened and resets listenFd_, so a
  // failed start leaves stop() nothing to do. The message is built before the call, so close()
  // cannot change the errno it reports.
  auto bad = [&](std::string why) {
    if (err) *err = std::move(why);
    if (listenFd_ >= 0) ::close(listenFd_);
    listenFd_ = -1;
    return false;
  };
  // The simulator is a test tool: it never listens where another machine could reach it.
  if (!isLoopbackV4(host)) return bad("only loopback addresses (127.0.0.0/8) are accepted: " + host);
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listenFd_ < 0) return bad(std::strerror(errno));
  int one = 1;
  ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, host.c_str(), &sa.sin_addr);
  if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) return bad(std::string("bind: ") + std::strerror(errno));
  if (::listen(listenFd_, 64) != 0) return bad(std::string("listen: ") + std::strerror(errno));
  socklen_t len = sizeof sa;
  ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&sa), &len);
  // Read back from the socket, because a request for port 0 is given its number only at bind.
  port_ = ntohs(sa.sin_port);
  host_ = host;
  // Must be cleared before the thread starts; left true by an earlier stop(), it would end
  // acceptLoop at once.
  stopping_ = false;
  acceptThread_ = std::thread([this] { acceptLoop(); });
  return true;
}

// The order matters. The accept thread is joined first, so nothing adds to conns_ or workers_
// afterwards and workers_ can be walked without the lock. A repeated call, such as the
// destructor's after an explicit stop, returns at once.
void Simulator::stop() {
  if (listenFd_ < 0 && !acceptThread_.joinable()) return;
  stopping_ = true;
  if (listenFd_ >= 0) ::shutdown(listenFd_, SHUT_RDWR);
  if (acceptThread_.joinable()) acceptThread_.join();
  if (listenFd_ >= 0) ::close(listenFd_);
  listenFd_ = -1;
  {
    // Shutdown only wakes the workers; each closes its own descriptor. The lock must be released
    // before the joins, since serve() takes it on its way out and would otherwise deadlock with
    // them.
    std::lock_guard lk(connMu_);
    for (int fd : conns_) ::shutdown(fd, SHUT_RDWR);
  }
  for (auto& t : workers_) if (t.joinable()) t.join();
  workers_.clear();
}

void Simulator::acceptLoop() {
  while (!stopping_) {
    pollfd p{listenFd_, POLLIN, 0};
    // The timeout bounds how long a quiet listener takes to notice stopping_.
    int r = ::poll(&p, 1, 100);
    if (r <= 0) continue;
    int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (stopping_) break;
      continue;
    }
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::lock_guard lk(connMu_);
    // Registered before its thread starts, so the erase at the end of serve() always finds it.
    conns_.insert(fd);
    workers_.emplace_back([this, fd] { serve(fd); });
  }
}

namespace {

// send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a vanished peer into an
// error return instead of a SIGPIPE that would end the process.
bool sendAll(int fd, const std::string& s) {
  size_t off = 0;
  while (off < s.size()) {
    ssize_t w = ::send(fd, s.data() + off, s.size() - off, MSG_NOSIGNAL);
    if (w <= 0) return false;
    off += static_cast<size_t>(w);
  }
  return true;
}

}  // namespace

void Simulator::serve(int fd) {
  Session session;
  std::string buf;
  char chunk[65536];
  bool open = true;
  while (open && !stopping_) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 200) <= 0) continue;
    ssize_t r = ::recv(fd, chunk, sizeof chunk, 0);
    if (r <= 0) break;
    buf.append(chunk, static_cast<size_t>(r));
    size_t pos;
    // One read can bring several requests or a piece of one. Complete lines are answered in order,
    // and an unfinished tail stays in buf for the next read.
    while (open && (pos = buf.find('\n')) != std::string::npos) {
      std::string line = buf.substr(0, pos);
      buf.erase(0, pos + 1);
      json req = json::parse(line, nullptr, false);
      json ans;
      if (req.is_discarded() || !req.is_object()) {
        ans = {{"r", false}, {"error", "bad request"}};
      } else if (req.contains("ctl") && !session.connected) {
        // Control requests are recognised only while the session is not connected; after that, a
        // line with "ctl" goes to call() like any other.
        ans = control(req);
      } else {
        ans = call(session, req);
      }
      if (ans.is_null()) {  // close without an answer (refused session)
        open = false;
        break;
      }
      if (ans.is_string() && ans.get<std::string>() == "__HANG__") {
        // Hold the connection open, answer nothing, until the peer goes or we stop.
        while (!stopping_) {
          pollfd h{fd, POLLIN, 0};
          if (::poll(&h, 1, 200) > 0) {
            // Whatever arrives meanwhile is read and dropped; only a close or an error ends the
            // wait early.
            if (::recv(fd, chunk, sizeof chunk, 0) <= 0) break;
          }
        }
        open = false;
        break;
      }
      if (ans.is_object() && ans.contains("__STALL__")) {
        // The answer waits for the session's next request (or its end).
        bool more = buf.find('\n') != std::string::npos;
        // The request that ends the wait stays in buf, so the loop handles it after the held
        // answer has gone out.
        while (!more && !stopping_) {
          pollfd h{fd, POLLIN, 0};
          if (::poll(&h, 1, 200) <= 0) continue;
          ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
          if (n <= 0) break;
          buf.append(chunk, static_cast<size_t>(n));
          more = buf.find('\n') != std::string::npos;
        }
        if (!more) {
          open = false;
          break;
        }
        // The unwrapped answer passes through the checks below, so it can itself be the garbage
        // marker or be delayed.
        json held = std::move(ans["__STALL__"]);
        ans = std::move(held);
      }
      if (ans.is_string() && ans.get<std::string>() == "__GARBAGE__") {
        // The bad text still ends in a newline, so the peer's line framing holds and the
        // connection goes on.
        sendAll(fd, "\x01\x02 not-json <<<\n");
        continue;
      }
      if (session.connected || req.value("op", "") == "Disconnect") {
        // A slow terminal: every answer of a session comes late.
        int delay = slowMs_.load();
        if (delay > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay));
      }
      // The compact dump escapes newlines inside strings, keeping one answer on one line. Invalid
      // UTF-8 is replaced, because the default handler would throw and an exception leaving this
      // thread ends the process.
      if (!sendAll(fd, ans.dump(-1, ' ', false, json::error_handler_t::replace) + "\n")) open = false;
    }
  }
  {
    // Erased before the close: a closed number can be reused at once, and stop() might then shut
    // down an unrelated descriptor.
    std::lock_guard lk(connMu_);
    conns_.erase(fd);
  }
  ::close(fd);
}

}  // namespace zksim
