// The terminal manager: one lock per terminal, and the bridge that runs one adapter
// conversation with a terminal and reads back its answer.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "db/sqlite.h"
#include "http/json.h"
#include "system/result.h"
#include "terminals/device_config.h"
#include "terminals/discovery.h"

namespace mivak {

class App;

// What one adapter run gave: an answer with no error (ok), an answer with an error (the
// adapter said "ok" false), or no answer and an error (none could be had).
struct BridgeResult {
  std::optional<Json> answer;
  std::string error;
  bool ok() const { return error.empty(); }
};

// Picks the answer out of an adapter's output: the last line that is a JSON object with at
// least one key. "ZK_INVALID_RESPONSE" when there is none.
Result<Json> parseBridgeJSON(std::string_view output);

// Puts the time a terminal operation took here since `started` ("duration_ms") and the
// adapter's own figure from its answer ("device_duration_ms") into out.
void putDurations(Json& out, std::chrono::steady_clock::time_point started, const Json& answer);

// The lock, row and settings of one terminal operation; the lock is held for the life of
// the record.
struct HeldTerminal {
  std::unique_lock<std::mutex> lock;
  db::Row row;
  deviceConfig cfg;
};

class DeviceManager {
 public:
  explicit DeviceManager(App& app);
  // Starts the terminal sweeps on the App's cancellation signal and returns.
  void StartScheduler();

  // The mutex of terminal `id`, made on first use; lock it for a whole terminal operation.
  std::mutex& lockFor(std::int64_t id);

  // The devices row with that id; "device_not_found" when there is none.
  Result<db::Row> loadDevice(std::int64_t id);

  // Locks terminal `id` for a whole operation, then loads its row and settings (the lock is
  // let go again when the row cannot be had).
  Result<HeldTerminal> hold(std::int64_t id);

  // One run of the ordinary adapter with `action`; `payload` (when given) goes in a file.
  // A sealed key of `cfg` is opened here, the one place a key is handed to an adapter.
  // `deadline` bounds the whole run; it starts afresh here, never from the shutdown signal.
  BridgeResult runBridge(std::chrono::milliseconds deadline, const std::string& action,
                         const std::optional<Json>& payload, const deviceConfig& cfg);
  // One run of the admin adapter; it takes no files and answers on its output.
  BridgeResult runAdmin(std::chrono::milliseconds deadline, const std::string& action, const deviceConfig& cfg);

  // Replaces every run of the ordinary adapter (tests record what would be sent, or
  // answer for a terminal); an empty function restores the real runs.
  using BridgeRunner = std::function<BridgeResult(std::chrono::milliseconds, const std::string&,
                                                  const std::optional<Json>&, const deviceConfig&)>;
  void setBridgeRunner(BridgeRunner r) { runner_ = std::move(r); }

  // The network facilities the LAN search uses; tests give loopback-only ones.
  DiscoveryHooks discoveryHooks;

  // The program that runs the scripts; by default the one `powershell32` names. Tests
  // point it elsewhere.
  void setBridgeProgram(std::string program) { program_ = std::move(program); }
  const std::string& bridgeProgram() const { return program_; }

 private:
  // The configuration with a sealed key opened into CommKey, for this run only;
  // "communication_key_unreadable" when it cannot be opened here.
  Result<deviceConfig> withClearKey(const deviceConfig& cfg);
  BridgeResult runScript(std::chrono::milliseconds deadline, const std::string& script, const std::string& action,
                         const std::optional<Json>& payload, const deviceConfig& cfg, bool withFiles);

  App& app_;
  std::string program_;
  BridgeRunner runner_;
  std::mutex locksMu_;
  std::unordered_map<std::int64_t, std::unique_ptr<std::mutex>> locks_;
};

}  // namespace mivak
