// The relay agent that lets remote browsers reach the local API through the broker: it
// keeps the installation's identity, sends heartbeats, long-polls the broker for relayed
// requests, replays each against the local port and posts the answer back.
#pragma once

#include <map>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "http/json.h"
#include "system/clock.h"
#include "system/result.h"

namespace mivak {

class App;
struct Request;

struct P2PIdentity {
  std::string installationID;
  std::string secret;
  // The stored secret cannot be opened here (sealed under another computer's machine key,
  // or the key cannot be read): the id is the stored one, the secret is empty, and the
  // agent stays stopped until the key comes back or an administrator renews the identity.
  bool unreadable = false;
};

// The state (and the error code) of an identity whose relay secret cannot be read here.
inline constexpr const char* kRelaySecretUnreadable = "relay_secret_unreadable";

// A request received from a poll. `client` is the broker's name for the browser behind it
// (its address, say), when the broker gives one: failed logins are also counted by it.
struct P2PRelayRequest {
  std::string id, method, path;
  std::map<std::string, std::string> headers;
  std::string body;
  std::string client;
};

// The answer posted back.
struct P2PRelayResponse {
  std::string id;
  int status = 0;
  std::map<std::string, std::string> headers;
  std::string body;  // bytes of the local answer; written as JSON text (invalid UTF-8 as U+FFFD)
};

// Whether a relayed path may be replayed: it begins "/api/" and holds no "..", no "%2e" in
// any letter case, no "#" and no byte below 0x21 (blanks, line breaks, control bytes).
bool p2pPathAllowed(std::string_view path);

// Whether a relayed request's headers may be replayed: every name is an HTTP token and no
// value holds a control byte other than a tab; among the passed headers (content-type,
// x-mivak-session, accept, in any letter case) none comes twice and none is over 8 KiB.
// Other well-formed headers are left out of the replay, not refused.
bool p2pHeadersAllowed(const std::map<std::string, std::string>& headers);

// Where a request to the local API came from, as the agent marks its replays: a request
// from this computer is never `relayed`; `client` is the broker's name for the remote
// browser ("" when it gave none).
struct RelayOrigin {
  bool relayed = false;
  std::string client;
};

// The JSON text of a relay answer, as posted to the broker.
std::string p2pResponseJSON(const P2PRelayResponse& r);

class P2PManager {
 public:
  explicit P2PManager(App& app);

  // The installation id and the secret, made on first need. The secret is stored sealed
  // under the machine key; a clear one of an older version is sealed on first use. One
  // that cannot be opened here (a database moved without its machine key) is never
  // replaced silently: every link and QR code given out carries the id, so the identity
  // comes back `unreadable` and stays until `RenewIdentity`.
  P2PIdentity EnsureIdentity();
  // A new id and secret in place of an identity whose secret cannot be read here, stored
  // and logged; for an administrator who switches remote access on again. Fails without
  // the machine key or when the settings cannot be written.
  Result<P2PIdentity> RenewIdentity();
  bool enabled() const;
  // The broker base: the setting trimmed, trailing "/" removed; empty means the built-in one.
  std::string baseURL() const;
  // The status object of the status, enable and disable routes (never the secret).
  Json Status();

  // Whether the agent replayed this request. Its replays carry a mark made afresh in each
  // process, which no outside header can reach (only the listed headers pass), so a
  // request without the mark came from this computer.
  RelayOrigin originOf(const Request& r) const;

  // Makes the identity, then starts the main loop and five workers; returns at once.
  void Start();

  mivak::Status heartbeat();
  // One long poll; true when it brought a request (answered or refused), false when the
  // broker had none.
  Result<bool> pollOnce();
  P2PRelayResponse forward(const P2PRelayRequest& req);
  mivak::Status sendResponse(const P2PRelayResponse& resp);

 private:
  struct BrokerAnswer {
    long status = 0;
    std::string body;
    bool truncated = false;        // the cap cut the body
    long long declaredBytes = -1;  // the length the broker announced, -1 when none
  };
  Result<BrokerAnswer> authRequest(const std::string& method, const std::string& endpoint, const std::string& body,
                                   std::chrono::milliseconds limit, size_t maxBytes);
  void loop();
  void worker();
  void setState(bool ok, const std::string& error);
  void markPoll();
  void setActive(bool active);
  // Logs the first round that finds the identity unreadable, and the first after it that
  // finds it readable again.
  void noteIdentity(const P2PIdentity& id);

  App& app_;
  const std::string relayMark_;
  mutable std::shared_mutex mu_;
  TimePoint lastBrokerOK_{};
  TimePoint lastPollAt_{};
  std::string lastError_;
  bool connected_ = false;
  bool activeRequest_ = false;
  bool reportedUnreadable_ = false;
};

}  // namespace mivak
