// The main router's order, its own small routes and the settings routes.
#include <gtest/gtest.h>

#include "build_config.h"
#include "db/convert.h"
#include "support/accounts.h"
#include "support/test_app.h"
#include "system/service_url.h"

namespace mivak {
namespace {

using testing::addUser;
using testing::TestServer;

// Fixture for the router tests. gtest builds a new object for each test, so each one starts its
// own server and logs in as the admin again.
class RouterTest : public ::testing::Test {
 protected:
  TestServer srv;
  // This initializer calls srv.login, and members are initialized in declaration order, so srv has
  // to stay declared above it.
  std::string admin = srv.login("admin", build::kDefaultAdminPassword);

  // Reads the stored value through the app, not over HTTP, so it also sees keys that the settings
  // route leaves out. A missing key gives "<absent>", which keeps it apart from a key stored as an
  // empty string.
  std::string setting(const std::string& key) {
    auto s = srv.app().getSettings();
    auto it = s.find(key);
    return it == s.end() ? "<absent>" : it->second;
  }
};

TEST_F(RouterTest, SessionCheckComesBeforeTheTables) {
  // With an empty token the rows marked withSession would send the same request as the others.
  ASSERT_FALSE(admin.empty());
  struct Case {
    const char* path;
    bool withSession;
    int status;
    const char* error;
  } cases[] = {
      {"/api/no/such/route", false, 401, "unauthorized"},
      {"/api/no/such/route", true, 404, "not_found"},
      {"/api/auth/login/", false, 401, "unauthorized"},  // a trailing slash is another path
      {"/api/auth/login/", true, 404, "not_found"},
      {"/api/Auth/me", true, 404, "not_found"},           // matching is case-sensitive
      {"/api/settings", false, 401, "unauthorized"},
      {"/api/system/trusted-time", false, 401, "unauthorized"},
  };
  // The unknown path is asked for twice: without a session it answers 401, with one 404. A caller
  // who is not logged in therefore cannot tell which routes exist.
  for (const auto& c : cases) {
    auto r = srv.get(c.path, c.withSession ? admin : "");
    EXPECT_EQ(r.status, c.status) << c.path;
    EXPECT_EQ(r.json()["error"], c.error) << c.path;
    EXPECT_EQ(r.json()["ok"], false) << c.path;
  }
}

TEST_F(RouterTest, SessionHeaderNameAnyCaseValueTrimmed) {
  // Built with httpRequest so that the test picks the header's spelling itself: a lower-case name
  // and two spaces around the token.
  auto r = testing::httpRequest(srv.port(), "GET", "/api/auth/me", "", {{"x-mivak-session", "  " + admin + " "}});
  EXPECT_EQ(r.status, 200) << r.body;
}

TEST_F(RouterTest, SystemInfoIsPublicForAnyMethod) {
  for (const char* method : {"GET", "POST"}) {
    // No session header is passed, yet both methods must get 200.
    auto r = testing::httpRequest(srv.port(), method, "/api/system/info");
    ASSERT_EQ(r.status, 200) << method;
    Json j = r.json();
    // The exact size makes a field added to this public answer fail here, even one that is not
    // compared below.
    EXPECT_EQ(j.size(), 10u);
    EXPECT_EQ(j["version"], build::kVersion);
    EXPECT_EQ(j["product"], "MIVAK Time Attendance Official");
    EXPECT_EQ(j["db_engine"], "SQLite WAL / winsqlite3");
    EXPECT_EQ(j["db_path"], srv.app().paths.DBPath);
    EXPECT_EQ(j["mobile_ready"], true);
  }
}

TEST_F(RouterTest, TrustedTimeNamesTheZoneUsed) {
  struct Case {
    const char* tz;
    const char* zone;
  } cases[] = {{"Europe/Berlin", "Europe/Berlin"}, {"  ", "Africa/Cairo"}, {"Europe/Berlinn", "UTC"}};
  // A known zone is used as it stands, a blank setting falls back to Africa/Cairo, and a name that
  // is no zone falls back to UTC. The answer names the zone really used, not the text stored.
  for (const auto& c : cases) {
    ASSERT_TRUE(srv.app().setSettings({{"timezone_id", c.tz}}));
    Json j = srv.get("/api/system/trusted-time", admin).json();
    EXPECT_EQ(j["timezone"], c.zone) << c.tz;
    EXPECT_EQ(j["time_source"], "server_clock");
    // The first ten characters of server_time are its date, so the two fields must agree on the
    // day.
    EXPECT_EQ(j["server_date"].get<std::string>(), j["server_time"].get<std::string>().substr(0, 10));
    EXPECT_TRUE(j["server_time_utc"].get<std::string>().ends_with("Z"));
  }
}

TEST_F(RouterTest, SettingsNeverShowTheRelaySecret) {
  // company_name is stored along with the secret to show that the route returns stored settings,
  // so the secret's absence is not just an empty answer.
  ASSERT_TRUE(srv.app().setSettings({{"p2p_secret", "s3cret"}, {"company_name", "ACME"}}));
  Json j = srv.get("/api/settings", admin).json();
  EXPECT_EQ(j["ok"], true);
  EXPECT_EQ(j["settings"]["company_name"], "ACME");
  EXPECT_FALSE(j["settings"].contains("p2p_secret"));
}

TEST_F(RouterTest, SettingsSaveTakesPresentKeysOnly) {
  ASSERT_TRUE(srv.app().setSettings({{"company_name", "ACME"}, {"currency", "EGP"}, {"p2p_secret", "keep"}}));
  auto r = srv.post("/api/settings/save",
                    {{"company_name", ""}, {"language", "  en "}, {"p2p_secret", "stolen"}, {"not_a_key", "x"}}, admin);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(setting("company_name"), "") << "present but empty is written";
  EXPECT_EQ(setting("language"), "en");
  EXPECT_EQ(setting("currency"), "EGP") << "absent keys keep their value";
  EXPECT_EQ(setting("p2p_secret"), "keep");
  EXPECT_EQ(setting("not_a_key"), "<absent>");
  // Two settings change in this request but one audit row is expected: the save is logged per
  // request, not per key.
  auto audit = srv.app().db->Query("SELECT action,entity FROM audit_logs WHERE action='SAVE_SETTINGS'");
  ASSERT_TRUE(audit);
  EXPECT_EQ(audit->size(), 1u);
}

TEST_F(RouterTest, SettingsGuards) {
  // The comma operator runs addUser first and drops its result, so the account exists before login
  // is called.
  std::string viewer = (addUser(srv.app(), {.username = "viewer", .permissions = "settings.view"}),
                        srv.login("viewer", "secret-1"));
  // The 200 proves that the session works, so the 403 below comes from the missing permission.
  EXPECT_EQ(srv.get("/api/settings", viewer).status, 200);
  auto r = srv.post("/api/settings/save", {{"company_name", "X"}}, viewer);
  EXPECT_EQ(r.status, 403);
  EXPECT_EQ(r.json()["error"], "permission_denied");
}

// The relay broker and update service addresses: only role "admin" changes them, and only
// to https or loopback addresses.
TEST_F(RouterTest, ServiceAddressesAreGuarded) {
  // Permission "*" is enough to save settings but does not stand in for the admin role: the
  // manager's save answers 200 and the address is left as it was.
  addUser(srv.app(), {.username = "manager", .permissions = "*"});
  std::string manager = srv.login("manager", "secret-1");
  struct Case {
    const char* who;
    const char* key;
    std::string value;
    int status;
    std::string stored;  // "" = unchanged from the value before the call
  } cases[] = {
      {"manager", "p2p_broker_url", "https://evil.example/api", 200, ""},
      {"manager", "update_service_url", "http://127.0.0.1:9/u", 200, ""},
      {"admin", "p2p_broker_url", "https://broker.example/api/v1/p2p", 200, "https://broker.example/api/v1/p2p"},
      {"admin", "update_service_url", "http://127.0.0.1:8080/api/v1/updates", 200,
       "http://127.0.0.1:8080/api/v1/updates"},
      {"admin", "update_service_url", "http://[::1]:8080/u", 200, "http://[::1]:8080/u"},
      {"admin", "p2p_broker_url", "http://broker.example/api", 400, ""},
      {"admin", "p2p_broker_url", "http://127.0.0.1@evil.example/", 400, ""},
      {"admin", "update_service_url", "ftp://updates.example/", 400, ""},
      {"admin", "update_service_url", "", 200, build::kUpdateServiceURL},
      {"admin", "p2p_broker_url", "", 200, build::kRelayBrokerURL},
  };
  for (const auto& c : cases) {
    // Reset in each round, so that a value saved by one case cannot pass for the result of the
    // next.
    ASSERT_TRUE(srv.app().setSettings({{"p2p_broker_url", "https://before.example/p2p"},
                                       {"update_service_url", "https://before.example/up"},
                                       {"company_name", "Before"}}));
    std::string before = setting(c.key);
    // The address travels with an ordinary key, which shows whether a save is refused whole or
    // only loses the address.
    auto r = srv.post("/api/settings/save", {{c.key, c.value}, {"company_name", "After"}},
                      std::string(c.who) == "admin" ? admin : manager);
    EXPECT_EQ(r.status, c.status) << c.who << " " << c.key << "=" << c.value << ": " << r.body;
    EXPECT_EQ(setting(c.key), c.stored.empty() ? before : c.stored) << c.who << " " << c.value;
    if (c.status == 400) {
      EXPECT_EQ(r.json()["error"], "invalid_url");
      EXPECT_EQ(setting("company_name"), "Before") << "nothing of a refused save is written";
    } else {
      EXPECT_EQ(setting("company_name"), "After") << "the rest of the save goes on";
    }
  }
}

TEST(ServiceURL, HttpsOrLoopback) {
  struct Case {
    const char* url;
    bool ok;
  } cases[] = {
      {"https://relay.example/api/v1/p2p", true},
      {"HTTPS://relay.example:8443", true},
      {"https://10.0.0.5/x", true},
      {"http://127.0.0.1:61800/p2p", true},
      {"http://127.9.9.9/", true},
      {"http://localhost:8080/u", true},
      {"http://[::1]/u", true},
      {"http://relay.example/api", false},
      {"http://10.0.0.5/x", false},
      {"http://127.0.0.1.evil.example/", false},
      {"http://127.0.0.1@evil.example/", false},
      {"https://user@relay.example/", false},
      {"http://[::ffff:8.8.8.8]/", false},
      {"https:///path", false},
      {"https://relay.example:0/", false},
      {"https://relay example/", false},
      {"https://relay.example\\@x/", false},
      {"file:///etc/passwd", false},
      {"relay.example", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isSafeServiceURL(c.url), c.ok) << c.url;
}

}  // namespace
}  // namespace mivak
