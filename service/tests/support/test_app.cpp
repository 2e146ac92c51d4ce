/*
 * Builds the App under test and talks to it over HTTP, with helpers that undo their changes to
 * folders and environment variables. TestServer makes an App in a temporary folder, runs it on its
 * own thread and learns the port through a callback; get, post and login then go through
 * httpRequest. A request without an answer gives a default HttpResult instead of an exception, so
 * the test decides what that means.
 */
#include "support/test_app.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <stdlib.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>

#include "http/request.h"

namespace mivak::testing {

TempDir::TempDir() {
  // mkdtemp writes the final name over the X characters in place, so it needs a writable buffer.
  std::string tmpl = (std::filesystem::temp_directory_path() / "mivak-test-XXXXXX").string();
  char* p = mkdtemp(tmpl.data());
  if (!p) throw std::runtime_error("mkdtemp failed");
  path_ = p;
}

TempDir::~TempDir() {
  // With an error_code a failed removal is not thrown, which would end the program from a
  // destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

ScopedEnv::ScopedEnv(const char* name, const std::string& value) : name_(name) {
  // A variable that is set but empty also counts as had_, so it comes back empty instead of being
  // removed. The value is copied before setenv can invalidate the pointer.
  if (const char* v = std::getenv(name)) {
    had_ = true;
    old_ = v;
  }
  setenv(name, value.c_str(), 1);
}

ScopedEnv::~ScopedEnv() {
  if (had_) setenv(name_.c_str(), old_.c_str(), 1);
  else unsetenv(name_.c_str());
}

Json HttpResult::json() const {
  // Parsing without exceptions turns a malformed body into a discarded value, returned here as
  // null.
  auto j = Json::parse(body, nullptr, false);
  return j.is_discarded() ? Json() : j;
}

bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds bound) {
  auto until = std::chrono::steady_clock::now() + bound;
  // The condition is tested before the clock, so a bound of 0 still gives it one try.
  while (!done()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

HttpResult httpRequest(int port, const std::string& method, const std::string& target, const std::string& body,
                       const std::map<std::string, std::string>& headers) {
  httplib::Client cli("127.0.0.1", port);
  cli.set_read_timeout(120, 0);
  httplib::Headers h;
  for (const auto& [k, v] : headers) h.emplace(k, v);
  std::string ct = "application/x-www-form-urlencoded";
  auto it = headers.find("Content-Type");
  if (it != headers.end()) ct = it->second;
  auto res = [&]() -> httplib::Result {
    if (method == "POST") return cli.Post(target.c_str(), h, body, ct.c_str());
    if (method == "PUT") return cli.Put(target.c_str(), h, body, ct.c_str());
    if (method == "PATCH") return cli.Patch(target.c_str(), h, body, ct.c_str());
    if (method == "DELETE") return cli.Delete(target.c_str(), h);
    if (method == "HEAD") return cli.Head(target.c_str(), h);
    // Any method not named above is sent as a GET.
    return cli.Get(target.c_str(), h);
  }();
  HttpResult out;
  if (!res) return out;
  out.status = res->status;
  out.body = std::move(res->body);
  for (const auto& [k, v] : res->headers) {
    // Names are lowercased, so Content-Type is found as content-type. A repeated header keeps only
    // the last value visited.
    std::string lk = k;
    for (char& c : lk) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    out.headers[lk] = v;
  }
  return out;
}

std::unique_ptr<App> makeApp(const std::string& root, std::function<void(AppOptions&)> tune) {
  AppOptions opts;
  opts.paths = pathsUnder(root + "/MIVAK");
  // Runs after the paths are set, so a test can change them as well.
  if (tune) tune(opts);
  auto app = newApp(std::move(opts));
  if (!app) throw std::runtime_error("newApp: " + app.error());
  return std::move(*app);
}

TestServer::TestServer(std::function<void(AppOptions&)> tune) {
  app_ = makeApp(dir_.path(), std::move(tune));
  std::mutex mu;
  std::condition_variable cv;
  bool ready = false;
  thread_ = std::thread([&] {
    auto r = runServer(*app_, false, "127.0.0.1", 0, [&](int port) {
      std::lock_guard lk(mu);
      port_ = port;
      ready = true;
      cv.notify_all();
    });
    // A failed start must set ready too, or the constructor would wait forever; port_ is then
    // still 0, which tells the two cases apart.
    if (!r) {
      std::lock_guard lk(mu);
      ready = true;
      cv.notify_all();
    }
  });
  std::unique_lock lk(mu);
  cv.wait(lk, [&] { return ready; });
  if (port_ == 0) {
    lk.unlock();
    // The destructor does not run when a constructor throws, and destroying a thread that is still
    // joinable would end the program.
    thread_.join();
    throw std::runtime_error("test server did not listen");
  }
}

TestServer::~TestServer() {
  app_->cancel();
  if (thread_.joinable()) thread_.join();
}

HttpResult TestServer::get(const std::string& target, const std::string& token) {
  std::map<std::string, std::string> h;
  if (!token.empty()) h["X-MIVAK-SESSION"] = token;
  return httpRequest(port_, "GET", target, "", h);
}

HttpResult TestServer::post(const std::string& target, const std::map<std::string, std::string>& form,
                            const std::string& token) {
  std::string body;
  for (const auto& [k, v] : form) {
    if (!body.empty()) body += '&';
    // Escaping keeps an & or = inside a value from being read as a separator.
    body += queryEscape(k) + "=" + queryEscape(v);
  }
  std::map<std::string, std::string> h;
  if (!token.empty()) h["X-MIVAK-SESSION"] = token;
  return httpRequest(port_, "POST", target, body, h);
}

std::string TestServer::login(const std::string& user, const std::string& password) {
  auto r = post("/api/auth/login", {{"username", user}, {"password", password}});
  auto j = r.json();
  // A refused login or a body that is not JSON gives "", which get() and post() take as no session
  // header.
  if (!j.is_object() || !j.contains("token")) return "";
  return j["token"].get<std::string>();
}

}  // namespace mivak::testing
