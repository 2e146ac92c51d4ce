// A loopback HTTPS update service: "/api/v1/updates/latest" answers the manifest that was
// set, "/files/setup" the setup's bytes ("/files/moved" redirects there). It records the requests it saw and how many file
// downloads ran at once.
#pragma once

#include <httplib.h>

#include <atomic>
#include <functional>
#include <nlohmann/json.hpp>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/test_ca.h"

namespace mivak::testing {

class FakeUpdateService {
 public:
  explicit FakeUpdateService(const TestCA& ca);
  ~FakeUpdateService();
  FakeUpdateService(const FakeUpdateService&) = delete;
  FakeUpdateService& operator=(const FakeUpdateService&) = delete;

  std::string origin() const { return "https://127.0.0.1:" + std::to_string(port_); }
  void set(const std::string& manifest, const std::string& file = "");
  // Sets a manifest for `file` at origin()/files/setup, signed with `signer` over `marker`;
  // `tweak` changes the manifest after signing.
  void publish(const SigningKey& signer, const std::string& marker, const std::string& version,
               const std::string& file, const std::string& notes = "",
               const std::function<void(nlohmann::json&)>& tweak = nullptr);
  std::vector<httplib::Request> seen();
  std::atomic<int> inFlight{0}, maxInFlight{0}, fileDelayMs{0};

 private:
  httplib::SSLServer svr_;
  std::thread thread_;
  int port_ = 0;
  std::mutex mu_;
  std::string manifest_, file_;
  std::vector<httplib::Request> seen_;
};

}  // namespace mivak::testing
