#include "remote/p2p.h"

#include <algorithm>
#include <cctype>
#include <mutex>
#include <set>
#include <nlohmann/json.hpp>
#include <thread>

#include <openssl/crypto.h>

#include "app/app.h"
#include "build_config.h"
#include "auth/default_password.h"
#include "db/convert.h"
#include "http/request.h"
#include "system/secret_box.h"
#include "system/http_exchange.h"
#include "system/service_url.h"
#include "system/timefmt.h"
#include "system/util.h"

namespace mivak {
namespace {

using namespace std::chrono_literals;
using Wire = nlohmann::json;

constexpr size_t kMiB = 1024 * 1024;
constexpr size_t kRelayCap = 10 * kMiB;
// Far above what the listed headers carry (a session token, a media type).
constexpr size_t kHeaderValueCap = 8 * 1024;
// The longest request target the local front end reads; a longer one gets 414 there, and
// one far longer is cut off mid-line, which the replay would take for a service that is
// down. Refused here with the front end's own answer instead.
constexpr size_t kMaxLocalTarget = 8192;
// The longest relay client name kept; the broker's names are addresses.
constexpr size_t kMaxClientName = 128;
// The headers that mark a replay of the agent for the local API.
constexpr const char* kRelayMarkHeader = "X-MIVAK-Relay";
constexpr const char* kRelayClientHeader = "X-MIVAK-Relay-Client";

// RFC 3339 in the computer's local zone, with the offset written "+hh:mm".
std::string localRFC3339(TimePoint t) {
  std::string s = localTimeText(t, "%Y-%m-%dT%H:%M:%S%z");
  if (s.size() >= 5) s.insert(s.size() - 2, ":");
  return s;
}

P2PRelayResponse refusal(const std::string& id, int status, const char* code) {
  P2PRelayResponse r;
  r.id = id;
  r.status = status;
  r.headers = {{"Content-Type", "application/json"}};
  r.body = std::string(R"({"ok":false,"error":")") + code + "\"}";
  return r;
}

// The relayed headers that reach the local server, by lower-case name, under their
// canonical names.
const std::map<std::string, std::string>& passedHeaders() {
  static const std::map<std::string, std::string> m = {
      {"content-type", "Content-Type"}, {"x-mivak-session", "X-MIVAK-SESSION"}, {"accept", "Accept"}};
  return m;
}

// A text field of a relay request; a present value of another type is a parse error.
std::string textField(const Wire& j, const char* key) {
  if (!j.contains(key) || j[key].is_null()) return "";
  return j.at(key).get<std::string>();
}

// The broker's name of the remote browser, as one header value can carry it: printable
// ASCII only, cut to its first kMaxClientName bytes; anything else names no client.
std::string clientName(const Wire& j) {
  if (!j.contains("client") || !j["client"].is_string()) return "";
  std::string c = trimSpace(j["client"].get<std::string>());
  if (c.size() > kMaxClientName) c.resize(kMaxClientName);
  for (unsigned char ch : c) {
    if (ch < 0x20 || ch > 0x7e) return "";
  }
  return c;
}

}  // namespace

bool p2pHeadersAllowed(const std::map<std::string, std::string>& headers) {
  static constexpr std::string_view kTokenMarks = "!#$%&'*+-.^_`|~";
  std::set<std::string> passed;
  for (const auto& [name, value] : headers) {
    if (name.empty()) return false;
    for (unsigned char c : name) {
      if (!std::isalnum(c) && kTokenMarks.find(static_cast<char>(c)) == std::string_view::npos) return false;
    }
    for (unsigned char c : value) {
      if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
    }
    auto it = passedHeaders().find(asciiLower(name));
    if (it == passedHeaders().end()) continue;
    if (value.size() > kHeaderValueCap || !passed.insert(it->second).second) return false;
  }
  return true;
}

bool p2pPathAllowed(std::string_view path) {
  if (path.substr(0, 5) != "/api/") return false;
  if (path.find("..") != std::string_view::npos || path.find('#') != std::string_view::npos) return false;
  for (unsigned char c : path) {
    if (c < 0x21) return false;
  }
  std::string l = asciiLower(std::string(path));
  return l.find("%2e") == std::string::npos;
}

std::string p2pResponseJSON(const P2PRelayResponse& r) {
  Wire headers = Wire::object();
  for (const auto& [k, v] : r.headers) headers[k] = v;
  Wire j = {{"id", r.id}, {"status", r.status}, {"headers", headers}, {"body", r.body}};
  return j.dump(-1, ' ', false, Wire::error_handler_t::replace);
}

P2PManager::P2PManager(App& app) : app_(app), relayMark_(randomToken(24)) {}

RelayOrigin P2PManager::originOf(const Request& r) const {
  std::string mark = r.header(kRelayMarkHeader);
  if (mark.size() != relayMark_.size() || CRYPTO_memcmp(mark.data(), relayMark_.data(), mark.size()) != 0) return {};
  return {true, r.header(kRelayClientHeader)};
}

P2PIdentity P2PManager::EnsureIdentity() {
  Settings s = app_.getSettings();
  std::string id = trimSpace(settingOr(s, "p2p_installation_id"));
  std::string stored = trimSpace(settingOr(s, "p2p_secret"));
  auto key = loadMachineKey(machineKeyPath(app_.paths));
  if (!key) app_.logger->Printf("P2P machine key: {}", key.error());

  std::string secret;
  bool rewrite = false;
  if (!stored.empty() && !isSealedSecret(stored)) {
    // A clear secret of an older version: kept, and sealed from now on.
    secret = stored;
    rewrite = true;
  } else if (!stored.empty()) {
    auto opened = key ? openSecret(*key, stored) : Result<std::string>(fail(key.error()));
    if (!opened) return {id, "", true};
    secret = *opened;
  }
  Settings write;
  if (id.empty()) {
    id = "MV-" + asciiUpper(randomToken(6));
    write["p2p_installation_id"] = id;
  }
  if (secret.empty()) {
    secret = randomToken(32);
    rewrite = true;
  }
  if (rewrite && key) {
    if (auto sealed = sealSecret(*key, secret)) write["p2p_secret"] = *sealed;
  }
  // Without the machine key nothing is stored: the values serve this call only.
  if (!write.empty() && key) (void)app_.setSettings(write);
  return {id, secret};
}

Result<P2PIdentity> P2PManager::RenewIdentity() {
  auto key = loadMachineKey(machineKeyPath(app_.paths));
  if (!key) return fail(key.error());
  std::string old = trimSpace(settingOr(app_.getSettings(), "p2p_installation_id"));
  P2PIdentity fresh{"MV-" + asciiUpper(randomToken(6)), randomToken(32)};
  auto sealed = sealSecret(*key, fresh.secret);
  if (!sealed) return fail(sealed.error());
  if (auto w = app_.setSettings({{"p2p_installation_id", fresh.installationID}, {"p2p_secret", *sealed}}); !w) {
    return fail(w.error());
  }
  app_.logger->Printf("P2P identity renewed by an administrator: installation {} replaced by {}; the links and "
                      "QR codes of the old id no longer reach this installation",
                      old.empty() ? "(none)" : old, fresh.installationID);
  return fresh;
}

void P2PManager::noteIdentity(const P2PIdentity& id) {
  {
    std::unique_lock lk(mu_);
    if (reportedUnreadable_ == id.unreadable) return;
    reportedUnreadable_ = id.unreadable;
  }
  if (id.unreadable) {
    app_.logger->Printf("P2P stopped: the relay secret of installation {} cannot be read on this computer (it was "
                        "sealed under another machine key). Put back the machine key of the computer the database "
                        "came from, or turn remote access off and on again to give the installation a new id "
                        "(links and QR codes given out so far then stop working)",
                        id.installationID);
  } else {
    app_.logger->Printf("P2P relay secret of installation {} can be read: the agent may run", id.installationID);
  }
}

bool P2PManager::enabled() const { return db::asBool(db::Value(settingOr(app_.getSettings(), "p2p_enabled"))); }

std::string P2PManager::baseURL() const {
  std::string b = trimSpace(settingOr(app_.getSettings(), "p2p_broker_url"));
  while (!b.empty() && b.back() == '/') b.pop_back();
  return b.empty() ? std::string(build::kRelayBrokerURL) : b;
}

Json P2PManager::Status() {
  auto id = EnsureIdentity();
  bool on = enabled();
  TimePoint now = app_.now();
  std::shared_lock lk(mu_);
  bool online = on && connected_ && lastBrokerOK_ != TimePoint{} && now - lastBrokerOK_ < 75s;
  Json j = Json::object();
  j["ok"] = true;
  j["enabled"] = on;
  j["online"] = online;
  j["installation_id"] = id.installationID;
  j["broker_url"] = baseURL();
  j["remote_url"] = std::string(build::kHostedClientURL) + "/connect/?company=" + queryEscape(id.installationID);
  j["active_request"] = activeRequest_;
  j["secret_unreadable"] = id.unreadable;
  // Remote access stays shut while an administrator signs in with the published default
  // password; the screen names the accounts to change.
  auto defaults = adminsWithDefaultPassword(app_);
  j["default_password_in_use"] = defaults && !defaults->empty();
  j["default_password_users"] = defaults ? Json(*defaults) : Json::array();
  // The secret's state is said as it is now, not as the agent's last round found it.
  std::string error = lastError_;
  if (on && id.unreadable) error = kRelaySecretUnreadable;
  else if (!id.unreadable && error == kRelaySecretUnreadable) error.clear();
  j["last_error"] = error;
  if (lastBrokerOK_ != TimePoint{}) j["last_broker_ok"] = localRFC3339(lastBrokerOK_);
  if (lastPollAt_ != TimePoint{}) j["last_poll_at"] = localRFC3339(lastPollAt_);
  return j;
}

void P2PManager::setState(bool ok, const std::string& error) {
  TimePoint now = app_.now();
  std::unique_lock lk(mu_);
  connected_ = ok;
  if (ok) {
    lastBrokerOK_ = now;
    lastError_.clear();
  } else if (!error.empty()) {
    lastError_ = error;
  }
}

void P2PManager::markPoll() {
  TimePoint now = app_.now();
  std::unique_lock lk(mu_);
  lastPollAt_ = now;
}

void P2PManager::setActive(bool active) {
  std::unique_lock lk(mu_);
  activeRequest_ = active;
}

Result<P2PManager::BrokerAnswer> P2PManager::authRequest(const std::string& method, const std::string& endpoint,
                                                         const std::string& body, std::chrono::milliseconds limit,
                                                         size_t maxBytes) {
  auto id = EnsureIdentity();
  if (id.unreadable) return fail(kRelaySecretUnreadable);
  std::string base = baseURL();
  // The secret goes only to an https broker (or a loopback one).
  if (!isSafeServiceURL(base)) return fail("broker_url_not_allowed");
  HttpExchange job;
  job.method = method;
  job.url = base + endpoint;
  job.headers = {"X-MIVAK-P2P-ID: " + id.installationID, "X-MIVAK-P2P-SECRET: " + id.secret,
                 std::string("X-MIVAK-Version: ") + build::kVersion};
  if (!body.empty()) job.headers.push_back("Content-Type: application/json");
  job.body = body;
  job.limit = limit;
  job.maxBytes = maxBytes;
  job.caFile = app_.outside.caFile;
  job.cancelled = [this] { return app_.ctx.cancelled(); };
  auto r = httpExchange(job);
  if (!r) return fail(r.error());
  return BrokerAnswer{r->status, std::move(r->body), r->truncated, r->declaredBytes};
}

Status P2PManager::heartbeat() {
  auto id = EnsureIdentity();
  Wire body = {{"installation_id", id.installationID}, {"online", true}, {"product", "MIVAK"}, {"version", build::kVersion}};
  auto r = authRequest("POST", "/heartbeat", body.dump(), 12s, kMiB);
  if (!r) return fail(r.error());
  if (r->status < 200 || r->status > 299) return fail("broker_heartbeat_http_" + std::to_string(r->status));
  return {};
}

Result<bool> P2PManager::pollOnce() {
  auto id = EnsureIdentity();
  markPoll();
  auto r = authRequest("GET", "/poll?installation_id=" + queryEscape(id.installationID), "", 36s, kRelayCap);
  if (!r) return fail(r.error());
  if (r->status == 204) return false;
  if (r->status < 200 || r->status > 299) return fail("broker_poll_http_" + std::to_string(r->status));
  // A request cut at the cap is not parsed: it is refused by its size. The parser's own
  // message quotes the text it stopped in, which is the relayed body (passwords included),
  // so no error here carries it; only where the parse stopped.
  if (r->truncated) {
    std::string size = r->declaredBytes >= 0 ? std::to_string(r->declaredBytes) + " bytes"
                                             : "more than " + std::to_string(kRelayCap) + " bytes";
    return fail("broker_invalid_request: the request is " + size + ", over the limit of " +
                std::to_string(kRelayCap) + " bytes");
  }
  P2PRelayRequest req;
  Wire j;
  try {
    j = Wire::parse(r->body);
    if (!j.is_object()) throw std::invalid_argument("not an object");
    req.id = textField(j, "id");
  } catch (const Wire::parse_error& e) {
    return fail("broker_invalid_request: not JSON (parse error " + std::to_string(e.id) + " at byte " +
                std::to_string(e.byte) + " of " + std::to_string(r->body.size()) + ")");
  } catch (const std::exception& e) {
    return fail(std::string("broker_invalid_request: ") + e.what());
  }
  // The browser behind a request that cannot be read waits for its answer: it gets the
  // refusal at once, named by the part that could not be read.
  auto unreadable = [&](const std::exception& e, const char* code) -> Result<bool> {
    std::string why = std::string("broker_invalid_request: ") + e.what();
    if (!req.id.empty()) (void)sendResponse(refusal(req.id, 400, code));
    return fail(why);
  };
  try {
    req.method = textField(j, "method");
    req.path = textField(j, "path");
    req.body = textField(j, "body");
    req.client = clientName(j);
  } catch (const std::exception& e) {
    return unreadable(e, "p2p_path_not_allowed");
  }
  try {
    if (j.contains("headers") && !j["headers"].is_null()) {
      for (const auto& [k, v] : j.at("headers").items()) req.headers[k] = v.get<std::string>();
    }
  } catch (const std::exception& e) {
    return unreadable(e, "p2p_header_not_allowed");
  }
  if (req.id.empty()) return false;
  setActive(true);
  struct Clear {
    P2PManager* m;
    ~Clear() { m->setActive(false); }
  } clear{this};
  if (auto sent = sendResponse(forward(req)); !sent) return fail(sent.error());
  return true;
}

P2PRelayResponse P2PManager::forward(const P2PRelayRequest& req) {
  if (!p2pPathAllowed(req.path)) return refusal(req.id, 400, "p2p_path_not_allowed");
  if (req.path.size() > kMaxLocalTarget) return refusal(req.id, 414, "uri_too_long");
  // A browser cannot send such headers; a line break or NUL would write a header (or a
  // request) of its own on the local connection.
  if (!p2pHeadersAllowed(req.headers)) return refusal(req.id, 400, "p2p_header_not_allowed");
  std::string method = asciiUpper(trimSpace(req.method));
  if (method.empty()) method = "GET";
  if (method != "GET" && method != "POST" && method != "PUT" && method != "DELETE") {
    return refusal(req.id, 400, "p2p_path_not_allowed");
  }
  HttpExchange job;
  job.method = method;
  job.url = "http://127.0.0.1:" + std::to_string(app_.listenPort.load()) + req.path;
  job.body = req.body;
  job.limit = 240s;
  job.maxBytes = kRelayCap;
  // The replay stays on this computer: a proxy that the environment names for the way
  // out (http_proxy and the like) would answer for the local service, or fail for it.
  job.direct = true;
  job.cancelled = [this] { return app_.ctx.cancelled(); };
  for (const auto& [name, value] : req.headers) {
    auto it = passedHeaders().find(asciiLower(name));
    if (it != passedHeaders().end()) job.headers.push_back(it->second + ": " + value);
  }
  job.headers.push_back(std::string(kRelayMarkHeader) + ": " + relayMark_);
  if (!req.client.empty()) job.headers.push_back(std::string(kRelayClientHeader) + ": " + req.client);
  auto r = httpExchange(job);
  if (!r) {
    if (r.error() == "curl_init_failed") return refusal(req.id, 500, "p2p_local_request_failed");
    return refusal(req.id, 503, "company_system_offline");
  }
  // The local front end sends an unclean path ("/api//x", "/api/./x") to its clean form
  // with a redirect; its Location does not cross the relay, so the browser behind it would
  // be left with an HTML page. It gets the API's own answer for a path it has no route for.
  if (r->status >= 300 && r->status < 400) return refusal(req.id, 404, "not_found");
  P2PRelayResponse out;
  out.id = req.id;
  out.status = static_cast<int>(r->status);
  out.headers = {{"Cache-Control", "no-store"}, {"Content-Type", r->contentType}};
  // A held sign-in says when to try again; the browser behind the relay reads it too.
  if (!r->retryAfter.empty()) out.headers["Retry-After"] = r->retryAfter;
  out.body = std::move(r->body);
  return out;
}

Status P2PManager::sendResponse(const P2PRelayResponse& resp) {
  auto r = authRequest("POST", "/response", p2pResponseJSON(resp), 15s, kMiB);
  if (!r) return fail(r.error());
  if (r->status < 200 || r->status > 299) return fail("broker_response_http_" + std::to_string(r->status));
  setState(true, "");
  return {};
}

void P2PManager::Start() {
  noteIdentity(EnsureIdentity());
  app_.startTask([this] { loop(); });
  for (int i = 0; i < 5; ++i) app_.startTask([this] { worker(); });
}

namespace {

// After a poll that brought nothing, waits out the rest of the least time between two polls
// of one task, so that a broker that answers "nothing" at once cannot make the tasks spin.
// A poll that brought a request is followed by the next at once: the browsers behind the
// queue are waiting. False when cancelled.
bool pollGap(const App& app, std::chrono::steady_clock::time_point started, bool broughtRequest) {
  if (broughtRequest) return !app.ctx.cancelled();
  auto spent = std::chrono::steady_clock::now() - started;
  auto gap = app.timing.relayPollGap;
  if (spent >= gap) return !app.ctx.cancelled();
  return app.ctx.sleepFor(gap - std::chrono::duration_cast<std::chrono::milliseconds>(spent));
}

}  // namespace

void P2PManager::loop() {
  while (!app_.ctx.cancelled()) {
    if (!enabled()) {
      setState(false, "");
      if (!app_.ctx.sleepFor(app_.timing.relayIdle)) return;
      continue;
    }
    // Without its secret the agent stays stopped: the broker would refuse a new one for
    // this id, and a new id would orphan every link given out.
    P2PIdentity id = EnsureIdentity();
    noteIdentity(id);
    if (id.unreadable) {
      setState(false, kRelaySecretUnreadable);
      if (!app_.ctx.sleepFor(app_.timing.relayIdle)) return;
      continue;
    }
    if (auto h = heartbeat(); !h) {
      setState(false, h.error());
      app_.logger->Printf("P2P heartbeat: {}", h.error());
      if (!app_.ctx.sleepFor(app_.timing.relayHeartbeatRetry)) return;
      continue;
    }
    setState(true, "");
    auto started = std::chrono::steady_clock::now();
    if (auto p = pollOnce(); !p) {
      setState(false, p.error());
      app_.logger->Printf("P2P poll: {}", p.error());
      if (!app_.ctx.sleepFor(app_.timing.relayPollRetry)) return;
    } else if (!pollGap(app_, started, *p)) {
      return;
    }
  }
}

void P2PManager::worker() {
  while (!app_.ctx.cancelled()) {
    bool connected;
    {
      std::shared_lock lk(mu_);
      connected = connected_;
    }
    if (connected && enabled()) {
      auto started = std::chrono::steady_clock::now();
      if (auto p = pollOnce(); !p) {
        // A broker that cannot reach this task is the main loop's to report; a request the
        // task took and could not read is lost to its browser, and is said whichever task
        // took it.
        if (p.error().starts_with("broker_invalid_request")) app_.logger->Printf("P2P poll: {}", p.error());
        if (!app_.ctx.sleepFor(app_.timing.relayPollRetry)) return;
      } else if (!pollGap(app_, started, *p)) {
        return;
      }
    } else if (!app_.ctx.sleepFor(app_.timing.relayIdle)) {
      return;
    }
  }
}

}  // namespace mivak
