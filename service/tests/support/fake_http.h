// A loopback HTTP server for standing in for outside services (geocoder, broker, update
// service). Each test gives it a handler; it can also hold a request open to play a
// service that never answers.
#pragma once

#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace mivak::testing {

class FakeHttpServer {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

  // Listens on 127.0.0.1 at an ephemeral port; every path and method reach `handler`.
  explicit FakeHttpServer(Handler handler);
  ~FakeHttpServer();
  FakeHttpServer(const FakeHttpServer&) = delete;
  FakeHttpServer& operator=(const FakeHttpServer&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:<port>" followed by `path`.
  std::string url(const std::string& path = "") const;

  // Replaces the handler (for fakes whose behaviour changes during a test).
  void setHandler(Handler handler);
  // Blocks the calling handler until the server is being destroyed: a service that
  // accepts the connection and never answers.
  void hang();

  // The requests seen so far (copies).
  std::vector<httplib::Request> requests() const;

 private:
  httplib::Server svr_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool stopping_ = false;
  Handler handler_;
  std::vector<httplib::Request> seen_;
};

}  // namespace mivak::testing
