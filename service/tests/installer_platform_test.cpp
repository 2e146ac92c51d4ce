// The platform pieces the installer and the uninstaller stand on: the registry stand-in,
// desktop entries, the message-box answers, trees worked on without following links, and
// stopping a program by its executable.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "platform/desktop.h"
#include "platform/desktop_entry.h"
#include "platform/file_tree.h"
#include "platform/folder_fd.h"
#include "platform/installation.h"
#include "platform/program_stop.h"
#include "platform/registry.h"
#include "support/file_io.h"
#include "support/test_app.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace mivak::testing {
namespace {

TEST(RegistryStandIn, KeepsValueOrderReplacesInPlaceAndDeletesSubkeys) {
  TempDir dir;
  ScopedEnv pd("ProgramData", dir.path());
  const std::string key = "HKLM\\Software\\Vendor\\App";
  ASSERT_TRUE(platform::regSetValue(key, {"B", "REG_SZ", "1"}));
  ASSERT_TRUE(platform::regSetValue(key, {"A", "REG_DWORD", "2"}));
  ASSERT_TRUE(platform::regSetValue(key, {"B", "REG_SZ", "3"}));  // replaced where it stood
  ASSERT_TRUE(platform::regSetValue(key + "\\Sub", {"C", "REG_SZ", "4"}));
  auto values = platform::regReadKey(key);
  ASSERT_TRUE(values);
  ASSERT_EQ(values->size(), 2u);
  EXPECT_EQ((*values)[0].name, "B");
  EXPECT_EQ((*values)[0].data, "3");
  EXPECT_EQ((*values)[1].name, "A");
  EXPECT_EQ((*values)[1].type, "REG_DWORD");

  ASSERT_TRUE(platform::regDeleteKey(key));
  EXPECT_FALSE(platform::regReadKey(key));
  EXPECT_FALSE(platform::regReadKey(key + "\\Sub"));
  EXPECT_TRUE(platform::regDeleteKey(key)) << "a missing key is no failure";
}

// Every install and update adds its shortcuts to the record, whoever runs it, so that the
// uninstaller finds each user's shortcut and the folders made for it.
TEST(ShortcutRecord, KeepsTheShortcutsOfEveryRun) {
  TempDir dir;
  ScopedEnv pd("ProgramData", dir.path());
  using R = platform::RecordedShortcut;
  const R desk1{"/home/desk1", "/home/desk1/Desktop/MIVAK.desktop", {"/home/desk1/Desktop"}};
  const R desk2{"/home/desk2", "/home/desk2/Desktop/MIVAK.desktop", {"/home/desk2/Desktop"}};
  const R menu{"/", "/usr/local/share/applications/MIVAK.desktop", {"/usr/local/share", "/usr/local/share/applications"}};
  ASSERT_TRUE(platform::writeShortcutRecord({desk1, menu}));  // the install, for desk1
  ASSERT_TRUE(platform::writeShortcutRecord({desk2, {menu.base, menu.file, {}}}));  // desk2's update
  ASSERT_TRUE(platform::writeShortcutRecord({{desk1.base, desk1.file, {}}, {menu.base, menu.file, {}}}));  // desk1's
  auto all = platform::readShortcutRecord();
  ASSERT_EQ(all.size(), 3u);
  for (size_t i = 0; i < all.size(); ++i) {
    const R& want = i == 0 ? desk1 : i == 1 ? menu : desk2;
    EXPECT_EQ(all[i].base, want.base);
    EXPECT_EQ(all[i].file, want.file);
    EXPECT_EQ(all[i].madeFolders, want.madeFolders) << want.file;
  }
}

TEST(RegistryStandIn, RefusesKeysThatLeaveTheStore) {
  TempDir dir;
  ScopedEnv pd("ProgramData", dir.path());
  for (const char* key : {"HKLM\\..\\..\\etc", "HKLM\\a/b", "HKLM\\\\x", "", "HKLM\\."}) {
    EXPECT_FALSE(platform::regSetValue(key, {"v", "REG_SZ", "x"})) << key;
  }
  EXPECT_FALSE(fs::exists(dir.path() + "/etc.key"));
}

// Splits an Exec value into its arguments as a desktop reads it: the string escapes first,
// then the quoting rules of the Exec key.
std::vector<std::string> execArgs(const std::string& entry) {
  std::string line;
  std::istringstream in(entry);
  std::string l;
  while (std::getline(in, l)) {
    if (l.rfind("Exec=", 0) == 0) line = l.substr(5);
  }
  std::string unescaped;
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '\\' && i + 1 < line.size() && line[i + 1] == '\\') ++i;
    unescaped += line[i];
  }
  std::vector<std::string> args;
  std::string cur;
  bool quoted = false, any = false;
  for (size_t i = 0; i < unescaped.size(); ++i) {
    char c = unescaped[i];
    if (quoted && c == '\\' && i + 1 < unescaped.size()) {
      cur += unescaped[++i];
    } else if (c == '"') {
      quoted = !quoted;
      any = true;
    } else if (c == '%' && i + 1 < unescaped.size() && unescaped[i + 1] == '%') {
      cur += '%';
      ++i;
    } else if (c == ' ' && !quoted) {
      if (any || !cur.empty()) args.push_back(cur);
      cur.clear();
      any = false;
    } else {
      cur += c;
    }
  }
  if (any || !cur.empty()) args.push_back(cur);
  return args;
}

TEST(DesktopEntry, ProgramPathsWithSpecialCharactersSurviveTheExecLine) {
  for (std::string folder : {"/opt/O'Neil/MIVAK", "/opt/a \"b\" $HOME `x` 100%/MIVAK", "/opt/back\\slash/MIVAK"}) {
    platform::Shortcut s{"MIVAK", folder + "/MIVAK", {"--open"}, folder, folder + "/mivak.png", "MIVAK Time Attendance"};
    auto text = platform::desktopEntryText(s);
    ASSERT_TRUE(text) << folder;
    EXPECT_EQ(execArgs(*text), (std::vector<std::string>{folder + "/MIVAK", "--open"})) << *text;
  }
  platform::Shortcut bad{"MIVAK", "/opt/x\nExec=/bin/evil", {}, "/opt", "", ""};
  EXPECT_FALSE(platform::desktopEntryText(bad)) << "a line break would start a key of its own";
}

TEST(MessageBoxAnswers, ScriptedInOrderElseTheSafeChoice) {
  TempDir dir;
  std::string log = dir.path() + "/boxes.log";
  ScopedEnv logEnv("MIVAK_MSGBOX_LOG", log);
  ScopedEnv answers("MIVAK_MSGBOX_ANSWERS", "yes, NO,ok,cancel");
  ScopedEnv noDisplay("DISPLAY", ""), noWayland("WAYLAND_DISPLAY", "");  // no dialog program asks
  using namespace platform;
  EXPECT_EQ(askBox("t", "1", kBoxYesNo | kIconQuestion), kAnswerYes);
  EXPECT_EQ(askBox("t", "2", kBoxYesNoCancel | kIconQuestion), kAnswerNo);
  // An answer the box does not offer closes it with the safe choice.
  EXPECT_EQ(askBox("t", "3", kBoxYesNo | kIconQuestion), kAnswerNo);
  EXPECT_EQ(askBox("t", "4", kBoxYesNoCancel), kAnswerCancel);
  // The script is used up (and standard input is no terminal here): the safe choices.
  EXPECT_EQ(askBox("t", "5", kBoxYesNoCancel | kIconQuestion), kAnswerCancel);
  EXPECT_EQ(askBox("t", "6", kBoxYesNo | kIconQuestion), kAnswerNo);
  EXPECT_EQ(askBox("t", "7", kBoxOK | kIconInfo), kAnswerOK);

  std::istringstream in(readFile(log));
  std::string line;
  std::vector<std::string> seen;
  while (std::getline(in, line)) {
    auto j = nlohmann::json::parse(line);
    seen.push_back(j["text"].get<std::string>() + ":" + j["answer"].get<std::string>());
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"1:yes", "2:no", "3:no", "4:cancel", "5:cancel", "6:no", "7:ok"}));
}

TEST(FileTree, RemovalAndGroupRightsStayInsideTheTree) {
  TempDir dir;
  std::string outside = dir.path() + "/outside";
  writeFile(outside + "/secret.txt", "keep");
  writeFile(outside + "/linked.txt", "keep");
  ::chmod((outside + "/secret.txt").c_str(), 0600);
  ::chmod((outside + "/linked.txt").c_str(), 0600);
  std::string tree = dir.path() + "/tree";
  writeFile(tree + "/Data/db", "x");
  ::chmod((tree + "/Data/db").c_str(), 0444);  // read-only
  fs::create_symlink(outside, tree + "/Data/folder-link");
  fs::create_symlink(outside + "/secret.txt", tree + "/file-link");
  fs::create_hard_link(outside + "/linked.txt", tree + "/hard-link");

  gid_t gid = 4242;
  ASSERT_TRUE(platform::grantGroupTree(tree, gid));
  struct stat st;
  ASSERT_EQ(::stat((tree + "/Data/db").c_str(), &st), 0);
  EXPECT_EQ(st.st_gid, gid);
  EXPECT_EQ(st.st_mode & 07777, 0660u) << "read-only mark cleared, group may write, others nothing";
  ASSERT_EQ(::stat((tree + "/Data").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 02770u);
  for (const char* f : {"/secret.txt", "/linked.txt"}) {
    ASSERT_EQ(::stat((outside + f).c_str(), &st), 0);
    EXPECT_NE(st.st_gid, gid) << f;
    EXPECT_EQ(st.st_mode & 07777, 0600u) << f;
  }
  ASSERT_EQ(::stat(outside.c_str(), &st), 0);
  EXPECT_NE(st.st_gid, gid);

  ASSERT_TRUE(platform::removeTree(tree));
  EXPECT_FALSE(fs::exists(tree));
  EXPECT_EQ(readFile(outside + "/secret.txt"), "keep");
  EXPECT_EQ(readFile(outside + "/linked.txt"), "keep");
  EXPECT_TRUE(platform::removeTree(tree)) << "a missing tree is no failure";
}

TEST(FolderFd, NothingBeneathTheBaseIsReachedThroughALink) {
  TempDir dir;
  std::string outside = dir.path() + "/outside", base = dir.path() + "/base";
  writeFile(outside + "/target", "keep");
  fs::create_directories(base);
  fs::create_symlink(outside, base + "/swapped");
  auto top = platform::openFolderFd(base);
  ASSERT_TRUE(top);

  // A linked folder on the way is refused, and nothing is made behind it.
  EXPECT_FALSE(platform::openFolderBeneath(*top, base, "swapped/inner", /*create=*/true, 0755));
  EXPECT_FALSE(fs::exists(outside + "/inner"));
  std::vector<std::string> made;
  auto inner = platform::openFolderBeneath(*top, base, "a/b", /*create=*/true, 0750, std::nullopt, &made);
  ASSERT_TRUE(inner);
  EXPECT_EQ(made, (std::vector<std::string>{base + "/a", base + "/a/b"}));
  EXPECT_EQ(fs::status(base + "/a/b").permissions(), static_cast<fs::perms>(0750));
  // A base named with its trailing slash (the system's "/" is one) names them the same way.
  made.clear();
  ASSERT_TRUE(platform::openFolderBeneath(*top, base + "/", "c/d", /*create=*/true, 0750, std::nullopt, &made));
  EXPECT_EQ(made, (std::vector<std::string>{base + "/c", base + "/c/d"}));

  // A file written over a link replaces the link; appending takes only a plain file with one
  // link (a link, a second name of another file and a pipe are refused, the pipe at once).
  fs::create_symlink(outside + "/target", base + "/a/b/status");
  ASSERT_TRUE(platform::writeFileAt(*inner, "status", "new", 0640));
  EXPECT_FALSE(fs::is_symlink(base + "/a/b/status"));
  EXPECT_EQ(readFile(base + "/a/b/status"), "new");
  fs::create_symlink(outside + "/target", base + "/a/b/linked.log");
  fs::create_hard_link(outside + "/target", base + "/a/b/hard.log");
  ASSERT_EQ(::mkfifo((base + "/a/b/pipe.log").c_str(), 0600), 0);
  for (const char* name : {"linked.log", "hard.log", "pipe.log"}) {
    EXPECT_FALSE(platform::openForAppendAt(*inner, name, 0640)) << name;
  }
  EXPECT_EQ(readFile(outside + "/target"), "keep");
  auto log = platform::openForAppendAt(*inner, "setup.log", 0640);
  ASSERT_TRUE(log);
  EXPECT_EQ(::write(log->get(), "line\n", 5), 5);
  EXPECT_EQ(readFile(base + "/a/b/setup.log"), "line\n");
}

TEST(ProgramStop, OnlyProcessesOfThatExecutableAreKilled) {
  TempDir dir;
  // Two copies of one program under the same name in two folders.
  for (const char* d : {"/installed", "/elsewhere"}) {
    fs::create_directories(dir.path() + d);
    fs::copy_file("/bin/sleep", dir.path() + d + "/MIVAK");
  }
  auto start = [](const std::string& program) {
    pid_t pid = ::fork();
    if (pid == 0) {
      ::execl(program.c_str(), "MIVAK", "30", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    return pid;
  };
  pid_t installed = start(dir.path() + "/installed/MIVAK");
  pid_t other = start(dir.path() + "/elsewhere/MIVAK");
  for (int i = 0; i < 400 && platform::processesOfProgram(dir.path() + "/installed/MIVAK").empty(); ++i) {
    std::this_thread::sleep_for(5ms);
  }
  // A copy replaced while it runs is still the installed program.
  fs::remove(dir.path() + "/installed/MIVAK");
  EXPECT_EQ(platform::killProgram(dir.path() + "/installed/MIVAK"), 1);
  int status = 0;
  ASSERT_EQ(::waitpid(installed, &status, 0), installed);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  EXPECT_EQ(::waitpid(other, &status, WNOHANG), 0) << "the program of the same name elsewhere still runs";
  ::kill(other, SIGKILL);
  ::waitpid(other, &status, 0);
}

}  // namespace
}  // namespace mivak::testing
