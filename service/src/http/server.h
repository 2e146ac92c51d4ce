// The loopback HTTP server and its front-end handler: security headers, path cleaning,
// the API router and the embedded web files.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

#include "http/request.h"
#include "http/response.h"
#include "system/result.h"

namespace httplib {
class Server;
}

namespace mivak {

class App;

// The front end for one request: sets the three security headers, then answers from the
// API router or the embedded files.
void serveFrontEnd(App& app, Request& r, Response& w);

// The content type of an embedded file by its extension.
std::string contentTypeFor(const std::string& name);

// Cleans a URL path as a request multiplexer does: one slash between segments, "." and
// ".." resolved, a trailing slash kept.
std::string cleanURLPath(const std::string& p);

struct ServerLimits {
  std::chrono::seconds readHeader{10};
  std::chrono::seconds idle{60};
};

class HttpServer {
 public:
  explicit HttpServer(App& app, ServerLimits limits = {});
  ~HttpServer();

  // Takes the address; port 0 picks a free one (see port()).
  Status bind(const std::string& host, int port);
  // Serves until stop(); the error of a failed serve, none after stop().
  Status serve();
  // Closes the listener; running requests may finish.
  void stop();
  // Waits until no request is running, at most `limit`; true when idle.
  bool waitIdle(std::chrono::milliseconds limit);
  int port() const { return port_; }

 private:
  App& app_;
  std::unique_ptr<httplib::Server> svr_;
  std::shared_ptr<std::atomic<int>> inflight_;
  std::atomic<bool> stopped_{false};
  int port_ = 0;
};

}  // namespace mivak
