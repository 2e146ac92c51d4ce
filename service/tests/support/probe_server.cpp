/*
 * Binds in the constructor, then accepts on a background thread and counts each GET before its
 * delay, so hits() includes requests still waiting for their answer. The constructor returns once
 * the accept loop runs, so a test can connect at once.
 */
#include "support/probe_server.h"

#include <httplib.h>

#include <atomic>
#include <stdexcept>

namespace mivak::testing {

ProbeServer::ProbeServer(ProbeAnswer answer, const std::string& host, int port)
    : svr_(std::make_unique<httplib::Server>()), hits_(std::make_shared<int>(0)) {
  auto hits = hits_;
  svr_->Get(".*", [answer, hits](const httplib::Request&, httplib::Response& res) {
    // The counter is a plain int shared by the server's threads, hence the atomic builtins here
    // and in hits().
    __atomic_add_fetch(hits.get(), 1, __ATOMIC_SEQ_CST);
    if (answer.delay.count() > 0) std::this_thread::sleep_for(answer.delay);
    res.status = answer.status;
    res.set_content(answer.body, "application/json");
  });
  if (port == 0) {
    port_ = svr_->bind_to_any_port(host);
  } else if (svr_->bind_to_port(host, port)) {
    port_ = port;
  }
  // port_ keeps its 0 when bind_to_port fails, so one check covers both ways of binding.
  if (port_ <= 0) throw std::runtime_error("fake server: cannot listen on " + host + ":" + std::to_string(port));
  thread_ = std::thread([this] { svr_->listen_after_bind(); });
  while (!svr_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

ProbeServer::~ProbeServer() {
  svr_->stop();
  if (thread_.joinable()) thread_.join();
}

std::string ProbeServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

int ProbeServer::hits() const { return __atomic_load_n(hits_.get(), __ATOMIC_SEQ_CST); }

}  // namespace mivak::testing
