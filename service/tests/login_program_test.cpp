// The real program end to end: started on a fresh data root, its first administrator logs
// in over HTTP on the fixed port, reads its session, logs out, and the token is dead.
#include <gtest/gtest.h>

#include "build_config.h"
#include "support/netns.h"
#include "support/test_app.h"

namespace mivak {
namespace {

using namespace mivak::testing;

void loginRoundTrip(const std::string& dataRoot) {
  const int port = build::kListenPort;
  if (httpRequest(port, "GET", "/api/system/info").status != 0) {
    GTEST_SKIP() << "another copy already answers on 127.0.0.1:" << port;
  }
  ChildProgram prog;
  std::string log = dataRoot + "/program.log";
  ASSERT_TRUE(prog.start(std::string(MIVAK_BIN_DIR) + "/MIVAK", {"--server"},
                         {"ProgramData=" + dataRoot, "TZ=UTC"}, log));
  ASSERT_TRUE(waitForHttp(port, "/api/system/info", 20000)) << "the program did not come up; see " << log;

  Json info = httpRequest(port, "GET", "/api/system/info").json();
  EXPECT_EQ(info["data_root"], dataRoot + "/MIVAK");

  std::string body = "username=admin&password=" + queryEscape(build::kDefaultAdminPassword);
  auto login = httpRequest(port, "POST", "/api/auth/login", body);
  ASSERT_EQ(login.status, 200) << login.body;
  std::string token = login.json()["token"].get<std::string>();
  std::map<std::string, std::string> h{{"X-MIVAK-SESSION", token}};

  auto me = httpRequest(port, "GET", "/api/auth/me", "", h);
  ASSERT_EQ(me.status, 200) << me.body;
  EXPECT_EQ(me.json()["user"]["username"], "admin");
  EXPECT_EQ(me.json()["user"]["role"], "admin");

  EXPECT_EQ(httpRequest(port, "POST", "/api/auth/logout", "", h).status, 200);
  auto after = httpRequest(port, "GET", "/api/auth/me", "", h);
  EXPECT_EQ(after.status, 401);
  EXPECT_EQ(after.json()["error"], "unauthorized");

  EXPECT_EQ(prog.stop(), 0) << "the program ends cleanly on SIGTERM";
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
