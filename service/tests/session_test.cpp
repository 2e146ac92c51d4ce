// Sessions: the permission rule, expiry, independent sessions, the cap per account and
// the sweep.
#include <gtest/gtest.h>

#include "auth/session.h"
#include "http/json.h"
#include "db/sqlite.h"

namespace mivak {
namespace {

using namespace std::chrono_literals;

struct HasCase {
  const char* role;
  const char* permissions;
  const char* asked;
  bool granted;
};

TEST(SessionHas, FollowsTheRule) {
  const HasCase cases[] = {
      {"user", "employees.view , reports.view", "employees.view", true},
      {"user", "employees.view , reports.view", "reports.view", true},
      {"user", " employees.view", "employees.view", true},
      {"user", "employees.view", "Employees.View", false},
      {"user", "employees.view", "employees", false},
      {"user", "employees.*", "employees.view", false},
      {"user", "", "employees.view", false},
      {"user", "*", "backup.manage", true},
      {"user", " *", "backup.manage", false},  // only the exact list "*" is the wildcard
      {"admin", "", "backup.manage", true},
      {"Admin", "", "backup.manage", false},
      {"employee", "*", "payroll.view", true},
  };
  for (const auto& c : cases) {
    Session s;
    s.Role = c.role;
    s.Permissions = c.permissions;
    EXPECT_EQ(s.Has(c.asked), c.granted) << "role=" << c.role << " list='" << c.permissions << "' asked=" << c.asked;
  }
}

TEST(SessionPublic, CarriesTheLoginSnapshot) {
  SessionStore store;
  Session s = store.New(db::Row{{"id", std::int64_t{7}}, {"username", std::string("admin")},
                                {"display_name", std::string("Administrator")}, {"role", std::string("admin")},
                                {"permissions", std::string("*")}});
  EXPECT_EQ(s.Token.size(), 48u);
  EXPECT_EQ(s.Token.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(encodeJSON(s.Public()).value(), R"({"branch_scope":"","display_name":"Administrator","employee_id":0,"id":7,)"
                                            R"("permissions":"*","role":"admin","username":"admin"})");
}

// The scope is kept trimmed and binds only the role "user".
TEST(SessionPublic, TheBranchScopeBindsOnlyUserAccounts) {
  SessionStore store;
  for (const char* role : {"user", "admin"}) {
    Session s = store.New(db::Row{{"id", std::int64_t{8}}, {"username", std::string("m")}, {"role", std::string(role)},
                                  {"permissions", std::string("employees.view")},
                                  {"branch_scope", std::string("  Cairo ")}});
    EXPECT_EQ(s.BranchScope, "Cairo");
    EXPECT_EQ(s.Scoped(), std::string(role) == "user") << role;
    EXPECT_EQ(s.Public()["branch_scope"], std::string(role) == "user" ? "Cairo" : "") << role;
  }
}

// A store whose clock the test moves.
struct ClockedStore {
  std::chrono::system_clock::time_point t = std::chrono::system_clock::time_point{} + 1000h;
  SessionStore store{[this] { return t; }};
  Session login(std::int64_t id) {
    return store.New(db::Row{{"id", id}, {"username", std::string("u") + std::to_string(id)},
                             {"role", std::string("user")}});
  }
};

TEST(SessionStore, ValidUpToAndIncludingExpiry) {
  ClockedStore c;
  Session s = c.login(1);
  EXPECT_EQ(s.Expires, c.t + 12h);
  Session got;
  c.t += 12h;
  ASSERT_TRUE(c.store.Get(s.Token, &got));
  EXPECT_EQ(got.UserID, 1);
  c.t += 1s;
  EXPECT_FALSE(c.store.Get(s.Token, &got));
  EXPECT_EQ(c.store.size(), 0u) << "an expired session is removed at lookup";
  c.t -= 1s;
  EXPECT_FALSE(c.store.Get(s.Token, &got)) << "and stays gone";
}

TEST(SessionStore, TwoLoginsAreIndependent) {
  ClockedStore c;
  Session a = c.login(1), b = c.login(1);
  EXPECT_NE(a.Token, b.Token);
  c.store.Delete(a.Token);
  c.store.Delete("no-such-token");
  Session got;
  EXPECT_FALSE(c.store.Get(a.Token, &got));
  EXPECT_TRUE(c.store.Get(b.Token, &got));
  EXPECT_FALSE(c.store.Get("", &got));
  c.store.Clear();
  EXPECT_FALSE(c.store.Get(b.Token, &got));
}

TEST(SessionStore, CleanupRemovesOnlyExpired) {
  ClockedStore c;
  Session old = c.login(1);
  c.t += 6h;
  Session fresh = c.login(2);
  c.t += 6h;  // old expires exactly now: still valid
  c.store.Cleanup();
  EXPECT_EQ(c.store.size(), 2u);
  c.t += 1s;
  c.store.Cleanup();
  EXPECT_EQ(c.store.size(), 1u);
  Session got;
  EXPECT_TRUE(c.store.Get(fresh.Token, &got));
  EXPECT_FALSE(c.store.Get(old.Token, &got));
}

// Logins in a loop keep the newest sessions of the account only; other accounts, and the
// account's list after its sessions end in other ways, are untouched.
TEST(SessionStore, AnAccountKeepsItsNewestSessionsOnly) {
  ClockedStore c;
  Session other = c.login(2);
  std::vector<Session> mine;
  for (size_t i = 0; i < kMaxSessionsPerAccount + 5; ++i) mine.push_back(c.login(1));
  EXPECT_EQ(c.store.countOf(1), kMaxSessionsPerAccount);
  EXPECT_EQ(c.store.size(), kMaxSessionsPerAccount + 1);
  Session got;
  for (size_t i = 0; i < mine.size(); ++i) {
    EXPECT_EQ(c.store.Get(mine[i].Token, &got), i >= 5) << "session " << i;
  }
  EXPECT_TRUE(c.store.Get(other.Token, &got));

  // Sessions that end by logout, expiry or the account's change leave room behind them.
  c.store.Delete(mine.back().Token);
  EXPECT_EQ(c.store.countOf(1), kMaxSessionsPerAccount - 1);
  c.t += 12h + 1s;
  c.login(1);  // made while the old ones still count: the oldest makes room
  c.store.Cleanup();
  EXPECT_EQ(c.store.countOf(1), 1u);
  EXPECT_EQ(c.store.countOf(2), 0u);
  EXPECT_EQ(c.store.EndUser(1), 1u);
  EXPECT_EQ(c.store.countOf(1), 0u);
  EXPECT_EQ(c.store.size(), 0u);
}

}  // namespace
}  // namespace mivak
