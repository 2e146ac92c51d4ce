// A loopback HTTP server that answers every GET with a chosen status after a chosen delay,
// on a chosen port (the service's own fixed port too): what the start-up probe may meet.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <thread>

namespace httplib {
class Server;
}

namespace mivak::testing {

struct ProbeAnswer {
  int status = 200;
  std::chrono::milliseconds delay{0};  // before the answer is written
  std::string body = "{}";
};

class ProbeServer {
 public:
  // Listens on host:port (port 0 picks a free one); throws when the port cannot be taken.
  explicit ProbeServer(ProbeAnswer answer, const std::string& host = "127.0.0.1", int port = 0);
  ~ProbeServer();
  ProbeServer(const ProbeServer&) = delete;
  ProbeServer& operator=(const ProbeServer&) = delete;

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
