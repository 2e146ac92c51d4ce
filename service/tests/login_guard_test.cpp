// Logins through a loopback broker: guessing held back per account and per relay client
// with a growing wait, a login on this computer never held, the failed attempts in the
// audit trail, and the build's default password kept off remote access.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "build_config.h"
#include "db/convert.h"
#include "http/request.h"
#include "support/accounts.h"
#include "support/fake_broker.h"
#include "support/test_app.h"

using namespace std::chrono_literals;
using nlohmann::json;

namespace mivak::testing {
namespace {

struct Answer {
  int status = 0;
  json body;
};

class LoginGuard : public ::testing::Test {
 protected:
  void SetUp() override {
    srv_ = std::make_unique<TestServer>([this](AppOptions& o) {
      o.timing.relayIdle = 50ms;
      o.timing.relayHeartbeatRetry = 50ms;
      o.timing.relayPollRetry = 50ms;
      // A clock that moves only when the test moves it, so every wait is exact.
      o.now = [this] { return start_ + std::chrono::seconds(skew_.load()); };
    });
    bossID_ = addUser(app(), {.username = "boss", .password = "Boss#2024", .role = "admin", .permissions = "*"});
    boss_ = srv_->login("boss", "Boss#2024");
    ASSERT_FALSE(boss_.empty());
    // Switched on behind the route's back, as a relay switched on before the default
    // password was refused would be.
    ASSERT_TRUE(app().setSettings({{"p2p_broker_url", broker_.base()}, {"p2p_enabled", "1"}}));
    ASSERT_TRUE(waitFor([&] { return srv_->get("/api/p2p/status", boss_).json().value("online", false); }));
  }
  App& app() { return srv_->app(); }
  void advance(std::chrono::seconds d) { skew_ += d.count(); }

  Answer relayLogin(const std::string& user, const std::string& password, const std::string& client = "") {
    json req = {{"id", "login-" + std::to_string(++seq_)},
                {"method", "POST"},
                {"path", "/api/auth/login"},
                {"headers", {{"Content-Type", "application/x-www-form-urlencoded"}}},
                {"body", "username=" + queryEscape(user) + "&password=" + queryEscape(password)}};
    if (!client.empty()) req["client"] = client;
    json a = broker_.relay(req);
    if (!a.is_object()) return {};
    return {a.value("status", 0), json::parse(a.value("body", ""), nullptr, false)};
  }
  int localLogin(const std::string& user, const std::string& password) {
    return srv_->post("/api/auth/login", {{"username", user}, {"password", password}}).status;
  }
  json failureRows() {
    auto rows = app().db->Query(
        "SELECT user_id,username,entity,entity_id,details FROM audit_logs WHERE action='LOGIN_FAILED' ORDER BY id");
    json out = json::array();
    for (const auto& r : rows.value()) {
      out.push_back({{"user_id", db::i64(r, "user_id")}, {"username", db::str(r, "username")},
                     {"entity", db::str(r, "entity")}, {"entity_id", db::str(r, "entity_id")},
                     {"details", db::str(r, "details")}});
    }
    return out;
  }

  // Five seconds into the current hour, so no test crosses into the next one unasked.
  const TimePoint start_ = std::chrono::floor<std::chrono::hours>(std::chrono::system_clock::now()) + 5s;
  std::atomic<std::int64_t> skew_{0};
  FakeBroker broker_;
  std::unique_ptr<TestServer> srv_;
  std::int64_t bossID_ = 0;
  std::string boss_;
  int seq_ = 0;
};

// Five failures in a row are free; from the sixth each failure holds the account for
// twice as long as the one before, the held answer does not look at the password (the
// right one is refused too), and a success starts the count afresh.
TEST_F(LoginGuard, RelayedGuessingIsHeldWithAGrowingWaitUntilASuccess) {
  struct Step {
    int advance;           // seconds the clock moves first
    const char* password;
    int status;
    int retryAfter;        // of a 429
  } steps[] = {
      {0, "guess-1", 401, 0}, {0, "guess-2", 401, 0}, {0, "guess-3", 401, 0}, {0, "guess-4", 401, 0},
      {0, "guess-5", 401, 0}, {0, "guess-6", 401, 0},  // the sixth holds the account 1 s
      {0, "Boss#2024", 429, 1}, {1, "guess-7", 401, 0},  // now 2 s
      {0, "guess-8", 429, 2},  {2, "guess-9", 401, 0},   // now 4 s
      {3, "guess-10", 429, 1}, {1, "Boss#2024", 200, 0},
      // Afresh: five free failures again.
      {0, "guess-11", 401, 0}, {0, "guess-12", 401, 0}, {0, "guess-13", 401, 0}, {0, "guess-14", 401, 0},
      {0, "guess-15", 401, 0}, {0, "guess-16", 401, 0}, {0, "guess-17", 429, 1},
  };
  int n = 0;
  for (const auto& s : steps) {
    SCOPED_TRACE("step " + std::to_string(++n) + ": " + s.password);
    advance(std::chrono::seconds(s.advance));
    Answer a = relayLogin("boss", s.password);
    ASSERT_EQ(a.status, s.status) << a.body.dump();
    if (s.status == 429) {
      EXPECT_EQ(a.body["error"], "too_many_attempts");
      EXPECT_EQ(a.body["retry_after"], s.retryAfter);
    }
    if (s.status == 200) {
      EXPECT_EQ(a.body["user"]["username"], "boss");
    }
  }
  // The name is held in any letter case, as the lookup finds it.
  EXPECT_EQ(relayLogin("BOSS", "Boss#2024").status, 429);
}

TEST_F(LoginGuard, TheAdministratorAtTheComputerIsNeverHeld) {
  for (int i = 0; i < 6; ++i) ASSERT_EQ(relayLogin("boss", "guess-" + std::to_string(i)).status, 401);
  ASSERT_EQ(relayLogin("boss", "Boss#2024").status, 429);
  EXPECT_EQ(localLogin("boss", "Boss#2024"), 200);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(localLogin("boss", "wrong-" + std::to_string(i)), 401) << i;
  EXPECT_EQ(localLogin("boss", "Boss#2024"), 200);
  // A local success does not lift the hold on the relay.
  EXPECT_EQ(relayLogin("boss", "Boss#2024").status, 429);
}

// A guesser who walks through employee codes fails on a new name each time: the relay
// client the broker names is held across names, other clients are not.
TEST_F(LoginGuard, ARelayClientIsHeldOnEveryName) {
  const std::string guesser = "198.51.100.7";
  for (int i = 1; i <= 6; ++i) ASSERT_EQ(relayLogin("E" + std::to_string(i), "1234", guesser).status, 401) << i;
  Answer held = relayLogin("E7", "1234", guesser);
  EXPECT_EQ(held.status, 429);
  EXPECT_EQ(held.body["error"], "too_many_attempts");
  EXPECT_EQ(relayLogin("E7", "1234", "198.51.100.8").status, 401);
  EXPECT_EQ(relayLogin("E7", "1234").status, 401);
  // Its own account does not clear the client's count.
  EXPECT_EQ(relayLogin("boss", "Boss#2024", guesser).status, 429);
  EXPECT_EQ(relayLogin("boss", "Boss#2024", "198.51.100.8").status, 200);
}

// One row per account, way in and hour, its counts rewritten; held attempts are counted
// and written at most every few seconds; the passwords tried appear nowhere.
TEST_F(LoginGuard, FailedAttemptsLeaveOneAuditRowPerAccountWayAndHour) {
  // Ten failures, each waited out, reach a hold of 16 s.
  for (int i = 1; i <= 10; ++i) {
    ASSERT_EQ(relayLogin("boss", "guess-" + std::to_string(i), "203.0.113.5").status, 401) << i;
    if (i >= 6 && i < 10) advance(std::chrono::seconds(1 << (i - 6)));
  }
  advance(1s);
  ASSERT_EQ(relayLogin("boss", "guess-11", "203.0.113.5").status, 429);
  advance(11s);
  ASSERT_EQ(relayLogin("boss", "guess-12", "203.0.113.5").status, 429);
  for (int i = 0; i < 2; ++i) ASSERT_EQ(localLogin("boss", "local-guess"), 401);
  ASSERT_EQ(localLogin("nobody", "local-guess"), 401);

  json rows = failureRows();
  ASSERT_EQ(rows.size(), 3u) << rows.dump(1);
  EXPECT_EQ(rows[0]["user_id"], bossID_);
  EXPECT_EQ(rows[0]["username"], "boss");
  EXPECT_EQ(rows[0]["entity"], "auth");
  EXPECT_EQ(rows[0]["entity_id"], "boss");
  EXPECT_EQ(rows[0]["details"], "10 failed, 2 held back, through the relay, last from 203.0.113.5");
  EXPECT_EQ(rows[1]["details"], "2 failed, on this computer");
  EXPECT_EQ(rows[1]["user_id"], bossID_);
  EXPECT_EQ(rows[2]["user_id"], 0);
  EXPECT_EQ(rows[2]["entity_id"], "nobody");
  EXPECT_EQ(rows[2]["details"], "1 failed, on this computer");
  for (const auto& r : rows) EXPECT_EQ(r.dump().find("guess"), std::string::npos) << r.dump();

  // The next hour starts a row of its own.
  advance(1h);
  ASSERT_EQ(relayLogin("boss", "guess-13").status, 401);
  rows = failureRows();
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[3]["details"], "1 failed, through the relay");
  // A success writes no failure row.
  ASSERT_EQ(localLogin("boss", "Boss#2024"), 200);
  EXPECT_EQ(failureRows().size(), 4u);
}

// The seeded administrator still has the build's password: remote access is not switched
// on, a relayed login with that password opens no session even with the relay already on,
// and the first login at the computer works as ever. Changing the password (or switching
// the account off) lifts both.
TEST_F(LoginGuard, TheDefaultPasswordKeepsRemoteAccessShut) {
  const std::string kDefault = build::kDefaultAdminPassword;
  auto enable = srv_->post("/api/p2p/enable", {}, boss_);
  EXPECT_EQ(enable.status, 409);
  EXPECT_EQ(enable.json()["error"], "default_password_in_use");
  auto st = srv_->get("/api/p2p/status", boss_).json();
  EXPECT_EQ(st["default_password_in_use"], true);
  EXPECT_EQ(st["default_password_users"], json::array({"admin"}));
  EXPECT_EQ(db::asString(app().db->Query("SELECT COUNT(*) AS n FROM audit_logs WHERE action='P2P_ENABLE'")->front().at("n")),
            "0");

  Answer relayed = relayLogin("admin", kDefault);
  EXPECT_EQ(relayed.status, 403);
  EXPECT_EQ(relayed.body["error"], "default_password_in_use");
  EXPECT_FALSE(relayed.body.contains("token"));
  EXPECT_EQ(app().sessions->countOf(1), 0u);

  std::string admin = srv_->login("admin", kDefault);
  ASSERT_FALSE(admin.empty()) << "the first login at the computer";
  ASSERT_EQ(srv_->post("/api/auth/change-password", {{"old_password", kDefault}, {"new_password", "Changed#2025"}}, admin)
                .status,
            200);
  EXPECT_EQ(relayLogin("admin", "Changed#2025").status, 200);
  EXPECT_EQ(srv_->post("/api/p2p/enable", {}, boss_).status, 200);
  EXPECT_EQ(srv_->get("/api/p2p/status", boss_).json()["default_password_in_use"], false);

  // Another administrator given the default password shuts it again; switched off, that
  // account no longer counts.
  std::int64_t other = addUser(app(), {.username = "deputy", .password = kDefault, .role = "admin", .permissions = "*"});
  EXPECT_EQ(srv_->post("/api/p2p/enable", {}, boss_).json()["error"], "default_password_in_use");
  EXPECT_EQ(relayLogin("deputy", kDefault).status, 403);
  ASSERT_TRUE(app().db->Exec("UPDATE users SET is_active=0 WHERE id=?", {other}));
  EXPECT_EQ(srv_->post("/api/p2p/enable", {}, boss_).status, 200);
  // Switching off always works.
  EXPECT_EQ(srv_->post("/api/p2p/disable", {}, boss_).status, 200);
}

}  // namespace
}  // namespace mivak::testing
