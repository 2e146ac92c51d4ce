/*
 * Plays an HTTPS update service on a free loopback port, with a certificate from the test CA.
 * publish() builds and signs a manifest for a file, set() stores both, and the GET handler answers
 * from them on the server's threads, so a test can publish again while the server runs. mu_ guards
 * the manifest, the file and the recorded requests, while the download counters are atomics.
 */
#include "support/fake_update_service.h"

#include <nlohmann/json.hpp>

#include "remote/updater.h"
#include "system/util.h"

namespace mivak::testing {

FakeUpdateService::FakeUpdateService(const TestCA& ca) : svr_(ca.serverCert(), ca.serverKey()) {
  svr_.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
    {
      std::lock_guard lk(mu_);
      seen_.push_back(req);
    }
    if (req.path == "/api/v1/updates/latest") {
      std::lock_guard lk(mu_);
      res.set_content(manifest_, "application/json");
      return;
    }
    // Raises maxInFlight to now unless it already holds as much: a failed exchange reloads
    // seenMax, so with now = 2 and a stored 3 the loop ends without writing.
    int now = ++inFlight;
    int seenMax = maxInFlight.load();
    while (now > seenMax && !maxInFlight.compare_exchange_weak(seenMax, now)) {
    }
    // Sleeps without mu_, so slow downloads overlap instead of queueing.
    std::this_thread::sleep_for(std::chrono::milliseconds(fileDelayMs.load()));
    std::lock_guard lk(mu_);
    if (req.path == "/files/setup") res.set_content(file_, "application/octet-stream");
    else if (req.path == "/files/moved") res.set_redirect("/files/setup");
    else res.status = 404;
    --inFlight;
  });
  port_ = svr_.bind_to_any_port("127.0.0.1");
  thread_ = std::thread([this] { svr_.listen_after_bind(); });
  while (!svr_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeUpdateService::~FakeUpdateService() {
  svr_.stop();
  thread_.join();
}

void FakeUpdateService::set(const std::string& manifest, const std::string& file) {
  std::lock_guard lk(mu_);
  manifest_ = manifest;
  file_ = file;
}

void FakeUpdateService::publish(const SigningKey& signer, const std::string& marker, const std::string& version,
                                const std::string& file, const std::string& notes,
                                const std::function<void(nlohmann::json&)>& tweak) {
  UpdateInfo u;
  u.Version = version;
  u.SHA256 = sha256Hex(file);
  u.Size = static_cast<std::int64_t>(file.size());
  u.DownloadURL = origin() + "/files/setup";
  u.Notes = notes;
  nlohmann::json m = {{"version", u.Version},   {"sha256", u.SHA256}, {"size", u.Size},
                      {"download_url", u.DownloadURL}, {"notes", notes},   {"mandatory", false},
                      {"signature", signer.signBase64(updateSignedText(u, marker))}, {"available", false}};
  if (tweak) tweak(m);
  set(m.dump(), file);
}

std::vector<httplib::Request> FakeUpdateService::seen() {
  std::lock_guard lk(mu_);
  return seen_;
}

}  // namespace mivak::testing
