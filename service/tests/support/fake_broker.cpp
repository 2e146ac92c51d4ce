/*
 * Plays the broker over HTTP by matching the request path: polls take queued texts first in, first
 * out, and posted answers are filed by their id. Test threads and handler threads share the queue,
 * the answers and the last headers under one mutex, and one condition variable wakes both waiting
 * polls and waiting tests.
 */
#include "support/fake_broker.h"

#include <algorithm>
#include <cctype>
#include <thread>

namespace mivak::testing {

FakeBroker::FakeBroker()
    : svc_([this](const httplib::Request& req, httplib::Response& res) {
        {
          // This block ends before the path is looked at, because the poll and response branches
          // lock the same non-recursive mutex again.
          std::lock_guard lk(mu_);
          headers_.clear();
          for (const auto& [k, v] : req.headers) {
            std::string l = k;
            std::transform(l.begin(), l.end(), l.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
            headers_[l] = v;
          }
        }
        if (req.path == "/api/v1/p2p/heartbeat") {
          ++heartbeats;
          if (hangHeartbeat) {
            svc_.hang();
            return;
          }
          res.status = heartbeatStatus;
          res.set_content("{}", "application/json");
        } else if (req.path == "/api/v1/p2p/poll") {
          ++polls;
          std::unique_lock lk(mu_);
          pollQuery_ = req.get_param_value("installation_id");
          // The wait releases the mutex, so a test can queue a request while the poll is held
          // open; it ends early on a queued text or on closing.
          cv_.wait_for(lk, std::chrono::milliseconds(idlePollMs.load()), [&] { return closing_ || !queue_.empty(); });
          if (queue_.empty()) {
            res.status = 204;
            return;
          }
          auto next = queue_.front();
          queue_.pop_front();
          res.set_content(next, "application/json");
        } else if (req.path == "/api/v1/p2p/response") {
          // Parsing without exceptions turns a malformed body into a value that is not an object,
          // so it is not stored, yet the agent still gets its normal reply.
          auto j = nlohmann::json::parse(req.body, nullptr, false);
          std::lock_guard lk(mu_);
          if (j.is_object()) answers_[j.value("id", "")] = j;
          cv_.notify_all();
          res.set_content("{}", "application/json");
        } else {
          res.status = 404;
        }
      }) {}

FakeBroker::~FakeBroker() {
  {
    // Set under the mutex, so a poll that has just checked its condition cannot miss the wake-up.
    // The service is destroyed after this body, once the polls have been told to end.
    std::lock_guard lk(mu_);
    closing_ = true;
  }
  cv_.notify_all();
}

// Answers are kept after they are read, so each request needs an id of its own: a second relay
// with id "a" would return the first answer at once.
nlohmann::json FakeBroker::relay(const nlohmann::json& request, std::chrono::milliseconds bound) {
  std::string id = request.value("id", "");
  std::unique_lock lk(mu_);
  queue_.push_back(request.dump());
  cv_.notify_all();
  if (!cv_.wait_for(lk, bound, [&] { return answers_.contains(id); })) return nullptr;
  return answers_[id];
}

size_t FakeBroker::relayAll(const std::vector<nlohmann::json>& requests, std::chrono::milliseconds bound) {
  std::unique_lock lk(mu_);
  for (const auto& r : requests) queue_.push_back(r.dump());
  cv_.notify_all();
  // Counted afresh at each wake-up, so on a timeout the caller gets the partial number, for
  // example 3 of 5; an empty list returns 0 without waiting.
  auto answered = [&] {
    return static_cast<size_t>(std::count_if(requests.begin(), requests.end(),
                                             [&](const auto& r) { return answers_.contains(r.value("id", "")); }));
  };
  cv_.wait_for(lk, bound, [&] { return answered() == requests.size(); });
  return answered();
}

nlohmann::json FakeBroker::answerTo(const std::string& id) {
  std::lock_guard lk(mu_);
  auto it = answers_.find(id);
  return it == answers_.end() ? nlohmann::json() : it->second;
}

void FakeBroker::queueRaw(std::string pollBody) {
  std::lock_guard lk(mu_);
  queue_.push_back(std::move(pollBody));
  cv_.notify_all();
}

std::map<std::string, std::string> FakeBroker::lastHeaders() {
  std::lock_guard lk(mu_);
  return headers_;
}

std::string FakeBroker::lastPollQuery() {
  std::lock_guard lk(mu_);
  return pollQuery_;
}

}  // namespace mivak::testing
