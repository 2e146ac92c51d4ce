// The relay agent against a loopback fake broker: identity and its sealed secret, the
// round trip of a relayed request, the path, method and header filters, the answer's
// body rules, the routes, and the pace of the polls.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <regex>
#include <thread>

#include "db/convert.h"
#include "remote/p2p.h"
#include "system/logger.h"
#include "system/secret_box.h"
#include "support/accounts.h"
#include "support/fake_service.h"
#include "support/fake_broker.h"
#include "support/probe_server.h"
#include "support/test_app.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

namespace mivak::testing {
namespace {

void quickRelay(AppOptions& o) {
  o.timing.relayIdle = 50ms;
  o.timing.relayHeartbeatRetry = 50ms;
  o.timing.relayPollRetry = 50ms;
}

// Switches the seeded administrator off: its published password would keep remote access
// shut, and these tests switch it on.
void retireSeededAdmin(App& app) {
  ASSERT_TRUE(app.db->Exec("UPDATE users SET is_active=0 WHERE username='admin'"));
}

std::string readAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

class Relay : public ::testing::Test {
 protected:
  void SetUp() override {
    srv_ = std::make_unique<TestServer>(quickRelay);
    addUser(app(), {.username = "boss", .password = "Boss#2024", .role = "admin", .permissions = "*"});
    addUser(app(), {.username = "helper", .password = "Helper#2024", .role = "user", .permissions = "*"});
    addUser(app(), {.username = "viewer", .password = "Viewer#2024", .role = "user", .permissions = "settings.view"});
    admin_ = srv_->login("boss", "Boss#2024");
    ASSERT_FALSE(admin_.empty());
  }
  App& app() { return srv_->app(); }
  void connect(FakeBroker& broker) {
    ASSERT_TRUE(app().setSettings({{"p2p_broker_url", broker.base()}, {"p2p_enabled", "1"}}));
    ASSERT_TRUE(waitFor([&] { return srv_->get("/api/p2p/status", admin_).json().value("online", false); }));
  }
  std::unique_ptr<TestServer> srv_;
  std::string admin_;
};

TEST_F(Relay, ARelayedRequestGetsTheLocalAnswer) {
  FakeBroker broker;
  connect(broker);
  auto direct = srv_->get("/api/settings", admin_);
  auto answer = broker.relay({{"id", "r1"}, {"method", "GET"}, {"path", "/api/settings"},
                              {"headers", {{"x-mivak-session", admin_}}}, {"body", ""}});
  ASSERT_TRUE(answer.is_object());
  EXPECT_EQ(answer["status"], 200);
  EXPECT_EQ(answer["headers"]["Content-Type"], "application/json; charset=utf-8");
  EXPECT_EQ(answer["headers"]["Cache-Control"], "no-store");
  EXPECT_EQ(answer["body"], direct.body);

  // Without a session the local 401 goes back as it is.
  auto refused = broker.relay({{"id", "r2"}, {"method", "GET"}, {"path", "/api/settings"}, {"headers", json::object()}});
  ASSERT_TRUE(refused.is_object());
  EXPECT_EQ(refused["status"], 401);
  EXPECT_EQ(refused["body"], srv_->get("/api/settings").body);

  // A POST with its form body reaches the handler.
  auto saved = broker.relay({{"id", "r3"}, {"method", " post "}, {"path", "/api/settings/save"},
                             {"headers", {{"X-MIVAK-SESSION", admin_}, {"Content-Type", "application/x-www-form-urlencoded"}}},
                             {"body", "company_name=Relayed+Co"}});
  ASSERT_TRUE(saved.is_object());
  EXPECT_EQ(saved["status"], 200) << saved.dump();
  EXPECT_EQ(app().getSettings()["company_name"], "Relayed Co");

  // The agent names itself on every call.
  auto status = srv_->get("/api/p2p/status", admin_).json();
  auto h = broker.lastHeaders();
  EXPECT_EQ(h["x-mivak-p2p-id"], status["installation_id"]);
  EXPECT_EQ(h["x-mivak-version"], "6.2.7");
  EXPECT_EQ(h["x-mivak-p2p-secret"].size(), 64u);
  EXPECT_EQ(broker.lastPollQuery(), status["installation_id"]);
  EXPECT_TRUE(std::regex_match(status["installation_id"].get<std::string>(), std::regex("MV-[0-9A-F]{12}")));
  EXPECT_TRUE(std::regex_match(status["remote_url"].get<std::string>(), std::regex("https://.+/connect/\\?company=MV-[0-9A-F]{12}")));
}

TEST_F(Relay, PathsAndMethodsOutsideTheFilterAreRefused) {
  // The local side is a fake that records what reaches it.
  FakeService local([](const httplib::Request& req, httplib::Response& res) { res.set_content(req.method, "text/plain"); });
  app().listenPort = local.port();
  struct Case {
    const char* method;
    std::string path;
    int status;        // 400: refused
    const char* seen;  // the method the local side saw
  } cases[] = {
      {"GET", "/api/employees/list", 200, "GET"},
      {"", "/api/x", 200, "GET"},
      {" post ", "/api/x", 200, "POST"},
      {"put", "/api/x", 200, "PUT"},
      {"Delete", "/api/x", 200, "DELETE"},
      {"PATCH", "/api/x", 400, nullptr},
      {"patch", "/api/x", 400, nullptr},
      {"OPTIONS", "/api/x", 400, nullptr},
      {"GET", "/index.html", 400, nullptr},
      {"GET", "/apix/y", 400, nullptr},
      {"GET", "/api/../index.html", 400, nullptr},
      {"GET", "/api/employees/list?q=a..b", 400, nullptr},
      {"GET", "/api/%2e%2e/x", 400, nullptr},
      {"GET", "/api/%2E./x", 400, nullptr},
      {"GET", "/api/x#frag", 400, nullptr},
      {"GET", "/api/x y", 400, nullptr},
      {"GET", "/api/x\ny", 400, nullptr},
      {"GET", "/api/x\ry", 400, nullptr},
      {"GET", "/api/x\ty", 400, nullptr},
      {"GET", std::string("/api/x\x01y"), 400, nullptr},
      {"GET", std::string("/api/x\0y", 8), 400, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + json(c.path).dump());
    auto r = app().p2p->forward({"id1", c.method, c.path, {}, ""});
    EXPECT_EQ(r.id, "id1");
    EXPECT_EQ(r.status, c.status);
    if (c.seen) {
      EXPECT_EQ(r.body, c.seen);
    } else {
      EXPECT_EQ(r.body, R"({"ok":false,"error":"p2p_path_not_allowed"})");
      EXPECT_EQ(r.headers.at("Content-Type"), "application/json");
    }
  }
}

TEST_F(Relay, OnlyTheListedHeadersReachTheLocalServer) {
  FakeService local([](const httplib::Request&, httplib::Response& res) { res.set_content("{}", "application/json"); });
  app().listenPort = local.port();
  app().p2p->forward({"h", "GET", "/api/x",
                      {{"x-mivak-session", "tok"}, {"ACCEPT", "application/json"}, {"content-type", "text/plain"},
                       {"Cookie", "a=b"}, {"X-Forwarded-For", "10.0.0.1"}, {"Host", "evil.example"},
                       {"Authorization", "Basic x"}},
                      ""});
  auto seenAll = local.requests();
  ASSERT_EQ(seenAll.size(), 1u);
  const auto& seen = seenAll[0];
  EXPECT_EQ(seen.get_header_value("X-MIVAK-SESSION"), "tok");
  EXPECT_EQ(seen.get_header_value("Accept"), "application/json");
  EXPECT_EQ(seen.get_header_value("Content-Type"), "text/plain");
  for (const char* h : {"Cookie", "X-Forwarded-For", "Authorization"}) EXPECT_FALSE(seen.has_header(h)) << h;
  // The local front end sees its own loopback address and port as the host.
  EXPECT_EQ(seen.get_header_value("Host"), "127.0.0.1:" + std::to_string(local.port()));

  // A value with a line break would smuggle a header in: the request is refused.
  auto smuggled = app().p2p->forward({"h2", "GET", "/api/x", {{"Accept", "a\r\nCookie: x=y"}}, ""});
  EXPECT_EQ(smuggled.status, 400);
  EXPECT_EQ(local.requests().size(), 1u);
}

TEST_F(Relay, AnswerBodiesAreTextCutAt10MiBAndAnAbsentServiceIsOffline) {
  std::string answer = "\xff\xfe" "ok";
  FakeService local([&](const httplib::Request& req, httplib::Response& res) {
    if (req.path == "/api/big") res.set_content(std::string(10 * 1024 * 1024 + 100, 'a'), "text/plain");
    else res.set_content(answer, "application/octet-stream");
  });
  app().listenPort = local.port();
  auto bytes = app().p2p->forward({"b", "GET", "/api/bytes", {}, ""});
  EXPECT_EQ(bytes.headers.at("Content-Type"), "application/octet-stream");
  EXPECT_EQ(json::parse(p2pResponseJSON(bytes))["body"], "\xEF\xBF\xBD\xEF\xBF\xBDok") << "invalid UTF-8 becomes U+FFFD";

  auto big = app().p2p->forward({"c", "GET", "/api/big", {}, ""});
  EXPECT_EQ(big.status, 200);
  EXPECT_EQ(big.body.size(), 10u * 1024 * 1024);

  int closed = local.port();
  { FakeService gone([](const httplib::Request&, httplib::Response&) {}); closed = gone.port(); }
  app().listenPort = closed;
  auto offline = app().p2p->forward({"d", "GET", "/api/x", {}, ""});
  EXPECT_EQ(offline.status, 503);
  EXPECT_EQ(offline.body, R"({"ok":false,"error":"company_system_offline"})");
}

// A relayed login with a 10 MiB body is cut at the poll's cap and refused; neither it nor
// a request the broker garbled may put the body's text (a password) in the day log, and
// no line may grow with what was sent.
TEST_F(Relay, RequestsThatCannotBeReadAreLoggedByTheirSizeNotTheirText) {
  FakeBroker broker;
  connect(broker);
  const std::string secret = "TopSecret%2199";
  json big = {{"id", "big"}, {"method", "POST"}, {"path", "/api/auth/login"},
              {"headers", {{"Content-Type", "application/x-www-form-urlencoded"}}},
              {"body", "username=admin&password=" + secret + "&pad=" + std::string(10 * 1024 * 1024, 'x')}};
  const std::string bigText = big.dump();
  broker.queueRaw(bigText);
  // Cut inside the body's string: the parser stops in the middle of the password.
  broker.queueRaw(R"({"id":"bad","method":"POST","path":"/api/auth/login","body":"username=admin&password=)" + secret);

  const std::string log = app().logger->path();
  auto lines = [&] {
    std::vector<std::string> out;
    std::istringstream in(readAll(log));
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
  };
  auto refusals = [&] {
    int n = 0;
    for (const auto& l : lines()) n += l.find("P2P poll: broker_invalid_request") != std::string::npos;
    return n;
  };
  ASSERT_TRUE(waitFor([&] { return refusals() >= 2; })) << readAll(log).substr(0, 4000);
  bool sized = false;
  for (const auto& l : lines()) {
    EXPECT_EQ(l.find("TopSecret"), std::string::npos) << l.substr(0, 300);
    EXPECT_EQ(l.find("username="), std::string::npos) << l.substr(0, 300);
    EXPECT_LE(l.size(), kLogMessageMaxBytes + 100) << l.substr(0, 300);
    if (l.find("the request is " + std::to_string(bigText.size()) + " bytes") != std::string::npos) sized = true;
  }
  EXPECT_TRUE(sized) << "the oversize request is named by its size";
  auto st = srv_->get("/api/p2p/status", admin_).json();
  EXPECT_EQ(st["last_error"].get<std::string>().find("TopSecret"), std::string::npos);
}

TEST_F(Relay, TheSecretStaysSealedAndNeverLeaves) {
  FakeBroker broker;
  connect(broker);
  broker.relay({{"id", "s1"}, {"method", "GET"}, {"path", "/api/settings"}, {"headers", {{"X-MIVAK-SESSION", admin_}}}});
  std::string secret = broker.lastHeaders()["x-mivak-p2p-secret"];
  ASSERT_EQ(secret.size(), 64u);
  srv_->post("/api/p2p/enable", {}, admin_);

  EXPECT_EQ(srv_->get("/api/settings", admin_).body.find(secret), std::string::npos);
  EXPECT_EQ(srv_->get("/api/p2p/status", admin_).body.find(secret), std::string::npos);
  std::string stored = app().getSettings()["p2p_secret"];
  EXPECT_TRUE(isSealedSecret(stored)) << stored;
  auto audits = app().db->Query("SELECT action || entity || entity_id || details AS t FROM audit_logs").value();
  for (const auto& row : audits) EXPECT_EQ(db::asString(row.at("t")).find(secret), std::string::npos);
  for (const auto& e : fs::recursive_directory_iterator(app().paths.Root)) {
    if (!e.is_regular_file()) continue;
    EXPECT_EQ(readAll(e.path()).find(secret), std::string::npos) << e.path();
  }
  // The machine key lies outside the data root, readable by this user alone.
  std::string keyFile = machineKeyPath(app().paths);
  EXPECT_NE(keyFile.rfind(app().paths.Root + "/", 0), 0u);
  EXPECT_EQ(fs::status(keyFile).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(Relay, ALegacyClearSecretIsSealedAndAForeignOneKeepsTheIdentity) {
  std::string clear = std::string(64, 'a');
  ASSERT_TRUE(app().setSettings({{"p2p_installation_id", "MV-00000000000A"}, {"p2p_secret", clear}}));
  auto id = app().p2p->EnsureIdentity();
  EXPECT_EQ(id.installationID, "MV-00000000000A");
  EXPECT_EQ(id.secret, clear);
  std::string stored = app().getSettings()["p2p_secret"];
  EXPECT_TRUE(isSealedSecret(stored));
  EXPECT_EQ(app().p2p->EnsureIdentity().secret, clear) << "the sealed value opens again";

  // Sealed on another computer (a restored backup): the id stays, without a secret, and
  // nothing is written over the stored one.
  auto foreign = sealSecret(std::string(32, 'k'), clear).value();
  ASSERT_TRUE(app().setSettings({{"p2p_secret", foreign}}));
  auto kept = app().p2p->EnsureIdentity();
  EXPECT_EQ(kept.installationID, "MV-00000000000A");
  EXPECT_TRUE(kept.unreadable);
  EXPECT_EQ(kept.secret, "");
  EXPECT_EQ(app().getSettings()["p2p_secret"], foreign);
}

std::string logText(App& app) {
  std::string log;
  for (const auto& e : fs::directory_iterator(app.paths.LogDir)) log += readAll(e.path());
  return log;
}

// A database carried to another computer, without or with the machine key of the first.
class MovedDatabase : public ::testing::Test {
 protected:
  void SetUp() override {
    auto first = makeApp(from_.path());
    addUser(*first, {.username = "boss", .password = "Boss#2024", .role = "admin", .permissions = "*"});
    retireSeededAdmin(*first);
    auto id = first->p2p->EnsureIdentity();
    installationID_ = id.installationID;
    secret_ = id.secret;
    ASSERT_TRUE(first->setSettings({{"p2p_broker_url", broker_.base()}, {"p2p_enabled", "1"}}));
    storedSecret_ = first->getSettings()["p2p_secret"];
  }
  // Copies the data root (and, when asked, the machine key's folder) under `to` and serves it there.
  std::unique_ptr<TestServer> moveTo(const TempDir& to, bool withMachineKey) {
    fs::copy(from_.path() + "/MIVAK", to.path() + "/MIVAK", fs::copy_options::recursive);
    if (withMachineKey) fs::copy(from_.path() + "/MIVAK_Machine", to.path() + "/MIVAK_Machine", fs::copy_options::recursive);
    std::string root = to.path() + "/MIVAK";
    return std::make_unique<TestServer>([root](AppOptions& o) {
      quickRelay(o);
      o.paths = pathsUnder(root);
    });
  }
  TempDir from_;
  FakeBroker broker_;
  std::string installationID_, secret_, storedSecret_;
};

TEST_F(MovedDatabase, WithoutItsMachineKeyTheAgentStaysStoppedUntilAnAdministratorRenewsTheIdentity) {
  TempDir elsewhere;
  auto srv = moveTo(elsewhere, false);
  App& app = srv->app();
  std::string admin = srv->login("boss", "Boss#2024");
  ASSERT_FALSE(admin.empty());
  ASSERT_TRUE(waitFor([&] { return logText(app).find("P2P stopped") != std::string::npos; }));
  std::string log = logText(app);
  EXPECT_NE(log.find("the relay secret of installation " + installationID_ + " cannot be read"), std::string::npos) << log;

  auto st = srv->get("/api/p2p/status", admin).json();
  EXPECT_EQ(st["installation_id"], installationID_) << "the links given out keep working once the key is back";
  EXPECT_EQ(st["secret_unreadable"], true);
  EXPECT_EQ(st["enabled"], true);
  EXPECT_EQ(st["online"], false);
  EXPECT_EQ(st["last_error"], "relay_secret_unreadable");
  EXPECT_EQ(broker_.heartbeats, 0) << "no broker call without the secret";
  EXPECT_EQ(broker_.polls, 0);
  EXPECT_EQ(app.getSettings()["p2p_secret"], storedSecret_);

  // Switching on what is on already renews nothing; the invitation's company id stays too.
  EXPECT_EQ(srv->post("/api/p2p/enable", {}, admin).json()["installation_id"], installationID_);
  EXPECT_EQ(app.p2p->EnsureIdentity().installationID, installationID_);

  // Off and on again: a new identity, logged and audited, and the agent runs with it.
  srv->post("/api/p2p/disable", {}, admin);
  auto on = srv->post("/api/p2p/enable", {}, admin).json();
  std::string fresh = on["installation_id"];
  EXPECT_NE(fresh, installationID_);
  EXPECT_EQ(on["secret_unreadable"], false);
  EXPECT_EQ(on["last_error"], "");
  ASSERT_TRUE(waitFor([&] { return srv->get("/api/p2p/status", admin).json().value("online", false); }));
  EXPECT_EQ(broker_.lastHeaders()["x-mivak-p2p-id"], fresh);
  EXPECT_NE(broker_.lastHeaders()["x-mivak-p2p-secret"], secret_);
  EXPECT_NE(logText(app).find("renewed by an administrator: installation " + installationID_ + " replaced by " + fresh),
            std::string::npos);
  auto rows = app.db->Query("SELECT entity_id, details FROM audit_logs WHERE action='P2P_ENABLE' ORDER BY id").value();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(db::asString(rows[0].at("details")), "");
  EXPECT_EQ(db::asString(rows[1].at("entity_id")), fresh);
  EXPECT_EQ(db::asString(rows[1].at("details")), "identity renewed, replacing " + installationID_);
}

TEST_F(MovedDatabase, WithItsMachineKeyTheIdentityGoesOnWorking) {
  TempDir elsewhere;
  auto srv = moveTo(elsewhere, true);
  std::string admin = srv->login("boss", "Boss#2024");
  ASSERT_TRUE(waitFor([&] { return srv->get("/api/p2p/status", admin).json().value("online", false); }));
  auto st = srv->get("/api/p2p/status", admin).json();
  EXPECT_EQ(st["installation_id"], installationID_);
  EXPECT_EQ(st["secret_unreadable"], false);
  EXPECT_EQ(broker_.lastHeaders()["x-mivak-p2p-secret"], secret_);
}

// With a proxy named for the way out, the broker exempted from it and the local service
// not: the replay still goes straight to the local port, never to the proxy.
TEST(RelayProxy, ReplaysToTheLocalServiceNeverGoThroughAProxy) {
  FakeService proxy([](const httplib::Request&, httplib::Response& res) {
    res.status = 502;
    res.set_content("from the proxy", "text/plain");
  });
  ScopedEnv httpProxy("http_proxy", proxy.url()), noProxy("no_proxy", "localhost");
  FakeBroker broker;
  std::string base = broker.base();
  base.replace(base.find("127.0.0.1"), 9, "localhost");
  TestServer srv(quickRelay);
  addUser(srv.app(), {.username = "boss", .password = "Boss#2024", .role = "admin", .permissions = "*"});
  std::string admin = srv.login("boss", "Boss#2024");
  ASSERT_TRUE(srv.app().setSettings({{"p2p_broker_url", base}, {"p2p_enabled", "1"}}));
  ASSERT_TRUE(waitFor([&] { return srv.get("/api/p2p/status", admin).json().value("online", false); }));

  auto answer = broker.relay({{"id", "p1"}, {"method", "GET"}, {"path", "/api/settings"},
                              {"headers", {{"X-MIVAK-SESSION", admin}}}});
  ASSERT_TRUE(answer.is_object());
  EXPECT_EQ(answer["status"], 200) << answer.dump();
  EXPECT_EQ(answer["body"], srv.get("/api/settings", admin).body);
  EXPECT_TRUE(proxy.requests().empty()) << proxy.requests().size() << " requests went to the proxy";
}

TEST_F(Relay, RoutesGuardsAndAuditRows) {
  retireSeededAdmin(app());
  std::string helper = srv_->login("helper", "Helper#2024");
  std::string viewer = srv_->login("viewer", "Viewer#2024");
  auto refused = srv_->post("/api/p2p/enable", {}, helper);
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(refused.json()["error"], "admin_only");
  EXPECT_EQ(srv_->get("/api/p2p/status", viewer).status, 200);
  EXPECT_EQ(srv_->post("/api/p2p/disable", {}, viewer).status, 403);

  auto on = srv_->post("/api/p2p/enable", {}, admin_).json();
  EXPECT_EQ(on["enabled"], true);
  EXPECT_EQ(app().getSettings()["p2p_enabled"], "1");
  auto off = srv_->post("/api/p2p/disable", {}, admin_).json();
  EXPECT_EQ(off["enabled"], false);
  auto rows = app().db->Query("SELECT action, entity, entity_id FROM audit_logs WHERE entity='p2p' ORDER BY id").value();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(db::asString(rows[0].at("action")), "P2P_ENABLE");
  EXPECT_EQ(db::asString(rows[1].at("action")), "P2P_DISABLE");
  EXPECT_EQ(db::asString(rows[0].at("entity_id")), on["installation_id"]);
}

TEST_F(Relay, BrokerFailuresShowInTheStatus) {
  FakeBroker broker;
  broker.heartbeatStatus = 401;
  ASSERT_TRUE(app().setSettings({{"p2p_broker_url", broker.base()}, {"p2p_enabled", "1"}}));
  ASSERT_TRUE(waitFor([&] { return srv_->get("/api/p2p/status", admin_).json().value("last_error", "") != ""; }));
  auto st = srv_->get("/api/p2p/status", admin_).json();
  EXPECT_EQ(st["last_error"], "broker_heartbeat_http_401");
  EXPECT_EQ(st["online"], false);
  EXPECT_EQ(st["enabled"], true);
  EXPECT_EQ(broker.polls, 0) << "no poll without a heartbeat";
}

// A broker that nothing answers at: the status names the network failure by its code (the
// page labels it), with libcurl's sentence after it for the log.
TEST_F(Relay, AnUnreachableBrokerShowsANetworkCode) {
  int closedPort;
  {
    ProbeServer gone({});
    closedPort = gone.port();
  }
  ASSERT_TRUE(app().setSettings({{"p2p_broker_url", "http://127.0.0.1:" + std::to_string(closedPort) + "/api/v1/p2p"},
                                 {"p2p_enabled", "1"}}));
  ASSERT_TRUE(waitFor([&] { return srv_->get("/api/p2p/status", admin_).json().value("last_error", "") != ""; }));
  std::string error = srv_->get("/api/p2p/status", admin_).json().value("last_error", "");
  EXPECT_EQ(error.rfind("network_connect_failed: ", 0), 0u) << error;
  EXPECT_GT(error.size(), std::string("network_connect_failed: ").size()) << "libcurl's sentence follows the code";
}

TEST(RelayStatus, OnlineOnlyWhileTheLastBrokerSuccessIsRecent) {
  std::atomic<int> skewSeconds{0};
  TestServer srv([&](AppOptions& o) {
    quickRelay(o);
    o.now = [&] { return std::chrono::system_clock::now() + std::chrono::seconds(skewSeconds.load()); };
  });
  addUser(srv.app(), {.username = "boss", .password = "Boss#2024", .role = "admin", .permissions = "*"});
  std::string token = srv.login("boss", "Boss#2024");
  FakeBroker broker;
  ASSERT_TRUE(srv.app().setSettings({{"p2p_broker_url", broker.base()}, {"p2p_enabled", "1"}}));
  ASSERT_TRUE(waitFor([&] { return srv.get("/api/p2p/status", token).json().value("online", false); }));
  // The broker goes quiet: the next heartbeat hangs, so the agent stays connected on paper.
  broker.hangHeartbeat = true;
  int seen = broker.heartbeats;
  ASSERT_TRUE(waitFor([&] { return broker.heartbeats > seen; }));
  skewSeconds = 80;
  auto st = srv.get("/api/p2p/status", token).json();
  EXPECT_EQ(st["online"], false);
  EXPECT_EQ(st["enabled"], true);
  EXPECT_TRUE(st.contains("last_broker_ok"));
  EXPECT_TRUE(st.contains("last_poll_at"));
  EXPECT_FALSE(st.contains("secret"));
}

TEST_F(Relay, ABrokerAnsweringAtOnceDoesNotMakeThePollsSpin) {
  FakeBroker broker;
  broker.idlePollMs = 0;  // every poll answered 204 at once
  connect(broker);
  int before = broker.polls;
  std::this_thread::sleep_for(1500ms);
  int polls = broker.polls - before;
  // Six tasks, each at least 250 ms apart: at most 6 × 7 polls in that time.
  EXPECT_LE(polls, 42);
  EXPECT_GT(polls, 0);
}

// After a request the next poll follows at once; the least gap between polls is kept only
// after a poll that brought nothing. With a gap of an hour, twice as many queued requests
// as there are polls are all answered only if no task pauses after its request.
TEST(RelayPace, APollThatBroughtARequestIsFollowedAtOnce) {
  TestServer srv([](AppOptions& o) {
    quickRelay(o);
    o.timing.relayPollGap = std::chrono::hours(1);
  });
  addUser(srv.app(), {.username = "boss", .password = "Boss#2024", .role = "admin", .permissions = "*"});
  std::string token = srv.login("boss", "Boss#2024");
  FakeBroker broker;
  broker.idlePollMs = 30000;  // a long poll, as the broker holds it
  ASSERT_TRUE(srv.app().setSettings({{"p2p_broker_url", broker.base()}, {"p2p_enabled", "1"}}));
  ASSERT_TRUE(waitFor([&] { return srv.get("/api/p2p/status", token).json().value("online", false); }));
  std::vector<json> batch;
  for (int i = 0; i < 24; ++i) {
    batch.push_back({{"id", "q" + std::to_string(i)}, {"method", "GET"}, {"path", "/api/auth/me"},
                     {"headers", {{"X-MIVAK-SESSION", token}}}});
  }
  EXPECT_EQ(broker.relayAll(batch, 30s), batch.size());
}

// What the local front end answers in a form the relay cannot carry gets the API's own
// answer instead: a target beyond the front end's limit (which it cuts off, far beyond)
// is 414, a redirect to the clean form of a path is the API's 404. (Dot segments never
// reach the front end: the replay resolves them, so "/api/./x" is "/api/x".)
TEST_F(Relay, LongAndUncleanPathsGetTheAPIsAnswers) {
  FakeBroker broker;
  connect(broker);
  struct Case {
    std::string path;
    int status;
    const char* error;
  } cases[] = {
      {"/api/" + std::string(8000, 'a'), 404, "not_found"},
      {"/api/" + std::string(9000, 'a'), 414, "uri_too_long"},
      {"/api/" + std::string(70000, 'a'), 414, "uri_too_long"},
      {"/api//system/info", 404, "not_found"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.substr(0, 40) + " (" + std::to_string(c.path.size()) + " characters)");
    auto answer = broker.relay({{"id", "long-" + std::to_string(++n)}, {"method", "GET"}, {"path", c.path},
                                {"headers", {{"X-MIVAK-SESSION", admin_}}}});
    ASSERT_TRUE(answer.is_object());
    EXPECT_EQ(answer["status"], c.status);
    auto body = json::parse(answer["body"].get<std::string>(), nullptr, false);
    EXPECT_EQ(body.value("error", ""), c.error) << answer["body"];
  }
  // The clean path answers as ever.
  auto info = broker.relay({{"id", "info"}, {"method", "GET"}, {"path", "/api/system/info"}});
  ASSERT_TRUE(info.is_object());
  EXPECT_EQ(info["status"], 200);
}

}  // namespace
}  // namespace mivak::testing
