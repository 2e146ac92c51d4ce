// Hostile relayed requests, sent through the fake broker to the agent: header names and
// values with line breaks or NUL, a second Host, forwarding and hop-by-hop headers, an
// oversize value, a path with line breaks or naming another host, a body that carries a
// second request. The local port is a raw recorder, so a split request or a smuggled
// header would show in the bytes as they arrived; every hostile request gets its answer row,
// and a clean one still goes through afterwards.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>

#include "support/accounts.h"
#include "support/fake_broker.h"
#include "support/test_app.h"

using namespace std::chrono_literals;
using nlohmann::json;

namespace mivak::testing {
namespace {

std::string lowerText(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// A stand-in for the local port that keeps each request as the bytes that arrived: the
// header block up to the first blank line, the body its Content-Length announces, and
// whatever else came on the connection. Every request is answered 200 "{}" and closed.
class RawRecorder {
 public:
  struct Seen {
    std::string head, body, extra;
  };

  RawRecorder() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 16) != 0) return;
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~RawRecorder() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    ::close(fd_);
  }
  int port() const { return port_; }
  std::vector<Seen> seen() {
    std::lock_guard lk(mu_);
    return seen_;
  }

 private:
  // Reads what is there within `wait`; false when nothing came (or the peer closed).
  static bool readSome(int c, std::string& into, std::chrono::milliseconds wait) {
    pollfd p{c, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0) return false;
    char buf[65536];
    ssize_t n = ::recv(c, buf, sizeof buf, 0);
    if (n <= 0) return false;
    into.append(buf, static_cast<size_t>(n));
    return true;
  }

  void take(int c) {
    std::string in;
    size_t end;
    while ((end = in.find("\r\n\r\n")) == std::string::npos) {
      if (!readSome(c, in, 5s) || in.size() > (32u << 20)) return;
    }
    Seen s;
    s.head = in.substr(0, end);
    std::string rest = in.substr(end + 4);
    size_t length = 0;
    std::string h = lowerText(s.head);
    if (auto at = h.find("\r\ncontent-length:"); at != std::string::npos) {
      length = std::strtoul(h.c_str() + at + 17, nullptr, 10);
    }
    while (rest.size() < length && readSome(c, rest, 5s)) {
    }
    s.body = rest.substr(0, std::min(length, rest.size()));
    s.extra = rest.substr(s.body.size());
    // A smuggled second request would follow in the same burst.
    while (readSome(c, s.extra, 100ms)) {
    }
    {
      std::lock_guard lk(mu_);
      seen_.push_back(std::move(s));
    }
    std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}";
    (void)::send(c, answer.data(), answer.size(), MSG_NOSIGNAL);
  }

  void serve() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      take(c);
      ::close(c);
    }
  }

  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mu_;
  std::vector<Seen> seen_;
};

// One request as the local port saw it: a single request line for `method` and `path`,
// then only the listed headers, each once, each on a line of its own, Host naming the
// local port; the body exactly as relayed, and nothing after it.
void expectOneCleanRequest(const RawRecorder::Seen& s, const std::string& method, const std::string& path,
                           const std::string& body, int port) {
  EXPECT_EQ(s.extra, "") << "bytes after the request";
  EXPECT_EQ(s.body, body);
  std::vector<std::string> lines;
  size_t pos = 0;
  while (pos <= s.head.size()) {
    size_t end = s.head.find("\r\n", pos);
    if (end == std::string::npos) end = s.head.size();
    lines.push_back(s.head.substr(pos, end - pos));
    pos = end + 2;
  }
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], method + " " + path + " HTTP/1.1");
  // The agent's own mark of a replay comes on top of the listed ones.
  static const std::set<std::string> allowed = {"host", "accept", "content-type", "x-mivak-session", "content-length",
                                                "x-mivak-relay"};
  std::set<std::string> names;
  for (size_t i = 1; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    EXPECT_EQ(line.find_first_of(std::string("\r\n\0", 3)), std::string::npos) << json(line).dump();
    size_t colon = line.find(':');
    ASSERT_NE(colon, std::string::npos) << json(line).dump();
    std::string name = lowerText(line.substr(0, colon));
    EXPECT_TRUE(allowed.contains(name)) << "header outside the list: " << json(line).dump();
    EXPECT_TRUE(names.insert(name).second) << "header twice: " << name;
    if (name == "host") {
      EXPECT_EQ(line.substr(colon + 1), " 127.0.0.1:" + std::to_string(port));
    }
  }
}

class RelayInjection : public ::testing::Test {
 protected:
  void SetUp() override {
    srv_ = std::make_unique<TestServer>([](AppOptions& o) {
      o.timing.relayIdle = 50ms;
      o.timing.relayHeartbeatRetry = 50ms;
      o.timing.relayPollRetry = 50ms;
    });
    addUser(srv_->app(), {.username = "boss", .password = "Boss#2024", .role = "admin", .permissions = "*"});
    admin_ = srv_->login("boss", "Boss#2024");
    ASSERT_FALSE(admin_.empty());
    ASSERT_TRUE(srv_->app().setSettings({{"p2p_broker_url", broker_.base()}, {"p2p_enabled", "1"}}));
    ASSERT_TRUE(waitFor([&] { return srv_->get("/api/p2p/status", admin_).json().value("online", false); }));
    // From here the agent replays against the recorder.
    srv_->app().listenPort = local_.port();
  }

  FakeBroker broker_;
  RawRecorder local_;
  std::unique_ptr<TestServer> srv_;
  std::string admin_;
};

TEST_F(RelayInjection, HostileRequestsGetAnAnswerAndNeverReachTheLocalPortAsSent) {
  const std::string nul("\0", 1);
  const std::string form = "application/x-www-form-urlencoded";
  struct Case {
    const char* what;
    std::string method, path;
    json headers;
    std::string body;
    const char* refused;  // the code of the refusal; null: replayed without the headers outside the list
  };
  const char* kHeader = "p2p_header_not_allowed";
  const Case cases[] = {
      {"CR LF in a value adds a header", "GET", "/api/x", {{"Accept", "a\r\nX-Evil: 1"}}, "", kHeader},
      {"CR LF CR LF in a value starts a second request", "GET", "/api/x",
       {{"X-MIVAK-SESSION", "t\r\n\r\nGET /api/admin HTTP/1.1\r\nHost: 127.0.0.1"}}, "", kHeader},
      {"a lone LF in a value", "GET", "/api/x", {{"X-MIVAK-SESSION", "t\nHost: evil.example"}}, "", kHeader},
      {"a lone CR in a value", "GET", "/api/x", {{"Accept", "a\rX-Evil: 1"}}, "", kHeader},
      {"NUL in a value", "GET", "/api/x", {{"Accept", "a" + nul + "b"}}, "", kHeader},
      {"a control byte in a header left out", "GET", "/api/x", {{"Cookie", "a\x01" "b"}}, "", kHeader},
      {"CR LF in a name", "GET", "/api/x", {{"X-Evil\r\nHost", "evil.example"}}, "", kHeader},
      {"NUL in a name", "GET", "/api/x", {{"Accept" + nul + "X", "a"}}, "", kHeader},
      {"a colon in a name", "GET", "/api/x", {{"Accept: x\r\nX-Evil", "1"}}, "", kHeader},
      {"a blank in a name", "GET", "/api/x", {{"Accept ", "a"}}, "", kHeader},
      {"an empty name", "GET", "/api/x", {{"", "a"}}, "", kHeader},
      {"a listed header twice in two letter cases", "GET", "/api/x", {{"Accept", "a"}, {"accept", "b"}}, "", kHeader},
      {"an oversize value", "GET", "/api/x", {{"Accept", std::string(64 * 1024, 'a')}}, "", kHeader},
      {"a value that is not text", "GET", "/api/x", {{"Accept", 5}}, "", kHeader},
      {"headers that are not an object", "GET", "/api/x", "Accept: a", "", kHeader},
      {"a path with CR LF", "GET", "/api/x HTTP/1.1\r\nHost: evil.example\r\n\r\nGET /api/y", json::object(), "", "p2p_path_not_allowed"},
      {"a path with a lone LF", "GET", "/api/x\nX-Evil: 1", json::object(), "", "p2p_path_not_allowed"},
      {"a full URL to another host", "GET", "http://evil.example/api/x", json::object(), "", "p2p_path_not_allowed"},
      {"a scheme-relative URL to another host", "GET", "//evil.example/api/x", json::object(), "", "p2p_path_not_allowed"},
      {"a second Host", "GET", "/api/x", {{"Host", "evil.example"}, {"host", "evil.example:80"}}, "", nullptr},
      {"forwarding headers", "GET", "/api/x",
       {{"X-Forwarded-For", "10.0.0.1"}, {"X-Forwarded-Host", "evil.example"}, {"Forwarded", "for=10.0.0.1"},
        {"X-Real-IP", "10.0.0.1"}},
       "", nullptr},
      {"hop-by-hop headers on a POST", "POST", "/api/x",
       {{"Content-Type", form}, {"Connection", "keep-alive, X-MIVAK-SESSION"}, {"Transfer-Encoding", "chunked"},
        {"Content-Length", "0"}, {"TE", "trailers"}, {"Upgrade", "h2c"}, {"Keep-Alive", "timeout=5"},
        {"Proxy-Connection", "keep-alive"}, {"Expect", "100-continue"}},
       "a=1", nullptr},
      {"a body that holds a second request", "POST", "/api/x", {{"Content-Type", form}},
       "a=1\r\n\r\nGET /api/admin HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", nullptr},
      {"an @ in the path keeps the local host", "GET", "/api/x@evil.example", json::object(), "", nullptr},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string id = "hostile-" + std::to_string(++n);
    size_t before = local_.seen().size();
    json answer = broker_.relay(
        {{"id", id}, {"method", c.method}, {"path", c.path}, {"headers", c.headers}, {"body", c.body}}, 15s);
    ASSERT_TRUE(answer.is_object()) << "no answer row";
    EXPECT_EQ(answer["id"], id);
    auto seen = local_.seen();
    if (c.refused) {
      EXPECT_EQ(answer["status"], 400);
      EXPECT_EQ(answer["body"], std::string(R"({"ok":false,"error":")") + c.refused + "\"}");
      EXPECT_EQ(seen.size(), before) << "reached the local port";
      continue;
    }
    EXPECT_EQ(answer["status"], 200);
    ASSERT_EQ(seen.size(), before + 1);
    expectOneCleanRequest(seen.back(), c.method, c.path, c.body, local_.port());
  }

  // The agent keeps working: a clean request still goes through.
  ASSERT_TRUE(waitFor([&] { return srv_->get("/api/p2p/status", admin_).json().value("online", false); }));
  size_t before = local_.seen().size();
  json clean = broker_.relay({{"id", "clean"}, {"method", "GET"}, {"path", "/api/employees/list"},
                              {"headers", {{"X-MIVAK-SESSION", "tok"}, {"Accept", "application/json"}}}, {"body", ""}});
  ASSERT_TRUE(clean.is_object());
  EXPECT_EQ(clean["status"], 200);
  auto seen = local_.seen();
  ASSERT_EQ(seen.size(), before + 1);
  expectOneCleanRequest(seen.back(), "GET", "/api/employees/list", "", local_.port());
  EXPECT_NE(seen.back().head.find("\r\nX-MIVAK-SESSION: tok"), std::string::npos);
  EXPECT_NE(seen.back().head.find("\r\nAccept: application/json"), std::string::npos);
}

}  // namespace
}  // namespace mivak::testing
