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
  // The whole header of a request must arrive within this time (and each wait for more
  // body bytes is bounded by it).
  std::chrono::milliseconds readHeader{std::chrono::seconds(10)};
  // The whole body of a request must arrive within this time after its header.
  std::chrono::milliseconds readBody{std::chrono::seconds(30)};
  // A kept-alive connection waits this long for its next request.
  std::chrono::seconds idle{60};
  // A streamed answer (a long list, sent as it is read) whose client takes no byte for
  // this long ends its connection: its rows may be read in one transaction, which must not
  // stay open for a client that has gone quiet.
  std::chrono::seconds streamStall{60};
  // Open connections beyond this are closed at once; 0 chooses defaultConnectionCap().
  size_t maxConnections = 0;
};

inline constexpr size_t kMaxConnectionCap = 4096;

// Half the descriptor soft limit, at most kMaxConnectionCap: the rest stay free for the
// database, the log, the backups and the terminal adapters.
size_t defaultConnectionCap();

class Listener;

class HttpServer {
 public:
  struct State;

  explicit HttpServer(App& app, ServerLimits limits = {});
  ~HttpServer();

  // Takes the address; port 0 picks a free one (see port()).
  Status bind(const std::string& host, int port);
  // Serves until stop(); the error of a failed serve, none after stop().
  Status serve();
  // Graceful shutdown: closes the listener (new connections are refused) and the idle
  // keep-alive connections; running requests may finish until `grace` has passed. Safe to
  // call before serve() has begun and more than once (the first call counts).
  void stop(std::chrono::milliseconds grace = std::chrono::seconds(5));
  // After stop(): waits until every connection has ended or the grace time is over;
  // true when they all ended.
  bool waitIdle();
  int port() const { return port_; }
  size_t connectionCap() const;

 private:
  std::shared_ptr<State> state_;
  std::unique_ptr<Listener> svr_;
  std::atomic<bool> stopped_{false};
  int listenFd_ = -1;
  int port_ = 0;
};

}  // namespace mivak
