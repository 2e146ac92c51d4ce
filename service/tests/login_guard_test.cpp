// Logins through a loopback broker: guessing held back per account and per relay client
// with a growing wait, holds that a flood cannot flush and guesses side by side cannot
// slip past, device keys that keep the owner in, the old password of a password change
// counted like a sign-in, a login on this computer never held, the failed attempts in the
// audit trail, and the build's default password kept off remote access.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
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
  json headers;
};

class LoginGuard : public ::testing::Test {
 protected:
  void SetUp() override {
    srv_ = std::make_unique<TestServer>([this](AppOptions& o) {
      // A small table, so that a flood past its bound takes a few hundred requests.
      o.loginHold.maxKeys = 200;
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

  // A relayed request as the broker hands it to the agent.
  json relayRequest(const std::string& path, const std::map<std::string, std::string>& form,
                    const std::string& token = "", const std::string& client = "") {
    std::string body;
    for (const auto& [k, v] : form) body += (body.empty() ? "" : "&") + k + "=" + queryEscape(v);
    json headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
    if (!token.empty()) headers["X-MIVAK-SESSION"] = token;
    json req = {{"id", "req-" + std::to_string(++seq_)}, {"method", "POST"}, {"path", path},
                {"headers", headers}, {"body", body}};
    if (!client.empty()) req["client"] = client;
    return req;
  }
  static Answer answerOf(const json& a) {
    if (!a.is_object()) return {};
    return {a.value("status", 0), json::parse(a.value("body", ""), nullptr, false), a.value("headers", json::object())};
  }
  Answer relay(const std::string& path, const std::map<std::string, std::string>& form, const std::string& token = "",
               const std::string& client = "") {
    return answerOf(broker_.relay(relayRequest(path, form, token, client)));
  }
  Answer relayLogin(const std::string& user, const std::string& password, const std::string& client = "",
                    const std::string& deviceKey = "") {
    std::map<std::string, std::string> form{{"username", user}, {"password", password}};
    if (!deviceKey.empty()) form["device_key"] = deviceKey;
    return relay("/api/auth/login", form, "", client);
  }
  // Sends every request at once (the agent replays up to six side by side) and gives the
  // statuses of their answers.
  std::map<int, int> relayTogether(const std::vector<json>& reqs) {
    EXPECT_EQ(broker_.relayAll(reqs), reqs.size());
    std::map<int, int> byStatus;
    for (const auto& r : reqs) ++byStatus[answerOf(broker_.answerTo(r["id"])).status];
    return byStatus;
  }
  // Six relayed failures from a stranger: the account is held from then on.
  void holdAccount(const std::string& user) {
    for (int i = 0; i < 6; ++i)
      ASSERT_EQ(relayLogin(user, "stranger-" + std::to_string(i), "192.0.2." + std::to_string(i + 1)).status, 401);
  }
  int localLogin(const std::string& user, const std::string& password) {
    return srv_->post("/api/auth/login", {{"username", user}, {"password", password}}).status;
  }
  json failureRows() {
    app().loginFailures.flush(app());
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
    // A client of its own each time, so that only the account's count holds.
    Answer a = relayLogin("boss", s.password, "198.51.100." + std::to_string(n));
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
  EXPECT_EQ(relayLogin("BOSS", "Boss#2024", "198.51.100.99").status, 429);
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

// A stranger floods the table with failures on new names from new clients, far past its
// bound: the held account stays held (its right password is not even looked at), and the
// table keeps its bound by forgetting the junk.
TEST_F(LoginGuard, AFloodOfJunkFailuresLeavesAHoldInForce) {
  holdAccount("boss");
  std::vector<json> flood;
  for (int i = 0; i < 600; ++i)
    flood.push_back(relayRequest("/api/auth/login", {{"username", "junk" + std::to_string(i)}, {"password", "x"}}, "",
                                 "203.0.113." + std::to_string(i % 250) + "." + std::to_string(i)));
  std::map<int, int> statuses = relayTogether(flood);
  EXPECT_EQ(statuses[401], 600) << "every junk attempt was a new name and client";
  EXPECT_LE(app().loginThrottle.size(), 200u);
  Answer a = relayLogin("boss", "Boss#2024", "198.51.100.1");
  EXPECT_EQ(a.status, 429) << a.body.dump();
}

// Guesses sent side by side are held like guesses sent in a row: the hold is checked and
// the attempt counted in one step, so one window lets one guess through.
TEST_F(LoginGuard, GuessesSentTogetherGetOneCheckPerWindow) {
  struct Case {
    const char* name;
    int failuresBefore;  // wrong guesses sent one by one first
    int checked;         // of 16 sent together, how many had the password looked at
  } cases[] = {
      {"fresh account: the five free failures and the one that holds", 0, 6},
      {"held account, its 1 s window open", 6, 1},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string user = "target" + std::to_string(++n);
    addUser(app(), {.username = user, .password = "Target#2024"});
    for (int i = 0; i < c.failuresBefore; ++i)
      ASSERT_EQ(relayLogin(user, "one-by-one", "198.51.100." + std::to_string(i + 1)).status, 401);
    if (c.failuresBefore > 0) advance(1s);
    std::vector<json> together;
    for (int i = 0; i < 16; ++i)
      together.push_back(relayRequest("/api/auth/login", {{"username", user}, {"password", "together"}}, "",
                                      "203.0.113." + std::to_string(i + 1)));
    std::map<int, int> statuses = relayTogether(together);
    EXPECT_EQ(statuses[401], c.checked);
    EXPECT_EQ(statuses[429], 16 - c.checked);
    advance(1h);
  }
}

// A successful relayed sign-in answers a device key. With it the owner signs in while a
// stranger holds the account; without it, or with a key of another account, the hold
// stands. The key is held by its own failures only, and a password change ends it.
TEST_F(LoginGuard, ADeviceKeyKeepsItsOwnerInWhileAStrangerHoldsTheAccount) {
  Answer first = relayLogin("boss", "Boss#2024", "198.51.100.20");
  ASSERT_EQ(first.status, 200);
  const std::string key = first.body.value("device_key", "");
  ASSERT_EQ(key.size(), 48u);
  addUser(app(), {.username = "deputy", .password = "Deputy#2024"});
  const std::string otherKey = relayLogin("deputy", "Deputy#2024", "198.51.100.21").body.value("device_key", "");
  ASSERT_FALSE(otherKey.empty());
  // Only the hash is stored.
  auto stored = app().db->Query("SELECT key_hash FROM login_device_keys WHERE user_id=?", {bossID_});
  ASSERT_EQ(stored->size(), 1u);
  EXPECT_NE(db::str(stored->front(), "key_hash"), key);

  holdAccount("boss");
  struct Case {
    const char* name;
    std::string key;
    const char* password;
    int status;
  } cases[] = {
      {"no key", "", "Boss#2024", 429},
      {"a key of another account", otherKey, "Boss#2024", 429},
      {"a key that was never given", std::string(48, 'a'), "Boss#2024", 429},
      {"the account's own key", key, "Boss#2024", 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Answer a = relayLogin("boss", c.password, "198.51.100.30", c.key);
    EXPECT_EQ(a.status, c.status) << a.body.dump();
    if (c.status == 200) {
      EXPECT_EQ(a.body["device_key"], key) << "the key stays the same";
    }
  }
  // The stranger is still held after the owner came in.
  EXPECT_EQ(relayLogin("boss", "Boss#2024", "198.51.100.31").status, 429);

  // A password change ends the key: it no longer passes the account's hold.
  ASSERT_EQ(srv_->post("/api/auth/change-password", {{"old_password", "Boss#2024"}, {"new_password", "Boss#2025"}}, boss_)
                .status,
            200);
  EXPECT_EQ(relayLogin("boss", "Boss#2025", "198.51.100.33", key).status, 429);

  // A new key, listed with the account (never its hash), is held by its own failures.
  advance(2s);
  const std::string key2 = relayLogin("boss", "Boss#2025", "198.51.100.34").body.value("device_key", "");
  ASSERT_FALSE(key2.empty());
  EXPECT_NE(key2, key);
  auto listed = srv_->get("/api/auth/device-keys", boss_).json();
  ASSERT_EQ(listed["rows"].size(), 1u) << listed.dump();
  EXPECT_FALSE(listed["rows"][0].contains("key_hash"));
  holdAccount("boss");
  for (int i = 0; i < 6; ++i) ASSERT_EQ(relayLogin("boss", "guess", "198.51.100.35", key2).status, 401) << i;
  EXPECT_EQ(relayLogin("boss", "Boss#2025", "198.51.100.35", key2).status, 429);
  advance(2s);
  EXPECT_EQ(relayLogin("boss", "Boss#2025", "198.51.100.35", key2).status, 200);
}

// The ways a key ends besides a password change: revoked by its owner or an administrator,
// or the account switched off.
TEST_F(LoginGuard, DeviceKeysEndWithTheAccountOrWhenRevoked) {
  struct Case {
    const char* name;
    std::function<void(std::int64_t userID, std::int64_t keyID)> end;
  } cases[] = {
      {"revoked by the owner",
       [&](std::int64_t, std::int64_t keyID) {
         std::string own = srv_->login("clerk", "Clerk#2024");
         ASSERT_EQ(srv_->post("/api/auth/device-keys", {{"id", std::to_string(keyID)}}, own).status, 200);
       }},
      {"revoked by an administrator",
       [&](std::int64_t userID, std::int64_t) {
         ASSERT_EQ(srv_->post("/api/users/device-keys", {{"user_id", std::to_string(userID)}}, boss_).status, 200);
       }},
      {"the account switched off",
       [&](std::int64_t userID, std::int64_t) {
         ASSERT_EQ(srv_->post("/api/users/save", {{"id", std::to_string(userID)}, {"username", "clerk"},
                                                  {"role", "user"}, {"is_active", "0"}}, boss_)
                       .status,
                   200);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(app().db->Exec("DELETE FROM users WHERE username='clerk'"));
    std::int64_t id = addUser(app(), {.username = "clerk", .password = "Clerk#2024"});
    Answer in = relayLogin("clerk", "Clerk#2024", "198.51.100.40");
    ASSERT_EQ(in.status, 200);
    auto keyID = db::i64(app().db->Query("SELECT id FROM login_device_keys WHERE user_id=?", {id})->front(), "id");
    c.end(id, keyID);
    EXPECT_EQ(db::i64(app().db->Query("SELECT COUNT(*) AS n FROM login_device_keys WHERE user_id=?", {id})->front(), "n"), 0);
  }
}

// The old password of a password change is a secret checked like a sign-in: guessed
// through the relay with a stolen session it is held (the right one too), per account and
// per session; at the computer it is not.
TEST_F(LoginGuard, OldPasswordGuessingIsHeld) {
  addUser(app(), {.username = "clerk", .password = "Clerk#2024"});
  std::string stolen = relayLogin("clerk", "Clerk#2024", "198.51.100.50").body.value("token", "");
  std::string other = relayLogin("clerk", "Clerk#2024", "198.51.100.51").body.value("token", "");
  ASSERT_FALSE(stolen.empty());
  auto change = [&](const std::string& token, const char* old) {
    return relay("/api/auth/change-password", {{"old_password", old}, {"new_password", "Clerk#2025"}}, token,
                 "198.51.100.52");
  };
  for (int i = 0; i < 6; ++i) ASSERT_EQ(change(stolen, "guess").status, 400) << i;
  struct Case {
    const char* name;
    std::function<int()> attempt;
    int status;
  } cases[] = {
      {"the right old password on the same session", [&] { return change(stolen, "Clerk#2024").status; }, 429},
      {"another session of the account", [&] { return change(other, "Clerk#2024").status; }, 429},
      {"a sign-in of the account without a key", [&] { return relayLogin("clerk", "Clerk#2024", "198.51.100.53").status; },
       429},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.attempt(), c.status);
  }
  Answer held = change(stolen, "Clerk#2024");
  EXPECT_EQ(held.body["error"], "too_many_attempts");
  EXPECT_EQ(held.headers.value("Retry-After", ""), std::to_string(held.body.value("retry_after", 0)));
  // The guesses are in the trail under the account.
  bool found = false;
  for (const auto& r : failureRows()) found |= r["entity_id"] == "clerk" && r["details"].get<std::string>().find("6 failed") == 0;
  EXPECT_TRUE(found) << failureRows().dump(1);
  // At the computer the owner changes it at once.
  std::string local = srv_->login("clerk", "Clerk#2024");
  EXPECT_EQ(srv_->post("/api/auth/change-password", {{"old_password", "Clerk#2024"}, {"new_password", "Clerk#2025"}}, local)
                .status,
            200);
}

// The build's default password is refused as a new password on every road that sets one,
// and the stored password stays as it was.
TEST_F(LoginGuard, TheDefaultPasswordIsRefusedAsANewPassword) {
  const std::string kDefault = build::kDefaultAdminPassword;
  std::int64_t clerk = addUser(app(), {.username = "clerk", .password = "Clerk#2024"});
  std::string clerkLocal = srv_->login("clerk", "Clerk#2024");
  std::string clerkRelayed = relayLogin("clerk", "Clerk#2024", "198.51.100.60").body.value("token", "");
  ASSERT_TRUE(app().db->Exec("INSERT INTO employees(employee_code, name_ar, is_active) VALUES('E77', 'موظف', 1)"));
  std::int64_t employee = db::i64(app().db->Query("SELECT id FROM employees WHERE employee_code='E77'")->front(), "id");
  std::string invite = srv_->post("/api/employee/invite/create", {{"employee_id", std::to_string(employee)}}, boss_)
                           .json()
                           .value("activation_link", "");
  invite = invite.substr(invite.find("token=") + 6);

  struct Case {
    const char* name;
    std::function<Answer()> send;
  } cases[] = {
      {"change-password on this computer",
       [&] {
         auto r = srv_->post("/api/auth/change-password", {{"old_password", "Clerk#2024"}, {"new_password", kDefault}},
                             clerkLocal);
         return Answer{r.status, r.json(), {}};
       }},
      {"change-password through the relay",
       [&] {
         return relay("/api/auth/change-password", {{"old_password", "Clerk#2024"}, {"new_password", " " + kDefault + " "}},
                      clerkRelayed);
       }},
      {"users/save of an account",
       [&] {
         auto r = srv_->post("/api/users/save", {{"id", std::to_string(clerk)}, {"username", "clerk"}, {"role", "user"},
                                                 {"is_active", "1"}, {"password", kDefault}}, boss_);
         return Answer{r.status, r.json(), {}};
       }},
      {"users/save of a new account",
       [&] {
         auto r = srv_->post("/api/users/save", {{"username", "newcomer"}, {"role", "admin"}, {"is_active", "1"},
                                                 {"password", kDefault}}, boss_);
         return Answer{r.status, r.json(), {}};
       }},
      {"activation through the relay",
       [&] { return relay("/api/employee/activate", {{"token", invite}, {"password", kDefault}}); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Answer a = c.send();
    EXPECT_EQ(a.status, 400) << a.body.dump();
    EXPECT_EQ(a.body["error"], "default_password_not_allowed");
    EXPECT_FALSE(a.body.contains("token"));
  }
  EXPECT_EQ(localLogin("clerk", "Clerk#2024"), 200);
  EXPECT_EQ(db::i64(app().db->Query("SELECT COUNT(*) AS n FROM users WHERE username='newcomer' OR employee_id=?",
                                    {employee})->front(), "n"),
            0);
  // The invitation is still open for a proper password; through the relay the phone gets a
  // device key at once.
  Answer activated = relay("/api/employee/activate", {{"token", invite}, {"password", "Portal#2024"}});
  EXPECT_EQ(activated.status, 200);
  EXPECT_EQ(activated.body.value("device_key", "").size(), 48u);
}

// A sprayer who names no client (or one the agent cannot pass on) is counted under one
// shared key besides each account, and held like any other.
TEST_F(LoginGuard, FailuresWithoutAUsableClientShareOneKey) {
  for (int i = 1; i <= 6; ++i) ASSERT_EQ(relayLogin("E" + std::to_string(i), "1234").status, 401) << i;
  struct Case {
    const char* name;
    const char* client;
    int status;
  } cases[] = {
      {"no client", "", 429},
      {"a client the agent cannot pass on", "caf\xc3\xa9", 429},
      {"a named client", "198.51.100.70", 401},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(relayLogin("E7", "1234", c.client).status, c.status);
  }
}

// Past 2,000 names of no account in one hour, further strangers share the row "*"; a
// real account's failures keep their own row, the computer's too. Held attempts counted
// in memory are exact when the trail is read, and a name typed with an invisible
// character is shown with it.
TEST_F(LoginGuard, ARealAccountKeepsItsOwnAuditRowPastTheNameBound) {
  addUser(app(), {.username = "clerk", .password = "Clerk#2024"});
  for (int i = 0; i < 2000; ++i)
    app().loginFailures.note(app(), FailedLogin{0, "stranger" + std::to_string(i), true, false, ""});
  ASSERT_EQ(relayLogin("ghost", "x", "198.51.100.80").status, 401);
  for (int i = 0; i < 7; ++i) relayLogin("clerk", "guess", "198.51.100.81");  // 6 failures, 1 held
  ASSERT_EQ(localLogin("clerk", "guess"), 401);
  ASSERT_EQ(relayLogin("E4\xe2\x80\x8b", "x", "198.51.100.82").status, 401);

  auto audit = srv_->get("/api/audit/list", boss_).json();
  std::map<std::string, std::string> byName;
  for (const auto& r : audit["rows"]) {
    if (r["action"] != "LOGIN_FAILED") continue;
    std::string name = r["entity_id"];
    if (name.rfind("stranger", 0) == 0) continue;
    byName[name] += (byName[name].empty() ? "" : " | ") + r["details"].get<std::string>();
  }
  EXPECT_EQ(byName["clerk"], "1 failed, on this computer | 6 failed, 1 held back, through the relay, last from 198.51.100.81")
      << audit.dump(1);
  EXPECT_EQ(byName["*"], "2 failed, through the relay, last from 198.51.100.82");
  EXPECT_FALSE(byName.contains("ghost"));
  EXPECT_FALSE(byName.contains("E4\xe2\x80\x8b"));

  // Under the bound the look-alike has a row of its own, its zero-width space shown.
  advance(1h);
  ASSERT_EQ(relayLogin("E4\xe2\x80\x8b", "x", "198.51.100.83").status, 401);
  json rows = failureRows();
  EXPECT_EQ(rows.back()["entity_id"], "E4<U+200B>");
  EXPECT_EQ(rows.back()["username"], "E4<U+200B>");
}

}  // namespace
}  // namespace mivak::testing
