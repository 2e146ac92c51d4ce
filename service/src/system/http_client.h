// Outbound HTTP(S) requests to outside services (place search, and any other caller that
// needs one GET with a time limit). Built on libcurl.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "system/result.h"

namespace mivak {

struct HttpGetSpec {
  std::string url;
  std::vector<std::string> headers;      // "Name: value" lines
  std::string userAgent;
  std::chrono::milliseconds limit{6000};  // for the whole exchange, connect included
  size_t maxBytes = 0;                    // 0: no cap; else the body is cut after this many bytes
  bool direct = false;                    // true: never through a proxy (probes of this computer)
  // Polled while the transfer runs; true stops it (the process is shutting down).
  std::function<bool()> cancelled;
};

struct HttpGetResult {
  long status = 0;
  std::string body;     // at most maxBytes
  bool truncated = false;
};

// One GET. Fails with "timeout", "cancelled" or libcurl's error text when no answer came
// back in time; any HTTP status counts as an answer.
Result<HttpGetResult> httpGet(const HttpGetSpec& job);

}  // namespace mivak
