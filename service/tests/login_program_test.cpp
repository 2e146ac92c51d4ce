// The real program end to end: started on a fresh data root, its first administrator logs
// in over HTTP on the fixed port, reads its session, logs out, and the token is dead.
#include <gtest/gtest.h>

#include "build_config.h"
#include "support/netns.h"
#include "support/test_app.h"

namespace mivak {
namespace {

using namespace mivak::testing;

// Starts the program on the data root and waits until it answers.
void startProgram(ChildProgram& prog, const std::string& dataRoot, const std::string& log) {
  ASSERT_TRUE(prog.start(std::string(MIVAK_BIN_DIR) + "/MIVAK", {"--server"},
                         {"ProgramData=" + dataRoot, "TZ=UTC"}, log));
  ASSERT_TRUE(waitForHttp(build::kListenPort, "/api/system/info", 20000)) << "the program did not come up; see " << log;
}

std::string adminLogin() {
  std::string body = "username=admin&password=" + queryEscape(build::kDefaultAdminPassword);
  auto login = httpRequest(build::kListenPort, "POST", "/api/auth/login", body);
  EXPECT_EQ(login.status, 200) << login.body;
  Json j = login.json();
  return j.is_object() && j.contains("token") ? j["token"].get<std::string>() : "";
}

int meStatus(const std::string& token) {
  return httpRequest(build::kListenPort, "GET", "/api/auth/me", "", {{"X-MIVAK-SESSION", token}}).status;
}

void loginRoundTrip(const std::string& dataRoot) {
  const int port = build::kListenPort;
  if (httpRequest(port, "GET", "/api/system/info").status != 0) {
    GTEST_SKIP() << "another copy already answers on 127.0.0.1:" << port;
  }
  ChildProgram prog;
  startProgram(prog, dataRoot, dataRoot + "/first.log");
  EXPECT_EQ(httpRequest(port, "GET", "/api/system/info").json()["data_root"], dataRoot + "/MIVAK");

  std::string token = adminLogin();
  std::string other = adminLogin();
  ASSERT_FALSE(token.empty());
  auto me = httpRequest(port, "GET", "/api/auth/me", "", {{"X-MIVAK-SESSION", token}});
  ASSERT_EQ(me.status, 200) << me.body;
  EXPECT_EQ(me.json()["user"]["username"], "admin");
  EXPECT_EQ(me.json()["user"]["role"], "admin");

  EXPECT_EQ(httpRequest(port, "POST", "/api/auth/logout", "", {{"X-MIVAK-SESSION", token}}).status, 200);
  auto after = httpRequest(port, "GET", "/api/auth/me", "", {{"X-MIVAK-SESSION", token}});
  EXPECT_EQ(after.status, 401);
  EXPECT_EQ(after.json()["error"], "unauthorized");
  EXPECT_EQ(meStatus(other), 200) << "the second session outlives the first one's logout";
  EXPECT_EQ(prog.stop(), 0) << "the program ends cleanly on SIGTERM";

  // Sessions live in memory only; the seeded account stays the one account.
  ChildProgram again;
  startProgram(again, dataRoot, dataRoot + "/second.log");
  EXPECT_EQ(meStatus(other), 401);
  EXPECT_FALSE(adminLogin().empty());
  EXPECT_EQ(again.stop(), 0);
}

TEST(LoginProgram, AdminLogsInAndOut) {
  TempDir root;
  std::string why;
  bool isolated = runInPrivateNetns([&] { loginRoundTrip(root.path()); }, &why);
  if (!isolated) {
    // No namespace here: the suite holds the port's resource lock instead.
    std::cerr << "running on the host's loopback: " << why << "\n";
    loginRoundTrip(root.path());
  }
}

}  // namespace
}  // namespace mivak
