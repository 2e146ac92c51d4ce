// Folders, the day log and the small system helpers.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "platform/process.h"
#include "support/file_io.h"
#include "support/probe_server.h"
#include "support/test_app.h"
#include "system/utf8.h"
#include "system/logger.h"
#include "system/paths.h"
#include "system/timefmt.h"
#include "system/util.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace mivak::testing {
namespace {

TEST(Digests, Sha256IsUpperCaseHex) {
  EXPECT_EQ(sha256Hex("abc"), "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD");
  EXPECT_EQ(sha256Hex(""), "E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855");
  EXPECT_EQ(sha256Hex(std::string("a\0b", 3)), sha256Hex(std::string("a\0b", 3)));
  EXPECT_NE(sha256Hex(std::string("a\0b", 3)), sha256Hex("a"));
}

TEST(Tokens, LengthAndAlphabet) {
  for (size_t n : {0u, 6u, 9u, 24u, 32u}) {
    std::string t = randomToken(n);
    EXPECT_EQ(t.size(), 2 * n);
    EXPECT_EQ(t.find_first_not_of("0123456789abcdef"), std::string::npos) << t;
  }
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) seen.insert(randomToken(24));
  EXPECT_EQ(seen.size(), 50u);
}

TEST(MachineID, StableShapeAndTiedToTheComputerName) {
  ScopedEnv name("COMPUTERNAME", "FRONT-DESK");
  std::string id = getMachineID();
  EXPECT_EQ(id.size(), 26u);
  EXPECT_TRUE(std::regex_match(id, std::regex("MIVAK-[0-9A-F]{20}"))) << id;
  EXPECT_EQ(getMachineID(), id);
  ScopedEnv other("COMPUTERNAME", "BACK-OFFICE");
  EXPECT_NE(getMachineID(), id);
}

TEST(Folders, LayoutUnderProgramData) {
  TempDir dir;
  ScopedEnv pd("ProgramData", dir.path());
  AppPaths p = makePaths();
  std::string root = dir.path() + "/MIVAK";
  EXPECT_EQ(p.Root, root);
  EXPECT_EQ(p.DataDir, root + "/Data");
  EXPECT_EQ(p.DBPath, root + "/Data/mivak.db");
  EXPECT_EQ(p.BackupDir, root + "/Backups");
  EXPECT_EQ(p.LogDir, root + "/Logs");
  EXPECT_EQ(p.AdapterDir, root + "/Adapters");
  EXPECT_EQ(p.AttachDir, root + "/Attachments");
  EXPECT_FALSE(fs::exists(root)) << "makePaths creates nothing";

  ASSERT_TRUE(ensurePaths(p).has_value());
  for (const auto* d : {&p.Root, &p.DataDir, &p.BackupDir, &p.LogDir, &p.AdapterDir, &p.AttachDir}) {
    struct stat st;
    ASSERT_EQ(::stat(d->c_str(), &st), 0) << *d;
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0002, 0u) << *d << " must not be world-writable";
  }
  EXPECT_FALSE(fs::exists(p.DataDir + "/.mivak_write_test"));
  EXPECT_TRUE(ensurePaths(p).has_value()) << "a second run finds everything in place";
}

TEST(Folders, WithoutProgramDataRootUsesTheSystemFolder) {
  if (::geteuid() != 0) GTEST_SKIP() << "the system folder is for root";
  ::unsetenv("ProgramData");
  EXPECT_EQ(makePaths().Root, "/var/lib/MIVAK");
}

// What another member may leave in place of a folder of the data root stops the start with
// the folder named, and nothing is made or written through it.
TEST(Folders, AnythingButTheRootsOwnFolderStopsTheStart) {
  struct Case {
    const char* what;
    std::function<void(const AppPaths&, const std::string& elsewhere)> plant;
    bool needsRoot;
  } cases[] = {
      {"a file", [](const AppPaths& p, const std::string&) { std::ofstream(p.LogDir) << "not a folder"; }, false},
      {"a link to another folder", [](const AppPaths& p, const std::string& e) { fs::create_symlink(e, p.DataDir); }, false},
      {"a link to nowhere", [](const AppPaths& p, const std::string& e) { fs::create_symlink(e + "/gone", p.AttachDir); },
       false},
      {"a folder of another group",
       [](const AppPaths& p, const std::string&) {
         fs::create_directories(p.BackupDir);
         ASSERT_EQ(::chown(p.BackupDir.c_str(), 65534, 65534), 0);
       },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needsRoot && ::geteuid() != 0) continue;
    TempDir dir;
    AppPaths p = pathsUnder(dir.path() + "/MIVAK");
    std::string elsewhere = dir.path() + "/private";
    fs::create_directories(p.Root);
    fs::create_directories(elsewhere);
    c.plant(p, elsewhere);
    auto r = ensurePaths(p);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().rfind("data_folder_unsafe: " + p.Root + "/", 0), 0u) << r.error();
    EXPECT_TRUE(fs::is_empty(elsewhere));
  }
}

TEST(DayLog, FileNamedFromTheStartDateLinesEndInCrLf) {
  TempDir dir;
  std::string logDir = dir.path() + "/Logs";
  AppLogger log(logDir);
  EXPECT_EQ(log.path(), logDir + "/MIVAK_" + localNowText("%Y%m%d") + ".log");
  log.Printf("Repaired {} Arabic employee names (cp1256)", 3);
  // The folder may vanish while the service runs; the next line makes it again.
  fs::remove_all(logDir);
  log.Printf("after {}", "removal");
  std::string text = readFile(log.path());
  EXPECT_TRUE(std::regex_match(text, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d after removal\r\n)"))) << text;
}

TEST(DayLog, TwoThreadsWriteWholeLines) {
  TempDir dir;
  AppLogger log(dir.path());
  const int kLines = 400;
  const std::string payload(300, 'x');  // long enough to split if writes interleaved
  auto writer = [&](char who) {
    for (int i = 0; i < kLines; ++i) log.Printf("{} {} {}", who, i, payload);
  };
  std::thread a(writer, 'A'), b(writer, 'B');
  a.join();
  b.join();
  std::string text = readFile(log.path());
  std::regex line(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d [AB] \d+ x{300}\r)");
  int count = 0;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l); ++count) ASSERT_TRUE(std::regex_match(l, line)) << l.substr(0, 60);
  EXPECT_EQ(count, 2 * kLines);
  EXPECT_EQ(text.back(), '\n');
}

// One message makes one line of bounded length, whatever text it was built from.
TEST(DayLog, LinesAreBoundedAndUnbroken) {
  const std::string arabic = "\xD8\xB9";  // one two-byte character
  struct Case {
    std::string message, line;
  } cases[] = {
      {"short", "short"},
      {"two\r\nlines\tand\x01more", "two  lines and more"},
      {std::string(kLogMessageMaxBytes, 'a'), std::string(kLogMessageMaxBytes, 'a')},
      {std::string(kLogMessageMaxBytes + 1, 'a'),
       std::string(kLogMessageMaxBytes, 'a') + " ... [cut, " + std::to_string(kLogMessageMaxBytes + 1) + " bytes]"},
      // The cut falls inside a character: the whole character goes.
      {std::string(kLogMessageMaxBytes - 1, 'a') + arabic + "b",
       std::string(kLogMessageMaxBytes - 1, 'a') + " ... [cut, " + std::to_string(kLogMessageMaxBytes + 2) + " bytes]"},
  };
  for (const auto& c : cases) EXPECT_EQ(logLineText(c.message), c.line) << c.message.substr(0, 40);

  TempDir dir;
  AppLogger log(dir.path());
  log.Print(std::string(10 * 1024 * 1024, 'x'));
  std::string text = readFile(log.path());
  EXPECT_LT(text.size(), kLogMessageMaxBytes + 100);
  EXPECT_EQ(text.find('\n'), text.size() - 1);
}

TEST(LocalProbe, StatusDecidesReachability) {
  struct Case {
    const char* what;
    ProbeAnswer answer;
    bool reachable;
  } cases[] = {
      {"200", {.status = 200}, true},
      {"404 with a long body", {.status = 404, .body = std::string(4096, 'n')}, true},
      {"499", {.status = 499}, true},
      {"500", {.status = 500}, false},
      {"503", {.status = 503}, false},
      {"answer after the time limit", {.status = 200, .delay = 1500ms}, false},
  };
  for (const auto& c : cases) {
    ProbeServer fake(c.answer);
    EXPECT_EQ(serviceReachable(fake.url("/api/system/info")), c.reachable) << c.what;
  }
  int closedPort;
  {
    ProbeServer gone({});
    closedPort = gone.port();
  }
  EXPECT_FALSE(serviceReachable("http://127.0.0.1:" + std::to_string(closedPort) + "/api/system/info"));
}

// A loopback server that answers one request a byte at a time, slowly, until told to stop:
// a status line that comes in time followed by headers that never end.
class TricklingServer {
 public:
  TricklingServer() {
    listen_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    EXPECT_EQ(::bind(listen_, reinterpret_cast<sockaddr*>(&a), len), 0);
    EXPECT_EQ(::listen(listen_, 4), 0);
    ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] {
      int c = ::accept(listen_, nullptr, nullptr);
      if (c < 0) {
        done_ = true;
        return;
      }
      const std::string answer = "HTTP/1.1 200 OK\r\nX-Slow: " + std::string(400, 'x');
      for (size_t i = 0; i < answer.size() && !stop_; ++i) {
        if (::send(c, &answer[i], 1, MSG_NOSIGNAL) != 1) break;
        std::this_thread::sleep_for(50ms);
      }
      ::close(c);
      done_ = true;
    });
  }
  ~TricklingServer() {
    stop_ = true;
    ::shutdown(listen_, SHUT_RDWR);
    thread_.join();
    ::close(listen_);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/api/system/info"; }
  bool stillSending() const { return !done_; }

 private:
  int listen_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<bool> done_{false};
  std::thread thread_;
};

TEST(LocalProbe, OneTimeLimitForTheWholeAnswer) {
  // The answer would take 20 s to arrive; the probe gives up long before and says no.
  TricklingServer slow;
  EXPECT_FALSE(serviceReachable(slow.url()));
  EXPECT_TRUE(slow.stillSending());
}

bool processGone(pid_t pid) {
  // Gone, or a zombie waiting for a parent that is not us.
  if (::kill(pid, 0) != 0) return true;
  std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
  auto close = stat.rfind(')');
  return close != std::string::npos && stat.size() > close + 2 && stat[close + 2] == 'Z';
}

// Whether the process is gone within two seconds.
bool goneSoon(pid_t pid) {
  for (int i = 0; i < 200 && !processGone(pid); ++i) std::this_thread::sleep_for(10ms);
  return processGone(pid);
}

TEST(ChildProcess, RunsCollectsAndKillsTheWholeGroupAtTheDeadline) {
  platform::ProcessSpec ok;
  ok.program = "sh";
  ok.args = {"-c", "read line; echo \"got $line\"; echo oops >&2; exit 3"};
  ok.stdinText = "hello\n";
  auto r = platform::runProcess(ok);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->exitCode, 3);
  EXPECT_EQ(r->output, "got hello\n");
  EXPECT_EQ(r->errors, "oops\n");
  EXPECT_FALSE(r->timedOut);

  platform::ProcessSpec hang;
  hang.program = "sh";
  hang.args = {"-c", "sleep 60 & echo $!; wait"};
  hang.deadline = 300ms;
  auto h = platform::runProcess(hang);
  ASSERT_TRUE(h.has_value());
  EXPECT_TRUE(h->timedOut);
  EXPECT_EQ(h->exitCode, -1);
  pid_t grandchild = std::stoi(h->output);
  EXPECT_TRUE(goneSoon(grandchild)) << "the child's own children end with it";

  // A child that never reads its input cannot hold the caller past the deadline, and one
  // that closes it early does not bring the caller down.
  platform::ProcessSpec deaf;
  deaf.program = "sh";
  deaf.args = {"-c", "exec 0<&-; sleep 60"};
  deaf.stdinText = std::string(1 << 20, 'i');
  deaf.deadline = 300ms;
  auto d = platform::runProcess(deaf);
  ASSERT_TRUE(d.has_value());
  EXPECT_TRUE(d->timedOut);

  // A child that ends while something it started still holds its output is done when it
  // ends: its answer counts, and what it left behind goes with the group.
  platform::ProcessSpec leaves;
  leaves.program = "sh";
  leaves.args = {"-c", "sleep 60 & echo $!; exit 0"};
  leaves.deadline = 60s;
  auto l = platform::runProcess(leaves);
  ASSERT_TRUE(l.has_value());
  EXPECT_FALSE(l->timedOut);
  EXPECT_EQ(l->exitCode, 0);
  pid_t left = std::stoi(l->output);
  EXPECT_TRUE(goneSoon(left));

  platform::ProcessSpec missing;
  missing.program = "no-such-program-here";
  EXPECT_FALSE(platform::runProcess(missing).has_value());
}

TEST(Text, TrimSpace) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"  a b  ", "a b"}, {"\t\r\n x \v\f", "x"}, {"\xc2\xa0y\xe3\x80\x80", "y"}, {"", ""}, {"   ", ""},
      {"\xe2\x80\x8bz", "\xe2\x80\x8bz"},  // zero-width space is not white space
      // Long blank runs, passed over eight at a time, around other white space.
      {std::string(20, ' ') + "\xc2\xa0" + std::string(9, ' ') + "k l" + std::string(17, ' ') + "\xe3\x80\x80\t ", "k l"},
      {"       x       ", "x"}, {"a" + std::string(9, ' '), "a"}, {std::string(16, ' '), ""},
  };
  for (const auto& c : cases) EXPECT_EQ(trimSpace(c.in), c.out) << c.in;
  // The trim that matches SQLite's trim(X): spaces only.
  EXPECT_EQ(trimSQLSpaces("  x\t "), "x\t");
}

// Case folding touches ASCII letters alone: a UTF-8 byte is never taken for a letter of a
// locale's code page.
TEST(Text, AsciiCaseFolding) {
  const std::string arabic = "\xd8\xa3\xd8\xad\xd9\x85\xd8\xaf";  // أحمد
  EXPECT_EQ(asciiLower("Content-TYPE " + arabic), "content-type " + arabic);
  EXPECT_EQ(asciiUpper("sha-256 \xc3\xa9"), "SHA-256 \xc3\xa9");
  EXPECT_TRUE(asciiEqualFold("North", "nORTH"));
  EXPECT_FALSE(asciiEqualFold("\xc3\xa9", "\xc3\x89"));  // é and É are not ASCII
  EXPECT_FALSE(asciiEqualFold("North", "North "));
}

}  // namespace
// A name read in a record shows what cannot be seen: look-alikes of another name are told
// apart, and visible text (Arabic, the ASCII space) stays as written.
TEST(Utf8, InvisibleCharactersAreShown) {
  struct Case {
    const char* in;
    const char* shown;
  } cases[] = {
      {"E4", "E4"},
      {"E4\xe2\x80\x8b", "E4<U+200B>"},                  // zero-width space
      {"\xe2\x80\xae" "boss", "<U+202E>boss"},          // right-to-left override
      {"\xef\xbb\xbf" "admin", "<U+FEFF>admin"},          // byte order mark
      {"a\xc2\xa0" "b", "a<U+00A0>b"},                     // no-break space
      {"a b", "a b"},
      {"\xd9\x85\xd8\xad\xd9\x85\xd8\xaf", "\xd9\x85\xd8\xad\xd9\x85\xd8\xaf"},  // Arabic letters
      {"x\xf3\xa0\x80\x81", "x<U+E0001>"},              // a tag character
  };
  for (const auto& c : cases) EXPECT_EQ(mivak::utf8::withInvisibleShown(c.in), c.shown) << c.in;
}

}  // namespace mivak::testing
