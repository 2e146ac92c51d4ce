// The adapter scripts and their C++ ports (zk-host) in step: the same actions, and the
// same error codes in the answers.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

namespace {

std::string readSource(const std::string& name) {
  std::ifstream in(std::string(MIVAK_SOURCE_DIR) + "/service/adapters/" + name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  EXPECT_FALSE(ss.str().empty()) << name << " not found";
  return ss.str();
}

// The first group of every match of `pattern` in `text`.
std::set<std::string> matches(const std::string& text, const std::string& pattern) {
  std::set<std::string> out;
  std::regex re(pattern);
  for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator(); ++it)
    out.insert((*it)[1]);
  return out;
}

// The names in a that b lacks, for the failure message.
std::string missing(const std::set<std::string>& a, const std::set<std::string>& b) {
  std::string out;
  for (const auto& x : a)
    if (!b.contains(x)) out += x + " ";
  return out;
}

TEST(AdapterScripts, ActionsMatchTheirPorts) {
  // The script's action switch is the only switch whose cases open at four spaces.
  std::set<std::string> script = matches(readSource("zk_bridge.ps1"), R"re(\n    "([a-z][a-z-]*)" \{)re");
  std::set<std::string> port = matches(readSource("zk_bridge_actions.cpp"), R"re(\{"([a-z][a-z-]*)", (?:act\w+|\[))re");
  EXPECT_GE(script.size(), 15u);
  EXPECT_EQ(script, port) << "script only: " << missing(script, port) << "; port only: " << missing(port, script);

  std::string admin = readSource("zk_admin_bridge.ps1");
  std::smatch set;
  ASSERT_TRUE(std::regex_search(admin, set, std::regex(R"re(ValidateSet\(([^)]*)\)\]\[string\]\$Action)re")));
  std::set<std::string> adminScript = matches(set[1].str(), R"re("([a-z-]+)")re");
  std::set<std::string> adminPort = matches(readSource("zk_admin_actions.cpp"), R"re(c\.action == "([a-z-]+)")re");
  EXPECT_EQ(adminScript, adminPort);
}

TEST(AdapterScripts, ErrorCodesMatchTheirPorts) {
  const std::string code = R"re("([A-Z][A-Z0-9_]{4,})")re";
  struct Pair {
    const char* script;
    std::vector<const char*> ports;
    std::string portOnly;  // codes the port may answer alone, and why
  } pairs[] = {
      {"zk_bridge.ps1", {"zk_bridge_actions.cpp", "zk_reads.cpp", "zk_host.cpp", "zk_sdk.h", "zk_actions.h"}, ""},
      // The script's parameter set refuses other actions before it runs; zk-host does the
      // same with the same message, and the port's own fallback is never reached.
      {"zk_admin_bridge.ps1", {"zk_admin_actions.cpp", "zk_host.cpp", "zk_sdk.h", "zk_actions.h"}, "UNKNOWN_ACTION "},
  };
  for (const auto& p : pairs) {
    std::string script = readSource(p.script);
    // What the script fails with: thrown texts and the error of the answer.
    std::set<std::string> scriptCodes = matches(script, R"re(throw )re" + code);
    for (const auto& c : matches(script, R"re(\.error = )re" + code)) scriptCodes.insert(c);
    std::string port;
    for (const char* f : p.ports) port += readSource(f);
    std::set<std::string> portLiterals = matches(port, code);
    std::set<std::string> portCodes = matches(port, R"re(ActionError\()re" + code);
    // Every code of the script is somewhere in the port, and every code the port throws
    // is one the script throws too.
    EXPECT_EQ(missing(scriptCodes, portLiterals), "") << p.script << ": codes the port never answers";
    EXPECT_EQ(missing(portCodes, scriptCodes), p.portOnly) << p.script << ": codes only the port answers";
  }
}

}  // namespace

// The manager passes the key only in the environment. A script that read -CommKey alone
// would log on with key 0 and fail every terminal that has one; zk-host's behaviour is
// checked against a terminal in AdapterRead.
TEST(AdapterScripts, KeyComesFromTheEnvironment) {
  for (const char* name : {"zk_bridge.ps1", "zk_admin_bridge.ps1"}) {
    std::string script = readSource(name);
    size_t read = script.find("$env:MIVAK_ZK_COMMKEY");
    size_t assigned = script.find("$CommKey = $parsedKey");
    size_t used = script.find("SetCommPassword($CommKey)");
    ASSERT_NE(read, std::string::npos) << name;
    ASSERT_NE(used, std::string::npos) << name;
    EXPECT_LT(read, assigned) << name;
    EXPECT_LT(assigned, used) << name << ": the key must be taken before the terminal is called";
  }
}
