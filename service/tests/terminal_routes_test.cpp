// The terminal routes over HTTP: guards, the save rule, typed confirmations, the merge of
// duplicate rows, delete, and the answers of the terminal operations as the browser gets
// them, with simulated terminals behind the real adapter.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "app/app.h"
#include "build_config.h"
#include "db/convert.h"
#include "support/accounts.h"
#include "support/test_app.h"
#include "terminals/device_manager.h"
#include "terminals/pretest.h"
#include "zksim.h"

namespace mivak {
namespace {

using namespace std::chrono_literals;
using testing::addUser;
using testing::TestServer;
using zksim::json;

// Runs the service with an administrator and a user who has just the devices.view permission, and
// puts one simulated terminal with one user and one punch beside it. That terminal is not in the
// database yet: a test saves it with saveSim or through the save route.
class TerminalRoutes : public ::testing::Test {
 protected:
  void SetUp() override {
    srv_ = std::make_unique<TestServer>([this](AppOptions& o) {
      // The service takes its time from here, so a test ages a pretest by adding to offset_
      // instead of waiting. The clock may be read on a server thread while a test changes it,
      // hence the atomic.
      o.now = [this] { return TimePoint(std::chrono::seconds(base_ + offset_.load())); };
    });
    admin_ = srv_->login("admin", build::kDefaultAdminPassword);
    addUser(app(), {.username = "viewer", .permissions = "devices.view"});
    // addUser was given no password, so secret-1 has to match the one it sets by default.
    viewer_ = srv_->login("viewer", "secret-1");
    sim_ = std::make_unique<zksim::Simulator>(json::parse(R"({"serial": "SN-A", "users": [
        {"id": "57", "name": "Ali", "card": "9001", "fingers": [1]}],
        "logs": [{"id": "57", "time": "2026-12-01 08:02:11"}]})"));
    std::string err;
    ASSERT_TRUE(sim_->start("127.0.0.11", 0, &err)) << err;
  }
  // Ends the service while the simulator still runs. Left to the destructor, members go in reverse
  // order, and sim_ would end before the service that may still be talking to it.
  void TearDown() override { srv_.reset(); }

  App& app() { return srv_->app(); }
  // Checks the HTTP status on the way and returns the parsed body; an empty token means the
  // administrator's. The check is an EXPECT, so after a mismatch the test goes on with whatever
  // body came.
  Json post(const std::string& path, const std::map<std::string, std::string>& form, int want,
            const std::string& token = "") {
    auto r = srv_->post(path, form, token.empty() ? admin_ : token);
    EXPECT_EQ(r.status, want) << path << ": " << r.body;
    return r.json();
  }
  // The tests use the result as the id of the row an INSERT made. A failed statement marks the
  // test as failed and gives 0.
  std::int64_t exec(const std::string& sql, const db::Args& args = {}) {
    auto r = app().db->Exec(sql, args);
    EXPECT_TRUE(r) << sql << ": " << r.error();
    return r ? *r : 0;
  }
  // Gives -1 when the query fails or has no row, so that a failure cannot pass for a count of 0.
  // It reads the first column of the first row, so the statement should select a single value.
  std::int64_t count(const std::string& sql, const db::Args& args = {}) {
    auto r = app().db->Query(sql, args);
    return r && !r->empty() ? db::asInt64(r->front().begin()->second) : -1;
  }
  std::int64_t audits(const std::string& action) {
    return count("SELECT COUNT(*) FROM audit_logs WHERE action=?", {action});
  }
  std::string lastAuditDetails(const std::string& action) {
    auto r = app().db->Query("SELECT details FROM audit_logs WHERE action=? ORDER BY id DESC LIMIT 1", {action});
    return r && !r->empty() ? db::str(r->front(), "details") : "<none>";
  }
  std::int64_t saveSim(const zksim::Simulator& sim, const std::string& branch = "Cairo") {
    return exec("INSERT INTO devices(name, ip, port, branch, serial_number) VALUES(?,?,?,?,?)",
                {"Gate " + sim.host(), sim.host(), sim.port(), branch, sim.host() == "127.0.0.11" ? "SN-A" : ""});
  }

  std::int64_t base_ = 1'800'000'000;
  std::atomic<std::int64_t> offset_{0};
  std::unique_ptr<TestServer> srv_;
  std::string admin_, viewer_;
  std::unique_ptr<zksim::Simulator> sim_;
};

TEST_F(TerminalRoutes, GuardsAndTheHiddenKey) {
  exec("INSERT INTO devices(name, ip, port, communication_key) VALUES('Gate', '127.0.0.11', 4370, '4321')");
  struct Case {
    const char* path;
    bool viewerAllowed;
  };
  const Case cases[] = {
      {"/api/devices/list", true},          {"/api/devices/live", true},
      {"/api/devices/save", false},         {"/api/devices/pretest", false},
      {"/api/devices/delete", false},       {"/api/devices/cleanup-duplicates", false},
      {"/api/devices/clear-cards", false},  {"/api/devices/clear-all", false},
      {"/api/devices/discover", false},     {"/api/devices/sync-time", false},
      {"/api/devices/test", false},         {"/api/devices/take-control", false},
      {"/api/employees/sync", false},       {"/api/employees/enroll-finger", false},
  };
  for (const Case& c : cases) {
    // Id 999 belongs to no saved terminal, so the result rests on the permission alone. For the
    // two routes a viewer may use, any status other than 403 will do.
    auto r = srv_->post(c.path, {{"id", "999"}}, viewer_);
    if (c.viewerAllowed) {
      EXPECT_NE(r.status, 403) << c.path;
    }
    else EXPECT_EQ(r.status, 403) << c.path;
  }
  Json seen = post("/api/devices/list", {}, 200, viewer_);
  // The four-digit key comes back as six stars, so not even its length shows.
  EXPECT_EQ(seen["rows"][0]["communication_key"], "******");
  Json full = post("/api/devices/list", {}, 200);
  EXPECT_EQ(full["rows"][0]["communication_key"], "******") << "the key is never sent back";
  Json live = post("/api/devices/live", {}, 200, viewer_);
  // The number of fields is fixed so that a column slipping into the live answer fails the test.
  EXPECT_EQ(live["rows"][0].size(), 9u);
}

// A save needs the tested mark and a pretest stamp for the same address, port and serial that is
// at most 300 seconds old. Each refused case breaks one condition or one field and leaves the rest
// right, so the error shows which check answered.
TEST_F(TerminalRoutes, SaveNeedsAFreshPretest) {
  const std::string ip = "127.0.0.30";
  // Port 0 and machine number 0 mean the defaults, 4370 and 1, as the saved row shows. The stamps
  // are put under 4370, so the save has to settle the port before it looks for a stamp.
  std::map<std::string, std::string> form = {{"ip", ip}, {"port", "0"}, {"serial_number", "SN-Z"}, {"tested", "1"},
                                             {"name", "Gate"}, {"communication_key", "0"}, {"machine_no", "0"}};
  struct Case {
    const char* what;
    std::function<void(std::map<std::string, std::string>&)> change;
    std::function<void()> stamp;
    const char* error;  // "" when saved
  };
  // Returns a step that stamps the pretest at the present time and then moves the clock on by age,
  // which makes the stamp exactly that old at the save. Port and age are captured by value because
  // the step runs after stampAt has returned.
  auto stampAt = [&](int port, std::int64_t age) {
    return [&, port, age] {
      app().pretests.put(pretestKey(ip, port, "SN-Z"), app().now());
      offset_ += age;
    };
  };
  // The case without a pretest has to stay first: a stamp put by an earlier case may still be held
  // by the service and would let it pass. The later cases put a fresh stamp of their own.
  const Case cases[] = {
      {"no pretest", nullptr, nullptr, "device_test_required"},
      {"not marked tested", [](auto& f) { f["tested"] = "0"; }, stampAt(4370, 0), "device_test_required"},
      {"301 s old", nullptr, stampAt(4370, 301), "device_test_required"},
      {"address edited after the pretest", [&](auto& f) { f["ip"] = "127.0.0.31"; }, stampAt(4370, 0),
       "device_test_required"},
      {"bad address", [](auto& f) { f["ip"] = "gate.local"; }, stampAt(4370, 0), "invalid_ip"},
      {"key with letters", [](auto& f) { f["communication_key"] = "12a"; }, stampAt(4370, 0),
       "invalid_communication_key"},
      {"key above 999999", [](auto& f) { f["communication_key"] = "1000000"; }, stampAt(4370, 0),
       "invalid_communication_key"},
      {"port 0 is 4370, 300 s still passes", nullptr, stampAt(4370, 300), ""},
  };
  for (const Case& c : cases) {
    exec("DELETE FROM devices");
    auto f = form;
    if (c.change) c.change(f);
    if (c.stamp) c.stamp();
    Json a = post("/api/devices/save", f, *c.error ? 400 : 200);
    if (*c.error) {
      EXPECT_EQ(a["error"], c.error) << c.what;
      continue;
    }
    EXPECT_EQ(a["serial_number"], "SN-Z") << c.what;
    auto row = app().db->Query("SELECT * FROM devices WHERE id=?", {a["id"].get<std::int64_t>()});
    ASSERT_TRUE(row && row->size() == 1) << c.what;
    EXPECT_EQ(db::i64(row->front(), "port"), 4370);
    EXPECT_EQ(db::i64(row->front(), "machine_no"), 1);
    EXPECT_EQ(db::str(row->front(), "status"), "online");
  }
  // One of the eight cases saves; the refusals write no audit entry.
  EXPECT_EQ(audits("SAVE_DEVICE"), 1);
}

// Here the stamp that the save needs comes from the pretest route itself, after a real exchange
// with the simulator, where the test before planted it.
TEST_F(TerminalRoutes, PretestThenSaveAndDuplicates) {
  std::map<std::string, std::string> probe = {{"ip", sim_->host()}, {"port", std::to_string(sim_->port())}};
  Json p = post("/api/devices/pretest", probe, 200);
  EXPECT_EQ(p["serial_number"], "SN-A");
  EXPECT_EQ(p["duplicate"], false);
  EXPECT_EQ(lastAuditDetails("PRETEST_DEVICE"), "SN-A");

  auto form = probe;
  // The address and port stay those of the probe. They have to, since the stamp belongs to them
  // and to the serial the terminal reported.
  form.insert({{"serial_number", "SN-A"}, {"tested", "1"}, {"name", "Gate"}, {"branch", "Giza"}});
  Json saved = post("/api/devices/save", form, 200);
  std::int64_t id = saved["id"];
  EXPECT_EQ(count("SELECT COUNT(*) FROM branches WHERE name='Giza'"), 1);
  // The clock has not moved, so the stamp is still fresh, and the refusal comes from the check for
  // duplicates.
  EXPECT_EQ(post("/api/devices/save", form, 400)["error"], "device_already_exists") << "a second new terminal";
  // With the id, the same address and serial are an edit of that row, which must not count as a
  // duplicate of itself.
  form["id"] = std::to_string(id);
  form["name"] = "Main gate";
  post("/api/devices/save", form, 200);
  EXPECT_EQ(count("SELECT COUNT(*) FROM devices WHERE name='Main gate'"), 1);
  EXPECT_EQ(post("/api/devices/pretest", {{"ip", "127.0.0.99"}, {"port", std::to_string(sim_->port())}}, 400)["error"],
            "SDK_CONNECT_FAILED");

  // The probe takes only what the save would store: an address that is none, or a key
  // that is no number up to six digits, never reaches the adapter.
  struct Bad {
    const char *ip, *key, *error;
  } bad[] = {
      {"gate.local", "", "invalid_ip"},
      {"127.0.0.1 -Action clear", "", "invalid_ip"},
      {"", "", "invalid_ip"},
      {"127.0.0.300", "", "invalid_ip"},
      {sim_->host().c_str(), "1234567", "invalid_communication_key"},
      {sim_->host().c_str(), "12ab", "invalid_communication_key"},
  };
  // Taken after the probes above, so the comparison at the end sees just the refused ones, which
  // must leave no audit entry.
  const int before = audits("PRETEST_DEVICE");
  for (const auto& b : bad) {
    EXPECT_EQ(post("/api/devices/pretest", {{"ip", b.ip}, {"port", std::to_string(sim_->port())},
                                            {"communication_key", b.key}}, 400)["error"],
              b.error)
        << b.ip << " " << b.key;
  }
  EXPECT_EQ(audits("PRETEST_DEVICE"), before);
}

// Apart from blanks at its ends, the text has to match exactly: lower case and a doubled inner
// space are refused. Each operation has its own word, so that one typed for another cannot start
// it; even the word for deleting everything does not clear the attendance.
TEST_F(TerminalRoutes, TypedConfirmations) {
  std::int64_t id = saveSim(*sim_);
  struct Case {
    const char* path;
    const char* word;
    bool proceeds;
    const char* auditAction;
  };
  // The accepted clear-all stands last. It empties the terminal, and its entry has to be the
  // newest CLEAR_DEVICE one when the details are read below.
  const Case cases[] = {
      {"/api/devices/clear-cards", "clear cards", false, "CLEAR_DEVICE_CARDS"},
      {"/api/devices/clear-cards", "CLEAR LOGS", false, "CLEAR_DEVICE_CARDS"},
      {"/api/devices/clear-attendance", "DELETE ALL DEVICE DATA", false, "CLEAR_DEVICE"},
      {"/api/devices/clear-all", "DELETE ALL  DEVICE DATA", false, "CLEAR_DEVICE"},
      {"/api/devices/clear-cards", "  CLEAR CARDS  ", true, "CLEAR_DEVICE_CARDS"},
      {"/api/devices/clear-attendance", " CLEAR LOGS", true, "CLEAR_DEVICE"},
      {"/api/devices/clear-all", "DELETE ALL DEVICE DATA ", true, "CLEAR_DEVICE"},
  };
  for (const Case& c : cases) {
    // clear-attendance and clear-all share the action CLEAR_DEVICE, so each call is checked by the
    // difference it makes and not by a total.
    std::int64_t before = audits(c.auditAction);
    Json a = post(c.path, {{"id", std::to_string(id)}, {"confirmation", c.word}}, c.proceeds ? 200 : 400);
    if (!c.proceeds) {
      EXPECT_EQ(a["error"], "confirmation_required") << c.path << " " << c.word;
      EXPECT_EQ(audits(c.auditAction), before) << c.path << ": no audit on refusal";
    } else {
      EXPECT_EQ(audits(c.auditAction), before + 1) << c.path;
    }
  }
  EXPECT_EQ(lastAuditDetails("CLEAR_DEVICE"), "all=true");
  // The detail is the number of cards cleared: the terminal had one, that of user 57.
  EXPECT_EQ(lastAuditDetails("CLEAR_DEVICE_CARDS"), "1");
  EXPECT_TRUE(sim_->state()["users"].empty());
  // A refused word never reaches the terminal: no unknown-id error, just the refusal.
  EXPECT_EQ(post("/api/devices/clear-all", {{"id", "999"}}, 400)["error"], "confirmation_required");
  // With the right word the unknown id is noticed, which shows the order of the checks:
  // confirmation first, then the device.
  EXPECT_EQ(post("/api/devices/clear-all", {{"id", "999"}, {"confirmation", "DELETE ALL DEVICE DATA"}}, 400)["error"],
            "device_not_found");
}

// Rows 2, 3 and 8 share an address without a serial, row 5 has a serial there: 3 and 8 go
// into 2, their punches with new keys (the one that would collide is the same punch twice).
TEST_F(TerminalRoutes, DuplicateCleanUp) {
  // The ids are set by hand because they decide the outcome: of 2, 3 and 8, the lowest stays. They
  // are also part of the punch keys below.
  for (auto [id, serial] : std::vector<std::pair<int, const char*>>{{2, ""}, {3, ""}, {5, "SN-5"}, {8, ""}}) {
    exec("INSERT INTO devices(id, name, ip, port, serial_number) VALUES(?, ?, '127.0.0.50', 4370, ?)",
         {id, "T" + std::to_string(id), serial});
  }
  std::int64_t emp = exec("INSERT INTO employees(employee_code, biometric_user_id, name_ar) VALUES('57','57','x')");
  // Builds the key as the import does, with the device id in it. This is why a moved punch needs a
  // new key: left as "ZK|3|...", it would not be recognised when the terminal is next read through
  // row 2, and the punch would be stored twice.
  auto punch = [&](int dev, const std::string& time) {
    std::string key = "ZK|" + std::to_string(dev) + "|57|" + time + "|1|0";
    exec("INSERT INTO attendance(employee_id, punch_time, punch_type, source, device_id, device_log_key) "
         "VALUES(?,?,'IN','device',?,?)",
         {emp, time, dev, key});
  };
  punch(2, "2026-12-01 08:00:00");
  punch(3, "2026-12-01 08:00:00");  // the same punch, imported through row 3 as well
  punch(3, "2026-12-02 08:00:00");
  punch(8, "2026-12-03 08:00:00");
  punch(5, "2026-12-04 08:00:00");
  // A fingerprint template also points at a device row, so this one has to follow from row 3 to
  // row 2.
  exec("INSERT INTO fingerprint_templates(employee_id, finger_index, template_data, device_id) VALUES(?,1,'T',3)", {emp});

  Json a = post("/api/devices/cleanup-duplicates", {}, 200);
  EXPECT_EQ(a["removed"], 2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM devices"), 2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM devices WHERE id IN (2,5)"), 2);
  // Row 2 had one punch, row 3 two and row 8 one. With a new key, the first of row 3 equals the
  // one of row 2 and is dropped, which leaves 1 + 1 + 1 = 3.
  EXPECT_EQ(count("SELECT COUNT(*) FROM attendance WHERE device_id=2"), 3);
  EXPECT_EQ(count("SELECT COUNT(*) FROM attendance WHERE device_id=2 AND device_log_key LIKE 'ZK|2|%'"), 3)
      << "moved punches carry the kept terminal's key";
  EXPECT_EQ(count("SELECT COUNT(*) FROM attendance WHERE device_id=5"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM fingerprint_templates WHERE device_id=2"), 1);
  // A second run finds nothing to merge: row 5, with its serial, is not taken for a duplicate of
  // row 2.
  EXPECT_EQ(post("/api/devices/cleanup-duplicates", {}, 200)["removed"], 0);
}

TEST_F(TerminalRoutes, DeleteAnswersWhatHappened) {
  // No row has this id, yet the answer is a success and is audited: deleting what is not there
  // counts as done.
  Json a = post("/api/devices/delete", {{"id", "4242"}}, 200);
  EXPECT_EQ(a, (Json{{"ok", true}, {"deleted", true}}));
  EXPECT_EQ(audits("DELETE_DEVICE"), 1);
  // A statement that fails is answered as the failure it is, and leaves no audit row.
  exec("CREATE TRIGGER keep_devices BEFORE DELETE ON devices BEGIN SELECT RAISE(ABORT, 'kept'); END");
  // A real row is needed here, because SQLite runs the trigger for each row deleted and would not
  // run it for an unknown id.
  std::int64_t id = saveSim(*sim_);
  Json failed = post("/api/devices/delete", {{"id", std::to_string(id)}}, 500);
  EXPECT_EQ(failed["ok"], false);
  EXPECT_EQ(audits("DELETE_DEVICE"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM devices"), 1);
}

// The steps build on each other. The sync stores the terminal's only punch, so the direct pull
// after it inserts 0, and employee 57 exists beforehand, so that reading users adds nobody.
TEST_F(TerminalRoutes, OperationsAnswerThroughTheRoutes) {
  std::int64_t id = saveSim(*sim_);
  std::string sid = std::to_string(id);
  exec("INSERT INTO employees(employee_code, biometric_user_id, name_ar, branch) VALUES('57','57','x','Cairo')");

  Json t = post("/api/devices/test", {{"id", sid}}, 200);
  EXPECT_EQ(t["ok"], true);
  EXPECT_EQ(t["serial_number"], "SN-A");
  EXPECT_EQ(post("/api/devices/test", {{"id", "999"}}, 400)["error"], "device_not_found");

  Json sync = post("/api/devices/sync", {{"id", sid}, {"mode", "logs"}}, 200);
  // Even in logs mode the answer carries the fields for users and templates, at 0, so the page can
  // read the same fields in each mode. The count of 13 holds that set fixed.
  EXPECT_EQ(sync.size(), 13u);
  EXPECT_EQ(sync["new_users"], 0);
  EXPECT_EQ(sync["templates_saved"], 0);
  EXPECT_EQ(sync["new_movements"], 1);
  EXPECT_EQ(sync["attendance_source"], "direct_device");

  Json logs = post("/api/devices/pull-logs-direct", {{"id", sid}}, 200);
  EXPECT_EQ(logs["inserted"], 0);
  // The detail of this audit entry is the number of punches inserted, here none.
  EXPECT_EQ(lastAuditDetails("PULL_DEVICE_LOGS"), "0");
  post("/api/devices/pull-users", {{"id", sid}}, 200);
  EXPECT_NE(lastAuditDetails("PULL_DEVICE_EMPLOYEES"), "<none>");
  Json bio = post("/api/devices/pull-biometrics", {{"id", sid}}, 200);
  EXPECT_EQ(bio["employees_updated"], 1);
  // The terminal's single user has one finger and one card, which gives the three ones.
  EXPECT_EQ(lastAuditDetails("PULL_BIOMETRICS"), "users=1 fingers=1 cards=1");
  Json stats = post("/api/devices/refresh-biometric-stats", {{"id", sid}}, 200);
  EXPECT_EQ(stats["users"], 1);
  Json clock = post("/api/devices/sync-time", {{"id", sid}}, 200);
  EXPECT_TRUE(clock.contains("device_time"));

  sim_->setFaults({{"refuse", true}});
  Json off = post("/api/devices/test", {{"id", sid}}, 200);
  EXPECT_EQ(off["ok"], false) << "an unreachable terminal is an answer, not an error";
  // A failed sync, unlike a failed test, is answered with 400.
  EXPECT_EQ(post("/api/devices/sync", {{"id", sid}, {"mode", "full"}}, 400)["ok"], false);
}

// One terminal that fails must not fail the rest: the request is answered with 200, each terminal
// has its row, and ok in the row tells how it went.
TEST_F(TerminalRoutes, SyncAllReportsEachTerminal) {
  auto other = std::make_unique<zksim::Simulator>(json::parse(R"({"serial": "SN-B"})"));
  std::string err;
  ASSERT_TRUE(other->start("127.0.0.12", 0, &err)) << err;
  std::int64_t a = saveSim(*sim_), b = saveSim(*other);
  other->setFaults({{"refuse", true}});
  Json all = post("/api/devices/sync-all", {{"mode", "full"}}, 200);
  ASSERT_EQ(all["rows"].size(), 2u);
  EXPECT_EQ(all["rows"][0]["device_id"], a);
  EXPECT_EQ(all["rows"][0]["ok"], true);
  EXPECT_EQ(all["rows"][0]["new_movements"], 1);
  EXPECT_EQ(all["rows"][1]["device_id"], b);
  EXPECT_EQ(all["rows"][1]["ok"], false);
  // A failed row leaves the count out, where a 0 would read as "nothing new on this terminal".
  EXPECT_FALSE(all["rows"][1].contains("new_movements"));
}

// What an adapter says when it fails reaches the page as a code in "error", with the
// adapter's own text only in "detail": in the rows of sync-all and of an upload, and in the
// answer of a test.
TEST_F(TerminalRoutes, AdapterTextsGoInTheDetail) {
  std::int64_t dev = saveSim(*sim_);
  std::int64_t emp = exec("INSERT INTO employees(employee_code, biometric_user_id, name_ar, branch) VALUES('71','71','x','Cairo')");
  struct Case {
    const char* what;
    std::string script, code, detail;
  };
  // The first adapter answers in proper form but has a sentence where a code belongs, so the
  // service puts terminal_error there and moves the sentence to the detail. The second prints no
  // answer and exits with 1, so the service supplies both; what it wrote to the error stream is
  // not passed on.
  const Case cases[] = {
      {"a text of its own", "echo '{\"ok\":false,\"error\":\"Connect failed: the SDK said 0x80004005\"}'",
       "terminal_error", "Connect failed: the SDK said 0x80004005"},
      {"a code with its detail", "echo 'The SDK is not registered.' >&2; exit 1", "ZK_SDK_NO_VALID_RESPONSE",
       "exit status 1"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A program of its own for each case: a script that a child of the case before still
    // runs cannot be opened for writing (ETXTBSY), and would answer in this case's place.
    std::string host = srv_->root() + "/text-host-" + std::to_string(++n);
    // The stream is a temporary and closes at the end of this statement, so the script is complete
    // on disk before it is made executable and run.
    std::ofstream(host) << "#!/bin/sh\n" << c.script << "\n";
    std::filesystem::permissions(host, std::filesystem::perms::owner_all);
    app().devices->setBridgeProgram(host);
    auto check = [&](const Json& j, const char* where) {
      EXPECT_EQ(j["ok"], false) << where;
      EXPECT_EQ(j["error"], c.code) << where << " " << j.dump();
      // A missing detail is read as an empty text and fails the comparison instead of throwing.
      EXPECT_EQ(j.value("detail", ""), c.detail) << where << " " << j.dump();
    };
    check(post("/api/devices/sync-all", {{"mode", "full"}}, 200)["rows"][0], "sync-all");
    check(post("/api/devices/test", {{"id", std::to_string(dev)}}, 200), "test");
    Json bulk = post("/api/employees/sync-bulk", {{"employee_ids", std::to_string(emp)}}, 400);
    // The top-level code speaks of the whole upload. The adapter's code is found further in, once
    // in the terminal's row and once in the employee's.
    EXPECT_EQ(bulk["error"], "some_employees_failed_to_sync");
    check(bulk["result"]["devices"][0], "upload, the terminal's row");
    check(bulk["result"]["results"][0], "upload, the employee's row");
  }
}

TEST_F(TerminalRoutes, DiscoverReadsThePortFromTheQueryOnly) {
  // Guards the set of ports, as the search may try addresses from several threads at once.
  std::mutex mu;
  std::set<int> ports;
  // With these hooks the search sees one local net, an empty ARP table and no address that
  // answers. The test then depends on no real network, and the ports tried are what is left to
  // observe.
  app().devices->discoveryHooks = DiscoveryHooks{
      .localNets = [] { return LocalNets{{"127.0.5"}, {"127.0.5.1"}}; },
      .arp = [] { return std::string(); },
      .tcp = [&](const std::string&, int port, std::chrono::milliseconds) {
        std::lock_guard lk(mu);
        ports.insert(port);
        return false;
      },
      .ping = [](const std::string&, std::chrono::milliseconds) { return false; }};
  Json a = post("/api/devices/discover", {{"port", "5000"}}, 200);
  EXPECT_EQ(a["rows"], Json::array());
  EXPECT_EQ(a["prefixes"], Json::array({"127.0.5"}));
  // The 5000 sent in the form is ignored, and the default is tried.
  EXPECT_EQ(ports, std::set<int>{4370});
  ports.clear();
  post("/api/devices/discover?port=5001", {}, 200);
  EXPECT_EQ(ports, std::set<int>{5001});
}

TEST_F(TerminalRoutes, EmployeeUploadRoutes) {
  saveSim(*sim_);
  std::int64_t a = exec("INSERT INTO employees(employee_code, biometric_user_id, name_ar, branch) VALUES('61','61','x','Cairo')");
  std::int64_t b = exec("INSERT INTO employees(employee_code, biometric_user_id, name_ar, branch) VALUES('62','62','y','Cairo')");
  exec("INSERT INTO employees(employee_code, biometric_user_id, name_ar, branch, is_active) VALUES('63','63','z','Cairo',0)");
  // None of "x", "0" and "-3" is a usable id, so the list counts as empty and the upload takes the
  // active employees, 61 and 62. The inactive 63 is left out.
  Json bulk = post("/api/employees/sync-bulk", {{"employee_ids", "x, 0,-3"}}, 200);
  EXPECT_EQ(bulk["requested"], 2) << "all active employees";
  EXPECT_EQ(bulk["results"][0]["employee_id"], a);
  EXPECT_EQ(bulk["results"][1]["employee_id"], b);
  EXPECT_EQ(lastAuditDetails("SYNC_EMPLOYEES_BULK"), "count=2");
  // An empty list narrowed to a branch without employees leaves nobody to upload, which is an
  // error and not a success with a count of 0.
  EXPECT_EQ(post("/api/employees/sync-bulk", {{"employee_ids", ""}, {"branch", "Nowhere"}}, 400)["error"],
            "employees_required");

  Json one = post("/api/employees/sync", {{"id", std::to_string(a)}}, 200);
  EXPECT_EQ(one["employee_id"], a);
  sim_->setFaults({{"refuse", true}});
  Json failed = post("/api/employees/sync", {{"id", std::to_string(a)}}, 400);
  EXPECT_EQ(failed["ok"], false);
  EXPECT_EQ(failed["error"], "some_employees_failed_to_sync");
  EXPECT_EQ(failed["failed"], 1);
  Json bulkFailed = post("/api/employees/sync-bulk", {{"employee_ids", std::to_string(b)}}, 400);
  // A failed bulk upload holds its tally under "result", while the single upload above has it at
  // the top level.
  EXPECT_EQ(bulkFailed["result"]["failed"], 1);
  // Of the two single uploads the first succeeded; the failed one wrote no entry.
  EXPECT_EQ(audits("SYNC_EMPLOYEE"), 1);
}

TEST_F(TerminalRoutes, EmployeeBiometricRoutes) {
  std::int64_t dev = saveSim(*sim_);
  // The employee code differs from the terminal id, so the requests below have to find the
  // terminal's user by the id.
  std::int64_t ali = exec("INSERT INTO employees(employee_code, biometric_user_id, name_ar, branch) VALUES('E-57','57','x','Cairo')");
  std::map<std::string, std::string> f = {{"employee_id", std::to_string(ali)}, {"device_id", std::to_string(dev)}};
  Json st = post("/api/employees/biometric-status", f, 200);
  EXPECT_EQ(st["finger_indices"], Json::array({1}));
  auto enrol = f;
  enrol["finger_index"] = "6";
  Json e = post("/api/employees/enroll-finger", enrol, 200);
  EXPECT_EQ(e["finger_indices"], Json::array({1, 6}));
  EXPECT_EQ(lastAuditDetails("ENROLL_FINGER"), "finger=6");
  // Counted from 0, ten fingers end at index 9, so 10 is the first one out of range.
  enrol["finger_index"] = "10";
  EXPECT_EQ(post("/api/employees/enroll-finger", enrol, 400)["error"], "finger_index_invalid");
  auto clear = f;
  clear["device_user_id"] = "57";
  post("/api/employees/clear-card", clear, 200);
  EXPECT_EQ(lastAuditDetails("CLEAR_EMPLOYEE_CARD"), "57");
  // Reads the employee back through another route, to show that the new finger and the cleared
  // card have reached the employee's record too.
  auto r = srv_->get("/api/employees/get?id=" + std::to_string(ali), admin_);
  ASSERT_EQ(r.status, 200) << r.body;
  Json got = r.json();
  EXPECT_EQ(got["row"]["finger_indices"], Json::array({1, 6}));
  EXPECT_EQ(got["row"]["card_number"], "");
}

// Terminal ids of more digits than terminals hold: refused at the save; one stored before
// that rule must not stop the choice of the next id (it overflowed and ended the service).
TEST_F(TerminalRoutes, OverlongTerminalIDs) {
  std::int64_t dev = saveSim(*sim_);
  // The third id has eleven digits once its blanks are taken out, so spacing does not get an
  // overlong number past the check.
  for (const char* bio : {"99999999999999999999", "12345678901", "1234 5678 901"}) {
    Json refused = post("/api/employees/save", {{"employee_code", "LONG"}, {"biometric_user_id", bio}}, 400);
    EXPECT_EQ(refused["error"], "invalid_biometric_user_id") << bio;
  }
  // Ten digits are still accepted. With this id taken, the highest plus one would have eleven
  // digits, so the next id cannot be found by counting up.
  post("/api/employees/save", {{"employee_code", "TEN"}, {"biometric_user_id", "9999999999"}, {"branch", "Cairo"}}, 200);
  // Twenty digits do not fit a 64-bit integer. The row is inserted directly, as the save route
  // would refuse it.
  exec("INSERT INTO employees(employee_code, biometric_user_id, name_ar) VALUES('LONG', '99999999999999999999', 'x')");
  exec("INSERT INTO employees(employee_code, biometric_user_id, name_ar) VALUES('ONE', '1', 'x')");
  auto save = [&](const std::string& code) {
    Json j = post("/api/employees/save", {{"employee_code", code}, {"branch", "Cairo"}, {"is_active", "1"}}, 200);
    return std::to_string(j["id"].get<std::int64_t>());
  };
  auto bioOf = [&](const std::string& id) {
    auto r = app().db->Query("SELECT biometric_user_id FROM employees WHERE id=?", {id});
    return r && !r->empty() ? db::str(r->front(), "biometric_user_id") : "<none>";
  };

  // Saved without a terminal id. Id 1 is taken by the employee ONE, so the lowest free one is 2.
  std::string z1 = save("Z-1");
  Json st = post("/api/employees/biometric-status", {{"employee_id", z1}, {"device_id", std::to_string(dev)}}, 200);
  EXPECT_EQ(st["device_user_id"], "2") << "past the largest id terminals hold, the lowest free one";
  EXPECT_EQ(bioOf(z1), "2");
  // The same choice, followed by an upload instead of a status request; with 2 now taken, the id
  // is 3.
  std::string z2 = save("Z-2");
  Json synced = post("/api/employees/sync", {{"id", z2}}, 200);
  EXPECT_EQ(synced["synced"], 1);
  EXPECT_EQ(bioOf(z2), "3");
  EXPECT_FALSE(sim_->state()["users"].empty());
}

// A card clear the terminal carried out in part: the cleared cards are blanked and
// audited, the terminal's card count is what is left, and the answer says which stay.
TEST_F(TerminalRoutes, PartialCardClear) {
  sim_->seed(json::parse(R"({"users": [
      {"id": "17", "name": "Ali", "card": "9001"}, {"id": "18", "name": "Mona", "card": "9002"},
      {"id": "19", "name": "Omar", "card": "9003"}]})"));
  std::int64_t dev = saveSim(*sim_);
  exec("UPDATE devices SET device_card_count=3 WHERE id=?", {dev});
  for (auto [id, card] : {std::pair{"17", "9001"}, {"18", "9002"}, {"19", "9003"}}) {
    exec("INSERT INTO employees(employee_code, biometric_user_id, name_ar, branch, card_number) VALUES(?,?,'x','Cairo',?)",
         {std::string("E-") + id, id, card});
  }
  // The terminal does not carry out writes for user 18, so that card stays while the clears of 17
  // and 19 go through.
  sim_->setFaults({{"drop_writes", {"18"}}});
  // The status is 400 although two cards were cleared, so the answer has to list both what was
  // done and what was not.
  Json a = post("/api/devices/clear-cards", {{"id", std::to_string(dev)}, {"confirmation", "CLEAR CARDS"}}, 400);
  EXPECT_EQ(a["ok"], false);
  EXPECT_EQ(a["error"], "some_cards_not_cleared");
  EXPECT_EQ(a["cleared"], 2);
  EXPECT_EQ(a["cleared_ids"], Json::array({"17", "19"}));
  EXPECT_EQ(a["failed"], Json::array({"18"}));
  EXPECT_EQ(a["cards_left"], 1);
  EXPECT_EQ(lastAuditDetails("CLEAR_DEVICE_CARDS"), "cleared=2 failed=1");
  // The stored count starts at 3; two cards cleared leave 1, the same as cards_left.
  EXPECT_EQ(count("SELECT device_card_count FROM devices WHERE id=?", {dev}), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM employees WHERE card_number=''"), 2);
  // Employee 18 keeps the stored card, because the terminal still has it. Blanking all three would
  // leave the database at odds with the terminal.
  EXPECT_EQ(count("SELECT COUNT(*) FROM employees WHERE biometric_user_id='18' AND card_number='9002'"), 1);
}

}  // namespace
}  // namespace mivak
