// What the files of the data root give away. After a run through the routes (logins with
// the first password and with a user's own, a terminal with a communication key pulled
// through the adapter, the relay switched on, a backup), every file under the data root and
// every member of every backup archive is searched byte for byte for the secrets that
// passed through. Then the terminal key's own road: sealed when saved, kept by the edit
// dialog, sealed at start when an earlier version left it clear, and still reaching the
// terminal in the clear.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "build_config.h"
#include "db/comm_keys.h"
#include "db/convert.h"
#include "db/schema.h"
#include "remote/p2p.h"
#include "support/test_app.h"
#include "support/workbook_files.h"
#include "system/secret_box.h"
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

// True when the simulator saw a connection attempt with `key` among its calls from the
// `from`th on.
bool connectedWithKey(zksim::Simulator& sim, long long key, size_t from = 0) {
  auto calls = sim.calls();
  for (size_t i = from; i < calls.size(); ++i) {
    if (calls[i].value("op", "") == "Connect" && calls[i].value("key", -1LL) == key) return true;
  }
  return false;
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
    EXPECT_EQ(pulled.json().value("new_movements", -1), 1) << pulled.body;
  }
  // The stored value is sealed, and no answer carries it or the key.
  auto stored = server.app().db->Query("SELECT communication_key FROM devices WHERE id=?", {id}).value();
  ASSERT_EQ(stored.size(), 1u);
  const std::string sealedKey = db::str(stored.front(), "communication_key");
  EXPECT_TRUE(isSealedSecret(sealedKey)) << sealedKey;
  auto listed = server.get("/api/devices/list", clerkToken);
  EXPECT_EQ(listed.body.find(sealedKey), std::string::npos);
  EXPECT_EQ(listed.body.find(terminalKey), std::string::npos);
  // The adapter gave the terminal the clear key (the simulator refuses any other).
  EXPECT_TRUE(connectedWithKey(sim, std::stoll(terminalKey)));
  // Remote access stays shut while the administrator has the build's published password.
  ASSERT_EQ(server.post("/api/auth/change-password",
                        {{"old_password", build::kDefaultAdminPassword}, {"new_password", "Admin-Pass-9902"}}, adminToken)
                .status,
            200);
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
  } secrets[] = {
      {"the first administrator password", build::kDefaultAdminPassword},
      {"the relay secret", relaySecret},
      {"a user's password", clerkPassword},
      {"a password tried", wrongPassword},
      {"the administrator's session token", adminToken},
      {"a user's session token", clerkToken},
      {"the terminal's communication key", terminalKey},
  };
  for (const auto& s : secrets) {
    for (const auto& p : places) EXPECT_EQ(p.bytes.find(s.text), std::string::npos) << s.what << " in " << p.name;
  }
}

// A terminal whose simulator wants `key`, saved through the dialog's two routes.
class TerminalKey : public ::testing::Test {
 protected:
  static constexpr long long kKey = 604917;
  void SetUp() override {
    zksim::json seed = zksim::json::object();
    seed["serial"] = "SN-KEY";
    seed["comm_key"] = kKey;
    seed["logs"] = zksim::json::array({{{"id", "5"}, {"time", "2026-12-01 08:02:11"}, {"verify", 1}, {"inout", 0}}});
    sim_ = std::make_unique<zksim::Simulator>(seed);
    std::string err;
    ASSERT_TRUE(sim_->start("127.0.0.13", 0, &err)) << err;
    admin_ = server_.login("admin", build::kDefaultAdminPassword);
  }
  std::map<std::string, std::string> terminal(const std::string& key) {
    return {{"ip", sim_->host()}, {"port", std::to_string(sim_->port())}, {"communication_key", key}};
  }
  // Pretest, then save; the saved id (0 when refused).
  std::int64_t save(std::map<std::string, std::string> form) {
    auto tested = server_.post("/api/devices/pretest", form, admin_);
    EXPECT_EQ(tested.status, 200) << tested.body;
    form.insert({{"name", "Gate"}, {"tested", "1"}, {"serial_number", "SN-KEY"}});
    auto saved = server_.post("/api/devices/save", form, admin_);
    EXPECT_EQ(saved.status, 200) << saved.body;
    return saved.json().value("id", std::int64_t(0));
  }
  std::string storedKey(std::int64_t id) {
    auto rows = server_.app().db->Query("SELECT communication_key FROM devices WHERE id=?", {id}).value();
    return rows.empty() ? "<none>" : db::str(rows.front(), "communication_key");
  }
  // Pulls the punches; `mark` gets the number of calls the simulator had seen before.
  testing::HttpResult pull(std::int64_t id, size_t* mark) {
    *mark = sim_->calls().size();
    return server_.post("/api/devices/pull-logs-direct", {{"id", std::to_string(id)}}, admin_);
  }
  std::string logText() {
    std::string out;
    for (const auto& e : fs::directory_iterator(server_.app().paths.LogDir)) out += readFile(e.path());
    return out;
  }

  testing::TestServer server_;
  std::string admin_;
  std::unique_ptr<zksim::Simulator> sim_;
};

TEST_F(TerminalKey, TheEditDialogKeepsTheStoredKeyWithoutSeeingIt) {
  std::int64_t id = save(terminal(std::to_string(kKey)));
  ASSERT_GT(id, 0);
  const std::string sealed = storedKey(id);
  ASSERT_TRUE(isSealedSecret(sealed)) << sealed;
  auto rows = server_.get("/api/devices/list", admin_).json()["rows"];
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["communication_key"], "******") << "the dialog only learns that a key is set";

  // The dialog sends the mask back: the test reaches the terminal with the stored key, and
  // the save keeps it.
  auto form = terminal("******");
  form["id"] = std::to_string(id);
  auto tested = server_.post("/api/devices/pretest", form, admin_);
  ASSERT_EQ(tested.status, 200) << tested.body;
  EXPECT_EQ(tested.json()["communication_key"], "******");
  EXPECT_TRUE(connectedWithKey(*sim_, kKey));
  form.insert({{"name", "Main gate"}, {"tested", "1"}, {"serial_number", "SN-KEY"}});
  ASSERT_EQ(server_.post("/api/devices/save", form, admin_).status, 200);
  EXPECT_EQ(storedKey(id), sealed);
  size_t mark = 0;
  auto pulled = pull(id, &mark);
  EXPECT_EQ(pulled.status, 200) << pulled.body;
  EXPECT_TRUE(connectedWithKey(*sim_, kKey, mark)) << "the adapter is given the clear key";

  // The mask means nothing for a new terminal, and a typed key replaces the stored one.
  auto fresh = terminal("******");
  fresh.insert({{"tested", "1"}, {"serial_number", "SN-KEY"}, {"ip", "127.0.0.14"}});
  EXPECT_EQ(server_.post("/api/devices/save", fresh, admin_).json()["error"], "invalid_communication_key");
  EXPECT_EQ(server_.post("/api/devices/pretest", terminal("******"), admin_).json()["error"], "device_not_found");
  form["communication_key"] = "0";
  ASSERT_EQ(server_.post("/api/devices/save", form, admin_).status, 200);
  EXPECT_EQ(storedKey(id), "") << "no key is stored as blank";
  EXPECT_EQ(server_.get("/api/devices/list", admin_).json()["rows"][0]["communication_key"], "");
}

TEST_F(TerminalKey, AClearKeyOfAnEarlierVersionIsSealedAtStartAndStillWorks) {
  auto made = server_.app().db->Exec(
      "INSERT INTO devices(name, ip, port, communication_key, serial_number) VALUES('Gate', ?, ?, ?, 'SN-KEY')",
      {sim_->host(), sim_->port(), " " + std::to_string(kKey) + " "});
  ASSERT_TRUE(made) << made.error();
  std::int64_t id = *made;
  // The schema update runs at every start and after every restore.
  ASSERT_TRUE(initDatabase(server_.app().store()));
  EXPECT_TRUE(isSealedSecret(storedKey(id))) << storedKey(id);
  EXPECT_EQ(sealClearCommKeys(server_.app().store()).value_or(-1), 0) << "a second start has nothing to seal";
  for (const char* file : {"mivak.db", "mivak.db-wal"}) {
    std::string bytes = readFile(fs::path(server_.app().paths.DataDir) / file);
    EXPECT_EQ(bytes.find(std::to_string(kKey)), std::string::npos) << file;
  }
  size_t mark = 0;
  auto pulled = pull(id, &mark);
  EXPECT_EQ(pulled.status, 200) << pulled.body;
  EXPECT_TRUE(connectedWithKey(*sim_, kKey, mark));
  EXPECT_NE(logText().find("Terminal communication keys sealed: 1"), std::string::npos);
}

TEST_F(TerminalKey, AKeySealedOnAnotherComputerIsRefusedWithItsOwnError) {
  auto foreign = sealSecret(std::string(32, 'k'), std::to_string(kKey)).value();
  auto made = server_.app().db->Exec(
      "INSERT INTO devices(name, ip, port, communication_key, serial_number) VALUES('Gate', ?, ?, ?, 'SN-KEY')",
      {sim_->host(), sim_->port(), foreign});
  ASSERT_TRUE(made) << made.error();
  size_t mark = 0;
  auto pulled = pull(*made, &mark);
  EXPECT_EQ(pulled.status, 400) << pulled.body;
  EXPECT_EQ(pulled.json()["error"], "communication_key_unreadable") << pulled.body;
  EXPECT_EQ(sim_->calls().size(), mark) << "the terminal is not tried with a wrong key";
  EXPECT_NE(logText().find("cannot be opened on this computer"), std::string::npos);
  EXPECT_EQ(storedKey(*made), foreign) << "kept for a later restore of the right machine key";
}

// The machine key is used only where nobody but its owner (this user or root) can change it
// and nobody outside its group can read it; an installation shares it with the service's
// group, a build of one user keeps it to itself.
TEST(MachineKey, OwnerAndModesDecideWhetherTheKeyIsUsed) {
  struct Case {
    const char* what;
    mode_t folderMode;
    mode_t fileMode;  // 0: no key yet
    uid_t owner;      // of the key file; -1: this user
    bool used;
  } cases[] = {
      {"this user's key", 0700, 0600, uid_t(-1), true},
      {"shared with the group", 0750, 0640, uid_t(-1), true},
      {"the group may write it", 0700, 0660, uid_t(-1), false},
      {"everyone may read it", 0700, 0604, uid_t(-1), false},
      {"made in a folder of the group", 0750, 0, uid_t(-1), true},
      {"made in a folder the group may write", 0770, 0, uid_t(-1), false},
      {"another user's key", 0755, 0640, 65534, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.owner != uid_t(-1) && ::geteuid() != 0) continue;  // only root hands a file to another user
    testing::TempDir dir;
    const std::string folder = dir.path() + "/MIVAK_Machine", file = folder + "/machine.key";
    fs::create_directories(folder);
    if (c.fileMode) {
      std::ofstream(file) << std::string(32, 'k');
      ::chmod(file.c_str(), c.fileMode);
      if (c.owner != uid_t(-1)) {
        ASSERT_EQ(::chown(file.c_str(), c.owner, 0), 0);
      }
    }
    ::chmod(folder.c_str(), c.folderMode);
    auto key = loadMachineKey(file);
    ASSERT_EQ(key.has_value(), c.used) << (key ? "" : key.error());
    if (c.used) {
      EXPECT_EQ(key->size(), 32u);
    } else {
      EXPECT_EQ(key.error().rfind("machine_key_unsafe: ", 0), 0u) << key.error();
    }
  }
  // A link in place of the key is never followed.
  testing::TempDir dir;
  fs::create_directories(dir.path() + "/MIVAK_Machine");
  ::chmod((dir.path() + "/MIVAK_Machine").c_str(), 0700);
  std::ofstream(dir.path() + "/elsewhere.key") << std::string(32, 'k');
  ::chmod((dir.path() + "/elsewhere.key").c_str(), 0600);
  fs::create_symlink(dir.path() + "/elsewhere.key", dir.path() + "/MIVAK_Machine/machine.key");
  EXPECT_FALSE(loadMachineKey(dir.path() + "/MIVAK_Machine/machine.key"));
}

}  // namespace
}  // namespace mivak
