// One outbound HTTP(S) exchange of any method, for every caller of an outside service
// (relay agent, updater, place search, the connectivity probe): a body out, headers in,
// the answer read into memory up to a cap or streamed to a sink. Built on libcurl;
// redirects are never followed.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "system/result.h"

namespace mivak {

struct HttpExchange {
  std::string method = "GET";
  std::string url;
  std::vector<std::string> headers;  // "Name: value" lines
  std::string body;                  // sent when not empty, or always for POST and PUT
  std::chrono::milliseconds limit{20000};  // for the whole exchange, connect included
  size_t maxBytes = 0;               // 0: no cap; else the body is cut after this many bytes
  std::string caFile;                // certificate authorities to trust; "" the system's
  std::string userAgent;             // "" libcurl sends none
  bool direct = false;               // true: never through a proxy (exchanges with this computer)
  // Polled while the transfer runs; true stops it.
  std::function<bool()> cancelled;
  // When set, the answer's body goes here piece by piece instead of into `body`; false
  // stops the transfer with the error "sink_failed".
  std::function<bool(const char*, size_t)> sink;
};

struct HttpAnswer {
  long status = 0;
  std::string body;         // at most maxBytes (empty when a sink took it)
  std::string contentType;  // the answer's Content-Type, "" when none
  std::string retryAfter;   // the answer's Retry-After, "" when none
  bool truncated = false;   // the cap cut the body
  size_t bytes = 0;         // bytes of body received (given to the sink or kept)
  long long declaredBytes = -1;  // the length the answer announced, -1 when it named none
};

// Runs the exchange. Fails with "timeout", "cancelled", "sink_failed" or a "network_..."
// code followed by ": " and libcurl's error text when no whole answer came back; any HTTP
// status counts as an answer.
Result<HttpAnswer> httpExchange(const HttpExchange& job);

}  // namespace mivak
