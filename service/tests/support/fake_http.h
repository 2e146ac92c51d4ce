// A loopback HTTP server that answers every GET with a chosen status after a chosen delay,
// or never accepts at all: what a probe may meet on the service's port.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <thread>

namespace httplib {
class Server;
}

namespace mivak::testing {

struct FakeAnswer {
  int status = 200;
  std::chrono::milliseconds delay{0};  // before the answer is written
  std::string body = "{}";
};

class FakeHttpServer {
 public:
  // Listens on host:port (port 0 picks a free one); throws when the port cannot be taken.
  explicit FakeHttpServer(FakeAnswer answer, const std::string& host = "127.0.0.1", int port = 0);
  ~FakeHttpServer();
  FakeHttpServer(const FakeHttpServer&) = delete;
  FakeHttpServer& operator=(const FakeHttpServer&) = delete;

  int port() const { return port_; }
  std::string url(const std::string& path) const;
  int hits() const;

 private:
  std::unique_ptr<httplib::Server> svr_;
  std::thread thread_;
  int port_ = 0;
  std::shared_ptr<int> hits_;
};

}  // namespace mivak::testing
