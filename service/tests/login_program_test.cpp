// The real program end to end: started on a fresh data root, its first administrator logs
// in over HTTP on the fixed port, reads its session, logs out, and the token is dead.
#include <gtest/gtest.h>
#include <signal.h>

#include "build_config.h"
#include "support/netns_runner.h"
#include "support/test_app.h"

namespace mivak {
namespace {

using namespace mivak::testing;
using namespace std::chrono_literals;

constexpr auto kBound = 20s;  // a bound on waits for the program, not a speed figure

// Starts the program on the data root and waits until it listens.
std::unique_ptr<ProgramRun> startProgram(const std::string& dataRoot) {
  auto p = std::make_unique<ProgramRun>(RunSpec{
      .program = serviceProgram(), .args = {"--server"}, .env = {{"ProgramData", dataRoot}, {"TZ", "UTC"}}});
  EXPECT_TRUE(p->waitForOutput("listening on", kBound)) << p->errors();
  return p;
}

int stop(ProgramRun& p) {
  p.signal(SIGTERM);
  return p.waitExit(kBound).value_or(-2);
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

TEST(LoginProgram, AdminLogsInAndOut) {
  const int port = build::kListenPort;
  std::string why;
  if (!enterPrivateNetwork(&why)) {
    // No namespace here: the suite holds the port's resource lock instead.
    if (!loopbackPortFree(port)) GTEST_SKIP() << why << "; and port " << port << " is in use";
  }
  TempDir root;
  auto prog = startProgram(root.path());
  EXPECT_EQ(httpRequest(port, "GET", "/api/system/info").json()["data_root"], root.path() + "/MIVAK");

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
  EXPECT_EQ(stop(*prog), 0) << "the program ends cleanly on SIGTERM";

  // Sessions live in memory only; the seeded account stays the one account.
  auto again = startProgram(root.path());
  EXPECT_EQ(meStatus(other), 401);
  EXPECT_FALSE(adminLogin().empty());
  EXPECT_EQ(stop(*again), 0);
}

}  // namespace
}  // namespace mivak
