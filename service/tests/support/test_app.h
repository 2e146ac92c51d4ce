// Test fixtures: an App on a temporary data root, served on an ephemeral loopback port,
// and a small HTTP client that speaks to it.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "app/app.h"
#include "http/json.h"

namespace mivak::testing {

// A fresh temporary folder, removed with the object.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Sets an environment variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value);
  ~ScopedEnv();

 private:
  std::string name_;
  std::string old_;
  bool had_ = false;
};

struct HttpResult {
  int status = 0;
  std::string body;
  std::map<std::string, std::string> headers;  // lower-case names
  Json json() const;  // the body parsed; null when it is not JSON
};

// Polls `done` until it holds, at most `bound` (a bound on a wait, not a speed figure).
bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds bound = std::chrono::seconds(15));

// Sends one request to 127.0.0.1:port (no keep-alive).
HttpResult httpRequest(int port, const std::string& method, const std::string& target,
                       const std::string& body = "",
                       const std::map<std::string, std::string>& headers = {});

// An App built by newApp on a temporary root and served on an ephemeral port.
class TestServer {
 public:
  explicit TestServer(std::function<void(AppOptions&)> tune = nullptr);
  ~TestServer();

  App& app() { return *app_; }
  int port() const { return port_; }
  const std::string& root() const { return dir_.path(); }

  HttpResult get(const std::string& target, const std::string& token = "");
  // POSTs form fields URL-encoded.
  HttpResult post(const std::string& target, const std::map<std::string, std::string>& form,
                  const std::string& token = "");
  // Logs in and returns the session token ("" on failure).
  std::string login(const std::string& user, const std::string& password);

 private:
  TempDir dir_;
  std::unique_ptr<App> app_;
  std::thread thread_;
  int port_ = 0;
};

// Builds an App on a temporary root without serving it.
std::unique_ptr<App> makeApp(const std::string& root, std::function<void(AppOptions&)> tune = nullptr);

}  // namespace mivak::testing
