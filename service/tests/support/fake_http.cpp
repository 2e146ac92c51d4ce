/*
 * Serves HTTP on a free loopback port from a background thread, recording each GET, POST, PUT and
 * DELETE request before a replaceable handler answers it. One mutex guards the handler, the
 * recorded requests and the stopping flag, so a test can swap the handler or read the requests
 * while the server runs.
 */
#include "support/fake_http.h"

#include <stdexcept>

namespace mivak::testing {

FakeHttpServer::FakeHttpServer(Handler handler) : handler_(std::move(handler)) {
  auto dispatch = [this](const httplib::Request& req, httplib::Response& res) {
    // Copied under the lock but called outside it: a handler that calls hang() or requests() locks
    // mu_ itself.
    Handler h;
    {
      std::lock_guard lk(mu_);
      seen_.push_back(req);
      h = handler_;
    }
    if (h) h(req, res);
  };
  svr_.Get(".*", dispatch);
  svr_.Post(".*", dispatch);
  svr_.Put(".*", dispatch);
  svr_.Delete(".*", dispatch);
  port_ = svr_.bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("fake server could not bind a loopback port");
  thread_ = std::thread([this] { svr_.listen_after_bind(); });
  // stop() only takes effect once the accept loop runs.
  while (!svr_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeHttpServer::~FakeHttpServer() {
  {
    std::lock_guard lk(mu_);
    stopping_ = true;
  }
  // Handlers parked in hang() must wake first, because the join below waits for them to finish.
  cv_.notify_all();
  svr_.stop();
  if (thread_.joinable()) thread_.join();
}

std::string FakeHttpServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void FakeHttpServer::setHandler(Handler handler) {
  std::lock_guard lk(mu_);
  handler_ = std::move(handler);
}

void FakeHttpServer::hang() {
  std::unique_lock lk(mu_);
  cv_.wait(lk, [this] { return stopping_; });
}

std::vector<httplib::Request> FakeHttpServer::requests() const {
  std::lock_guard lk(mu_);
  return seen_;
}

}  // namespace mivak::testing
