/*
 * Runs one blocking GET on a libcurl handle of its own and gathers the answer in memory. While
 * curl_easy_perform runs, libcurl calls onBody and onProgress, which reach the request and the
 * result through a shared Transfer. httpGet then turns libcurl's code into a result or an error
 * text.
 */
#include "system/http_client.h"

#include <curl/curl.h>

#include <mutex>

namespace mivak {
namespace {

struct Transfer {
  const HttpGetSpec* job;
  HttpGetResult* out;
};

size_t onBody(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t len = size * n;
  // With a cap of 1000, 900 bytes held and 300 arriving, room is 100: those are kept and the
  // transfer ends. A body of exactly 1000 bytes is not marked truncated.
  size_t room = len;
  if (t->job->maxBytes > 0) {
    size_t have = t->out->body.size();
    room = have >= t->job->maxBytes ? 0 : std::min(len, t->job->maxBytes - have);
  }
  t->out->body.append(data, room);
  if (room < len) {
    // Enough has been read; ending the transfer here is not an error for the caller.
    t->out->truncated = true;
    return CURL_WRITEFUNC_ERROR;
  }
  return len;
}

int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  // A nonzero return makes libcurl stop with CURLE_ABORTED_BY_CALLBACK, which httpGet reports as
  // "cancelled".
  return (t->job->cancelled && t->job->cancelled()) ? 1 : 0;
}

void globalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

Result<HttpGetResult> httpGet(const HttpGetSpec& job) {
  globalInit();
  CURL* c = curl_easy_init();
  if (!c) return fail("curl_init_failed");
  HttpGetResult out;
  Transfer t{&job, &out};
  curl_slist* hdrs = nullptr;
  for (const auto& h : job.headers) hdrs = curl_slist_append(hdrs, h.c_str());

  curl_easy_setopt(c, CURLOPT_URL, job.url.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  // Keeps libcurl from using signals for its timeouts, which would affect the other threads of the
  // process.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(job.limit.count()));
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(job.limit.count()));
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  if (job.direct) curl_easy_setopt(c, CURLOPT_PROXY, "");
  if (!job.userAgent.empty()) curl_easy_setopt(c, CURLOPT_USERAGENT, job.userAgent.c_str());
  if (hdrs) curl_easy_setopt(c, CURLOPT_HTTPHEADER, hdrs);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, onProgress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
  // libcurl calls the progress function only when this is 0; without it, cancellation would go
  // unnoticed.
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);

  CURLcode rc = curl_easy_perform(c);
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &out.status);
  curl_slist_free_all(hdrs);
  curl_easy_cleanup(c);

  // Must come before the general check: onBody's deliberate stop at the cap also arrives as a
  // write error.
  if (rc == CURLE_WRITE_ERROR && out.truncated) return out;
  if (rc == CURLE_OPERATION_TIMEDOUT) return fail("timeout");
  if (rc == CURLE_ABORTED_BY_CALLBACK) return fail("cancelled");
  if (rc != CURLE_OK) return fail(curl_easy_strerror(rc));
  return out;
}

}  // namespace mivak
