/*
 * Carries out adapter conversations with terminals by running a PowerShell script and turning what
 * it leaves behind into a BridgeResult. A caller takes hold() first and keeps that record while it
 * passes its cfg to runBridge or runAdmin, since neither takes the terminal's lock itself. Both
 * open a sealed key before anything starts; runScript then hands over the settings, waits for the
 * process and picks the answer from the result file or the output.
 */
#include "terminals/device_manager.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "app/app.h"
#include "db/comm_keys.h"
#include "platform/folders.h"
#include "platform/powershell.h"
#include "platform/process.h"
#include "platform/tempfile.h"
#include "system/secret_box.h"
#include "system/util.h"
#include "terminals/answer_values.h"

namespace mivak {
namespace {

constexpr size_t kMaxAnswerLine = 64u << 20;  // a whole punch log may come on one line

bool fileExists(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string readWhole(const std::string& path, bool* ok) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  *ok = static_cast<bool>(in) || in.eof();
  return ss.str();
}

// "ok" as the loose reading of switches does: true, a non-zero number, or "true" in any case.
bool truthy(const Json& v) {
  if (v.is_boolean()) return v.get<bool>();
  if (v.is_number()) return v.get<double>() != 0;
  if (v.is_string()) {
    // Text that reads wholly as a non-zero number counts too: "1" is true, while "0", "false" and
    // "1x" are not.
    std::string s = trimSpace(v.get<std::string>());
    s = asciiLower(s);
    if (s == "true") return true;
    char* end = nullptr;
    double d = std::strtod(s.c_str(), &end);
    return !s.empty() && end && *end == '\0' && d != 0;
  }
  return false;
}

std::string errorText(const Json& answer) {
  // The key is checked first because operator[] on a const Json must not be given a missing key.
  if (!answer.contains("error")) return "";
  const Json& e = answer["error"];
  if (e.is_string()) return trimSpace(e.get<std::string>());
  if (e.is_null()) return "";
  // An error that is an object or a number is passed on as its JSON text rather than lost.
  return e.dump();
}

}  // namespace

Result<Json> parseBridgeJSON(std::string_view output) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  // With <= a last line without a newline is still taken; output that ends in one only adds an
  // empty piece, which is skipped.
  while (start <= output.size()) {
    size_t end = output.find('\n', start);
    if (end == std::string_view::npos) end = output.size();
    std::string_view line = output.substr(start, end - start);
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.front()))) line.remove_prefix(1);
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.remove_suffix(1);
    if (!line.empty() && line.size() <= kMaxAnswerLine) lines.push_back(line);
    start = end + 1;
  }
  // Searching from the end lets progress or warning text come before the answer. Each line is
  // parsed alone, so an object spread over several lines is not put together. The false passed to
  // parse gives a discarded value for bad text instead of an exception.
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    Json j = Json::parse(*it, nullptr, false);
    if (!j.is_discarded() && j.is_object() && !j.empty()) return j;
  }
  return fail("ZK_INVALID_RESPONSE");
}

void putDurations(Json& out, std::chrono::steady_clock::time_point started, const Json& answer) {
  out["duration_ms"] =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
  out["device_duration_ms"] = answerInt(answer, "duration_ms");
}

DeviceManager::DeviceManager(App& app) : app_(app), program_(platform::powershell32()) {}

std::mutex& DeviceManager::lockFor(std::int64_t id) {
  // locksMu_ guards the map only and is released on return, before the caller waits for the
  // terminal, so one busy terminal does not hold up lookups for others. Entries are not erased
  // here, which keeps the returned reference valid as the map grows.
  std::lock_guard lk(locksMu_);
  auto& slot = locks_[id];
  if (!slot) slot = std::make_unique<std::mutex>();
  return *slot;
}

Result<db::Row> DeviceManager::loadDevice(std::int64_t id) {
  auto rows = app_.db->Query("SELECT * FROM devices WHERE id=? LIMIT 1", {id});
  if (!rows) return std::unexpected(rows.error());
  if (rows->empty()) return fail("device_not_found");
  return rows->front();
}

Result<HeldTerminal> DeviceManager::hold(std::int64_t id) {
  // The lock comes before the row is read, so an operation that had to wait sees what the previous
  // holder stored, such as a changed address or key.
  HeldTerminal h{std::unique_lock<std::mutex>(lockFor(id)), {}, {}};
  auto row = loadDevice(id);
  if (!row) return std::unexpected(row.error());
  h.row = std::move(*row);
  h.cfg = configFromRow(h.row);
  return h;
}

Result<deviceConfig> DeviceManager::withClearKey(const deviceConfig& cfg) {
  if (cfg.SealedKey.empty()) return cfg;
  // The opened key goes into a copy; the caller's cfg, often the one in a HeldTerminal, stays
  // sealed.
  deviceConfig out = cfg;
  out.SealedKey.clear();
  auto machineKey = loadMachineKey(machineKeyPath(app_.paths));
  if (!machineKey) {
    app_.logger->Printf("Terminal {}: communication key not opened: {}", cfg.IP, machineKey.error());
    return fail("communication_key_unreadable");
  }
  auto key = openCommKey(*machineKey, cfg.SealedKey);
  if (!key) {
    // A database brought from another computer: its keys were sealed under that one's key.
    app_.logger->Printf("Terminal {}: the stored communication key cannot be opened on this computer; "
                        "enter it again in the terminal's settings",
                        cfg.IP);
    return fail("communication_key_unreadable");
  }
  out.CommKey = *key;
  return out;
}

BridgeResult DeviceManager::runBridge(std::chrono::milliseconds deadline, const std::string& action,
                                      const std::optional<Json>& payload, const deviceConfig& cfg) {
  auto clear = withClearKey(cfg);
  if (!clear) return BridgeResult{std::nullopt, clear.error()};
  // A substitute runner receives the opened key, just as the script would, and a key that cannot
  // be opened fails before either is called.
  if (runner_) return runner_(deadline, action, payload, *clear);
  return runScript(deadline, "zk_bridge.ps1", action, payload, *clear, true);
}

BridgeResult DeviceManager::runAdmin(std::chrono::milliseconds deadline, const std::string& action,
                                     const deviceConfig& cfg) {
  auto clear = withClearKey(cfg);
  if (!clear) return BridgeResult{std::nullopt, clear.error()};
  // Admin runs do not consult runner_, so a substitute set with setBridgeRunner does not stop them
  // from starting the real program.
  return runScript(deadline, "zk_admin_bridge.ps1", action, std::nullopt, *clear, false);
}

BridgeResult DeviceManager::runScript(std::chrono::milliseconds deadline, const std::string& scriptName,
                                      const std::string& action, const std::optional<Json>& payload,
                                      const deviceConfig& cfg, bool withFiles) {
  BridgeResult res;
  std::string script = joinPath(app_.paths.AdapterDir, scriptName);
  if (!fileExists(script)) {
    res.error = "ZK_BRIDGE_MISSING";
    return res;
  }
  // Both files are private to this run and go on every way out (the guards).
  std::string tmp = platform::tempDir();
  platform::TempFileGuard payloadGuard, resultGuard;
  std::string payloadPath, resultPath;
  if (withFiles && payload) {
    auto made = platform::createTempFile(tmp, "mivak_zk_", ".json");
    if (!made) {
      res.error = made.error();
      return res;
    }
    payloadPath = *made;
    payloadGuard.reset(payloadPath);
    // Names from the database may hold broken UTF-8; they go out with replacement
    // characters rather than stopping the run.
    std::ofstream out(payloadPath, std::ios::binary | std::ios::trunc);
    // The stream closes at the end of this block, so the payload is flushed before the adapter is
    // started.
    out << payload->dump(-1, ' ', false, Json::error_handler_t::replace);
  }
  if (withFiles) {
    auto made = platform::createTempFile(tmp, "mivak_zk_result_", ".json");
    if (!made) {
      res.error = made.error();
      return res;
    }
    resultPath = *made;
    resultGuard.reset(resultPath);
  }

  platform::ProcessSpec job;
  job.program = program_;
  job.args = {"-NoProfile", "-ExecutionPolicy", "Bypass", "-File", script,
               "-Action", action, "-Ip", cfg.IP, "-Port", std::to_string(cfg.Port),
               "-MachineNo", std::to_string(cfg.MachineNo)};
  if (!payloadPath.empty()) job.args.insert(job.args.end(), {"-PayloadFile", payloadPath});
  if (withFiles) job.args.insert(job.args.end(), {"-ResultFile", resultPath});
  job.deadline = deadline;
  job.mergeErrors = true;
  // The adapter learns the deadline so that its own work stops in time to release the
  // terminal's keypad and answer; and whose child it is, so it ends if the service ends.
  // The terminal's key goes through the environment, which only this user can read; on
  // the command line every local account could see it.
  job.extraEnv = {"MIVAK_ZK_DEADLINE_MS=" + std::to_string(deadline.count()),
                   "MIVAK_SERVICE_PID=" + std::to_string(::getpid()),
                   "MIVAK_ZK_COMMKEY=" + std::to_string(cfg.CommKey)};
  auto run = platform::runProcess(job);

  std::string processError;
  std::string output;
  if (!run) {
    processError = run.error();
  } else {
    // A run past its deadline is reported as a timeout even if it had already written something;
    // neither its output nor its result file is read.
    if (run->timedOut) {
      res.error = "ZK_SDK_TIMEOUT";
      return res;
    }
    // The exit text is kept aside rather than returned at once: a readable answer outweighs it,
    // and it is used only to explain why no answer was found.
    processError = platform::exitText(*run);
    output = std::move(run->output);
  }

  // The result file is preferred, as the output may have other text mixed in. The output stands in
  // when the file cannot be read or is blank, and it is the sole source for admin runs.
  std::string source = output;
  if (withFiles) {
    bool ok = false;
    std::string written = readWhole(resultPath, &ok);
    if (ok && !trimSpace(written).empty()) source = std::move(written);
  }
  auto answer = parseBridgeJSON(source);
  if (!answer) {
    res.error = processError.empty() ? "ZK_INVALID_RESPONSE" : "ZK_SDK_NO_VALID_RESPONSE: " + processError;
    return res;
  }
  // The answer stays in the result even when an error is set below, because callers such as
  // ClearCards read from it what was done in part.
  res.answer = std::move(*answer);
  // A missing "ok" reads as null and so as a failure. For example, {"ok":false,"error":" busy "}
  // gives the error "busy", and {"cleared":3} gives "connect_failed"; an empty error would make
  // ok() true.
  if (!truthy((*res.answer).value("ok", Json()))) {
    std::string e = errorText(*res.answer);
    res.error = e.empty() ? "connect_failed" : e;
  }
  return res;
}

}  // namespace mivak
