// Login, the caller's own session and the password change, over HTTP.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "build_config.h"
#include "db/convert.h"
#include "support/accounts.h"
#include "support/test_app.h"

namespace mivak {
namespace {

using testing::addUser;
using testing::TestServer;

// The last audit row's action, user and entity id.
std::string lastAudit(App& app) {
  auto rows = app.db->Query("SELECT action,username,user_id,entity,entity_id FROM audit_logs ORDER BY id DESC LIMIT 1");
  // A failed query and an empty log both give "", which matches none of the expected rows, so the
  // caller's comparison fails.
  if (!rows || rows->empty()) return "";
  const auto& r = rows->front();
  return db::str(r, "action") + "|" + db::str(r, "username") + "|" + db::str(r, "user_id") + "|" + db::str(r, "entity") +
         "|" + db::str(r, "entity_id");
}

TEST(Login, SeededAdministratorAnyLetterCase) {
  TestServer srv;
  // The typed name differs from the stored one in case and in the spaces around it; both
  // differences must be ignored for this login to succeed.
  auto r = srv.post("/api/auth/login", {{"username", "  ADMIN "}, {"password", build::kDefaultAdminPassword}});
  ASSERT_EQ(r.status, 200) << r.body;
  Json j = r.json();
  EXPECT_EQ(j["user"]["username"], "admin") << "the stored spelling, not the typed one";
  EXPECT_EQ(j["user"]["role"], "admin");
  EXPECT_EQ(j["user"]["permissions"], "*");
  EXPECT_EQ(j["token"].get<std::string>().size(), 48u);
  // The text ends in a bar because a login row has an empty entity_id; the 1 is the seeded
  // administrator's user id.
  EXPECT_EQ(lastAudit(srv.app()), "LOGIN|admin|1|auth|");
  auto row = srv.app().db->Query("SELECT last_login_at FROM users WHERE username='admin'");
  ASSERT_TRUE(row && !row->empty());
  EXPECT_EQ(db::str(row->front(), "last_login_at").size(), 19u);
}

// An unknown name and a wrong password must give the same answer, while an inactive account gets
// its own error whichever password is sent.
TEST(Login, Outcomes) {
  TestServer srv;
  addUser(srv.app(), {.username = "sara", .password = "pa ss"});
  addUser(srv.app(), {.username = "gone", .password = "right-pw", .active = false});
  struct Case {
    const char* user;
    const char* password;
    int status;
    const char* error;
  } cases[] = {
      {"sara", "pa ss", 200, nullptr},
      {"sara", "pa ss ", 401, "invalid_credentials"},  // the password is not trimmed
      {"sara", " pa ss", 401, "invalid_credentials"},
      {"sara", "", 401, "invalid_credentials"},
      {"nobody", "pa ss", 401, "invalid_credentials"},
      {"", "", 401, "invalid_credentials"},
      {"gone", "wrong", 403, "user_disabled"},  // inactive wins over a wrong password
      {"gone", "right-pw", 403, "user_disabled"},
  };
  for (const auto& c : cases) {
    auto r = srv.post("/api/auth/login", {{"username", c.user}, {"password", c.password}});
    EXPECT_EQ(r.status, c.status) << c.user << " / '" << c.password << "': " << r.body;
    if (c.error) {
      EXPECT_EQ(r.json()["error"], c.error) << c.user;
    }
  }
}

// The steps share one account and depend on their order: each success changes the old password
// that the next step has to give. Five letters fail and six pass the length test, and since three
// Arabic letters also pass, it counts bytes. The fourth step stores those letters without the
// spaces, so "first-pw" fails in the fifth and the padded letters match in the sixth.
TEST(ChangePassword, OrderOfChecks) {
  TestServer srv;
  std::int64_t id = addUser(srv.app(), {.username = "omar", .password = "first-pw"});
  std::string token = srv.login("omar", "first-pw");
  ASSERT_FALSE(token.empty());
  struct Step {
    const char* oldPw;
    const char* newPw;
    int status;
    const char* error;
  } steps[] = {
      {"wrong", "abcde", 400, "password_too_short"},  // length is tested before the old password
      {"first-pw", "abcde", 400, "password_too_short"},
      {"wrong", "abcdef", 400, "wrong_old_password"},
      {"first-pw", "  \xd8\xb9\xd8\xb9\xd8\xb9  ", 200, nullptr},  // three Arabic letters: six bytes, trimmed
      {"first-pw", "another-pw", 400, "wrong_old_password"},    // the same old password twice
      {" \xd8\xb9\xd8\xb9\xd8\xb9 ", "second-pw", 200, nullptr},  // the old one is trimmed too
  };
  for (const auto& s : steps) {
    auto r = srv.post("/api/auth/change-password", {{"old_password", s.oldPw}, {"new_password", s.newPw}}, token);
    EXPECT_EQ(r.status, s.status) << s.oldPw << " -> " << s.newPw << ": " << r.body;
    if (s.error) {
      EXPECT_EQ(r.json()["error"], s.error);
    }
  }
  // Read before the logins below, because a successful login adds an audit row of its own and
  // would become the last one.
  EXPECT_EQ(lastAudit(srv.app()), "CHANGE_PASSWORD|omar|" + std::to_string(id) + "|user|" + std::to_string(id));
  EXPECT_EQ(srv.get("/api/auth/me", token).status, 200) << "the session that made the change stays";
  EXPECT_FALSE(srv.login("omar", "second-pw").empty());
  // Login compares the password as typed, unlike the change route, which trims it; login() returns
  // an empty token when it is refused.
  EXPECT_TRUE(srv.login("omar", " second-pw").empty());
}

// Whoever knew the old password is out: the account's other sessions end, the caller's and
// other accounts' stay.
TEST(ChangePassword, EndsTheAccountsOtherSessions) {
  TestServer srv;
  addUser(srv.app(), {.username = "omar", .password = "first-pw"});
  std::string mine = srv.login("omar", "first-pw"), stolen = srv.login("omar", "first-pw");
  // A session of another account shows that sessions are ended by account and not all at once.
  std::string admin = srv.login("admin", build::kDefaultAdminPassword);
  auto r = srv.post("/api/auth/change-password", {{"old_password", "first-pw"}, {"new_password", "second-pw"}}, mine);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(srv.get("/api/auth/me", mine).status, 200);
  EXPECT_EQ(srv.get("/api/auth/me", stolen).status, 401);
  EXPECT_EQ(srv.get("/api/auth/me", admin).status, 200);
}

// Deleting the row leaves the session alive, so the request still reaches the password check and
// fails there with 400, not 401. The new password is long enough to pass the length test, which
// comes first.
TEST(ChangePassword, DeletedUser) {
  TestServer srv;
  std::int64_t id = addUser(srv.app(), {.username = "temp", .password = "temp-pw"});
  std::string token = srv.login("temp", "temp-pw");
  ASSERT_TRUE(srv.app().db->Exec("DELETE FROM users WHERE id=?", {id}));
  auto r = srv.post("/api/auth/change-password", {{"old_password", "temp-pw"}, {"new_password", "new-pw-1"}}, token);
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.json()["error"], "wrong_old_password");
}

// The row is changed behind the session's back, directly in the database, so any new value in the
// answers would mean that the user was read again after login.
TEST(Account, MeIsTheLoginSnapshot) {
  TestServer srv;
  std::int64_t id = addUser(srv.app(), {.username = "hr", .permissions = "requests.view"});
  std::string token = srv.login("hr", "secret-1");
  ASSERT_TRUE(srv.app().db->Exec("UPDATE users SET permissions='*', role='admin', display_name='X' WHERE id=?", {id}));
  auto me = srv.get("/api/auth/me", token).json();
  // Comparing the whole object as text also catches an additional field, which checks of single
  // fields would miss.
  EXPECT_EQ(encodeJSON(me["user"]), encodeJSON(Json{{"id", id}, {"employee_id", 0}, {"username", "hr"},
                                                 {"display_name", "hr"}, {"role", "user"},
                                                 {"permissions", "requests.view"}, {"branch_scope", ""}}));
  EXPECT_EQ(srv.get("/api/users/meta", token).json()["error"], "admin_only") << "the snapshot also decides rights";
}

TEST(Account, LogoutEndsOnlyThatSession) {
  TestServer srv;
  std::string a = srv.login("admin", build::kDefaultAdminPassword);
  std::string b = srv.login("admin", build::kDefaultAdminPassword);
  // With equal tokens, ending one session would end the other too, and the checks below could not
  // tell them apart.
  ASSERT_NE(a, b);
  EXPECT_EQ(srv.post("/api/auth/logout", {}, a).status, 200);
  EXPECT_EQ(lastAudit(srv.app()), "LOGOUT|admin|1|auth|");
  EXPECT_EQ(srv.get("/api/auth/me", a).status, 401);
  EXPECT_EQ(srv.get("/api/auth/me", b).status, 200);
}

// The lifetime runs from the login and not from the last use: the request at exactly 12 hours
// succeeds, yet one second later the token is refused. Had that request renewed the session, the
// second one would succeed as well.
TEST(Account, ExpiredTokenIsRefusedAndDropped) {
  auto clock = std::make_shared<TimePoint>(std::chrono::system_clock::now());
  TestServer srv([clock](AppOptions& o) { o.now = [clock] { return *clock; }; });
  std::string token = srv.login("admin", build::kDefaultAdminPassword);
  *clock += std::chrono::hours(12);
  EXPECT_EQ(srv.get("/api/auth/me", token).status, 200);
  *clock += std::chrono::seconds(1);
  EXPECT_EQ(srv.get("/api/auth/me", token).status, 401);
  // The administrator's session was the only one, so a size of 0 shows that it was removed and not
  // just refused.
  EXPECT_EQ(srv.app().sessions->size(), 0u);
}

// The sweep worker drops sessions that nobody presents any more once they have expired.
TEST(SessionSweep, WorkerRemovesExpiredSessions) {
  testing::TempDir dir;
  auto clock = std::make_shared<std::atomic<std::int64_t>>(0);  // seconds added to a fixed start
  auto reads = std::make_shared<std::atomic<int>>(0);            // how often the clock was read
  auto app = testing::makeApp(dir.path(), [clock, reads](AppOptions& o) {
    o.now = [clock, reads] {
      ++*reads;
      // Time moves only when the test stores a new offset, so the session cannot age while the
      // test waits for real sweeps.
      return TimePoint{} + std::chrono::hours(500000) + std::chrono::seconds(clock->load());
    };
    o.timing.sessionSweep = std::chrono::milliseconds(20);
    // Keeps the first automatic backup well beyond the end of this test.
    o.timing.backupFirst = std::chrono::hours(1);
  });
  app->sessions->New(db::Row{{"id", std::int64_t{1}}, {"username", std::string("admin")}});
  // Each sweep reads the clock: a few more reads show that sweeps have run.
  int before = reads->load();
  app->startWorkers();
  // Waits at most 5 seconds (500 × 10 ms) for three more clock reads. The count was taken after
  // New(), so reads made while creating the session are not mistaken for sweeps.
  for (int i = 0; i < 500 && reads->load() < before + 3; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(app->sessions->size(), 1u) << "a live session stays";
  // 43201 seconds is one second past the 12 hours that a session lives.
  clock->store(12 * 3600 + 1);
  // Only size() is polled and the token is never presented, so the removal must come from the
  // worker and not from a refused request. The wait ends after about 2 seconds if nothing is
  // removed.
  for (int i = 0; i < 200 && app->sessions->size() != 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(app->sessions->size(), 0u);
}

}  // namespace
}  // namespace mivak
