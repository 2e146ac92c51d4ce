// zk-host: the stand-in for the 32-bit PowerShell that runs the terminal adapter scripts.
// It takes the interpreter's arguments (-NoProfile -ExecutionPolicy Bypass -File SCRIPT
// -Action ... -Ip ... -Port ... -MachineNo ... [-PayloadFile F] [-ResultFile F]; the
// terminal's key comes in the environment as MIVAK_ZK_COMMKEY, or as -CommKey by hand),
// checks that the script exists, and runs this program's implementation of that script
// (chosen by its file name) against the terminal, answering exactly as the script does.
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <set>

#include "platform/com_server.h"
#include "zk_actions.h"
#include "zk_sdk_sim.h"

namespace {

using zkhost::json;
using Clock = std::chrono::steady_clock;

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

std::string baseName(const std::string& p) {
  auto s = p.find_last_of("/\\");
  return s == std::string::npos ? p : p.substr(s + 1);
}

int paramError(const std::string& msg) {
  std::cerr << msg << "\n";
  return 1;
}

std::optional<long long> integerParam(const std::map<std::string, std::string>& params, const std::string& name, long long def) {
  auto it = params.find(name);
  if (it == params.end()) return def;
  try {
    size_t used = 0;
    long long v = std::stoll(it->second, &used);
    if (used != it->second.size()) return std::nullopt;
    return v;
  } catch (...) {
    return std::nullopt;
  }
}

// The terminal manager's deadline of each action, in seconds, for runs where the manager
// did not say (an adapter started by hand).
long long tableDeadline(const std::string& action, const json& payload) {
  static const std::map<std::string, long long> table = {
      {"status", 20}, {"set-time", 18}, {"users-fast", 75}, {"logs", 180}, {"user-biometrics", 55},
      {"clear-card", 30}, {"enroll-finger", 75}, {"biometrics-batch", 180}, {"biometric-stats", 75},
      {"clear-cards", 120}, {"clear-logs", 120}, {"clear-all", 120}};
  if (action == "upsert-users") return 35 + (payload.is_array() ? static_cast<long long>(payload.size()) : 0);
  if (action == "capture-card" || action == "wait-card") {
    long long s = 15;
    if (payload.is_object() && payload.contains("timeout_seconds") && payload["timeout_seconds"].is_number()) {
      s = payload["timeout_seconds"].get<long long>();
    }
    return std::clamp(s, 3LL, 30LL) + 20;
  }
  auto it = table.find(action);
  return it != table.end() ? it->second : 60;
}

long long envMs(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v) return -1;
  char* end = nullptr;
  long long n = std::strtoll(v, &end, 10);
  return end && *end == '\0' && n >= 0 ? n : -1;
}

// When the adapter's own work must stop. The manager kills the run at its deadline; the
// adapter ends its work a reserve earlier (half the deadline at most, 3 s at most), so that
// it can still release the keypad, disconnect and answer. Those last calls may run on
// into the reserve, never past a hard end just short of the deadline.
zkhost::Budget adapterBudget(const std::string& action, const std::string& payloadFile) {
  auto now = Clock::now();
  long long deadline = envMs("MIVAK_ZK_DEADLINE_MS");
  if (deadline < 0) {
    json payload;
    if (!payloadFile.empty()) {
      std::ifstream in(payloadFile);
      payload = json::parse(in, nullptr, false);
    }
    deadline = tableDeadline(action, payload) * 1000;
  }
  long long reserve = std::min(3000LL, deadline / 2);
  zkhost::Budget b{now + std::chrono::milliseconds(deadline - reserve),
                   now + std::chrono::milliseconds(deadline - std::min(250LL, deadline / 10))};
  // A fixed budget for the work (tests, and hand runs against a slow terminal).
  if (long long ms = envMs("MIVAK_ZK_BUDGET_MS"); ms >= 0) {
    b.work = now + std::chrono::milliseconds(ms);
    b.hard = std::max(b.hard, b.work + zkhost::kKeypadGrant + zkhost::kDisconnectGrant);
  }
  return b;
}

// A run started by the service ends with it: the kernel kills this process when the
// service goes, and a service that went before that was set up is noticed here.
bool orphaned() {
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  const char* v = std::getenv("MIVAK_SERVICE_PID");
  if (!v || !*v) return false;
  return std::to_string(getppid()) != v;
}

bool writeFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  return static_cast<bool>(out);
}

// The one command text this host knows: the installer's probe for the vendor's COM
// class ("...New-Object -ComObject zkemkeeper.CZKEM...exit 0...exit 2"). It answers 0 when
// the class is registered and its library is in place, 2 otherwise.
int runCommand(const std::string& text) {
  const std::string probe = "New-Object -ComObject zkemkeeper.CZKEM";
  if (text.find(probe) == std::string::npos) return paramError("This host runs no command but the SDK probe.");
  return mivak::platform::comClassRegistered("zkemkeeper.CZKEM") ? 0 : 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (orphaned()) return 1;

  std::string script;
  std::map<std::string, std::string> params;  // lower-case name -> value
  int i = 1;
  for (; i < argc; ++i) {
    std::string a = lower(argv[i]);
    if (a == "-noprofile" || a == "-noninteractive" || a == "-nologo") continue;
    if (a == "-executionpolicy" || a == "-windowstyle") {
      ++i;
      continue;
    }
    if (a == "-command") {
      if (i + 1 >= argc) return paramError("Missing the argument to the -Command parameter.");
      return runCommand(argv[i + 1]);
    }
    if (a == "-file") {
      if (i + 1 >= argc) return paramError("Missing the argument to the -File parameter.");
      script = argv[++i];
      ++i;
      break;
    }
    return paramError(std::string("Unsupported interpreter argument: ") + argv[i]);
  }
  if (script.empty()) return paramError("Missing the -File parameter.");
  struct stat st;
  if (::stat(script.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return paramError("The argument '" + script + "' to the -File parameter does not exist. Provide the path to an "
                      "existing '.ps1' file as an argument to the -File parameter.");
  }
  for (; i < argc; ++i) {
    std::string a = argv[i];
    if (a.size() < 2 || a[0] != '-') return paramError("A positional parameter cannot be found that accepts argument '" + a + "'.");
    if (i + 1 >= argc) return paramError("Missing an argument for parameter '" + a.substr(1) + "'.");
    params[lower(a.substr(1))] = argv[++i];
  }

  std::string kind = lower(baseName(script));
  bool admin = kind == "zk_admin_bridge.ps1";
  if (!admin && kind != "zk_bridge.ps1") return paramError("No adapter is known for the script " + baseName(script) + ".");

  const std::set<std::string> known = admin ? std::set<std::string>{"action", "ip", "port", "machineno", "commkey"}
                                                   : std::set<std::string>{"action", "ip", "port", "machineno", "commkey",
                                                                           "payloadfile", "resultfile"};
  for (const auto& [k, v] : params) {
    if (!known.count(k)) return paramError("A parameter cannot be found that matches parameter name '" + k + "'.");
  }
  if (!params.count("action") || params["action"].empty()) return paramError("Cannot bind argument to parameter 'Action' because it is an empty string.");
  if (!params.count("ip") || params["ip"].empty()) return paramError("Cannot bind argument to parameter 'Ip' because it is an empty string.");
  auto port = integerParam(params, "port", 4370);
  auto machine = integerParam(params, "machineno", 1);
  // The service hands the key over in the environment, out of sight of other accounts; as
  // in the scripts, a key there wins, and -CommKey serves a run by hand.
  if (const char* k = std::getenv("MIVAK_ZK_COMMKEY"); k && *k) params["commkey"] = k;
  auto key = integerParam(params, "commkey", 0);
  if (!port || !machine || !key) return paramError("Cannot convert value to type System.Int32.");
  std::string action = lower(params["action"]);
  if (admin && action != "clear-logs" && action != "clear-all") {
    return paramError("Cannot validate argument on parameter 'Action'. The argument \"" + params["action"] +
                      "\" does not belong to the set \"clear-logs,clear-all\".");
  }
  std::string ip = params["ip"];
  std::string payloadFile = admin ? "" : params["payloadfile"];
  std::string resultFile = admin ? "" : params["resultfile"];

  auto sdk = zkhost::makeSimSdk(adapterBudget(action, payloadFile));
  zkhost::Terminal terminal{*sdk, static_cast<int>(*machine)};
  zkhost::ActionContext ctx{terminal, action, ip, static_cast<int>(*port), payloadFile};

  json answer;
  bool connected = false;
  try {
    if (*key > 0) sdk->SetCommPassword(*key);
    if (!sdk->Connect_Net(ip, static_cast<int>(*port))) throw zkhost::ActionError("SDK_CONNECT_FAILED");
    connected = true;
    answer = admin ? zkhost::runAdminAction(ctx) : zkhost::runBridgeAction(ctx);
  } catch (const std::exception& e) {
    answer = admin ? json{{"ok", false}, {"error", e.what()}}
                   : json{{"ok", false}, {"error", e.what()}, {"action", params["action"]}, {"ip", ip}, {"port", *port}};
  }
  if (connected) {
    sdk->grantReserve(zkhost::kDisconnectGrant);
    try {
      sdk->Disconnect();
    } catch (...) {
    }
  }
  std::string line = answer.dump(-1, ' ', false, json::error_handler_t::replace);
  if (admin) {
    std::cout << line << std::endl;
    return answer.value("ok", false) ? 0 : 2;
  }
  bool blankResult = resultFile.find_first_not_of(" \t\r\n") == std::string::npos;
  if (!blankResult) {
    if (!writeFile(resultFile, line)) {
      std::cerr << "Could not write the result file " << resultFile << "\n";
      return 1;
    }
  } else {
    std::cout << line << std::endl;
  }
  return 0;
}
