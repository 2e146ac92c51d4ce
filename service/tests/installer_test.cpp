// The installer and the uninstaller as programs, run as root in temporary trees: the
// program and data folders, the accounts, the registry stand-in, the desktop and the
// 32-bit system folder all lie in the test's own folder, and each test has a private
// network namespace, so the service they start on its fixed port meets no other.
#include <gtest/gtest.h>
#include <httplib.h>
#include <sqlite3.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <memory>
#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <thread>

#include "http/request.h"
#include "platform/folders.h"
#include "platform/process.h"
#include "platform/program_stop.h"
#include "support/fake_update_service.h"
#include "support/file_io.h"
#include "support/netns_runner.h"
#include "support/test_app.h"
#include "support/test_ca.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

namespace mivak::testing {
namespace {

constexpr int kPort = 61777;
constexpr auto kRunBound = 90s;  // a bound on a whole run, not a speed figure

std::string bin(const std::string& name) { return std::string(MIVAK_BIN_DIR) + "/" + name; }

// The version the service on the fixed port answers, "" when nothing answers.
std::string runningVersion() {
  httplib::Client c("127.0.0.1", kPort);
  c.set_connection_timeout(1s);
  c.set_read_timeout(2s);
  auto r = c.Get("/api/system/info");
  if (!r || r->status != 200) return "";
  auto j = json::parse(r->body, nullptr, false);
  return j.is_object() ? j.value("version", "") : "";
}

// One SQL statement's first text column, or "" (the test's own reads of the database).
std::string queryText(const std::string& db, const std::string& sql) {
  sqlite3* h = nullptr;
  std::string out;
  if (sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
    sqlite3_busy_timeout(h, 5000);
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(h, sql.c_str(), -1, &st, nullptr) == SQLITE_OK) {
      if (sqlite3_step(st) == SQLITE_ROW && sqlite3_column_text(st, 0)) {
        out = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
      }
      sqlite3_finalize(st);
    }
  }
  sqlite3_close(h);
  return out;
}

// The real user and group ids and the supplementary groups of a process, as
// "uid gid [groups]" ("" when it has ended).
std::string idsOf(pid_t pid) {
  std::istringstream in(readFile("/proc/" + std::to_string(pid) + "/status"));
  std::string line, uid, gid, groups;
  while (std::getline(in, line)) {
    std::istringstream f(line);
    std::string key, first;
    f >> key >> first;
    if (key == "Uid:") uid = first;
    if (key == "Gid:") gid = first;
    if (key == "Groups:") groups = line.substr(line.find(':') + 1);
  }
  while (!groups.empty() && (groups.back() == ' ' || groups.back() == '\t')) groups.pop_back();
  size_t a = groups.find_first_not_of(" \t");
  groups = a == std::string::npos ? "" : groups.substr(a);
  return uid.empty() ? "" : uid + " " + gid + " [" + groups + "]";
}

struct Box {
  std::string title;
  unsigned flags;
  std::string text;
  std::string answer;
};

class Installation : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    if (!enterPrivateNetwork(&why)) {
      if (!loopbackPortFree(kPort)) GTEST_SKIP() << why << "; and port " << kPort << " is in use";
    }
    if (::geteuid() != 0) GTEST_SKIP() << "installs run as root";
    ::chmod(dir_.path().c_str(), 0755);
    base_ = dir_.path();
    for (const char* d : {"/pd", "/pf", "/win", "/home", "/sys", "/accounts/etc"}) fs::create_directories(base_ + d);
    // The machine's accounts, with the installing user in them; the real ones stay untouched.
    writeFile(base_ + "/accounts/etc/group", "root:x:0:\nusers:x:100:\n");
    writeFile(base_ + "/accounts/etc/gshadow", "root:*::\nusers:*::\n");
    // alice's home lies in the test's folder too (a test makes it when it needs one).
    writeFile(base_ + "/accounts/etc/passwd",
              "root:x:0:0:root:/root:/bin/sh\nalice:x:1234:100::" + base_ + "/home/alice:/bin/sh\n");
    writeFile(base_ + "/accounts/etc/shadow", "root:*:1::::::\nalice:*:1::::::\n");
    ::chmod((base_ + "/accounts/etc/shadow").c_str(), 0600);
    ::chmod((base_ + "/accounts/etc/gshadow").c_str(), 0600);
  }

  void TearDown() override {
    // The services that the runs started end with the test.
    for (const auto& p : {programFolder() + "/MIVAK", base_ + "/elsewhere/MIVAK", base_ + "/sys/opt/MIVAK/MIVAK"}) {
      platform::killProgram(p);
      waitFor([&] { return platform::processesOfProgram(p).empty(); }, 10s);
    }
  }

  std::string dataRoot() const { return base_ + "/pd/MIVAK"; }
  std::string programFolder() const { return base_ + "/pf/MIVAK"; }
  std::string db() const { return dataRoot() + "/Data/mivak.db"; }
  std::string registryFile() const {
    return base_ + "/pd/MIVAK_Registry/HKLM/Software/Microsoft/Windows/CurrentVersion/Uninstall/MIVAK.key";
  }
  std::string machineKey() const { return base_ + "/pd/MIVAK_Machine/machine.key"; }
  // The menu entry for every user, in the system's menu folder.
  std::string menuEntry() const { return base_ + "/sys/usr/local/share/applications/MIVAK.desktop"; }
  // A stand-in of a desktop program on the runs' PATH.
  void addTool(const std::string& name, const std::string& script) {
    fs::create_directories(base_ + "/tools");
    writeFile(base_ + "/tools/" + name, "#!/bin/sh\n" + script + "\n");
    ::chmod((base_ + "/tools/" + name).c_str(), 0755);
  }

  // The id of a group in the test's own accounts, -1 when it has none of that name.
  long groupId(const std::string& name) const {
    std::smatch m;
    std::string groups = readFile(base_ + "/accounts/etc/group");
    return std::regex_search(groups, m, std::regex("(^|\n)" + name + ":x:(\\d+):")) ? std::stol(m[2]) : -1;
  }

  RunSpec job(const std::string& program, const std::string& answers) {
    RunSpec s;
    s.program = program;
    s.env = {{"ProgramData", base_ + "/pd"},
             {"ProgramFiles", base_ + "/pf"},
             {"WINDIR", base_ + "/win"},
             {"HOME", base_ + "/home"},
             {"XDG_DATA_HOME", base_ + "/home/.local/share"},
             {"XDG_DESKTOP_DIR", base_ + "/home/Desktop"},
             {"MIVAK_ACCOUNTS_PREFIX", base_ + "/accounts"},
             // The machine's fixed folders (the system menu among them) lie in the test's.
             {"MIVAK_SYSTEM_PREFIX", base_ + "/sys"},
             // Stand-ins of desktop programs a test puts there come first.
             {"PATH", base_ + "/tools:" + platform::envValue("PATH")},
             {"SUDO_USER", "alice"},
             {"MIVAK_OPEN_WITH", "/bin/true"},
             {"MIVAK_MSGBOX_ANSWERS", answers},
             {"MIVAK_MSGBOX_LOG", base_ + "/boxes.log"},
             // A proxy for the way out that nothing serves: the waits for the local
             // service must not go through it.
             {"http_proxy", "http://127.0.0.1:9"},
             {"TZ", "Africa/Cairo"}};
    return s;
  }

  // Runs a program to its end and answers the boxes it showed.
  std::vector<Box> run(const std::string& program, const std::string& answers) { return run(job(program, answers)); }
  std::vector<Box> run(const RunSpec& request) {
    fs::remove(base_ + "/boxes.log");
    ProgramRun p(request);
    auto rc = p.waitExit(kRunBound);
    EXPECT_EQ(rc, 0) << p.errors();
    return boxesShown();
  }
  // The boxes recorded since the log was last cleared.
  std::vector<Box> boxesShown() const {
    std::vector<Box> boxes;
    std::istringstream in(readFile(base_ + "/boxes.log"));
    std::string line;
    while (std::getline(in, line)) {
      auto j = json::parse(line);
      boxes.push_back({j["title"], j["flags"], j["text"], j["answer"]});
    }
    return boxes;
  }

  std::vector<Box> install(const std::string& answers = "yes") { return run(bin("mivaksetup"), answers); }

  static std::vector<std::string> titles(const std::vector<Box>& boxes) {
    std::vector<std::string> t;
    for (const auto& b : boxes) t.push_back(b.title + "/" + std::to_string(b.flags));
    return t;
  }

  std::vector<std::string> foldersNamed(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(base_ + "/pd")) {
      if (e.path().filename().string().rfind(prefix, 0) == 0) out.push_back(e.path().string());
    }
    return out;
  }

  TempDir dir_;
  std::string base_;
};

const std::string kInstalled = "MIVAK Setup/64";
const std::string kWelcome = "MIVAK Setup/36";
const std::string kExisting = "MIVAK Setup - Existing Production Data/35";

TEST_F(Installation, FreshInstallLaysOutEverythingAndStartsTheService) {
  addTool("zenity", "exit 1");  // the desktop's file chooser is there: no note about it
  // Something in the data root links outside it: the rights given must stay inside.
  writeFile(base_ + "/outside/secret.txt", "x");
  ::chmod((base_ + "/outside/secret.txt").c_str(), 0600);
  fs::create_directories(dataRoot());
  fs::create_symlink(base_ + "/outside", dataRoot() + "/link");

  auto boxes = install();
  ASSERT_EQ(titles(boxes), (std::vector<std::string>{kWelcome, kInstalled}));
  EXPECT_EQ(boxes[0].text, "Install MIVAK Time Attendance V6.2.7?\n\nThis setup installs the application, Desktop "
                           "shortcut, Start Menu shortcut and Windows uninstall entry.\n\nOperational data is stored "
                           "separately in " + dataRoot() + ".");
  EXPECT_EQ(boxes[1].text, "MIVAK V6.2.7 installed and started successfully.\n\nDesktop shortcut: MIVAK\nLocal "
                           "database: " + db() + "\n\nFirst login:\nUsername: admin\nPassword: KVALR@705");
  EXPECT_EQ(runningVersion(), "6.2.7");

  // Program files and their modes.
  struct stat st;
  for (const char* f : {"/MIVAK", "/MIVAK_Uninstall", "/zk-host"}) {
    ASSERT_EQ(::stat((programFolder() + f).c_str(), &st), 0) << f;
    EXPECT_EQ(st.st_mode & 07777, 0755u) << f;
  }
  ASSERT_EQ(::stat((programFolder() + "/mivak.png").c_str(), &st), 0);

  // INSTALL_INFO.txt.
  ASSERT_EQ(::stat((dataRoot() + "/INSTALL_INFO.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  std::regex info("MIVAK V6\\.2\\.7\r\nInstalled: \\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d[+-]\\d\\d:\\d\\d\r\nProgram: " +
                  programFolder() + "\r\nData: " + dataRoot() + "\r\n");
  EXPECT_TRUE(std::regex_match(readFile(dataRoot() + "/INSTALL_INFO.txt"), info)) << readFile(dataRoot() + "/INSTALL_INFO.txt");

  // The uninstall entry, values in order.
  auto entry = json::parse(readFile(registryFile()));
  std::vector<std::string> values;
  for (const auto& v : entry) values.push_back(v["name"].get<std::string>() + "=" + v["type"].get<std::string>() + ":" + v["data"].get<std::string>());
  EXPECT_EQ(values, (std::vector<std::string>{
                        "DisplayName=REG_SZ:MIVAK Time Attendance", "DisplayVersion=REG_SZ:6.2.7", "Publisher=REG_SZ:MIVAK",
                        "InstallLocation=REG_SZ:" + programFolder(), "DisplayIcon=REG_SZ:" + programFolder() + "/mivak.png",
                        "UninstallString=REG_SZ:" + programFolder() + "/MIVAK_Uninstall", "NoModify=REG_DWORD:1",
                        "NoRepair=REG_DWORD:1"}));

  // Both entries start the program with "--open" in its folder.
  for (const auto& f : {base_ + "/home/Desktop/MIVAK.desktop", menuEntry()}) {
    std::string t = readFile(f);
    EXPECT_NE(t.find("Exec=\"" + programFolder() + "/MIVAK\" \"--open\"\n"), std::string::npos) << f << "\n" << t;
    EXPECT_NE(t.find("Path=" + programFolder() + "\n"), std::string::npos) << t;
  }

  // The SDK files, registered, so the success box carries no SDK note.
  for (const char* f : {"zkemkeeper.dll", "zkemsdk.dll", "commpro.dll", "comms.dll", "tcpcomm.dll", "usbcomm.dll",
                        "rscomm.dll", "rscagent.dll", "plcommpro.dll", "plcomms.dll", "pltcpcomm.dll", "plrscomm.dll",
                        "plrscagent.dll"}) {
    EXPECT_TRUE(fs::exists(base_ + "/win/SysWOW64/" + f)) << f;
  }

  // The mivak group with the installing user; the data root is the group's, never everyone's.
  std::string groups = readFile(base_ + "/accounts/etc/group");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(groups, m, std::regex("\nmivak:x:(\\d+):alice\n"))) << groups;
  gid_t gid = static_cast<gid_t>(std::stoul(m[1]));
  for (const auto& d : {dataRoot(), dataRoot() + "/Data", dataRoot() + "/Logs"}) {
    ASSERT_EQ(::stat(d.c_str(), &st), 0) << d;
    EXPECT_EQ(st.st_gid, gid) << d;
    EXPECT_EQ(st.st_mode & 07777, 02770u) << d;
  }
  ASSERT_EQ(::stat(db().c_str(), &st), 0);
  EXPECT_EQ(st.st_gid, gid);
  EXPECT_EQ(st.st_mode & 0777, 0660u);
  ASSERT_EQ(::stat((base_ + "/outside/secret.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u) << "a link was followed";
  EXPECT_NE(st.st_gid, gid);

  // The machine key stays root's; the group may read it, whichever member runs the service.
  for (const auto& [f, mode] : {std::pair{base_ + "/pd/MIVAK_Machine", 0750u}, std::pair{machineKey(), 0640u}}) {
    ASSERT_EQ(::stat(f.c_str(), &st), 0) << f;
    EXPECT_EQ(st.st_uid, 0u) << f;
    EXPECT_EQ(st.st_gid, gid) << f;
    EXPECT_EQ(st.st_mode & 07777, mode) << f;
  }
  // The record the installed program finds its data root by.
  auto record = json::parse(readFile(base_ + "/pd/MIVAK_Registry/HKLM/Software/MIVAK.key"));
  EXPECT_EQ(record, json::parse(R"([{"name":"InstallLocation","type":"REG_SZ","data":")" + programFolder() +
                                R"("},{"name":"DataRoot","type":"REG_SZ","data":")" + dataRoot() +
                                R"("},{"name":"ServiceUser","type":"REG_SZ","data":"alice"}])"));
  // The service runs as the user it was installed for, in the group, never as root.
  auto pids = platform::processesOfProgram(programFolder() + "/MIVAK");
  ASSERT_EQ(pids.size(), 1u);
  EXPECT_EQ(idsOf(pids[0]), "1234 100 [100 " + std::to_string(gid) + "]");
  // The shortcut record names each folder once, with no doubled slash.
  std::string shortcuts = readFile(base_ + "/pd/MIVAK_Registry/HKLM/Software/MIVAK/Shortcuts.key");
  EXPECT_EQ(shortcuts.find("//"), std::string::npos) << shortcuts;
}

// Run by root itself (no sudo, no prompt), the setup knows no desktop user to run the
// service as: it installs, starts nothing and says how to start it; the installed program
// started by root then refuses, since it never runs as root.
TEST_F(Installation, WithoutADesktopUserTheServiceIsNotStartedAsRoot) {
  RunSpec setup = job(bin("mivaksetup"), "yes");
  setup.env["SUDO_USER"] = "";
  setup.env["PKEXEC_UID"] = "";
  auto boxes = run(setup);
  ASSERT_EQ(titles(boxes), (std::vector<std::string>{kWelcome, kInstalled}));
  EXPECT_EQ(boxes[1].text.rfind("MIVAK V6.2.7 was installed.\n\nMIVAK runs as a desktop user, never as root", 0), 0u)
      << boxes[1].text;
  EXPECT_TRUE(loopbackPortFree(kPort)) << "nothing was started";

  RunSpec byRoot = job(programFolder() + "/MIVAK", "");
  byRoot.args = {"--server"};
  byRoot.env["SUDO_USER"] = "";
  byRoot.env["PKEXEC_UID"] = "";
  ProgramRun p(byRoot);
  EXPECT_EQ(p.waitExit(15s), 1);
  EXPECT_NE(p.errors().find("The installed MIVAK does not run as root"), std::string::npos) << p.errors();
  EXPECT_TRUE(loopbackPortFree(kPort));
}

TEST_F(Installation, TheInstalledProgramUsesTheInstallationsDataWhoeverStartsIt) {
  // The machine's own folders (/var/lib, /opt) lie in the test's folder, and no ProgramData
  // says where the data is: each user's run finds it through the installation's record.
  const std::string sys = base_ + "/sys", root = sys + "/var/lib/MIVAK", program = sys + "/opt/MIVAK/MIVAK";
  RunSpec setup = job(bin("mivaksetup"), "yes");
  setup.env.erase("ProgramData");
  setup.env.erase("ProgramFiles");
  setup.env["MIVAK_SYSTEM_PREFIX"] = sys;
  {
    ProgramRun p(setup);
    ASSERT_EQ(p.waitExit(kRunBound), 0) << p.errors();
  }
  ASSERT_EQ(runningVersion(), "6.2.7");
  ASSERT_TRUE(fs::exists(root + "/Data/mivak.db"));
  // The computer restarted: the service runs again once a user starts it from the menu.
  platform::killProgram(program);
  ASSERT_TRUE(waitFor([&] { return loopbackPortFree(kPort); }, 10s));
  long gid = groupId("mivak");
  ASSERT_GE(gid, 0);
  if (!runnableBy(program, 1234, 100)) GTEST_SKIP() << "other users cannot reach " << base_;

  // alice, whom the installer put into the group, and bob, who is in none.
  struct Case {
    const char* user;
    uid_t uid;
    std::vector<gid_t> groups;
    bool starts;
  } cases[] = {{"alice", 1234, {static_cast<gid_t>(gid)}, true}, {"bob", 1235, {}, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.user);
    const std::string home = base_ + "/home/" + c.user;
    fs::create_directories(home);
    ASSERT_EQ(::chown(home.c_str(), c.uid, 100), 0);
    RunSpec s{.program = program, .args = {"--open"}, .asUser = c.uid, .asGroup = 100, .groups = c.groups};
    s.env = {{"HOME", home}, {"ProgramData", ""}, {"ProgramFiles", ""}, {"XDG_DATA_HOME", ""},
             {"MIVAK_SYSTEM_PREFIX", sys}, {"MIVAK_OPEN_WITH", "/bin/true"}, {"TZ", "Africa/Cairo"}};
    // Started from the menu on a desktop (no terminal shows standard error): a refusal
    // is shown there too, through the desktop's notifications.
    if (!c.starts) {
      fs::create_directories(base_ + "/notices");
      ::chmod((base_ + "/notices").c_str(), 0777);
      addTool("notify-send", "printf '%s\\n' \"$@\" > '" + base_ + "/notices/shown'");
      s.env["DISPLAY"] = ":97";
      s.env["PATH"] = base_ + "/tools:" + platform::envValue("PATH");
    }
    ProgramRun p(s);
    if (c.starts) {
      ASSERT_TRUE(p.waitForOutput("listening on", 30s)) << p.errors();
      auto info = json::parse(httpRequest(kPort, "GET", "/api/system/info").body);
      EXPECT_EQ(info["db_path"], root + "/Data/mivak.db");
      p.signal(SIGTERM);
      EXPECT_EQ(p.waitExit(15s), 0) << p.errors();
      // The relay and the terminals open their secrets with the installation's machine key.
      std::string log;
      for (const auto& e : fs::directory_iterator(root + "/Logs")) log += readFile(e.path().string());
      EXPECT_EQ(log.find("machine key"), std::string::npos) << log;
    } else {
      EXPECT_EQ(p.waitExit(15s), 1);
      EXPECT_NE(p.errors().find("MIVAK could not start:\nThe MIVAK data folder of this computer, " + root +
                                ", is open only to members of the group \"mivak\", and this user is not one of them "
                                "(or joined it after logging in). Ask the administrator of this computer to add the "
                                "user to the group \"mivak\", then log out and in again."),
                std::string::npos)
          << p.errors();
      std::string shown = readFile(base_ + "/notices/shown");
      EXPECT_NE(shown.find("MIVAK\nMIVAK could not start:\nThe MIVAK data folder of this computer, " + root), std::string::npos)
          << shown;
      EXPECT_TRUE(loopbackPortFree(kPort)) << "nothing listens";
    }
    EXPECT_FALSE(fs::exists(home + "/.local/share/MIVAK")) << "never a database of the user's own";
  }

  // The same program outside the installation's folder is a build of its own: its user's folder.
  fs::create_directories(base_ + "/copy");
  fs::copy_file(program, base_ + "/copy/MIVAK");
  RunSpec s{.program = base_ + "/copy/MIVAK", .args = {"--server"}, .asUser = 1235, .asGroup = 100};
  s.env = {{"HOME", base_ + "/home/bob"}, {"ProgramData", ""}, {"XDG_DATA_HOME", ""}, {"MIVAK_SYSTEM_PREFIX", sys},
           {"TZ", "Africa/Cairo"}};
  ProgramRun p(s);
  ASSERT_TRUE(p.waitForOutput("listening on", 30s)) << p.errors();
  EXPECT_EQ(json::parse(httpRequest(kPort, "GET", "/api/system/info").body)["data_root"],
            base_ + "/home/bob/.local/share/MIVAK");
  p.signal(SIGTERM);
  EXPECT_EQ(p.waitExit(15s), 0);
}

TEST_F(Installation, SdkFilesAlreadyInPlaceAreKeptAndAnUnusableSdkAddsTheNote) {
  // The vendor's own library is already there: it is not replaced, and this platform
  // cannot register it, so the probe fails and the success box says so.
  writeFile(base_ + "/win/SysWOW64/zkemkeeper.dll", "MZ vendor build");
  auto boxes = install();
  ASSERT_EQ(titles(boxes), (std::vector<std::string>{kWelcome, kInstalled}));
  EXPECT_EQ(readFile(base_ + "/win/SysWOW64/zkemkeeper.dll"), "MZ vendor build");
  EXPECT_TRUE(fs::exists(base_ + "/win/SysWOW64/plrscagent.dll")) << "the missing files are written";
  // Without the desktop's file chooser the box says what "Restore from file" needs.
  std::string chooserNote = platform::findOnPath("zenity").empty()
                                ? "\n\nNote: the desktop's file chooser (the package zenity) is not installed, so "
                                  "\"Restore from file\" on the settings page cannot ask for a file. Restore from the "
                                  "list of backups there (an archive copied into " + dataRoot() +
                                      "/Backups joins the list), or install it: sudo apt-get install zenity"
                                : "";
  EXPECT_EQ(boxes[1].text, "MIVAK V6.2.7 installed and started successfully.\n\nDesktop shortcut: MIVAK\nLocal "
                           "database: " + db() + "\n\nFirst login:\nUsername: admin\nPassword: KVALR@705\n\nNote: "
                           "ZKTeco Standalone SDK (zkemkeeper) was not detected on this PC. The application and "
                           "database are ready, but direct fingerprint-device communication requires the vendor "
                           "SDK/driver for the terminal." + chooserNote);
}

TEST_F(Installation, UpdateKeepsOrMovesTheEarlierData) {
  struct Case {
    const char* answer;
    bool kept;
  } cases[] = {{"yes", true}, {"no", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    fs::remove_all(dataRoot());
    for (const auto& f : foldersNamed("MIVAK_Previous_")) fs::remove_all(f);
    ASSERT_EQ(titles(install()), (std::vector<std::string>{kWelcome, kInstalled}));
    queryText(db(), "INSERT INTO settings(key, value) VALUES('test_marker', 'kept')");
    ASSERT_EQ(queryText(db(), "SELECT value FROM settings WHERE key='test_marker'"), "kept");
    auto before = platform::processesOfProgram(programFolder() + "/MIVAK");

    auto boxes = install(std::string("yes,") + c.answer);
    ASSERT_EQ(titles(boxes), (std::vector<std::string>{kWelcome, kExisting, kInstalled}));
    EXPECT_EQ(boxes[1].text, "An existing MIVAK Production database was found.\n\nYES = keep current data, employees "
                             "and terminals from V4/V5 (recommended for update)\nNO = move it to a safety folder and "
                             "start completely clean\nCANCEL = stop setup");
    EXPECT_EQ(runningVersion(), "6.2.7");
    EXPECT_NE(platform::processesOfProgram(programFolder() + "/MIVAK"), before) << "the earlier service was replaced";
    EXPECT_EQ(queryText(db(), "SELECT value FROM settings WHERE key='test_marker'"), c.kept ? "kept" : "");
    auto moved = foldersNamed("MIVAK_Previous_");
    if (c.kept) {
      EXPECT_TRUE(moved.empty());
    } else {
      ASSERT_EQ(moved.size(), 1u);
      EXPECT_TRUE(std::regex_match(fs::path(moved[0]).filename().string(), std::regex("MIVAK_Previous_\\d{8}_\\d{6}")));
      EXPECT_EQ(queryText(moved[0] + "/Data/mivak.db", "SELECT value FROM settings WHERE key='test_marker'"), "kept");
    }
    TearDown();
  }
}

// Earlier data is judged by its INSTALL_INFO.txt only when the installer wrote that file (a
// plain file of root's that no member may write) and the database is no file of this
// system's builds (whose header carries their schema generation).
TEST_F(Installation, EarlierDataIsJudgedByItsInstallInfo) {
  constexpr uid_t kMember = 1236;
  struct Case {
    const char* what;
    const char* info;  // nullptr: no INSTALL_INFO.txt
    bool production;
    uid_t infoOwner = 0;
    mode_t infoMode = 0644;
    bool thisSystemsDatabase = false;
  } cases[] = {
      {"no info file", nullptr, true},
      {"written by an installer", "MIVAK V5.0.1\r\nInstalled: then\r\n", true},
      {"mark in lower case", "mivak v4\r\n", true},
      {"info without the mark", "Demo data of the sales team\r\n", false},
      {"a member's info without the mark", "notes\n", true, kMember},
      {"root's info the group may write", "notes\n", true, 0, 0664},
      {"this system's database", "notes\n", true, 0, 0644, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dataRoot());
    for (const auto& f : foldersNamed("MIVAK_")) {
      if (fs::path(f).filename() != "MIVAK_Registry") fs::remove_all(f);
    }
    writeFile(dataRoot() + "/Data/mivak.db", "");
    if (c.thisSystemsDatabase) queryText(db(), "PRAGMA user_version=1");
    writeFile(dataRoot() + "/Data/old.txt", "old");
    if (c.info) {
      writeFile(dataRoot() + "/INSTALL_INFO.txt", c.info);
      ASSERT_EQ(::chown((dataRoot() + "/INSTALL_INFO.txt").c_str(), c.infoOwner, 100), 0);
      ::chmod((dataRoot() + "/INSTALL_INFO.txt").c_str(), c.infoMode);
    }

    // Production data asks (and Yes keeps it); legacy data is moved aside with a notice.
    auto boxes = install("yes,yes");
    if (c.production) {
      ASSERT_EQ(titles(boxes), (std::vector<std::string>{kWelcome, kExisting, kInstalled}));
      EXPECT_EQ(readFile(dataRoot() + "/Data/old.txt"), "old");
    } else {
      ASSERT_EQ(titles(boxes),
                (std::vector<std::string>{kWelcome, "MIVAK Setup - Clean Production Database/64", kInstalled}));
      auto moved = foldersNamed("MIVAK_Legacy_Backup_");
      ASSERT_EQ(moved.size(), 1u);
      EXPECT_EQ(boxes[1].text, "A previous/legacy MIVAK database was detected.\n\nIt was preserved safely at:\n" + moved[0] +
                                   "\n\nMIVAK V5 will now start with a clean production database so old test data "
                                   "cannot appear in the customer installation.");
      EXPECT_EQ(readFile(moved[0] + "/Data/old.txt"), "old");
      EXPECT_FALSE(fs::exists(dataRoot() + "/Data/old.txt"));
    }
    EXPECT_EQ(runningVersion(), "6.2.7");
    TearDown();
  }
}

// While root's reinstall runs, a member (a process of another account, in the group) puts a
// link to a root-only file, or a FIFO, in place of INSTALL_INFO.txt: the file keeps its mode
// and text, the setup ends by itself, and the service answers over the kept data.
TEST_F(Installation, AMembersLinkOrFifoInPlaceOfTheRecordLeadsNowhere) {
  const std::string victim = base_ + "/outside/root-only";
  const std::string info = dataRoot() + "/INSTALL_INFO.txt";
  const std::string own = base_ + "/member";  // a folder of the member's own
  struct Case {
    const char* what;
    std::string member;  // the member's shell commands, run from the data root
  } cases[] = {
      // Swaps the record for a link again and again once the setup has written its new one.
      {"link", "touch " + own + "/mark; while [ ! -e " + own + "/stop ]; do if [ -f INSTALL_INFO.txt ] && "
               "[ ! -L INSTALL_INFO.txt ] && [ INSTALL_INFO.txt -nt " + own + "/mark ]; then ln -sfn " + victim +
               " .x && mv -fT .x INSTALL_INFO.txt; fi; done"},
      {"fifo", "rm -f INSTALL_INFO.txt && mkfifo -m 660 INSTALL_INFO.txt && touch " + own + "/mark"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dataRoot());
    fs::remove_all(own);
    fs::create_directories(own);
    ASSERT_EQ(::chown(own.c_str(), 1236, 100), 0);
    writeFile(victim, "root's own");
    ::chmod(victim.c_str(), 0600);
    ASSERT_EQ(titles(install()), (std::vector<std::string>{kWelcome, kInstalled}));
    queryText(db(), "INSERT INTO settings(key, value) VALUES('test_marker', 'kept')");
    RunSpec member{.program = "/bin/sh", .args = {"-c", "cd " + dataRoot() + " && " + c.member}, .asUser = 1236,
                   .asGroup = 100, .groups = {static_cast<gid_t>(groupId("mivak"))}};
    ProgramRun bob(member);
    ASSERT_TRUE(waitFor([&] { return fs::exists(own + "/mark"); }, 10s)) << bob.errors();
    std::this_thread::sleep_for(1100ms);  // what the setup writes from now on is newer than the mark

    auto boxes = install("yes,yes");
    writeFile(own + "/stop", "");
    EXPECT_EQ(bob.waitExit(10s), 0) << bob.errors();
    EXPECT_EQ(titles(boxes), (std::vector<std::string>{kWelcome, kExisting, kInstalled}));
    struct stat st;
    ASSERT_EQ(::stat(victim.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u) << "root's setup followed the member's link";
    EXPECT_EQ(readFile(victim), "root's own");
    EXPECT_EQ(runningVersion(), "6.2.7");
    EXPECT_EQ(queryText(db(), "SELECT value FROM settings WHERE key='test_marker'"), "kept");
    if (std::string(c.what) == "fifo") {
      ASSERT_EQ(::lstat(info.c_str(), &st), 0);
      EXPECT_TRUE(S_ISREG(st.st_mode));
      EXPECT_EQ(readFile(info).rfind("MIVAK V6.2.7\r\n", 0), 0u);
    }
    TearDown();
  }
}

TEST_F(Installation, CancelInTheDataQuestionChangesNothingAndRestartsTheEarlierService) {
  ASSERT_EQ(titles(install()), (std::vector<std::string>{kWelcome, kInstalled}));
  auto stamp = [](const std::string& f) {
    struct stat st {};
    ::stat(f.c_str(), &st);
    return std::to_string(st.st_ino) + "@" + std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
  };
  std::vector<std::string> watched = {programFolder() + "/MIVAK", programFolder() + "/MIVAK_Uninstall",
                                      registryFile(), dataRoot() + "/INSTALL_INFO.txt",
                                      base_ + "/home/Desktop/MIVAK.desktop"};
  std::vector<std::string> before;
  for (const auto& f : watched) before.push_back(stamp(f));
  auto earlier = platform::processesOfProgram(programFolder() + "/MIVAK");

  ASSERT_EQ(titles(install("yes,cancel")), (std::vector<std::string>{kWelcome, kExisting}));
  std::vector<std::string> after;
  for (const auto& f : watched) after.push_back(stamp(f));
  EXPECT_EQ(after, before);
  EXPECT_TRUE(waitFor([] { return runningVersion() == "6.2.7"; }, 15s)) << "the earlier service runs again";
  auto now = platform::processesOfProgram(programFolder() + "/MIVAK");
  EXPECT_FALSE(now.empty());
  EXPECT_NE(now, earlier);
}

TEST_F(Installation, AServerThatIsNotTheInstalledProgramKeepsThePortAndStopsSetup) {
  // A program of the same name, started from elsewhere, holds the port: it is not stopped.
  fs::create_directories(base_ + "/elsewhere");
  fs::copy_file(bin("stale_service"), base_ + "/elsewhere/MIVAK");
  ProgramRun other({.program = base_ + "/elsewhere/MIVAK"});
  ASSERT_TRUE(waitFor([] { return !runningVersion().empty(); }, 10s));

  auto boxes = install();
  ASSERT_EQ(titles(boxes), (std::vector<std::string>{kWelcome, "MIVAK Setup - Previous Version Still Running/16"}));
  EXPECT_EQ(boxes[1].text,
            "The previous MIVAK local service is still using port 61777.\n\nPlease close MIVAK completely and run Setup again.");
  EXPECT_FALSE(other.waitExit(0ms).has_value()) << "the other program still runs";
  EXPECT_FALSE(fs::exists(programFolder()));
  EXPECT_FALSE(fs::exists(registryFile()));
}

TEST_F(Installation, AServiceAnsweringAnotherVersionFailsTheStartupCheck) {
  auto boxes = run(bin("mivaksetup_stale"), "yes");
  ASSERT_EQ(titles(boxes), (std::vector<std::string>{kWelcome, "MIVAK Setup - Startup Check Failed/16"}));
  EXPECT_EQ(boxes[1].text, "MIVAK files were installed, but V6.2.7 did not start correctly.\n\nThe installer will NOT "
                           "report success until the local service answers with the expected version.\n\nLogs: " +
                               dataRoot() + "/Logs");
  EXPECT_EQ(runningVersion(), "6.2.6");
}

TEST_F(Installation, WithoutRootBothProgramsRestartThroughTheElevationPrompt) {
  std::string record = base_ + "/prompt/asked.txt";
  fs::create_directories(base_ + "/prompt");
  ::chmod((base_ + "/prompt").c_str(), 0777);
  writeFile(base_ + "/prompt/pkexec", "#!/bin/sh\necho \"$@\" >> '" + record + "'\n");
  ::chmod((base_ + "/prompt/pkexec").c_str(), 0755);
  for (const auto& built : {bin("mivaksetup"), bin("MIVAK_Uninstall")}) {
    SCOPED_TRACE(built);
    // A checkout under a folder closed to other users (/root is 0700) is out of the user's
    // reach: it runs a copy from the test's own folder.
    std::string program = programRunnableBy(built, 65534, 65534, base_ + "/bin");
    if (program.empty()) GTEST_SKIP() << "user 65534 cannot reach " << base_ << ": a folder above it is closed";
    fs::remove(record);
    RunSpec s = job(program, "yes,yes");
    s.env["MIVAK_ELEVATE_WITH"] = base_ + "/prompt/pkexec";
    s.env["MIVAK_MSGBOX_LOG"] = base_ + "/prompt/boxes.log";
    s.asUser = 65534;
    ProgramRun p(s);
    ASSERT_EQ(p.waitExit(kRunBound), 0) << p.errors();
    EXPECT_TRUE(waitFor([&] { return fs::exists(record); }, 10s));
    EXPECT_EQ(readFile(record), program + " --elevated\n");
    EXPECT_FALSE(fs::exists(base_ + "/prompt/boxes.log")) << "no box before elevation";
  }
  EXPECT_FALSE(fs::exists(programFolder()));
}

TEST_F(Installation, UninstallRemovesTheInstallationKeepingOrDeletingTheData) {
  struct Case {
    const char* answers;
    std::vector<std::string> boxes;
    bool stopped, removed, dataKept;
  } cases[] = {
      {"no", {"MIVAK Uninstall/36"}, false, false, true},
      {"yes,cancel", {"MIVAK Uninstall/36", "MIVAK Uninstall/35"}, true, false, true},
      {"yes,yes", {"MIVAK Uninstall/36", "MIVAK Uninstall/35", "MIVAK/64"}, true, true, true},
      {"yes,no", {"MIVAK Uninstall/36", "MIVAK Uninstall/35", "MIVAK/64"}, true, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answers);
    ASSERT_EQ(titles(install(fs::exists(db()) ? "yes,yes" : "yes")).back(), kInstalled);
    writeFile(dataRoot() + "/Backups/b.zip", "zip");

    auto boxes = run(programFolder() + "/MIVAK_Uninstall", c.answers);
    EXPECT_EQ(titles(boxes), c.boxes);
    if (c.removed) {
      EXPECT_EQ(boxes.back().text, "MIVAK was uninstalled successfully.");
    }
    EXPECT_EQ(runningVersion().empty(), c.stopped);
    EXPECT_EQ(fs::exists(registryFile()), !c.removed);
    EXPECT_EQ(fs::exists(base_ + "/home/Desktop/MIVAK.desktop"), !c.removed);
    EXPECT_EQ(fs::exists(menuEntry()), !c.removed);
    EXPECT_EQ(fs::exists(programFolder() + "/MIVAK"), !c.removed);
    EXPECT_EQ(fs::exists(dataRoot() + "/Backups/b.zip"), c.dataKept);
    EXPECT_EQ(fs::exists(db()), c.dataKept);
    // What exists only for the data goes with it and stays with it: the key that seals its
    // secrets, the registry stand-in and the group of the users who may use it.
    EXPECT_EQ(fs::exists(machineKey()), c.dataKept);
    EXPECT_EQ(fs::exists(base_ + "/pd/MIVAK_Registry"), c.dataKept);
    EXPECT_EQ(groupId("mivak") >= 0, c.dataKept) << readFile(base_ + "/accounts/etc/group");
    EXPECT_EQ(fs::exists(base_ + "/pd/MIVAK_Registry/HKLM/Software/MIVAK.key"), !c.removed) << "the install record";
    if (c.removed) {
      // The uninstaller's own file and the folder go once it has ended.
      EXPECT_TRUE(waitFor([&] { return !fs::exists(programFolder()); }, 15s));
    } else {
      EXPECT_TRUE(fs::exists(programFolder() + "/MIVAK_Uninstall"));
    }
    TearDown();
  }
}

// Every entry of a folder tree with its owner and mode, the folder itself included.
std::map<std::string, std::string> treeOf(const std::string& root) {
  std::map<std::string, std::string> out;
  auto add = [&](const std::string& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return;
    out[path.substr(root.size())] = std::to_string(st.st_uid) + ":" + std::to_string(st.st_gid) + " " +
                                    std::to_string(st.st_mode & 07777);
  };
  add(root);
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) add(it->path().string());
  return out;
}

// Run as root for a desktop user (SUDO_USER=alice; sudo keeping her HOME, or giving root's),
// the installer puts the user's shortcut into her home as hers, folders it had to make
// included, and the menu entry for all users into the system's menu folder; the uninstall
// that deletes everything leaves her home as it found it.
TEST_F(Installation, AnInstallForADesktopUserLeavesHerHomeHersAndTheUninstallAsItWas) {
  const std::string home = base_ + "/home/alice";
  struct Case {
    const char* what;
    bool ownDesktop;
    bool keepsHome;  // sudo kept her HOME; else HOME is root's (here the test's root-owned folder)
  } cases[] = {{"a home without a desktop folder", false, true},
               {"a home with a desktop of her own", true, true},
               {"HOME is root's own", false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(home);
    fs::create_directories(home);
    ASSERT_EQ(::chown(home.c_str(), 1234, 100), 0);
    ::chmod(home.c_str(), 0750);
    if (c.ownDesktop) {
      writeFile(home + "/Desktop/notes.txt", "hers");
      for (const auto& f : {home + "/Desktop", home + "/Desktop/notes.txt"}) ASSERT_EQ(::chown(f.c_str(), 1234, 100), 0);
    }
    auto before = treeOf(home);

    RunSpec setup = job(bin("mivaksetup"), "yes");
    setup.env["HOME"] = c.keepsHome ? home : base_ + "/home";
    setup.env.erase("XDG_DESKTOP_DIR");
    setup.env.erase("XDG_DATA_HOME");
    ASSERT_EQ(titles(run(setup)), (std::vector<std::string>{kWelcome, kInstalled}));
    ASSERT_TRUE(fs::exists(home + "/Desktop/MIVAK.desktop"));
    EXPECT_FALSE(fs::exists(base_ + "/home/Desktop")) << "nothing in root's own home";
    for (const auto& [path, owner] : treeOf(home)) EXPECT_EQ(owner.substr(0, owner.find(' ')), "1234:100") << path;
    EXPECT_EQ(treeOf(home)["/Desktop"], c.ownDesktop ? before["/Desktop"] : "1234:100 488") << "the home's own modes";
    EXPECT_FALSE(fs::exists(home + "/.local")) << "the menu entry is not the user's";
    EXPECT_NE(readFile(menuEntry()).find("Exec=\"" + programFolder() + "/MIVAK\" \"--open\""), std::string::npos);

    RunSpec uninstall = job(programFolder() + "/MIVAK_Uninstall", "yes,no");
    uninstall.env["HOME"] = setup.env["HOME"];
    uninstall.env.erase("XDG_DESKTOP_DIR");
    uninstall.env.erase("XDG_DATA_HOME");
    ASSERT_EQ(titles(run(uninstall)).back(), "MIVAK/64");
    EXPECT_EQ(treeOf(home), before);
    EXPECT_FALSE(fs::exists(menuEntry()));
    EXPECT_FALSE(fs::exists(base_ + "/sys/usr")) << "the menu folders the installer made are gone";
    EXPECT_TRUE(waitFor([&] { return !fs::exists(programFolder()); }, 15s));
    TearDown();
  }
}

TEST_F(Installation, AnUninstallerRunFromAnotherFolderRemovesNothingThere) {
  ASSERT_EQ(titles(install()).back(), kInstalled);
  std::string other = base_ + "/Downloads";
  fs::create_directories(other);
  fs::copy_file(programFolder() + "/MIVAK_Uninstall", other + "/MIVAK_Uninstall");
  writeFile(other + "/MIVAK", "someone else's file");
  writeFile(other + "/notes.txt", "keep");
  // A folder whose name differs from the program folder's only in case is another folder.
  fs::create_directories(base_ + "/pf/mivak");
  fs::copy_file(programFolder() + "/MIVAK_Uninstall", base_ + "/pf/mivak/MIVAK_Uninstall");
  writeFile(base_ + "/pf/mivak/keep.txt", "keep");

  for (const auto& copy : {other + "/MIVAK_Uninstall", base_ + "/pf/mivak/MIVAK_Uninstall"}) {
    SCOPED_TRACE(copy);
    auto boxes = run(copy, "yes,yes");
    ASSERT_EQ(boxes.size(), 3u);
  }
  std::this_thread::sleep_for(3s);  // past the delay of a self-removal, had one been started
  EXPECT_EQ(readFile(other + "/MIVAK"), "someone else's file");
  EXPECT_EQ(readFile(other + "/notes.txt"), "keep");
  EXPECT_TRUE(fs::exists(other + "/MIVAK_Uninstall"));
  EXPECT_EQ(readFile(base_ + "/pf/mivak/keep.txt"), "keep");
  EXPECT_TRUE(fs::exists(programFolder() + "/MIVAK")) << "the installation's files stay where they are";
  EXPECT_FALSE(fs::exists(registryFile()));
}

// Started where no box can reach anyone, the installer neither declines on its own nor
// installs: as root without a terminal or a desktop it stops and says how to run it; as a
// user on a desktop with a terminal program it opens itself there; as root on a desktop
// with a dialog program it asks through that.
TEST_F(Installation, StartedWithoutATerminalItAsksWhereSomeoneCanAnswer) {
  // The tools on PATH are the test's alone; the setup is a copy any user can reach.
  std::string tools = base_ + "/tools", record = base_ + "/record.txt", setup = base_ + "/bin/mivaksetup";
  fs::create_directories(base_ + "/bin");
  fs::copy_file(bin("mivaksetup"), setup);
  for (const auto& d : {base_, base_ + "/bin"}) ::chmod(d.c_str(), 0777);
  struct Case {
    const char* what;
    std::vector<std::string> tools;  // each records its arguments and answers 1 (zenity's No)
    bool desktop;
    bool asUser;
    int exit;
    std::string recorded;  // the start of what the tools recorded
  } cases[] = {
      {"root, nothing to ask with", {}, false, false, 1, ""},
      {"root on a desktop without a dialog program", {"notify-send"}, true, false, 1,
       "notify-send --urgency=critical -- MIVAK Setup - Run It From a Terminal MIVAK Setup asks its questions"},
      {"root on a desktop with zenity: declined there", {"zenity"}, true, false, 0,
       "zenity --question --no-markup --title=MIVAK Setup --text=Install MIVAK Time Attendance V6.2.7?"},
      {"a user on a desktop with a terminal program", {"x-terminal-emulator"}, true, true, 0,
       "x-terminal-emulator -e " + setup},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(tools);
    fs::create_directories(tools);
    for (const auto& t : c.tools) {
      writeFile(tools + "/" + t, "#!/bin/sh\necho \"" + t + " $*\" >> '" + record + "'\nexit 1\n");
      ::chmod((tools + "/" + t).c_str(), 0755);
    }
    RunSpec s = job(setup, "");
    s.env.erase("MIVAK_MSGBOX_ANSWERS");
    s.env["PATH"] = tools;
    s.env["DISPLAY"] = c.desktop ? ":97" : "";
    s.env["WAYLAND_DISPLAY"] = "";
    if (c.asUser) s.asUser = 65534;
    fs::remove(base_ + "/boxes.log");
    ProgramRun p(s);
    EXPECT_EQ(p.waitExit(kRunBound), c.exit) << p.errors();
    if (c.exit == 1) {
      EXPECT_NE(p.errors().find("Open a terminal and run:\n  sudo '" + setup + "'"), std::string::npos) << p.errors();
      EXPECT_TRUE(boxesShown().empty()) << "no box was taken as answered";
    }
    if (!c.recorded.empty()) {
      EXPECT_TRUE(waitFor([&] { return fs::exists(record); }, 10s));
    }
    std::string got = fs::exists(record) ? readFile(record) : "";
    EXPECT_EQ(got.substr(0, c.recorded.size()), c.recorded) << got;
    fs::remove(record);
    EXPECT_FALSE(fs::exists(programFolder())) << "nothing installed";
  }
}

// The elevation prompt of the members' services. Its stand-in (`pkexec` on their PATH,
// named by MIVAK_ELEVATE_WITH) hands the command and the asking user's id to this watcher,
// which runs it as root for that user, the way pkexec runs it once the password is given
// (PKEXEC_UID names the user), or refuses it as a dismissed prompt does (126).
class PromptStandIn {
 public:
  struct Asked {
    uid_t by = 0;
    std::vector<std::string> command;  // the program, then its arguments
    std::string folderOwnerMode;       // "uid mode" of the folder that holds the program
    std::string program;               // its bytes
  };

  PromptStandIn(const std::string& dir, std::function<RunSpec(const std::string& program, const std::string& answers)> rootJob)
      : dir_(dir), rootJob_(std::move(rootJob)) {
    fs::create_directories(dir_);
    ::chmod(dir_.c_str(), 0777);
    ::mkfifo((dir_ + "/answer").c_str(), 0666);
    ::chmod((dir_ + "/answer").c_str(), 0666);
    writeFile(dir_ + "/pkexec", "#!/bin/sh\nid -u > '" + dir_ + "/asked.tmp'\nprintf '%s\\n' \"$@\" >> '" + dir_ +
                                    "/asked.tmp'\nmv '" + dir_ + "/asked.tmp' '" + dir_ + "/asked'\nread rc < '" + dir_ +
                                    "/answer'\nexit \"$rc\"\n");
    ::chmod((dir_ + "/pkexec").c_str(), 0755);
    watcher_ = std::thread([this] { watch(); });
  }
  ~PromptStandIn() {
    stop_ = true;
    watcher_.join();
  }
  std::string program() const { return dir_ + "/pkexec"; }
  // The next prompt is dismissed.
  void refuseNext() {
    std::lock_guard l(mu_);
    refuse_ = true;
  }
  std::vector<Asked> asked() {
    std::lock_guard l(mu_);
    return asked_;
  }

 private:
  void watch() {
    while (!stop_) {
      std::string text = readFile(dir_ + "/asked");
      if (text.empty()) {
        std::this_thread::sleep_for(50ms);
        continue;
      }
      fs::remove(dir_ + "/asked");
      Asked a;
      std::istringstream in(text);
      std::string line;
      std::getline(in, line);
      a.by = static_cast<uid_t>(std::stoul(line));
      while (std::getline(in, line)) a.command.push_back(line);
      struct stat st;
      if (!a.command.empty() && ::stat(platform::folderOf(a.command[0]).c_str(), &st) == 0) {
        a.folderOwnerMode = std::to_string(st.st_uid) + " " + std::to_string(st.st_mode & 07777);
      }
      a.program = a.command.empty() ? "" : readFile(a.command[0]);
      bool refuse;
      {
        std::lock_guard l(mu_);
        refuse = std::exchange(refuse_, false);
        asked_.push_back(a);
      }
      int rc = 126;
      if (!refuse && !a.command.empty()) {
        RunSpec elevated = rootJob_(a.command[0], "");
        elevated.args.assign(a.command.begin() + 1, a.command.end());
        elevated.env["SUDO_USER"] = "";
        elevated.env["PKEXEC_UID"] = std::to_string(a.by);
        ProgramRun root(elevated);
        rc = root.waitExit(kRunBound).value_or(1);
      }
      std::ofstream(dir_ + "/answer") << rc << "\n";
    }
  }

  std::string dir_;
  std::function<RunSpec(const std::string&, const std::string&)> rootJob_;
  std::mutex mu_;
  bool refuse_ = false;
  std::vector<Asked> asked_;
  std::atomic<bool> stop_{false};
  std::thread watcher_;
};

// The update road as the users of one computer walk it: the installed service runs as the
// member of the group it was installed or updated for (alice or bob, simulated by their ids
// in the test's own accounts; no account is made on the host), and updates through its
// routes from a loopback update service with a key of this test, each through the prompt.
class InstallationUpdates : public Installation {
 protected:
  static constexpr uid_t kAlice = 1234, kBob = 1236;
  static constexpr gid_t kUsers = 100;
  const std::string kMarker = "MIVAKTEST-01";

  void SetUp() override {
    Installation::SetUp();
    if (IsSkipped()) return;
    if (!runnableBy(bin("mivaksetup_testkey"), kAlice, kUsers)) GTEST_SKIP() << "other users cannot reach " << base_;
    // bob is a second member of the group, with a home of his own; alice has one too.
    writeFile(base_ + "/accounts/etc/passwd", readFile(base_ + "/accounts/etc/passwd") + "bob:x:1236:100::" + base_ +
                                                  "/home/bob:/bin/sh\n");
    writeFile(base_ + "/accounts/etc/shadow", readFile(base_ + "/accounts/etc/shadow") + "bob:*:1::::::\n");
    for (auto [name, uid] : {std::pair{"alice", kAlice}, std::pair{"bob", kBob}}) {
      std::string home = base_ + "/home/" + name;
      fs::create_directories(home);
      EXPECT_EQ(::chown(home.c_str(), uid, kUsers), 0);
      ::chmod(home.c_str(), 0750);
    }
    fs::create_directories(base_ + "/ca");
    ca_ = std::make_unique<TestCA>(base_ + "/ca");
    updates_ = std::make_unique<FakeUpdateService>(*ca_);
    prompt_ = std::make_unique<PromptStandIn>(base_ + "/prompt",
                                              [this](const std::string& p, const std::string& a) { return rootJob(p, a); });
  }
  void TearDown() override {
    Installation::TearDown();
    prompt_.reset();
  }

  // The update key of this test, in the environment of whatever runs the test service.
  void withUpdateKey(std::map<std::string, std::string>& env) const {
    env["MIVAK_TEST_UPDATE_KEY"] = signer_.publicKeyBase64();
    env["MIVAK_TEST_UPDATE_ORIGIN"] = updates_->origin();
    env["MIVAK_TEST_UPDATE_MARKER"] = kMarker;
    env["MIVAK_TEST_UPDATE_CA"] = ca_->caFile();
  }
  // A run as root; the service it starts asks the prompt stand-in.
  RunSpec rootJob(const std::string& program, const std::string& answers) {
    RunSpec s = job(program, answers);
    withUpdateKey(s.env);
    s.env["MIVAK_ELEVATE_WITH"] = base_ + "/prompt/pkexec";
    s.env["DISPLAY"] = "";
    s.env["WAYLAND_DISPLAY"] = "";
    return s;
  }

  // Installs the service that trusts this test's key, for alice.
  void installTestService(const std::string& answers = "yes") {
    ASSERT_EQ(titles(run(rootJob(bin("mivaksetup_testkey"), answers))).back(), kInstalled);
    ASSERT_EQ(runningVersion(), "6.2.7");
  }

  // Adds `name` to the service's group in the test's accounts, as an administrator would.
  void addMember(const std::string& name) {
    std::string groups = readFile(base_ + "/accounts/etc/group");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(groups, m, std::regex("\nmivak:x:\\d+:[^\n]*"))) << groups;
    std::string line = m[0].str();
    writeFile(base_ + "/accounts/etc/group", groups.replace(static_cast<size_t>(m.position(0)), line.size(),
                                                             line + (line.back() == ':' ? "" : ",") + name));
  }

  // The ids the installed service runs with ("" when none runs).
  std::string serviceIds() const {
    auto pids = platform::processesOfProgram(programFolder() + "/MIVAK");
    return pids.size() == 1 ? idsOf(pids[0]) : "";
  }
  std::string memberIds(uid_t uid) const {
    return std::to_string(uid) + " " + std::to_string(kUsers) + " [" + std::to_string(kUsers) + " " +
           std::to_string(groupId("mivak")) + "]";
  }

  // Stops the service and starts the installed program as `uid`, a member of the group, as
  // the desktop entry would, on a computer without a desktop.
  std::unique_ptr<ProgramRun> serviceAs(uid_t uid) {
    platform::killProgram(programFolder() + "/MIVAK");
    EXPECT_TRUE(waitFor([] { return loopbackPortFree(kPort); }, 10s));
    long gid = groupId("mivak");
    EXPECT_GE(gid, 0);
    RunSpec s{.program = programFolder() + "/MIVAK", .args = {"--server"}, .asUser = uid, .asGroup = kUsers,
              .groups = {static_cast<gid_t>(gid)}};
    s.env = {{"HOME", base_ + "/home/" + (uid == kAlice ? "alice" : "bob")}, {"ProgramData", base_ + "/pd"},
             {"ProgramFiles", base_ + "/pf"}, {"XDG_DATA_HOME", ""},
             {"MIVAK_SYSTEM_PREFIX", base_ + "/sys"}, {"MIVAK_ACCOUNTS_PREFIX", base_ + "/accounts"},
             {"MIVAK_ELEVATE_WITH", prompt_->program()}, {"MIVAK_OPEN_WITH", "/bin/true"},
             {"MIVAK_MSGBOX_LOG", base_ + "/boxes.log"}, {"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""},
             {"http_proxy", "http://127.0.0.1:9"}, {"TZ", "Africa/Cairo"}};
    withUpdateKey(s.env);
    auto p = std::make_unique<ProgramRun>(s);
    EXPECT_TRUE(p->waitForOutput("listening on", 30s)) << p->errors();
    return p;
  }

  std::map<std::string, std::string> adminSession() const {
    auto r = httpRequest(kPort, "POST", "/api/auth/login",
                         "username=admin&password=" + queryEscape(build::kDefaultAdminPassword));
    return {{"X-MIVAK-SESSION", r.json().value("token", "")}};
  }

  // Offers `setupProgram` as `version`, then checks, downloads and starts it through the
  // service's routes; answers the download's answer.
  json updateTo(const std::string& version, const std::string& setupProgram) {
    updates_->publish(signer_, kMarker, version, readFile(setupProgram), "Faster reports");
    auto session = adminSession();
    auto saved = httpRequest(kPort, "POST", "/api/settings/save",
                             "update_service_url=" + queryEscape(updates_->origin() + "/api/v1/updates"), session);
    EXPECT_EQ(saved.status, 200) << saved.body;
    fs::remove(base_ + "/boxes.log");
    auto down = httpRequest(kPort, "POST", "/api/updates/download", "", session);
    EXPECT_EQ(down.status, 200) << down.body;
    return down.json();
  }
  // Waits for the update's end: the status's state once it is "installed" or "failed".
  std::string updateEnd() const {
    std::string state;
    waitFor([&] {
      state = status().value("state", "");
      return state == "installed" || state == "failed";
    }, kRunBound);
    return state;
  }

  json status() const {
    auto j = json::parse(readFile(dataRoot() + "/Updates/update_status.json"), nullptr, false);
    return j.is_object() ? j : json::object();
  }

  // The setups downloaded into Updates/ that are still there.
  std::vector<std::string> downloadsLeft() const {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dataRoot() + "/Updates", ec)) {
      if (e.path().filename().string().rfind("MIVAK_Setup_", 0) == 0) out.push_back(e.path().filename().string());
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  // Every file and folder of the data root is the group's and closed to others (the
  // installation's record INSTALL_INFO.txt excepted, which every user may read); folders
  // pass the group on to what is made in them.
  void expectDataRootIsTheGroups() const {
    gid_t gid = static_cast<gid_t>(groupId("mivak"));
    std::error_code ec;
    for (fs::recursive_directory_iterator it(dataRoot(), ec), end; !ec && it != end; it.increment(ec)) {
      struct stat st;
      std::string path = it->path().string();
      if (::lstat(path.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) continue;
      EXPECT_EQ(st.st_gid, gid) << path;
      if (it->path().filename() != "INSTALL_INFO.txt") {
        EXPECT_EQ(st.st_mode & 0007, 0u) << path;
      }
      if (S_ISDIR(st.st_mode)) {
        EXPECT_TRUE(st.st_mode & S_ISGID) << path;
      }
    }
  }

  std::unique_ptr<TestCA> ca_;
  SigningKey signer_;
  std::unique_ptr<FakeUpdateService> updates_;
  std::unique_ptr<PromptStandIn> prompt_;
};

// A member's update goes through the prompt with a copy of the setup in a folder of the
// member's alone, never the file in the data root (where another member could swap the
// folder), and the service comes back as that member; the downloads folder that a member's
// service made (an earlier version's installation had none) is taken over by root's setup.
TEST_F(InstallationUpdates, AMembersUpdateRunsItsOwnCopyAndTheServiceComesBackAsTheMember) {
  installTestService();
  EXPECT_EQ(serviceIds(), memberIds(kAlice)) << "installed for alice";
  fs::remove_all(dataRoot() + "/Updates");

  auto first = updateTo("6.2.8", bin("mivaksetup_testkey"));
  EXPECT_EQ(first["launched"], true);
  ASSERT_EQ(updateEnd(), "installed") << status().dump();
  auto asked = prompt_->asked();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].by, kAlice);
  ASSERT_EQ(asked[0].command.size(), 4u);
  EXPECT_EQ(asked[0].command[0].rfind(dataRoot(), 0), std::string::npos) << asked[0].command[0];
  EXPECT_TRUE(asked[0].program == readFile(bin("mivaksetup_testkey"))) << "the downloaded setup";
  EXPECT_EQ(asked[0].folderOwnerMode, std::to_string(kAlice) + " 448") << "0700, alice's";
  EXPECT_EQ(asked[0].command[1], "--elevated");
  EXPECT_EQ(asked[0].command[2], "--update");
  EXPECT_TRUE(std::regex_match(asked[0].command[3], std::regex("--downloaded=MIVAK_Setup_6\\.2\\.8-[0-9a-f]{12}")))
      << asked[0].command[3];
  EXPECT_EQ(first["path"], dataRoot() + "/Updates/" + asked[0].command[3].substr(13));
  EXPECT_FALSE(fs::exists(asked[0].command[0])) << "the copy goes once the prompt has answered";
  EXPECT_TRUE(downloadsLeft().empty()) << "the download goes with its setup";
  EXPECT_TRUE(waitFor([&] { return serviceIds() == memberIds(kAlice); }, kRunBound)) << serviceIds();
  // Root's setup took the folder over: its sticky bit keeps each account's files its own.
  struct stat st;
  ASSERT_EQ(::stat((dataRoot() + "/Updates").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(st.st_gid, static_cast<gid_t>(groupId("mivak")));
  EXPECT_EQ(st.st_mode & 07777, 03770u);
  EXPECT_NE(readFile(dataRoot() + "/Logs/MIVAK_Setup_6.2.7.log").find("update installed"), std::string::npos);
  expectDataRootIsTheGroups();
}

// A member's service run by root's hand ("sudo MIVAK") is the member's as well, and the
// data root's folders another member (a process of bob's) swaps for links to alice's
// private folder lead nowhere: the backup and the log never read or write there.
TEST_F(InstallationUpdates, FoldersAMemberSwapsForLinksLeadNowhere) {
  installTestService();
  addMember("bob");
  platform::killProgram(programFolder() + "/MIVAK");
  ASSERT_TRUE(waitFor([] { return loopbackPortFree(kPort); }, 10s));
  RunSpec bySudo = rootJob(programFolder() + "/MIVAK", "");
  bySudo.args = {"--server"};
  bySudo.env["SUDO_USER"] = "alice";
  ProgramRun service(bySudo);
  ASSERT_TRUE(service.waitForOutput("listening on", 30s)) << service.errors();
  EXPECT_EQ(serviceIds(), memberIds(kAlice));

  const std::string secret = base_ + "/home/alice/.ssh";
  writeFile(secret + "/id_ed25519", "alice's private key");
  ASSERT_EQ(::chown(secret.c_str(), kAlice, kUsers), 0);
  ASSERT_EQ(::chown((secret + "/id_ed25519").c_str(), kAlice, kUsers), 0);
  ::chmod(secret.c_str(), 0700);
  auto before = treeOf(secret);
  writeFile(dataRoot() + "/Attachments/request-1.pdf", "an attachment");
  std::string swap;
  for (const char* d : {"Attachments", "Backups", "Logs"}) {
    swap += fmt::format("mv {0}/{1} {0}/{1}.real && ln -s {2} {0}/{1} && ", dataRoot(), d, secret);
  }
  RunSpec byBob{.program = "/bin/sh", .args = {"-c", swap + "true"}, .asUser = kBob, .asGroup = kUsers,
                .groups = {static_cast<gid_t>(groupId("mivak"))}};
  ProgramRun bob(byBob);
  ASSERT_EQ(bob.waitExit(10s), 0) << bob.errors();

  auto session = adminSession();
  auto backup = httpRequest(kPort, "POST", "/api/backup/now", "", session);
  EXPECT_NE(backup.status, 200) << backup.body;
  EXPECT_EQ(backup.json().value("error", "").rfind("data_folder_unsafe", 0), 0u) << backup.body;
  httpRequest(kPort, "POST", "/api/auth/login", "username=admin&password=wrong");  // a log line
  EXPECT_EQ(treeOf(secret), before) << "nothing landed in alice's folder";
  EXPECT_EQ(httpRequest(kPort, "GET", "/api/backup/list", "", session).body.find("id_ed25519"), std::string::npos);

  // Put back, the folders serve again, and the archive holds the data root's attachment.
  for (const char* d : {"Attachments", "Backups", "Logs"}) {
    fs::remove(dataRoot() + "/" + d);
    fs::rename(dataRoot() + "/" + d + ".real", dataRoot() + "/" + d);
  }
  backup = httpRequest(kPort, "POST", "/api/backup/now", "", session);
  ASSERT_EQ(backup.status, 200) << backup.body;
  std::string archive = readFile(backup.json().value("path", ""));
  EXPECT_NE(archive.find("Attachments/request-1.pdf"), std::string::npos);
  EXPECT_EQ(archive.find("id_ed25519"), std::string::npos);
}

// A member's edit of INSTALL_INFO.txt (a file of the member's own in its place) decides
// nothing: the next update from the settings page keeps the company's data, and the record
// is root's again afterwards.
TEST_F(InstallationUpdates, AnEditedInstallInfoLeavesTheCompanysDataInPlace) {
  installTestService();
  queryText(db(), "INSERT INTO settings(key, value) VALUES('test_marker', 'kept')");
  RunSpec edit{.program = "/bin/sh", .args = {"-c", "cd " + dataRoot() + " && echo notes > .n && mv -f .n INSTALL_INFO.txt"},
               .asUser = kBob, .asGroup = kUsers, .groups = {static_cast<gid_t>(groupId("mivak"))}};
  ProgramRun bob(edit);
  ASSERT_EQ(bob.waitExit(10s), 0) << bob.errors();

  EXPECT_EQ(updateTo("6.2.8", bin("mivaksetup_testkey"))["launched"], true);
  ASSERT_EQ(updateEnd(), "installed") << status().dump();
  EXPECT_TRUE(waitFor([] { return runningVersion() == "6.2.7"; }, kRunBound));
  EXPECT_EQ(queryText(db(), "SELECT value FROM settings WHERE key='test_marker'"), "kept");
  EXPECT_TRUE(foldersNamed("MIVAK_Legacy_Backup_").empty());
  struct stat st;
  ASSERT_EQ(::lstat((dataRoot() + "/INSTALL_INFO.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  EXPECT_EQ(readFile(dataRoot() + "/INSTALL_INFO.txt").rfind("MIVAK V6.2.7\r\n", 0), 0u);
}

// Root starting the installed program for an account that may not run it (a user outside
// the group named by sudo or pkexec, a system account) runs nothing as that account: the
// start ends with what a non-member is told, and the port stays free.
TEST_F(InstallationUpdates, RootStartsNothingForAnAccountOutsideTheGroup) {
  installTestService();
  writeFile(base_ + "/accounts/etc/passwd", readFile(base_ + "/accounts/etc/passwd") + "carol:x:1237:100::" + base_ +
                                                "/home/carol:/bin/sh\nnobody:x:65534:65534::/nonexistent:/bin/sh\n");
  // nobody is listed in the group as well: a system account runs nothing all the same.
  addMember("nobody");
  platform::killProgram(programFolder() + "/MIVAK");
  ASSERT_TRUE(waitFor([] { return loopbackPortFree(kPort); }, 10s));
  struct Case {
    const char* what;
    std::map<std::string, std::string> env;
  } cases[] = {
      {"sudo for carol", {{"SUDO_USER", "carol"}}},
      {"pkexec for carol", {{"SUDO_USER", ""}, {"PKEXEC_UID", "1237"}}},
      {"sudo for nobody", {{"SUDO_USER", "nobody"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RunSpec byRoot = rootJob(programFolder() + "/MIVAK", "");
    byRoot.args = {"--server"};
    for (const auto& [k, v] : c.env) byRoot.env[k] = v;
    ProgramRun p(byRoot);
    EXPECT_EQ(p.waitExit(30s), 1) << p.errors();
    EXPECT_NE(p.errors().find("is open only to members of the group \"mivak\""), std::string::npos) << p.errors();
    EXPECT_TRUE(platform::processesOfProgram(programFolder() + "/MIVAK").empty());
    EXPECT_TRUE(loopbackPortFree(kPort));
  }
  struct stat st;
  ASSERT_EQ(::stat(db().c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, kAlice) << "the database stays the member's";
}

// Several members update in turn, one of them refused at the prompt in between, over what
// earlier attempts left in Updates/ (another account's private setup under the version's
// name, which root's setup removes and never opens to the group), and the uninstall that
// deletes everything leaves both members' homes as they were.
TEST_F(InstallationUpdates, MembersUpdateInTurnAndTheUninstallLeavesTheirHomesAsTheyWere) {
  auto aliceHome = treeOf(base_ + "/home/alice"), bobHome = treeOf(base_ + "/home/bob");
  installTestService();
  for (const auto& f : {"/Updates/MIVAK_Setup_6.2.8", "/Updates/MIVAK_Setup_6.2.8.part"}) {
    writeFile(dataRoot() + f, "an earlier attempt of bob's");
    ASSERT_EQ(::chown((dataRoot() + f).c_str(), kBob, static_cast<gid_t>(groupId("mivak"))), 0);
    ::chmod((dataRoot() + f).c_str(), 0700);
  }

  // alice updates over bob's leftovers.
  EXPECT_EQ(updateTo("6.2.8", bin("mivaksetup_testkey"))["launched"], true);
  ASSERT_EQ(updateEnd(), "installed") << status().dump();
  EXPECT_TRUE(waitFor([&] { return serviceIds() == memberIds(kAlice); }, kRunBound)) << serviceIds();
  EXPECT_EQ(status()["version"], "6.2.7");
  EXPECT_TRUE(downloadsLeft().empty()) << "bob's leftovers went with the setup";

  // Her next update is dismissed at the prompt: the page learns it with the version running.
  prompt_->refuseNext();
  EXPECT_EQ(updateTo("6.2.8", bin("mivaksetup_next"))["launched"], true);
  ASSERT_EQ(updateEnd(), "failed") << status().dump();
  EXPECT_EQ(status()["reason"], "update_setup_elevation_failed");
  EXPECT_EQ(status()["running"], "6.2.7");
  EXPECT_EQ(httpRequest(kPort, "GET", "/api/updates/status").json()["update"]["running"], "6.2.7");
  EXPECT_TRUE(waitFor([&] { return downloadsLeft().empty(); })) << "the refused download goes too";

  // bob, on the same computer, updates from his own session.
  auto bob = serviceAs(kBob);
  EXPECT_EQ(updateTo("6.2.8", bin("mivaksetup_testkey"))["launched"], true);
  ASSERT_EQ(updateEnd(), "installed") << status().dump();
  EXPECT_TRUE(waitFor([&] { return serviceIds() == memberIds(kBob); }, kRunBound)) << serviceIds();
  EXPECT_EQ(runningVersion(), "6.2.7");
  auto asked = prompt_->asked();
  ASSERT_EQ(asked.size(), 3u);
  EXPECT_EQ(asked[2].by, kBob);
  EXPECT_TRUE(downloadsLeft().empty());
  for (const char* home : {"/home/alice/Desktop/MIVAK.desktop", "/home/bob/Desktop/MIVAK.desktop"}) {
    EXPECT_TRUE(fs::exists(base_ + home)) << home;
  }

  RunSpec uninstall = job(programFolder() + "/MIVAK_Uninstall", "yes,no");
  ASSERT_EQ(titles(run(uninstall)).back(), "MIVAK/64");
  EXPECT_EQ(treeOf(base_ + "/home/alice"), aliceHome);
  EXPECT_EQ(treeOf(base_ + "/home/bob"), bobHome);
  EXPECT_FALSE(fs::exists(menuEntry()));
}

// The update road: a service that trusts a key this test made checks a loopback update
// service, downloads the setup it offers and starts it without a terminal; the setup runs
// the update through (install, keep the data, restart the service), logs each box with its
// answer, and the status file tells the outcome. A setup whose new version never answers
// is reported as failed; a good one leaves the new version answering over the kept data.
TEST_F(InstallationUpdates, AnUpdateFromTheSettingsPageInstallsTheNewVersion) {
  fs::create_directories(base_ + "/ca");
  TestCA ca(base_ + "/ca");
  SigningKey signer;  // made for this test only
  FakeUpdateService updates(ca);
  const std::string marker = "MIVAKTEST-01";

  auto installWithKey = [&](const std::string& answers) {
    RunSpec s = rootJob(bin("mivaksetup_testkey"), answers);
    s.env["MIVAK_TEST_UPDATE_KEY"] = signer.publicKeyBase64();
    s.env["MIVAK_TEST_UPDATE_ORIGIN"] = updates.origin();
    s.env["MIVAK_TEST_UPDATE_MARKER"] = marker;
    s.env["MIVAK_TEST_UPDATE_CA"] = ca.caFile();
    ASSERT_EQ(titles(run(s)).back(), kInstalled);
    ASSERT_TRUE(waitFor([] { return runningVersion() == "6.2.7"; }, kRunBound));
  };
  auto adminToken = [] {
    auto r = httpRequest(kPort, "POST", "/api/auth/login",
                         "username=admin&password=" + queryEscape(build::kDefaultAdminPassword));
    return r.json().value("token", "");
  };
  auto statusNow = [&] {
    auto t = readFile(dataRoot() + "/Updates/update_status.json");
    return json::parse(t.empty() ? "{}" : t);
  };
  // Checks, downloads and starts the offered setup through the service's routes; answers
  // the download's answer.
  auto updateWith = [&](const std::string& version, const std::string& setupProgram) {
    updates.publish(signer, marker, version, readFile(setupProgram), "Faster reports");
    std::string token = adminToken();
    EXPECT_FALSE(token.empty());
    std::map<std::string, std::string> session{{"X-MIVAK-SESSION", token}};
    auto saved = httpRequest(kPort, "POST", "/api/settings/save",
                             "update_service_url=" + queryEscape(updates.origin() + "/api/v1/updates/latest"), session);
    EXPECT_EQ(saved.status, 200) << saved.body;
    auto check = httpRequest(kPort, "GET", "/api/updates/check", "", session);
    EXPECT_EQ(check.status, 200) << check.body;
    EXPECT_EQ(check.json()["update"]["available"], true) << check.body;
    fs::remove(base_ + "/boxes.log");
    auto down = httpRequest(kPort, "POST", "/api/updates/download", "", session);
    EXPECT_EQ(down.status, 200) << down.body;
    return down.json();
  };

  installWithKey("yes");
  queryText(db(), "INSERT INTO settings(key, value) VALUES('test_marker', 'kept')");

  // A setup whose program answers another version: the update is known to have failed.
  auto first = updateWith("6.2.9", bin("mivaksetup_stale"));
  EXPECT_EQ(first["launched"], true);
  EXPECT_TRUE(waitFor([&] { return statusNow().value("state", "") == "failed"; }, kRunBound)) << statusNow().dump();
  EXPECT_EQ(statusNow()["reason"], "update_setup_startup_failed");
  // The earlier program was put back, and the status names it.
  EXPECT_TRUE(waitFor([] { return runningVersion() == "6.2.7"; }, kRunBound));
  EXPECT_EQ(statusNow()["running"], "6.2.7");
  // INSTALL_INFO.txt names the version running again, and every user may still read it.
  struct stat info;
  ASSERT_EQ(::stat((dataRoot() + "/INSTALL_INFO.txt").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0644u);
  EXPECT_EQ(readFile(dataRoot() + "/INSTALL_INFO.txt").rfind("MIVAK V6.2.7\r\n", 0), 0u)
      << readFile(dataRoot() + "/INSTALL_INFO.txt");
  EXPECT_EQ(queryText(db(), "SELECT value FROM settings WHERE key='update_service_url'"),
            updates.origin() + "/api/v1/updates") << "the address was stored in its normal form";

  // Installed again by hand (the data kept), then the good update.
  installWithKey("yes,yes");
  EXPECT_EQ(statusNow(), json::object()) << "a setup run by hand ends the failed update's state";
  auto second = updateWith("6.2.8", bin("mivaksetup_next"));
  EXPECT_EQ(second["version"], "6.2.8");
  EXPECT_TRUE(waitFor([] { return runningVersion() == "6.2.8"; }, kRunBound)) << "the new version answers";
  EXPECT_TRUE(waitFor([&] { return statusNow().value("state", "") == "installed"; }, kRunBound)) << statusNow().dump();
  EXPECT_EQ(statusNow()["version"], "6.2.8");
  EXPECT_EQ(queryText(db(), "SELECT value FROM settings WHERE key='test_marker'"), "kept");
  EXPECT_TRUE(readFile(programFolder() + "/MIVAK") == readFile(std::string(MIVAK_BIN_DIR) + "/../payload/mivaksetup_next/MIVAK"))
      << "the new program is installed";

  // Every box was answered as an update answers it, and the setup's log says so.
  auto boxes = boxesShown();
  ASSERT_EQ(titles(boxes), (std::vector<std::string>{kWelcome, kExisting, kInstalled}));
  EXPECT_EQ(boxes[0].answer, "yes");
  EXPECT_EQ(boxes[1].answer, "yes") << "the data is kept";
  std::string log = readFile(dataRoot() + "/Logs/MIVAK_Setup_6.2.8.log");
  EXPECT_EQ(statusNow()["log"], dataRoot() + "/Logs/MIVAK_Setup_6.2.8.log");
  for (const char* line : {"started by the updater", "box \"MIVAK Setup - Existing Production Data\" (35):",
                           "answer: yes", "update installed"}) {
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  }
  // The earlier service closes its port before its process has ended.
  EXPECT_TRUE(waitFor([&] { return platform::processesOfProgram(programFolder() + "/MIVAK").size() == 1u; }, kRunBound));
}


// The elevation prompt dismissed: the page learns it at once from the installation's
// status, with the reason, and the setup's log lies in the installation's Logs folder. The
// same service, on a computer without a file chooser, answers "restore from file" with the
// reason instead of nothing.
TEST_F(InstallationUpdates, AMembersUpdateWhosePromptIsDismissedIsReportedAsFailed) {
  installTestService();
  // An earlier update by root left its status: root's file, which the folder's sticky bit
  // keeps alice from replacing; she rewrites it in place, as a member of its group.
  const std::string earlier = dataRoot() + "/Updates/update_status.json";
  writeFile(earlier, R"({"state":"installed","version":"6.2.7"})");
  ASSERT_EQ(::chown(earlier.c_str(), 0, static_cast<gid_t>(groupId("mivak"))), 0);
  ::chmod(earlier.c_str(), 0660);
  prompt_->refuseNext();
  auto alice = serviceAs(kAlice);
  auto restore = httpRequest(kPort, "POST", "/api/backup/restore", "", adminSession());
  EXPECT_EQ(restore.status, 409);
  EXPECT_EQ(restore.json()["error"], "file_chooser_unavailable");

  EXPECT_EQ(updateTo("6.2.8", bin("mivaksetup_next"))["launched"], true);
  ASSERT_TRUE(waitFor([&] { return status().value("state", "") == "failed"; }, kRunBound)) << status().dump();
  EXPECT_EQ(status()["reason"], "update_setup_elevation_failed");
  EXPECT_EQ(status()["log"], dataRoot() + "/Logs/MIVAK_Setup_6.2.8.log");
  auto answer = httpRequest(kPort, "GET", "/api/updates/status").json();
  EXPECT_EQ(answer["update"]["state"], "failed");
  EXPECT_EQ(answer["update"]["reason"], "update_setup_elevation_failed");
  EXPECT_EQ(answer["current_version"], "6.2.7") << "the member's service goes on";
  EXPECT_EQ(answer["update"]["running"], "6.2.7") << "and the page can name it";
  EXPECT_NE(readFile(dataRoot() + "/Logs/MIVAK_Setup_6.2.8.log").find("elevation"), std::string::npos);
  ASSERT_EQ(prompt_->asked().size(), 1u);
  EXPECT_TRUE(std::regex_match(prompt_->asked()[0].command.back(), std::regex("--downloaded=MIVAK_Setup_6\\.2\\.8-[0-9a-f]{12}")));
  EXPECT_TRUE(downloadsLeft().empty()) << "the refused attempt's download is gone";
  EXPECT_FALSE(fs::exists(base_ + "/home/alice/.local/share/MIVAK")) << "nothing in the member's own folders";
  EXPECT_TRUE(boxesShown().empty()) << "nothing was asked before elevation";
}

// A new program that does not start: the earlier one is put back and answers, and the
// status names the version tried and the one running.
TEST_F(InstallationUpdates, ASetupWhoseNewProgramDoesNotStartLeavesTheEarlierVersionAnswering) {
  installTestService();
  std::string before = readFile(programFolder() + "/MIVAK");
  EXPECT_EQ(updateTo("6.2.9", bin("mivaksetup_broken"))["launched"], true);
  ASSERT_TRUE(waitFor([&] { return status().value("state", "") == "failed"; }, kRunBound)) << status().dump();
  EXPECT_EQ(status()["reason"], "update_setup_startup_failed");
  EXPECT_EQ(status()["version"], "6.2.9");
  EXPECT_EQ(status()["running"], "6.2.7");
  EXPECT_EQ(runningVersion(), "6.2.7");
  EXPECT_TRUE(readFile(programFolder() + "/MIVAK") == before) << "the earlier program is back";
  EXPECT_FALSE(fs::exists(programFolder() + "/MIVAK.previous"));
  auto answer = httpRequest(kPort, "GET", "/api/updates/status").json();
  EXPECT_EQ(answer["update"]["running"], "6.2.7");
}

// Links planted where root's setup writes (its log in Logs/, the status in Updates/) are
// never followed: the files they name stay as they were, and the updates still install.
TEST_F(InstallationUpdates, LinksPlantedInLogsOrUpdatesAreNotFollowed) {
  installTestService();
  fs::create_directories(base_ + "/outside");
  const std::string victims[] = {base_ + "/outside/log-target", base_ + "/outside/status-target",
                                 base_ + "/outside/hard-target"};
  for (const auto& v : victims) {
    writeFile(v, "keep");
    ::chmod(v.c_str(), 0600);
  }
  // The first update brings this build's setup again (its log is named 6.2.7), the second
  // the stand-in of 6.2.8; each meets a planted name where its log goes.
  fs::create_symlink(victims[0], dataRoot() + "/Logs/MIVAK_Setup_6.2.7.log");
  fs::create_hard_link(victims[2], dataRoot() + "/Logs/MIVAK_Setup_6.2.8.log");
  fs::create_symlink(victims[1], dataRoot() + "/Updates/update_status.json");

  EXPECT_EQ(updateTo("6.2.8", bin("mivaksetup_testkey"))["launched"], true);
  EXPECT_TRUE(waitFor([&] { return status().value("state", "") == "installed"; }, kRunBound)) << status().dump();
  EXPECT_FALSE(fs::is_symlink(dataRoot() + "/Updates/update_status.json")) << "the link was replaced, not followed";
  EXPECT_EQ(updateTo("6.2.8", bin("mivaksetup_next"))["launched"], true);
  EXPECT_TRUE(waitFor([] { return runningVersion() == "6.2.8"; }, kRunBound));
  EXPECT_TRUE(waitFor([&] { return status().value("state", "") == "installed"; }, 15s)) << status().dump();

  for (const auto& v : victims) {
    struct stat st;
    ASSERT_EQ(::stat(v.c_str(), &st), 0);
    EXPECT_EQ(readFile(v), "keep") << v;
    EXPECT_EQ(st.st_mode & 07777, 0600u) << v;
    EXPECT_EQ(st.st_nlink, v == victims[2] ? 2u : 1u) << v;
  }
  EXPECT_TRUE(fs::is_symlink(dataRoot() + "/Logs/MIVAK_Setup_6.2.7.log")) << "the log refused the link";
}

}  // namespace
}  // namespace mivak::testing
