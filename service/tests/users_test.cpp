// Staff accounts (admin role only) and the audit list.
#include <thread>

#include "auth/password.h"
#include "records_fixture.h"

namespace mivak::testing {
namespace {

// Drives the account endpoints through the fixture's request helpers and checks the answer
// together with what is left behind: the row in the users table, the audit entry and the sessions
// still open. addUser seeds accounts straight into the table, while save goes through the endpoint
// under test. SetUp empties the users table before each test, so counts and the last-administrator
// cases depend only on the accounts a test adds itself. Requests that name no token run under the
// fixture's default session, which has to pass the admin check.
class Users : public RecordsTest {
 protected:
  void SetUp() override {
    RecordsTest::SetUp();
    // Must follow the base set-up, which puts that row there. Left in place it would upset exact
    // counts, such as the single row expected from the user list.
    exec("DELETE FROM users");  // start without the seeded administrator
  }
  // Writes the row directly and returns the result of exec, which callers use as the new id. The
  // password is the same for every account, and the permissions follow from the role: "*" for
  // admin, empty for anything else. A test that needs other rights has to update the row
  // afterwards.
  std::int64_t addUser(const std::string& name, const std::string& role, int active) {
    PasswordHash pw = hashPassword("secret1");
    return exec("INSERT INTO users(username,password_hash,password_salt,role,permissions,is_active) VALUES(?,?,?,?,?,?)",
                {name, pw.hash, pw.salt, role, role == "admin" ? "*" : "", active});
  }
  // Id 0 creates an account, an existing id edits it. The permissions sent are the same even for
  // an admin, so a stored "*" can only come from the server.
  Answer save(std::int64_t id, const std::string& name, const std::string& role, const std::string& active,
              const std::string& password = "") {
    return post("/api/users/save", {{"id", std::to_string(id)},
                                    {"username", name},
                                    {"role", role},
                                    {"permissions", "employees.view"},
                                    {"is_active", active},
                                    {"password", password}});
  }
};

// Only the exact word "admin", after trimming, gives the admin role. "Admin" or an empty role is
// not refused but saved as a plain user with the permissions that were sent, whereas for an admin
// those are replaced by "*".
TEST_F(Users, RoleAndPermissionsOnCreate) {
  struct Case {
    std::string role, wantRole, wantPerms;
  } cases[] = {
      {"admin", "admin", "*"},
      {" admin ", "admin", "*"},
      {"Admin", "user", "employees.view"},
      {"employee", "user", "employees.view"},
      {"", "user", "employees.view"},
  };
  int n = 0;
  for (const auto& c : cases) {
    // Each case needs its own user name, since a taken one is answered 409. The password has six
    // characters, the shortest length that passes.
    auto r = save(0, "u" + std::to_string(++n), c.role, "1", "secret");
    ASSERT_EQ(r.status, 200) << r.body.dump();
    auto row = query("SELECT role, permissions FROM users WHERE id=?", {r.body["id"].get<std::int64_t>()});
    EXPECT_EQ(db::str(row[0], "role"), c.wantRole) << c.role;
    EXPECT_EQ(db::str(row[0], "permissions"), c.wantPerms) << c.role;
  }
}

// A user name another account has (in any letter case) is answered with its code, on a new
// account and on a rename alike, without the database's own words.
TEST_F(Users, ATakenUserNameIsNamedAsSuch) {
  addUser("admin", "admin", 1);
  std::int64_t other = addUser("clerk", "user", 1);
  auto created = save(0, "Admin", "user", "1", "secret12");
  auto renamed = save(other, "ADMIN", "user", "1");
  for (const auto* r : {&created, &renamed}) {
    EXPECT_EQ(r->status, 409) << r->body.dump();
    EXPECT_EQ(r->body["error"], "username_taken");
    // UNIQUE is the word SQLite puts in its constraint message, so finding it would mean the raw
    // error text reached the client.
    EXPECT_EQ(r->body.dump().find("UNIQUE"), std::string::npos);
  }
  // Neither refused save may leave a trace: still the two seeded rows, and the clerk under the old
  // name.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM users"), "2");
  EXPECT_EQ(scalar("SELECT username FROM users WHERE id=?", {other}), "clerk");
}

TEST_F(Users, PasswordLengthAndKeepingTheOldOne) {
  EXPECT_EQ(save(0, "a", "user", "1", "12345").body["error"], "password_too_short");
  EXPECT_EQ(save(-5, "a", "user", "1", "12345").body["error"], "password_too_short");
  // The password is long enough here, so the empty user name is the only reason to refuse.
  EXPECT_EQ(save(0, "", "user", "1", "123456").body["error"], "required_fields");
  // The blanks are trimmed before hashing: the bare "123456" has to verify against what was
  // stored.
  auto r = save(0, "a", "user", "1", "  123456  ");
  ASSERT_EQ(r.status, 200);
  std::int64_t id = r.body["id"];
  EXPECT_EQ(lastAudit(), "SAVE_USER user " + std::to_string(id) + " a");
  // Reads the row afresh on every call, so each check sees what the latest save left.
  auto stored = [&] { return query("SELECT password_hash, password_salt FROM users WHERE id=?", {id})[0]; };
  EXPECT_TRUE(verifyPassword("123456", db::str(stored(), "password_hash"), db::str(stored(), "password_salt")));

  std::string before = db::str(stored(), "password_hash");
  // On an edit an empty password means keep the old one; the hash must stay identical to the one
  // noted before.
  ASSERT_EQ(save(id, "a", "user", "1").status, 200);
  EXPECT_EQ(db::str(stored(), "password_hash"), before);
  EXPECT_EQ(save(id, "a", "user", "1", "abc").body["error"], "password_too_short");
  ASSERT_EQ(save(id, "a", "user", "1", "newpass").status, 200);
  EXPECT_TRUE(verifyPassword("newpass", db::str(stored(), "password_hash"), db::str(stored(), "password_salt")));

  auto list = get("/api/users/list").body["rows"];
  ASSERT_EQ(list.size(), 1u);
  EXPECT_FALSE(list[0].contains("password_hash"));
  EXPECT_FALSE(list[0].contains("password_salt"));
}

// No save or delete may leave the system without an active administrator.
TEST_F(Users, LastActiveAdminIsKept) {
  enum Action { Deactivate, Demote, Delete };
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, int>> accounts;  // role, is_active; the target is the first
    Action action;
    std::string wantError;  // "" for success
  } cases[] = {
      {"deactivate the only admin", {{"admin", 1}}, Deactivate, "last_admin"},
      {"demote the only admin", {{"admin", 1}}, Demote, "last_admin"},
      {"delete the only admin", {{"admin", 1}}, Delete, "last_admin"},
      {"deactivate one of two", {{"admin", 1}, {"admin", 1}}, Deactivate, ""},
      {"demote one of two", {{"admin", 1}, {"admin", 1}}, Demote, ""},
      {"delete one of two", {{"admin", 1}, {"admin", 1}}, Delete, ""},
      {"other admin inactive", {{"admin", 1}, {"admin", 0}}, Demote, "last_admin"},
      {"inactive admin", {{"admin", 0}, {"admin", 1}}, Deactivate, ""},
      {"non-admin", {{"user", 1}, {"admin", 1}}, Deactivate, ""},
      {"delete inactive admin", {{"admin", 0}}, Delete, ""},
  };
  for (const auto& c : cases) {
    // SetUp runs once for the whole test, so each case clears the table itself. An admin left from
    // an earlier case would turn an expected last_admin into a success.
    exec("DELETE FROM users");
    std::int64_t target = 0;
    int n = 0;
    for (const auto& [role, active] : c.accounts) {
      std::int64_t id = addUser("acct" + std::to_string(++n), role, active);
      if (!target) target = id;
    }
    Answer r;
    if (c.action == Deactivate) r = save(target, "acct1", "admin", "0");
    else if (c.action == Demote) r = save(target, "acct1", "user", "1");
    else r = post("/api/users/delete", {{"id", std::to_string(target)}});
    if (c.wantError.empty()) {
      EXPECT_EQ(r.status, 200) << c.name << " " << r.body.dump();
    } else {
      EXPECT_EQ(r.status, 400) << c.name;
      EXPECT_EQ(r.body["error"], c.wantError) << c.name;
    }
  }
}

// Two saves racing to demote the last two administrators: one of them must lose.
TEST_F(Users, ConcurrentDemotionsKeepOneAdmin) {
  // Several rounds give the two saves more chances to overlap.
  for (int round = 0; round < 3; ++round) {
    exec("DELETE FROM users");
    std::int64_t a = addUser("a", "admin", 1);
    std::int64_t b = addUser("b", "admin", 1);
    Answer ra, rb;
    // Each thread writes only its own answer, and both are joined before the answers are read.
    std::thread ta([&] { ra = save(a, "a", "user", "1"); });
    std::thread tb([&] { rb = save(b, "b", "user", "1"); });
    ta.join();
    tb.join();
    // Two successes would mean that each save counted the other account as the remaining admin.
    EXPECT_EQ((ra.status == 200) + (rb.status == 200), 1) << ra.body.dump() << rb.body.dump();
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM users WHERE role='admin' AND is_active=1"), "1");
  }
}

TEST_F(Users, OwnAccountDeleteIsRefusedFirst) {
  // This is also the only active admin, so the expected code shows that the own-account check
  // comes before the last-admin one.
  std::int64_t me = addUser("me", "admin", 1);
  auto r = post("/api/users/delete", {{"id", std::to_string(me)}}, token("admin", "*", me));
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.body["error"], "cannot_delete_current_user");
  std::int64_t other = addUser("other", "user", 1);
  ASSERT_EQ(post("/api/users/delete", {{"id", std::to_string(other)}}, token("admin", "*", me)).status, 200);
  // A delete records no details, which leaves the trailing blank; a save has the user name there.
  EXPECT_EQ(lastAudit(), "DELETE_USER user " + std::to_string(other) + " ");
}

// A session is a snapshot of the account: when the account goes away, is switched off, its
// rights change or it is given a new password, its sessions end; other saves leave them open.
TEST_F(Users, SessionsEndWhenTheAccountOrItsRightsChange) {
  enum Action { Save, Delete };
  struct Case {
    const char* name;
    Action action;
    std::string role, perms, active;
    bool ends;
    // Empty when a row leaves it out, and then the save keeps the old password.
    std::string password;
  } cases[] = {
      {"display name only", Save, "user", "employees.view", "1", false},
      {"permissions", Save, "user", "employees.view,reports.view", "1", true},
      {"promoted", Save, "admin", "", "1", true},
      {"deactivated", Save, "user", "employees.view", "0", true},
      {"deleted", Delete, "", "", "", true},
      {"new password", Save, "user", "employees.view", "1", true, "another-1"},
  };
  addUser("keeper", "admin", 1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::int64_t id = addUser(std::string("u_") + c.name, "user", 1);
    // addUser leaves a plain user without permissions. The row must match what the "display name
    // only" case sends, or that save would count as a change of rights.
    exec("UPDATE users SET permissions='employees.view' WHERE id=?", {id});
    // Two sessions of one account, to show that all of them end and not just one.
    std::string t1 = token("user", "employees.view", id), t2 = token("user", "employees.view", id);
    Answer r = c.action == Delete ? post("/api/users/delete", {{"id", std::to_string(id)}})
                                  : post("/api/users/save", {{"id", std::to_string(id)},
                                                             {"username", std::string("u_") + c.name},
                                                             {"display_name", "changed"},
                                                             {"role", c.role},
                                                             {"permissions", c.perms},
                                                             {"is_active", c.active},
                                                             {"password", c.password}});
    ASSERT_EQ(r.status, 200) << r.body.dump();
    for (const auto& t : {t1, t2}) EXPECT_EQ(get("/api/auth/me", t).status, c.ends ? 401 : 200);
  }
}

// An administrator who demotes themselves gets the answer, and then their session is gone.
TEST_F(Users, OwnSessionEndsAfterTheAnswerToOwnDemotion) {
  // Without a second active admin the demotion below would be refused as last_admin.
  addUser("keeper", "admin", 1);
  std::int64_t me = addUser("me", "admin", 1);
  std::string mine = token("admin", "*", me);
  auto r = post("/api/users/save", {{"id", std::to_string(me)}, {"username", "me"}, {"role", "user"}, {"is_active", "1"}},
                mine);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body["ok"], true);
  EXPECT_EQ(get("/api/auth/me", mine).status, 401);
  EXPECT_EQ(get("/api/auth/me").status, 200) << "sessions of other accounts stay";
}

// An administrator who gives their own account a new password stays in; their other
// sessions, opened with the old password, end.
TEST_F(Users, OwnNewPasswordKeepsTheCallersSession) {
  std::int64_t me = addUser("me", "admin", 1);
  std::string mine = token("admin", "*", me), elsewhere = token("admin", "*", me);
  // Role and permissions are sent as they already stand, so the new password is the only reason
  // for a session to end.
  ASSERT_EQ(post("/api/users/save", {{"id", std::to_string(me)}, {"username", "me"}, {"role", "admin"},
                                     {"permissions", "*"}, {"is_active", "1"}, {"password", "fresh-pass"}},
                 mine)
                .status,
            200);
  EXPECT_EQ(get("/api/auth/me", mine).status, 200);
  EXPECT_EQ(get("/api/auth/me", elsewhere).status, 401);
}

TEST_F(Users, StarPermissionsWithoutAdminRole) {
  // The "*" list satisfies permission guards but not those that ask for the admin role; the audit
  // list is behind the former.
  std::string star = token("user", "*");
  for (const char* path : {"/api/users/list", "/api/users/save", "/api/users/delete"}) {
    auto r = post(path, {{"id", "1"}, {"username", "x"}}, star);
    EXPECT_EQ(r.status, 403) << path;
    EXPECT_EQ(r.body["error"], "admin_only") << path;
  }
  EXPECT_EQ(get("/api/audit/list", star).status, 200);
  EXPECT_EQ(get("/api/audit/list", token("user", "employees.view")).body["error"], "permission_denied");
}

TEST_F(Users, AuditListIsNewestFirstAndCapped) {
  // One transaction holds all the inserts; an error returned from the callback makes it fail, and
  // the assertion with it.
  ASSERT_TRUE(app().db->Transaction([](db::SQLiteConn& c) -> Status {
    for (int i = 1; i <= 2005; ++i) {
      if (auto r = c.Exec("INSERT INTO audit_logs(action,details) VALUES('T',?)", {std::to_string(i)}); !r)
        return std::unexpected(r.error());
    }
    return {};
  }));
  auto rows = get("/api/audit/list").body["rows"];
  ASSERT_EQ(rows.size(), 2000u);
  EXPECT_EQ(rows[0]["details"], "2005");
  // With 2005 rows, newest first, index 1999 holds 2005 - 1999 = 6, so the five oldest are cut
  // off.
  EXPECT_EQ(rows[1999]["details"], "6");
  // The inserts fill only action and details, so this also shows that columns left unset still
  // appear as keys.
  for (const char* key : {"id", "username", "action", "entity", "entity_id", "details", "created_at"})
    EXPECT_TRUE(rows[0].contains(key)) << key;
}

}  // namespace
}  // namespace mivak::testing
