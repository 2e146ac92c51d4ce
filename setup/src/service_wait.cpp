#include "service_wait.h"

#include <optional>

#include <nlohmann/json.hpp>
#include <thread>

#include "build_config.h"
#include "system/http_exchange.h"

namespace mivak::setup {

using Clock = std::chrono::steady_clock;

bool waitForLocalStop(std::chrono::milliseconds limit) {
  auto until = Clock::now() + limit;
  while (Clock::now() < until) {
    HttpExchange job;
    job.url = build::kProbeURL;
    job.limit = std::chrono::milliseconds(700);
    job.direct = true;  // the local service, never through a proxy the environment names
    auto r = httpExchange(job);
    if (!r) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  return false;
}

namespace {

// One look at the information address: the version it answers, or nothing.
std::optional<std::string> answeredVersion() {
  HttpExchange job;
  job.url = build::kProbeURL;
  job.limit = std::chrono::milliseconds(1200);
  job.direct = true;  // the local service, never through a proxy the environment names
  job.maxBytes = 1 << 20;
  auto r = httpExchange(job);
  if (!r || r->status != 200) return std::nullopt;
  auto j = nlohmann::json::parse(r->body, nullptr, false);
  if (!j.is_object() || !j.contains("version")) return std::nullopt;
  const auto& v = j["version"];
  return v.is_string() ? v.get<std::string>() : v.dump();
}

}  // namespace

bool waitForApp(const std::string& version, std::chrono::milliseconds limit) {
  auto until = Clock::now() + limit;
  while (Clock::now() < until) {
    if (answeredVersion() == version) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  return false;
}

std::string waitForAnyVersion(std::chrono::milliseconds limit) {
  auto until = Clock::now() + limit;
  while (Clock::now() < until) {
    if (auto v = answeredVersion()) return *v;
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  return "";
}

}  // namespace mivak::setup
