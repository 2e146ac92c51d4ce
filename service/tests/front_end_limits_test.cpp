// The front end against hostile and careless clients, through real sockets: bodies far
// beyond what is kept, headers that trickle, bodies without a length, floods of idle
// connections, byte-range abuse, foreign Host names, methods and targets of every form.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>

#include <fstream>
#include <thread>

#include "http/server.h"
#include "http/json.h"
#include "platform/fd_limit.h"
#include "support/test_app.h"

namespace mivak::testing {
namespace {

// One raw client connection: what is sent is sent as written, what comes back is read as
// the server wrote it.
class RawConn {
 public:
  explicit RawConn(int port, int recvSeconds = 10) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    timeval tv{recvSeconds, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
  ~RawConn() {
    if (fd_ >= 0) ::close(fd_);
  }
  RawConn(const RawConn&) = delete;
  RawConn& operator=(const RawConn&) = delete;

  bool connected() const { return connected_; }
  int fd() const { return fd_; }
  int localPort() const {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    return ntohs(a.sin_port);
  }

  bool send(std::string_view s) {
    while (!s.empty()) {
      ssize_t n = ::send(fd_, s.data(), s.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      s.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }

  struct Answer {
    int status = 0;  // 0: the connection ended (or the wait ran out) before an answer
    std::map<std::string, std::string> headers;  // lower-case names
    std::string body;
    Json json() const {
      auto j = Json::parse(body, nullptr, false);
      return j.is_discarded() ? Json() : j;
    }
  };

  // Reads one answer: status line, header, and a body of its Content-Length.
  Answer read() {
    Answer a;
    size_t end;
    while ((end = buf_.find("\r\n\r\n")) == std::string::npos) {
      if (!more()) return a;
    }
    std::string head = buf_.substr(0, end);
    buf_.erase(0, end + 4);
    if (head.size() < 12) return a;
    int status = std::atoi(head.substr(9, 3).c_str());
    size_t pos = head.find("\r\n");
    while (pos != std::string::npos) {
      size_t next = head.find("\r\n", pos + 2);
      std::string line = head.substr(pos + 2, next == std::string::npos ? std::string::npos : next - pos - 2);
      size_t colon = line.find(':');
      if (colon != std::string::npos) {
        std::string k = line.substr(0, colon);
        for (char& c : k) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        a.headers[k] = line.substr(line.find_first_not_of(' ', colon + 1));
      }
      pos = next;
    }
    size_t len = a.headers.count("content-length") ? std::stoul(a.headers["content-length"]) : 0;
    while (buf_.size() < len) {
      if (!more()) return a;
    }
    a.body = buf_.substr(0, len);
    buf_.erase(0, len);
    a.status = status;
    return a;
  }

  // True when the server closed the connection (a read gives its end) within the wait.
  bool closedByServer() {
    char c;
    ssize_t n = ::recv(fd_, &c, 1, 0);
    return n == 0 || (n < 0 && errno == ECONNRESET);
  }

 private:
  bool more() {
    char chunk[16384];
    ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buf_.append(chunk, static_cast<size_t>(n));
    return true;
  }

  int fd_ = -1;
  bool connected_ = false;
  std::string buf_;
};

std::string hostLine(int port) { return "Host: 127.0.0.1:" + std::to_string(port) + "\r\n"; }

long residentKiB() {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return 0;
}

// A served App with the server's limits chosen by the test.
class LimitedServer {
 public:
  explicit LimitedServer(ServerLimits limits) : app_(makeApp(dir_.path())), server_(*app_, limits) {
    if (!server_.bind("127.0.0.1", 0)) throw std::runtime_error("bind failed");
    serving_ = std::thread([this] { (void)server_.serve(); });
  }
  ~LimitedServer() {
    server_.stop(std::chrono::milliseconds(500));
    serving_.join();
    server_.waitIdle();
  }
  int port() const { return server_.port(); }
  App& app() { return *app_; }

 private:
  TempDir dir_;
  std::unique_ptr<App> app_;
  HttpServer server_;
  std::thread serving_;
};

TEST(FrontEndLimits, AGigabyteBodyIsDroppedAsItArrivesWithMemoryFlat) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer keeps freed memory in quarantine: the resident size says nothing here";
#endif
  TestServer server;
  RawConn c(server.port(), 60);
  ASSERT_TRUE(c.connected());
  const size_t total = size_t{1} << 30;
  ASSERT_TRUE(c.send("POST /api/auth/login HTTP/1.1\r\n" + hostLine(server.port()) +
                     "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " + std::to_string(total) +
                     "\r\n\r\n"));
  std::string chunk = "username=admin&password=x&" + std::string(1 << 20, 'a');
  chunk.resize(1 << 20);
  long before = residentKiB(), peak = before;
  for (size_t sent = 0; sent < total; sent += chunk.size()) {
    ASSERT_TRUE(c.send(chunk)) << "the server stopped reading after " << sent << " bytes";
    if ((sent >> 20) % 32 == 0) peak = std::max(peak, residentKiB());
  }
  auto a = c.read();
  peak = std::max(peak, residentKiB());
  // A body longer than the form reader takes is refused as such, never read as no fields.
  EXPECT_EQ(a.status, 413);
  EXPECT_EQ(a.json()["error"], "payload_too_large");
  EXPECT_LT(peak - before, 64 * 1024) << "resident memory grew by " << (peak - before) << " KiB";
}

TEST(FrontEndLimits, TheWholeHeaderMustArriveWithinItsDeadline) {
  LimitedServer server(ServerLimits{.readHeader = std::chrono::milliseconds(1000)});

  // Every line comes well within the deadline, the whole header does not.
  RawConn trickle(server.port());
  ASSERT_TRUE(trickle.send("GET /api/system/info HTTP/1.1\r\n" + hostLine(server.port())));
  bool sentAll = true;
  for (int i = 0; i < 12 && sentAll; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    sentAll = trickle.send("X-Line-" + std::to_string(i) + ": x\r\n");
  }
  if (sentAll) (void)trickle.send("\r\n");
  auto cut = trickle.read();
  EXPECT_NE(cut.status, 200) << "a header that took three times its deadline was answered";
  EXPECT_TRUE(trickle.closedByServer());

  // A connection that never sends is closed at the same deadline.
  RawConn silent(server.port(), 5);
  EXPECT_TRUE(silent.closedByServer());

  // A header sent at once is served, also the next one on the same connection after a
  // pause longer than the header deadline (the keep-alive wait is not the header's).
  RawConn normal(server.port());
  std::string req = "GET /api/system/info HTTP/1.1\r\n" + hostLine(server.port()) + "\r\n";
  ASSERT_TRUE(normal.send(req));
  EXPECT_EQ(normal.read().status, 200);
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  ASSERT_TRUE(normal.send(req));
  EXPECT_EQ(normal.read().status, 200);
}

TEST(FrontEndLimits, ABodyWithoutLengthIsEmptyAndAnsweredAtOnce) {
  TestServer server;
  std::string token = server.login("admin", build::kDefaultAdminPassword);
  ASSERT_FALSE(token.empty());
  for (const char* method : {"POST", "PUT", "PATCH"}) {
    SCOPED_TRACE(method);
    std::string t = server.login("admin", build::kDefaultAdminPassword);
    RawConn c(server.port(), 5);  // far below the header deadline of 10 s
    ASSERT_TRUE(c.send(std::string(method) + " /api/auth/logout HTTP/1.1\r\n" + hostLine(server.port()) +
                       "X-MIVAK-SESSION: " + t + "\r\n\r\n"));
    auto a = c.read();
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.json()["ok"], true);
    Session s;
    EXPECT_FALSE(server.app().sessions->Get(t, &s)) << "the logout took effect";
  }
}

// The server side of the test's own connection, found among this process's descriptors.
int serverSocketOf(int serverPort, int clientPort) {
  int found = -1;
  DIR* d = ::opendir("/proc/self/fd");
  while (dirent* e = d ? ::readdir(d) : nullptr) {
    int fd = std::atoi(e->d_name);
    sockaddr_in local{}, peer{};
    socklen_t ll = sizeof local, pl = sizeof peer;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &ll) != 0 || local.sin_family != AF_INET) continue;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &pl) != 0) continue;
    if (ntohs(local.sin_port) == serverPort && ntohs(peer.sin_port) == clientPort) found = fd;
  }
  if (d) ::closedir(d);
  return found;
}

// The accept-queue length a listening loopback socket was given, read from the kernel.
int listenBacklogOf(int port) {
  int nl = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (nl < 0) return -1;
  struct {
    nlmsghdr nlh;
    inet_diag_req_v2 req;
  } msg{};
  msg.nlh.nlmsg_len = sizeof msg;
  msg.nlh.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  msg.nlh.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  msg.req.sdiag_family = AF_INET;
  msg.req.sdiag_protocol = IPPROTO_TCP;
  msg.req.idiag_states = 1u << 10;  // listening sockets
  int backlog = -1;
  if (::send(nl, &msg, sizeof msg, 0) == static_cast<ssize_t>(sizeof msg)) {
    alignas(nlmsghdr) char buf[16384];
    bool done = false;
    while (!done) {
      ssize_t n = ::recv(nl, buf, sizeof buf, 0);
      if (n <= 0) break;
      for (auto* h = reinterpret_cast<nlmsghdr*>(buf); NLMSG_OK(h, static_cast<unsigned>(n)); h = NLMSG_NEXT(h, n)) {
        if (h->nlmsg_type == NLMSG_DONE || h->nlmsg_type == NLMSG_ERROR) {
          done = true;
          break;
        }
        auto* m = static_cast<inet_diag_msg*>(NLMSG_DATA(h));
        if (ntohs(m->id.idiag_sport) == port) backlog = static_cast<int>(m->idiag_wqueue);
      }
    }
  }
  ::close(nl);
  return backlog;
}

TEST(FrontEndLimits, AnswersAreNotHeldBackAndTheListenQueueIsTheSystemsLongest) {
  TestServer server;
  RawConn c(server.port());
  std::string req = "GET /api/system/info HTTP/1.1\r\n" + hostLine(server.port()) + "\r\n";
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(c.send(req));
    ASSERT_EQ(c.read().status, 200);
  }
  int fd = serverSocketOf(server.port(), c.localPort());
  ASSERT_GE(fd, 0);
  int on = 0;
  socklen_t len = sizeof on;
  ASSERT_EQ(::getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, &len), 0);
  EXPECT_EQ(on, 1) << "small answers on a kept-alive connection would wait for delayed acknowledgements";

  int somaxconn = 0;
  std::ifstream("/proc/sys/net/core/somaxconn") >> somaxconn;
  int backlog = listenBacklogOf(server.port());
  if (backlog < 0) GTEST_SKIP() << "no socket diagnostics here";
  EXPECT_EQ(backlog, somaxconn);
}

TEST(FrontEndLimits, ByteRangesAreFewAndApart) {
  TestServer server;
  auto whole = httpRequest(server.port(), "GET", "/app.js");
  ASSERT_EQ(whole.status, 200);
  ASSERT_GT(whole.body.size(), 5000u);
  // 2,000 copies of the whole file asked for in a header of 6 KB.
  std::string many = "bytes=0-";
  for (int i = 1; i < 2000; ++i) many += ",0-";
  std::string eight = "bytes=0-0", nine;
  for (int i = 1; i < 8; ++i) eight += "," + std::to_string(10 * i) + "-" + std::to_string(10 * i + 1);
  nine = eight + ",100-101";
  struct Case {
    std::string range;
    int status;
    bool sized = true;  // a refusal names the file's size
  } cases[] = {
      {many, 416},
      {nine, 416},
      {"bytes=0-99,50-150", 416},  // overlapping
      {"bytes=2-3,100-120,0-1", 206},  // apart, in any order
      {"bytes=0-0,0-0", 416},      // the same byte twice
      {"bytes=-100,0-10", 206},    // the tail and the head of a long file are apart
      {"bytes=900-100", 416, false},  // backwards: not a range at all
      {eight, 206},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.range.substr(0, 60));
    auto r = httpRequest(server.port(), "GET", "/app.js", "", {{"Range", c.range}});
    EXPECT_EQ(r.status, c.status);
    if (c.status == 416) {
      EXPECT_EQ(r.body, "416 requested range not satisfiable\n");
      EXPECT_EQ(r.headers["content-type"], "text/plain; charset=utf-8");
      EXPECT_EQ(r.headers.count("cache-control"), 0u) << "a file's refusal, not an API answer";
      if (c.sized) {
        EXPECT_EQ(r.headers["content-range"], "bytes */" + std::to_string(whole.body.size()));
      }
    } else {
      EXPECT_LT(r.body.size(), 4000u);
    }
  }
}

TEST(FrontEndLimits, OnlyTheServiceOnLoopbackIsAcceptedAsHost) {
  TestServer server;
  const std::string p = std::to_string(server.port());
  struct Case {
    std::string target;
    std::string host;  // "" sends no Host line
    int status;
  } cases[] = {
      {"/api/system/info", "127.0.0.1:" + p, 200},
      {"/api/system/info", "localhost:" + p, 200},
      {"/api/system/info", "LocalHost:" + p, 200},
      {"/api/system/info", "[::1]:" + p, 200},
      {"/api/system/info", "evil.com", 421},
      {"/api/system/info", "evil.com:" + p, 421},
      {"/api/system/info", "127.0.0.1", 421},        // the default port is not the service's
      {"/api/system/info", "127.0.0.1:1", 421},
      {"/api/system/info", "127.0.0.1.evil.com:" + p, 421},
      {"/api/system/info", "", 421},
      {"/", "evil.com:" + p, 421},                    // the page itself too
      {"http://evil.com:" + p + "/api/system/info", "127.0.0.1:" + p, 421},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target + " Host " + c.host);
    RawConn conn(server.port());
    ASSERT_TRUE(conn.send("GET " + c.target + " HTTP/1.1\r\n" + (c.host.empty() ? "" : "Host: " + c.host + "\r\n") +
                          "Connection: close\r\n\r\n"));
    auto a = conn.read();
    EXPECT_EQ(a.status, c.status);
    if (c.status == 421) {
      EXPECT_EQ(a.json()["error"], "invalid_host");
    }
  }
  // A page of another site that rebinds its name to the loopback address cannot log in.
  RawConn login(server.port());
  std::string body = "username=admin&password=" + std::string(build::kDefaultAdminPassword);
  ASSERT_TRUE(login.send("POST /api/auth/login HTTP/1.1\r\nHost: evil.com:" + p +
                         "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                         std::to_string(body.size()) + "\r\n\r\n" + body));
  auto a = login.read();
  EXPECT_EQ(a.status, 421);
  EXPECT_FALSE(a.json().contains("token"));
  EXPECT_EQ(server.app().sessions->size(), 0u);
}

TEST(FrontEndLimits, EveryImplementedMethodAndTargetFormReachesTheRouter) {
  TestServer server;
  const std::string p = std::to_string(server.port());
  struct Case {
    std::string requestLine;
    std::string extra;  // further header lines and body
    int status;
    std::string error;  // expected "error" of a refusal
  } cases[] = {
      {"DELETE /api/system/info HTTP/1.1", "", 200, ""},
      {"OPTIONS /api/system/info HTTP/1.1", "", 200, ""},
      {"DELETE /api/nothing HTTP/1.1", "", 401, "unauthorized"},
      // Methods no route implements are not served as another one.
      {"PROPFIND /api/system/info HTTP/1.1", "", 501, "not_implemented"},
      {"MKCOL /api/system/info HTTP/1.1", "Content-Length: 3\r\n\r\nabc", 501, "not_implemented"},
      {"BREW /api/system/info HTTP/1.1", "", 501, "not_implemented"},
      {"TRACE /api/nothing HTTP/1.1", "", 501, "not_implemented"},
      {"GET http://127.0.0.1:" + p + "/api/system/info HTTP/1.1", "", 200, ""},
      {"GET HTTP://localhost:" + p + "/api/system/info?x=1 HTTP/1.1", "", 200, ""},
      {"GET /" + std::string(9000, 'a') + " HTTP/1.1", "", 414, "uri_too_long"},
      {"POST /api/system/info HTTP/1.1", "Content-Type: multipart/form-data\r\nContent-Length: 3\r\n\r\nabc", 400,
       "invalid_multipart_body"},
      {"GET /api/system/info HTTP/9.9", "", 400, "bad_request"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.requestLine.substr(0, 60));
    RawConn conn(server.port());
    std::string extra = c.extra.empty() ? "\r\n" : c.extra;
    ASSERT_TRUE(conn.send(c.requestLine + "\r\nHost: 127.0.0.1:" + p + "\r\nConnection: close\r\n" + extra));
    auto a = conn.read();
    EXPECT_EQ(a.status, c.status);
    EXPECT_EQ(a.headers["content-type"], "application/json; charset=utf-8");
    if (c.error.empty()) {
      EXPECT_EQ(a.json()["version"], build::kVersion);
    } else {
      EXPECT_EQ(a.json()["error"], c.error);
    }
  }
}

// Framing that leaves open what was sent is refused at once, and the connection ends: a
// proxy in front could read such a request otherwise and take what follows for another.
TEST(FrontEndLimits, AmbiguousFramingIsRefusedAtOnce) {
  LimitedServer server(ServerLimits{.readBody = std::chrono::milliseconds(1500)});
  const std::string host = hostLine(server.port());
  const std::string form = "Content-Type: application/x-www-form-urlencoded\r\n";
  struct Case {
    std::string what, request;
    int status;
    std::string error;
  } cases[] = {
      {"two lengths that differ",
       "POST /api/system/info HTTP/1.1\r\n" + host + form + "Content-Length: 9\r\nContent-Length: 13\r\n\r\na=1&b=2&c=3&d", 400,
       "invalid_content_length"},
      {"a negative length", "POST /api/system/info HTTP/1.1\r\n" + host + form + "Content-Length: -1\r\n\r\n", 400,
       "invalid_content_length"},
      {"a length beyond any number", "POST /api/system/info HTTP/1.1\r\n" + host + form +
       "Content-Length: 99999999999999999999999\r\n\r\n", 400, "invalid_content_length"},
      {"a length on a GET", "GET /api/system/info HTTP/1.1\r\n" + host + "Content-Length: x\r\n\r\n", 400,
       "invalid_content_length"},
      {"a second Host", "GET /api/system/info HTTP/1.1\r\n" + host + "Host: evil.com\r\n\r\n", 400, "duplicate_host"},
      {"a target of 16,000 bytes", "GET /" + std::string(16000, 'a') + " HTTP/1.1\r\n" + host + "\r\n", 414,
       "uri_too_long"},
      {"a target of 70,000 bytes", "GET /" + std::string(70000, 'a') + " HTTP/1.1\r\n" + host + "\r\n", 414,
       "uri_too_long"},
      {"a header of 70,000 bytes",
       "GET /api/system/info HTTP/1.1\r\n" + host + "X-Big: " + std::string(70000, 'a') + "\r\n\r\n", 431,
       "header_too_large"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RawConn conn(server.port(), 5);  // far below the ten seconds a length was once waited for
    ASSERT_TRUE(conn.send(c.request));
    auto started = std::chrono::steady_clock::now();
    auto a = conn.read();
    EXPECT_EQ(a.status, c.status);
    EXPECT_EQ(a.json()["error"], c.error);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(4));
    EXPECT_TRUE(conn.closedByServer());
  }
  // The same lengths given twice alike frame one body: served.
  RawConn same(server.port());
  ASSERT_TRUE(same.send("POST /api/system/info HTTP/1.1\r\n" + host + form +
                        "Content-Length: 3\r\nContent-Length: 3\r\nConnection: close\r\n\r\na=1"));
  EXPECT_EQ(same.read().status, 200);

  // A body that trickles in is cut at its deadline, however steadily each byte comes.
  RawConn trickle(server.port(), 10);
  ASSERT_TRUE(trickle.send("POST /api/system/info HTTP/1.1\r\n" + host + form + "Content-Length: 40\r\n\r\n"));
  bool sending = true;
  for (int i = 0; i < 12 && sending; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    sending = trickle.send("a");
  }
  auto cut = trickle.read();
  EXPECT_EQ(cut.status, 408);
  EXPECT_EQ(cut.json()["error"], "body_timeout");
  EXPECT_TRUE(trickle.closedByServer());
}

// Framing that a proxy in front could read otherwise than this server: each request gets
// one answer, its refusal, and the connection ends, so that no request hidden after it
// (here the signed-in user's own page) is ever answered. A chunk size that is no number is
// refused as it arrives, not after the body's deadline.
TEST(FrontEndLimits, SmuggledFramingGetsOneAnswerAndTheConnectionEnds) {
  LimitedServer server(ServerLimits{.readBody = std::chrono::seconds(60)});
  const std::string host = hostLine(server.port());
  const std::string hidden = "GET /api/auth/me HTTP/1.1\r\n" + host + "\r\n";
  const std::string post = "POST /api/system/info HTTP/1.1\r\n" + host;
  const std::string chunkedHidden = "0\r\n\r\n" + hidden;
  struct Case {
    std::string what, request;
    std::vector<int> statuses;  // every answer the connection gives, in order
    std::string error;          // the first answer's
  } cases[] = {
      {"a length beside chunks",
       post + "Content-Length: " + std::to_string(chunkedHidden.size()) + "\r\nTransfer-Encoding: chunked\r\n\r\n" +
           chunkedHidden,
       {400}, "ambiguous_framing"},
      {"chunks beside a length",
       post + "Transfer-Encoding: chunked\r\nContent-Length: " + std::to_string(chunkedHidden.size()) + "\r\n\r\n" +
           chunkedHidden,
       {400}, "ambiguous_framing"},
      {"a blank before the colon",
       post + "Content-Length : " + std::to_string(hidden.size()) + "\r\n\r\n" + hidden, {400}, "invalid_header"},
      {"a tab before the colon", post + "Content-Length\t: " + std::to_string(hidden.size()) + "\r\n\r\n" + hidden,
       {400}, "invalid_header"},
      {"a folded line", "GET /api/system/info HTTP/1.1\r\n" + host + "X-A: 1\r\n  folded\r\n\r\n" + hidden, {400},
       "invalid_header"},
      {"a bare CR in a value", "GET /api/system/info HTTP/1.1\r\n" + host + "X-A: 1\r2\r\n\r\n" + hidden, {400},
       "invalid_header"},
      {"a NUL in a value", "GET /api/system/info HTTP/1.1\r\n" + host + std::string("X-A: 1\0" "2\r\n\r\n", 11) + hidden,
       {400}, "invalid_header"},
      {"a coding other than chunked", post + "Transfer-Encoding: gzip\r\n\r\nabc" + hidden, {501}, "not_implemented"},
      {"chunks under another coding", post + "Transfer-Encoding: gzip, chunked\r\n\r\n" + chunkedHidden, {501},
       "not_implemented"},
      {"a negative chunk size", post + "Transfer-Encoding: chunked\r\n\r\n-5\r\nhello\r\n0\r\n\r\n", {400},
       "body_unreadable"},
      {"a chunk size that is no number", post + "Transfer-Encoding: chunked\r\n\r\nzz\r\nhello\r\n0\r\n\r\n", {400},
       "body_unreadable"},
      {"a chunk longer than its size", post + "Transfer-Encoding: chunked\r\n\r\n2\r\nhello\r\n0\r\n\r\n", {400},
       "body_unreadable"},
      // What the framing takes: chunks with an extension, then the next request of the same
      // connection.
      {"chunks, then a second request",
       post + "Content-Type: application/x-www-form-urlencoded\r\nTransfer-Encoding: chunked\r\n\r\n"
              "3;note=x\r\na=1\r\n0\r\n\r\n" +
           "GET /api/system/info HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n",
       {200, 200}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RawConn conn(server.port(), 5);  // far below the body's deadline
    ASSERT_TRUE(conn.send(c.request));
    std::vector<int> statuses;
    std::string firstError;
    for (auto a = conn.read(); a.status != 0; a = conn.read()) {
      if (statuses.empty()) firstError = a.json().value("error", "");
      statuses.push_back(a.status);
    }
    EXPECT_EQ(statuses, c.statuses);
    EXPECT_EQ(firstError, c.error);
    EXPECT_TRUE(conn.closedByServer());
  }
}

TEST(FrontEndLimits, AFloodOfIdleConnectionsLeavesServedOnesGoingOn) {
  LimitedServer server(ServerLimits{.maxConnections = 60});
  const std::string req = "GET /api/system/info HTTP/1.1\r\n" + hostLine(server.port()) + "\r\n";
  RawConn served(server.port());
  ASSERT_TRUE(served.send(req));
  ASSERT_EQ(served.read().status, 200);

  std::vector<std::unique_ptr<RawConn>> flood;
  for (int i = 0; i < 200; ++i) flood.push_back(std::make_unique<RawConn>(server.port(), 3));
  // The connection being served goes on while the flood holds every other place.
  ASSERT_TRUE(served.send(req));
  EXPECT_EQ(served.read().status, 200);
  // Beyond the cap new connections are closed at once, not left to wait.
  // (the served connection and 59 of the flood fill the 60 places).
  int closed = 0;
  for (size_t i = 59; i < flood.size(); ++i) {
    pollfd pf{flood[i]->fd(), POLLIN, 0};
    if (::poll(&pf, 1, 2000) > 0 && flood[i]->closedByServer()) ++closed;
  }
  EXPECT_EQ(closed, 141);
  flood.clear();
  // Once the flood is gone a new client is served.
  int status = 0;
  for (int i = 0; i < 100 && status != 200; ++i) {
    RawConn fresh(server.port(), 3);
    if (fresh.send(req)) status = fresh.read().status;
    if (status != 200) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(status, 200);
}

TEST(FrontEndLimits, TwoThousandIdleConnectionsStillLeaveRoomForARequest) {
  platform::raiseOpenFileLimit();
  rlimit lim{};
  ::getrlimit(RLIMIT_NOFILE, &lim);
  if (lim.rlim_cur < 8192) GTEST_SKIP() << "the descriptor limit here is " << lim.rlim_cur;
  TestServer server;
  std::vector<std::unique_ptr<RawConn>> idle;
  for (int i = 0; i < 2000; ++i) {
    idle.push_back(std::make_unique<RawConn>(server.port()));
    ASSERT_TRUE(idle.back()->connected());
  }
  auto r = httpRequest(server.port(), "GET", "/api/system/info");
  EXPECT_EQ(r.status, 200);
}

}  // namespace
}  // namespace mivak::testing
