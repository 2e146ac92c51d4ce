/*
 * Performs one blocking HTTP exchange on a fresh libcurl handle. During the transfer, onHeader
 * picks out two header values, onBody passes the body to the sink or keeps it in memory, and
 * onProgress polls for cancellation. All three share one Transfer, whose flags let httpExchange
 * tell a refused piece from a reached cap afterwards, since libcurl reports both as a write error.
 */
#include "system/http_exchange.h"

#include <curl/curl.h>
#include <strings.h>

#include <mutex>
#include <string_view>

namespace mivak {
namespace {

// Points at the caller's request and at httpExchange's local answer, so it is valid only until
// that call returns.
struct Transfer {
  const HttpExchange* job;
  HttpAnswer* out;
  bool sinkFailed = false;
};

size_t onBody(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t len = size * n;
  size_t room = len;
  if (t->job->maxBytes > 0) {
    // The count comes from out->bytes, not body.size(), because body stays empty when a sink takes
    // the data. With a cap of 4096, 4000 bytes taken and 500 arriving, room is 96.
    room = t->out->bytes >= t->job->maxBytes ? 0 : std::min(len, t->job->maxBytes - t->out->bytes);
  }
  if (t->job->sink) {
    // The sink is not called for an empty piece. When it refuses one, the return skips the count
    // below, so bytes covers accepted data only.
    if (room > 0 && !t->job->sink(data, room)) {
      t->sinkFailed = true;
      return CURL_WRITEFUNC_ERROR;
    }
  } else {
    t->out->body.append(data, room);
  }
  t->out->bytes += room;
  if (room < len) {
    t->out->truncated = true;
    return CURL_WRITEFUNC_ERROR;
  }
  return len;
}

// The value of a header line when it has this name (lower case, with its colon).
bool headerValue(const std::string& line, std::string_view name, std::string* out) {
  // strncasecmp ignores case, as header names require. For "Content-Type: text/html\r\n" the 13
  // characters of the name are dropped, and the trim leaves "text/html".
  if (line.size() <= name.size() || strncasecmp(line.c_str(), name.data(), name.size()) != 0) return false;
  std::string v = line.substr(name.size());
  size_t a = v.find_first_not_of(" \t");
  size_t b = v.find_last_not_of(" \t\r\n");
  *out = a == std::string::npos ? "" : v.substr(a, b - a + 1);
  return true;
}

size_t onHeader(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t len = size * n;
  // libcurl hands over one header line per call without a terminating zero, so the length has to
  // be carried into the string.
  std::string line(data, len);
  if (headerValue(line, "content-type:", &t->out->contentType) || headerValue(line, "retry-after:", &t->out->retryAfter))
    return len;
  if (line.rfind("HTTP/", 0) == 0) {
    // A new answer (after a 100 Continue).
    t->out->contentType.clear();
    t->out->retryAfter.clear();
  }
  // Any count other than len would make libcurl abort the transfer, so lines of no interest are
  // accepted too.
  return len;
}

// The code of a transfer that failed before a whole answer came back, by what went wrong as
// a person can act on it (a wrong address, nothing listening, the secure channel, a cut
// line); libcurl's own sentence goes after it as the detail, for the log.
struct NetworkFailure {
  CURLcode rc;
  const char* code;
};
// Several libcurl codes share one of ours. Timeouts, cancellation and the write errors of onBody
// are absent because httpExchange answers them before it consults this table.
constexpr NetworkFailure kNetworkFailures[] = {
    {CURLE_UNSUPPORTED_PROTOCOL, "network_bad_address"},
    {CURLE_URL_MALFORMAT, "network_bad_address"},
    {CURLE_COULDNT_RESOLVE_PROXY, "network_host_not_found"},
    {CURLE_COULDNT_RESOLVE_HOST, "network_host_not_found"},
    {CURLE_COULDNT_CONNECT, "network_connect_failed"},
    {CURLE_SSL_CONNECT_ERROR, "network_secure_channel_failed"},
    {CURLE_PEER_FAILED_VERIFICATION, "network_secure_channel_failed"},
    {CURLE_SSL_CACERT_BADFILE, "network_secure_channel_failed"},
    {CURLE_SSL_CERTPROBLEM, "network_secure_channel_failed"},
    {CURLE_SSL_CIPHER, "network_secure_channel_failed"},
    {CURLE_GOT_NOTHING, "network_connection_lost"},
    {CURLE_SEND_ERROR, "network_connection_lost"},
    {CURLE_RECV_ERROR, "network_connection_lost"},
    {CURLE_PARTIAL_FILE, "network_connection_lost"},
    {CURLE_HTTP2, "network_connection_lost"},
    {CURLE_HTTP2_STREAM, "network_connection_lost"},
};

std::string networkFailureCode(CURLcode rc) {
  for (const auto& f : kNetworkFailures) {
    if (f.rc == rc) return f.code;
  }
  // Codes without a row still get a "network_" prefix, so callers can recognise the whole family
  // by it.
  return "network_failed";
}

int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  return (t->job->cancelled && t->job->cancelled()) ? 1 : 0;
}

void globalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

Result<HttpAnswer> httpExchange(const HttpExchange& job) {
  globalInit();
  CURL* c = curl_easy_init();
  if (!c) return fail("curl_init_failed");
  HttpAnswer out;
  Transfer t{&job, &out};
  curl_slist* hdrs = nullptr;
  // curl_slist_append returns the head of the list, which must be carried forward. libcurl does
  // not copy the list, so it is freed only after the transfer.
  for (const auto& h : job.headers) hdrs = curl_slist_append(hdrs, h.c_str());
  // No "Expect: 100-continue" round trip for bodies.
  hdrs = curl_slist_append(hdrs, "Expect:");

  curl_easy_setopt(c, CURLOPT_URL, job.url.c_str());
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(job.limit.count()));
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(job.limit.count()));
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  if (!job.caFile.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, job.caFile.c_str());
  if (!job.userAgent.empty()) curl_easy_setopt(c, CURLOPT_USERAGENT, job.userAgent.c_str());
  // An empty proxy overrides the one the environment names, and "*" exempts every host
  // from the proxy lists: a direct exchange never leaves this computer through a proxy.
  if (job.direct) {
    curl_easy_setopt(c, CURLOPT_PROXY, "");
    curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
  }
  if (job.method == "GET") {
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  } else {
    // This replaces only the method's name in the request; a body is added by the options below.
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, job.method.c_str());
    // POST and PUT go out with a length of 0 when the body is empty, whereas a DELETE without a
    // body carries none.
    if (!job.body.empty() || job.method == "POST" || job.method == "PUT") {
      // libcurl keeps this pointer without copying, so job.body must stay unchanged until the
      // transfer ends. The explicit size lets the body contain zero bytes.
      curl_easy_setopt(c, CURLOPT_POSTFIELDS, job.body.data());
      curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(job.body.size()));
    }
  }
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, hdrs);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, onProgress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);

  CURLcode rc = curl_easy_perform(c);
  // Status and length are read while the handle still exists; curl_easy_cleanup destroys them.
  // libcurl gives -1 for a length the answer did not announce.
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &out.status);
  curl_off_t declared = -1;
  if (curl_easy_getinfo(c, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &declared) == CURLE_OK) out.declaredBytes = declared;
  curl_slist_free_all(hdrs);
  curl_easy_cleanup(c);

  // The two causes of a write error are settled first: a refusing sink is a failure, while a
  // reached cap returns the partial answer with its status. Left to the general check, both would
  // become "network_failed".
  if (rc == CURLE_WRITE_ERROR && t.sinkFailed) return fail("sink_failed");
  if (rc == CURLE_WRITE_ERROR && out.truncated) return out;
  if (rc == CURLE_OPERATION_TIMEDOUT) return fail("timeout");
  if (rc == CURLE_ABORTED_BY_CALLBACK) return fail("cancelled");
  if (rc != CURLE_OK) return fail(networkFailureCode(rc) + ": " + curl_easy_strerror(rc));
  return out;
}

}  // namespace mivak
