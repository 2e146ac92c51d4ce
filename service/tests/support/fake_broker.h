// A loopback fake of the relay broker for the agent's side: it queues relayed requests
// for the agent's polls, keeps the answers the agent posts, and records every call with
// its headers. Polls without a queued request wait briefly and answer 204.
#pragma once

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "support/fake_service.h"

namespace mivak::testing {

class FakeBroker {
 public:
  FakeBroker();
  // Ends the polls still waiting, so that a long idle poll does not hold the end up.
  ~FakeBroker();
  // The base URL to store as p2p_broker_url.
  std::string base() const { return svc_.url("/api/v1/p2p"); }

  // Queues a request and waits for the agent's answer to it (null when none came in time).
  nlohmann::json relay(const nlohmann::json& request, std::chrono::milliseconds bound = std::chrono::seconds(20));
  // Queues every request at once and waits until the agent has answered them all; returns
  // how many answers came within the bound.
  size_t relayAll(const std::vector<nlohmann::json>& requests, std::chrono::milliseconds bound = std::chrono::seconds(60));
  // The agent's answer to a request queued before (null when none came).
  nlohmann::json answerTo(const std::string& id);
  // Queues the text of the next poll answer as it is (not necessarily a request, or JSON)
  // and waits for no answer.
  void queueRaw(std::string pollBody);

  std::atomic<int> heartbeatStatus{200};
  std::atomic<bool> hangHeartbeat{false};
  std::atomic<std::chrono::milliseconds::rep> idlePollMs{200};  // how long an empty poll waits
  std::atomic<int> heartbeats{0}, polls{0};
  // The last agent request's headers (lower-case names) and query.
  std::map<std::string, std::string> lastHeaders();
  std::string lastPollQuery();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::string> queue_;  // poll answers, as sent
  std::map<std::string, nlohmann::json> answers_;
  std::map<std::string, std::string> headers_;
  std::string pollQuery_;
  bool closing_ = false;
  // Last, so that its handlers have stopped before the state above goes.
  FakeService svc_;
};

}  // namespace mivak::testing
