// The HTTP front end: security headers on every answer, path cleaning and redirects, the
// embedded files with their types and byte ranges, plain-text 404s.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <thread>

#include "http/server.h"
#include "support/test_app.h"
#include "system/embedded.h"

namespace mivak::testing {
namespace {

// Exercises the HTTP front end through a real listening port, then the server's stop and its
// handling of long requests. The FrontEnd tests send requests through httpRequest and compare
// status, headers and body, while rawRedirect uses a plain socket where the exact bytes of
// Location matter. The helper tests call the path and content-type functions directly. The last
// tests register routes that block on a shared future: a test waits until the handler reports that
// it was entered, acts on the server, then fulfils the promise and joins the client threads before
// it reads their results.
void expectSecurityHeaders(const HttpResult& r) {
  EXPECT_EQ(r.headers.count("x-content-type-options") ? r.headers.at("x-content-type-options") : "", "nosniff");
  EXPECT_EQ(r.headers.count("x-frame-options") ? r.headers.at("x-frame-options") : "", "DENY");
  EXPECT_EQ(r.headers.count("referrer-policy") ? r.headers.at("referrer-policy") : "", "no-referrer");
}

// An absent header reads as an empty string, so a comparison with "" below means that the header
// was not sent or was empty.
std::string header(const HttpResult& r, const std::string& name) {
  auto it = r.headers.find(name);
  return it == r.headers.end() ? "" : it->second;
}

class FrontEnd : public ::testing::Test {
 protected:
  // Creates the session directly in the server's session store instead of logging in, so the tests
  // depend on neither a password nor the login route.
  std::string sessionToken() {
    db::Row user{{"id", std::int64_t{1}}, {"username", std::string("admin")}, {"role", std::string("admin")}};
    return server_.app().sessions->New(user).Token;
  }
  HttpResult get(const std::string& target, std::map<std::string, std::string> headers = {}) {
    return httpRequest(server_.port(), "GET", target, "", headers);
  }
  // GoogleTest builds a new fixture object for each test, so each one talks to a server of its
  // own.
  TestServer server_;
};

TEST_F(FrontEnd, EveryKindOfAnswerCarriesTheSecurityHeaders) {
  // The 416 row needs web_config.js to be shorter than 100,000 bytes, because its range starts at
  // offset 99999.
  struct Case {
    const char* target;
    std::map<std::string, std::string> headers;
    int status;
  } cases[] = {
      {"/web_config.js", {}, 200},                         // embedded file
      {"/web_config.js", {{"Range", "bytes=0-3"}}, 206},   // part of one
      {"/web_config.js", {{"Range", "bytes=99999-"}}, 416}, // a range past the end
      {"/index.html", {}, 301},                            // redirect
      {"/api", {}, 301},                                   // redirect to the API root
      {"/a//b", {}, 301},                                  // path cleaning
      {"/nothing-here.js", {}, 404},                       // missing file
      {"/api/system/info", {}, 200},                       // API answer
      {"/api/nothing", {}, 401},                           // API refusal
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    auto r = get(c.target, c.headers);
    EXPECT_EQ(r.status, c.status);
    expectSecurityHeaders(r);
  }
}

// The status line and the Location header of one request sent as raw bytes (the test
// client would decode the Location header).
std::pair<std::string, std::string> rawRedirect(int port, const std::string& target) {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A failed connection gives two empty strings, which match no expected status line, so the
  // calling test reports it as a mismatch.
  if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return {};
  // "Connection: close" makes the server end the connection after its answer. The read loop below
  // stops only when read returns zero or an error, so on a kept-alive connection it would sit
  // waiting for more.
  std::string req = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nConnection: close\r\n\r\n";
  (void)::write(s, req.data(), req.size());
  std::string resp;
  char buf[4096];
  // The answer may arrive in several pieces, so they are appended by the count read returned and
  // not as C strings.
  for (ssize_t n; (n = ::read(s, buf, sizeof buf)) > 0;) resp.append(buf, static_cast<size_t>(n));
  ::close(s);
  std::string status = resp.substr(0, resp.find("\r\n"));
  std::string location;
  // Including the preceding line break makes the name match only at the start of a header line.
  // The 12 added below is the length of that search text: two for the line break, nine for
  // "Location:" and one for the space.
  auto at = resp.find("\r\nLocation: ");
  if (at != std::string::npos) {
    at += 12;
    location = resp.substr(at, resp.find("\r\n", at) - at);
  }
  // If the server decoded %0d%0a into the Location value, the rest of the path would become a
  // header line of its own. The added text then makes the comparison with the expected location
  // fail.
  if (resp.find("\r\nSet-Cookie") != std::string::npos) location += " (and a Set-Cookie header)";
  return {status, location};
}

TEST_F(FrontEnd, PathsAreCleanedByRedirect) {
  // Queries are carried over unchanged and %20 stays encoded, while %0d%0a comes back in upper
  // case but still encoded. A path that ends in ".." keeps a trailing slash: "/x/y/.." becomes
  // "/x/".
  struct Case {
    const char* target;
    const char* location;
  } cases[] = {
      {"/index.html", "/"},
      {"/api", "/api/"},
      {"/api?x=1&y=2", "/api/?x=1&y=2"},
      {"//web_config.js", "/web_config.js"},
      {"/a/../web_config.js?v=3", "/web_config.js?v=3"},
      {"/./api/system/info?z=%20", "/api/system/info?z=%20"},
      {"/api/../api/system//info", "/api/system/info"},
      {"/x/y/..", "/x/"},
      {"/a%20b//", "/a%20b/"},
      {"/%0d%0aSet-Cookie:%20a=b//", "/%0D%0ASet-Cookie:%20a=b/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    auto [status, location] = rawRedirect(server_.port(), c.target);
    EXPECT_EQ(status, "HTTP/1.1 301 Moved Permanently");
    EXPECT_EQ(location, c.location);
  }
}

TEST_F(FrontEnd, ApiRootAnswersWithTheRouter) {
  // The same path answers 401 without a session and 404 with one, so a caller without a session
  // does not learn whether an API path exists.
  auto anon = get("/api/");
  EXPECT_EQ(anon.status, 401);
  EXPECT_EQ(anon.json()["error"], "unauthorized");
  auto withSession = get("/api/", {{"X-MIVAK-SESSION", sessionToken()}});
  EXPECT_EQ(withSession.status, 404);
  EXPECT_EQ(withSession.json()["error"], "not_found");
  EXPECT_EQ(header(withSession, "cache-control"), "no-store");
  EXPECT_EQ(header(withSession, "content-type"), "application/json; charset=utf-8");
}

TEST_F(FrontEnd, EmbeddedFilesAreServedWithTheirTypeAndNoCacheHeader) {
  size_t n = 0;
  const EmbeddedFile* files = embeddedWebFiles(&n);
  // With an empty list the loop below would check nothing and the test would still pass.
  ASSERT_GT(n, 0u);
  for (size_t i = 0; i < n; ++i) {
    std::string name = files[i].name;
    SCOPED_TRACE(name);
    // The explicit size keeps zero bytes inside binary files such as images, where a C string
    // would end early.
    std::string bytes(reinterpret_cast<const char*>(files[i].data), files[i].size);
    // The start page is requested as "/" because "/index.html" answers with a redirect. A query
    // string must not change what is served.
    if (name == "index.html") {
      for (const char* target : {"/", "/?lang=en"}) {
        auto r = get(target);
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.body, bytes);
        EXPECT_EQ(header(r, "cache-control"), "no-cache");
        EXPECT_EQ(header(r, "content-type"), "text/html; charset=utf-8");
      }
      continue;
    }
    auto r = get("/" + name);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, bytes);
    // The expected type comes from the same function the server side offers, so this checks that
    // the header agrees with it; ContentTypeByExtension checks the function's own results.
    EXPECT_EQ(header(r, "content-type"), contentTypeFor(name));
    EXPECT_EQ(header(r, "cache-control"), "");
    EXPECT_EQ(header(r, "last-modified"), "");
  }
}

TEST_F(FrontEnd, ByteRangesOfEmbeddedFiles) {
  auto whole = get("/web_config.js");
  ASSERT_EQ(whole.status, 200);
  // The ranges below reach offset 6 and the last five bytes, so a file of more than ten bytes
  // contains them all.
  ASSERT_GT(whole.body.size(), 10u);
  std::string size = std::to_string(whole.body.size());

  auto head = get("/web_config.js", {{"Range", "bytes=0-3"}});
  EXPECT_EQ(head.status, 206);
  // Both ends of a byte range are inclusive, so 0-3 is four bytes.
  EXPECT_EQ(head.body, whole.body.substr(0, 4));
  EXPECT_EQ(header(head, "content-range"), "bytes 0-3/" + size);

  // A range without a start counts from the end: "-5" asks for the last five bytes, not for
  // offsets 0 to 5.
  auto tail = get("/web_config.js", {{"Range", "bytes=-5"}});
  EXPECT_EQ(tail.status, 206);
  EXPECT_EQ(tail.body, whole.body.substr(whole.body.size() - 5));

  auto open = get("/web_config.js", {{"Range", "bytes=6-"}});
  EXPECT_EQ(open.status, 206);
  EXPECT_EQ(open.body, whole.body.substr(6));

  auto two = get("/web_config.js", {{"Range", "bytes=0-1,4-5"}});
  EXPECT_EQ(two.status, 206);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test; the
  // boundary text after it is left open.
  EXPECT_EQ(header(two, "content-type").rfind("multipart/byteranges; boundary=", 0), 0u);
  EXPECT_NE(two.body.find("Content-Range: bytes 4-5/" + size), std::string::npos);

  // An API answer is never cut: a Range header leaves it whole.
  auto api = get("/api/system/info", {{"Range", "bytes=0-3"}});
  EXPECT_EQ(api.status, 200);
  EXPECT_TRUE(api.json().is_object());
  EXPECT_EQ(header(api, "content-range"), "");
}

// A client that offers compression still gets each answer as it is, a byte range included.
TEST_F(FrontEnd, AnswersAreNeverCompressed) {
  const std::map<std::string, std::string> offers = {{"Accept-Encoding", "br, gzip, deflate"}};
  for (const char* target : {"/app.js", "/api/system/info"}) {
    SCOPED_TRACE(target);
    auto r = get(target, offers);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(header(r, "content-encoding"), "");
    // The length is compared with the body as received, so the two would differ if a compressed
    // length were announced for a body the client had unpacked.
    EXPECT_EQ(header(r, "content-length"), std::to_string(r.body.size()));
  }
  auto whole = get("/app.js");
  // The range must count bytes of the plain file: 0-99 has to equal the first 100 bytes of the
  // answer fetched without any offer.
  auto part = get("/app.js", {{"Accept-Encoding", "br, gzip"}, {"Range", "bytes=0-99"}});
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(header(part, "content-encoding"), "");
  EXPECT_EQ(part.body, whole.body.substr(0, 100));
}

TEST_F(FrontEnd, MissingFileIsPlainText) {
  // "/sub/app.js" ends in the name of a file that does exist at "/app.js", so a lookup by the last
  // path part alone would fail here.
  for (const char* target : {"/nothing.js", "/sub/app.js", "/employee/", "/.mivak"}) {
    SCOPED_TRACE(target);
    auto r = get(target);
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(header(r, "content-type").rfind("text/plain", 0), 0u);
    EXPECT_TRUE(r.json().is_null()) << "not a JSON answer: " << r.body;
  }
}

// The extension is matched without regard to case, and a name without one falls back to
// application/octet-stream.
TEST(FrontEndHelpers, ContentTypeByExtension) {
  struct Case {
    const char* name;
    const char* type;
  } cases[] = {
      {"index.html", "text/html; charset=utf-8"},   {"app.js", "text/javascript; charset=utf-8"},
      {"styles.css", "text/css; charset=utf-8"},    {"brand-logo.png", "image/png"},
      {"ICON.PNG", "image/png"},                    {"data.json", "application/json"},
      {"noextension", "application/octet-stream"},
  };
  for (const auto& c : cases) EXPECT_EQ(contentTypeFor(c.name), c.type) << c.name;
}

// The result starts with a slash even for empty or relative input, ".." at the root stays at the
// root, and a trailing slash survives. A final "." or ".." also leaves one, so "/a/b/." becomes
// "/a/b/".
TEST(FrontEndHelpers, CleanURLPath) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"/", "/"},           {"", "/"},          {"/a/b", "/a/b"},   {"/a//b", "/a/b"},
      {"/a/./b", "/a/b"},   {"/a/../b", "/b"},  {"/../a", "/a"},    {"/a/b/", "/a/b/"},
      {"/a/b/.", "/a/b/"},  {"/a/b/..", "/a/"}, {"/..", "/"},       {"a", "/a"},
  };
  for (const auto& c : cases) EXPECT_EQ(cleanURLPath(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace mivak::testing

namespace mivak::testing {
namespace {

// Only opens and closes a connection without sending a request, so the answer depends on the
// listener and not on a handler.
bool acceptsConnections(int port) {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(s);
  return ok;
}

TEST(GracefulStop, RunningRequestFinishesWhileNewConnectionsAreRefused) {
  // The handler keeps its own share of this flag, so the flag lives as long as the registered
  // route, whatever happens to the test's locals.
  auto entered = std::make_shared<std::atomic<bool>>(false);
  auto release = std::make_shared<std::promise<void>>();
  auto released = release->get_future().share();
  TestServer server;
  server.app().routes.publicRoutes.add("/api/test/slow", Guard::none(),
                                       [entered, released](App&, Response& w, Request&, const Session&) {
                                         *entered = true;
                                         // The time limit lets the handler end by itself if the
                                         // test never reaches the release.
                                         released.wait_for(std::chrono::seconds(20));
                                         writeOK(w, Json{{"finished", true}});
                                       });
  // An idle keep-alive connection beside the running request.
  httplib::Client idle("127.0.0.1", server.port());
  idle.set_keep_alive(true);
  ASSERT_TRUE(idle.Get("/api/system/info"));

  HttpResult slow;
  std::thread client([&] { slow = httpRequest(server.port(), "GET", "/api/test/slow"); });
  // Waits at most 2000 times 5 ms, about ten seconds. The stop signal must come after the handler
  // was entered, or the request itself could be refused.
  for (int i = 0; i < 2000 && !*entered; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(*entered);

  server.app().cancel();
  bool refused = false;
  for (int i = 0; i < 2000 && !refused; ++i) {
    refused = !acceptsConnections(server.port());
    if (!refused) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(refused) << "the listener closes on the stop signal";

  // Released only after the polling for refusal has ended, so the 200 below belongs to a request
  // that was still running during the stop.
  release->set_value();
  // The client thread writes slow, so it may be read only after this join.
  client.join();
  EXPECT_EQ(slow.status, 200);
  EXPECT_EQ(slow.json()["finished"], true);
}

}  // namespace
}  // namespace mivak::testing

namespace mivak::testing {
namespace {

// A route that holds its request until the test lets it go.
struct HeldRoute {
  std::shared_ptr<std::atomic<int>> entered = std::make_shared<std::atomic<int>>(0);
  std::shared_ptr<std::promise<void>> release = std::make_shared<std::promise<void>>();
  // Initialised from release, so it must stay declared after it. A promise gives out its future
  // only once; the shared form lets many handlers wait on copies.
  std::shared_future<void> released = release->get_future().share();

  // The handler captures copies of the counter and the future instead of a pointer to this struct.
  // Its 30-second limit is longer than the 15 seconds that waitEntered polls.
  void addTo(App& app, const std::string& path) {
    app.routes.publicRoutes.add(path, Guard::none(),
                                [entered = entered, released = released](App&, Response& w, Request&, const Session&) {
                                  ++*entered;
                                  released.wait_for(std::chrono::seconds(30));
                                  writeOK(w);
                                });
  }
  // The counter never goes down, so this tells how many requests have entered so far; they are
  // still held only as long as release has not been fulfilled.
  bool waitEntered(int n) {
    for (int i = 0; i < 3000 && *entered < n; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return *entered >= n;
  }
};

TEST(LongRequests, ManyHeldRequestsDoNotKeepOthersWaiting) {
  TestServer server;
  HeldRoute held;
  held.addTo(server.app(), "/api/test/held");
  // More held requests than the fixed pool of workers the server library would give (one
  // per core, at least eight).
  const int kHeld = static_cast<int>(std::max(40u, 2 * std::thread::hardware_concurrency()));
  std::vector<std::thread> clients;
  // Sized before the threads start, so each thread writes its own element and the vector never
  // reallocates under them.
  std::vector<HttpResult> results(kHeld);
  for (int i = 0; i < kHeld; ++i) {
    clients.emplace_back([&, i] { results[i] = httpRequest(server.port(), "GET", "/api/test/held"); });
  }
  bool allHeld = held.waitEntered(kHeld);
  auto info = allHeld ? httpRequest(server.port(), "GET", "/api/system/info") : HttpResult{};
  // Release and join come before the ASSERT below, because a failed ASSERT leaves the test at once
  // and destroying a thread that was not joined ends the process.
  held.release->set_value();
  for (auto& t : clients) t.join();
  ASSERT_TRUE(allHeld) << "only " << *held.entered << " of " << kHeld << " requests were taken up at once";
  EXPECT_EQ(info.status, 200);
  EXPECT_EQ(info.json()["ok"], true);
  for (const auto& r : results) EXPECT_EQ(r.status, 200);
}

TEST(LongRequests, StopDoesNotWaitPastItsGraceForARequestThatRunsOn) {
  TempDir dir;
  auto app = makeApp(dir.path());
  HeldRoute held;
  held.addTo(*app, "/api/test/held");
  HttpServer server(*app);
  // Port 0 lets the system choose a free port, so bind must come before the client asks
  // server.port() for the number.
  ASSERT_TRUE(server.bind("127.0.0.1", 0).has_value());
  Status served;
  std::thread serving([&] { served = server.serve(); });
  HttpResult result;
  std::thread client([&] { result = httpRequest(server.port(), "GET", "/api/test/held"); });
  ASSERT_TRUE(held.waitEntered(1));

  // The held request cannot finish within these 200 ms because its promise is fulfilled only
  // further down, so the stop has to run past its grace time.
  server.stop(std::chrono::milliseconds(200));
  serving.join();  // the accept loop ends although a request still runs
  EXPECT_TRUE(served.has_value());
  EXPECT_FALSE(server.waitIdle()) << "the held request outlives the grace time";

  held.release->set_value();
  client.join();
  EXPECT_EQ(result.status, 200) << "a request that ran on still gets its answer";
}

}  // namespace
}  // namespace mivak::testing
