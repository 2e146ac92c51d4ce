// What the files of the data root give away. After a run through the routes (logins with
// the first password and with a user's own, a terminal with a communication key pulled
// through the adapter, the relay switched on, a backup), every file under the data root and every member of every
// backup archive is searched byte for byte for the secrets that passed through.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "build_config.h"
#include "remote/p2p.h"
#include "support/test_app.h"
#include "support/workbook_files.h"
#include "zksim.h"

namespace mivak {
namespace {

namespace fs = std::filesystem;

std::string readFile(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

struct Place {
  std::string name;
  std::string bytes;
  bool log = false;  // a log file, or a log file inside an archive
};

// Every regular file under root, and every member of the zip archives among them.
std::vector<Place> everyPlace(const std::string& root, const std::string& logDir) {
  std::vector<Place> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (!e.is_regular_file()) continue;
    std::string name = e.path().string();
    bool log = name.rfind(logDir, 0) == 0;
    out.push_back({name, readFile(e.path()), log});
    if (e.path().extension() == ".zip") {
      for (auto& [member, data] : testing::unzipBytes(out.back().bytes)) {
        bool memberLog = member.find("Logs/") != std::string::npos || member.ends_with(".log");
        out.push_back({name + "!" + member, std::move(data), memberLog});
      }
    }
  }
  return out;
}

TEST(SecretsAtRest, NoPasswordTokenOrTerminalKeyInTheClear) {
  const std::string terminalKey = "738215";
  zksim::json seed = zksim::json::object();
  seed["serial"] = "SN-SECRET";
  seed["comm_key"] = std::stoi(terminalKey);
  seed["users"] = zksim::json::array({{{"id", "57"}, {"name", "Ali"}}});
  seed["logs"] = zksim::json::array({{{"id", "57"}, {"time", "2026-12-01 08:02:11"}, {"verify", 1}, {"inout", 0}}});
  zksim::Simulator sim(seed);
  std::string err;
  ASSERT_TRUE(sim.start("127.0.0.12", 0, &err)) << err;

  testing::TestServer server;
  const std::string adminToken = server.login("admin", build::kDefaultAdminPassword);
  ASSERT_NE(adminToken, "");
  const std::string clerkPassword = "Clerk-Pass-4471";
  auto made = server.post("/api/users/save",
                          {{"username", "clerk"}, {"display_name", "Clerk"}, {"role", "admin"}, {"is_active", "1"}, {"password", clerkPassword}},
                          adminToken);
  ASSERT_EQ(made.status, 200) << made.body;
  const std::string clerkToken = server.login("clerk", clerkPassword);
  ASSERT_NE(clerkToken, "");

  std::map<std::string, std::string> terminal = {
      {"ip", sim.host()}, {"port", std::to_string(sim.port())}, {"communication_key", terminalKey}};
  auto tested = server.post("/api/devices/pretest", terminal, clerkToken);
  ASSERT_EQ(tested.status, 200) << tested.body;
  terminal.insert({{"name", "Gate"}, {"branch", "Cairo"}, {"tested", "1"}, {"serial_number", "SN-SECRET"}});
  auto saved = server.post("/api/devices/save", terminal, clerkToken);
  ASSERT_EQ(saved.status, 200) << saved.body;
  auto list = server.get("/api/devices/list", clerkToken).json();
  std::string id;
  for (const auto& d : list.value("rows", Json::array())) {
    if (d.value("serial_number", "") == "SN-SECRET") id = std::to_string(d.value("id", 0));
  }
  ASSERT_NE(id, "");
  {
    auto pulled = server.post("/api/devices/pull-logs-direct", {{"id", id}}, clerkToken);
    EXPECT_EQ(pulled.status, 200) << pulled.body;
  }
  auto relay = server.post("/api/p2p/enable", {}, adminToken);
  ASSERT_EQ(relay.status, 200) << relay.body;
  const std::string relaySecret = server.app().p2p->EnsureIdentity().secret;
  ASSERT_GE(relaySecret.size(), 16u);
  auto backup = server.post("/api/backup/now", {}, adminToken);
  ASSERT_EQ(backup.status, 200) << backup.body;
  // A failed login leaves its attempt in the log; the password tried must not be there.
  const std::string wrongPassword = "Wrong-Guess-9902";
  EXPECT_EQ(server.login("clerk", wrongPassword), "");

  auto places = everyPlace(server.root(), server.app().paths.LogDir);
  // The search must reach the live database, a log and the database inside an archive.
  auto reached = [&](auto pred) { return std::any_of(places.begin(), places.end(), pred); };
  ASSERT_TRUE(reached([](const Place& p) { return p.name.ends_with("/Data/mivak.db"); }));
  ASSERT_TRUE(reached([](const Place& p) { return p.log && !p.bytes.empty(); }));
  ASSERT_TRUE(reached([](const Place& p) { return p.name.ends_with(".zip!Data/mivak.db"); }));
  struct Secret {
    const char* what;
    std::string text;
    bool logsOnly;  // the terminal key must reach the terminal, so the database keeps it
  } secrets[] = {
      {"the first administrator password", build::kDefaultAdminPassword, false},
      {"the relay secret", relaySecret, false},
      {"a user's password", clerkPassword, false},
      {"a password tried", wrongPassword, false},
      {"the administrator's session token", adminToken, false},
      {"a user's session token", clerkToken, false},
      {"the terminal's communication key", "CommKey " + terminalKey, true},
      {"the terminal's communication key", "\"communication_key\":\"" + terminalKey, true},
      {"the terminal's communication key", "communication_key=" + terminalKey, true},
  };
  for (const auto& s : secrets) {
    for (const auto& p : places) {
      if (s.logsOnly && !p.log) continue;
      EXPECT_EQ(p.bytes.find(s.text), std::string::npos) << s.what << " in " << p.name;
    }
  }
}

}  // namespace
}  // namespace mivak
