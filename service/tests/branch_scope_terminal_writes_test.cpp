// What a branch manager's work at its own terminal writes: the terminal carries users of
// other branches (and of none), and every write that work leads to (the fingerprint pull,
// the upload and the pull that follows it in the background, the card clear) must leave
// those employees exactly as they were, while an account without a scope keeps matching
// across the company. Also what the answers of that work tell a scoped account: its own
// employee count, and nothing of another branch's terminal.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "db/convert.h"
#include "support/branch_scope_company.h"
#include "zksim.h"

namespace mivak::testing {
namespace {

using Form = std::map<std::string, std::string>;

class ScopedTerminalWrites : public BranchScopeCompany {
 protected:
  void SetUp() override {
    BranchScopeCompany::SetUp();
    alx_ = terminalID("ALX-T");
  }

  // The scope's terminal at 127.0.0.21 carries, besides ALX1 (101), CAI1 (103) and CAI2
  // (104) of the other branch with the cards 5555 and 6666, LAT1 (105) of the Latin-spelt
  // branch and NOBR (107) of no branch, all with fingers and terminal rights.
  void startScopeTerminal() {
    sim_ = std::make_unique<zksim::Simulator>(zksim::json::parse(R"({"serial": "SN-ALX", "users": [
        {"id": "101", "name": "Alex One", "card": "7101", "fingers": [1, 2]},
        {"id": "103", "name": "Cairo One", "card": "5555", "privilege": 3, "fingers": [0]},
        {"id": "104", "name": "Cairo Two", "card": "6666"},
        {"id": "105", "name": "Latin One", "fingers": [5], "privilege": 3},
        {"id": "107", "name": "No Branch", "fingers": [3, 4], "privilege": 3}]})"));
    std::string err;
    ASSERT_TRUE(sim_->start("127.0.0.21", 0, &err)) << err;
    exec("UPDATE devices SET port=? WHERE id=?", {sim_->port(), alx_});
  }

  static constexpr const char* kOutside = "(SELECT id FROM employees WHERE employee_code NOT IN ('ALX1','ALX2'))";

  // Puts the employees outside the scope back as seeded, each road starting from there.
  void resetOthers() {
    exec(std::string("DELETE FROM employee_finger_state WHERE employee_id IN ") + kOutside);
    exec(std::string("DELETE FROM fingerprint_templates WHERE employee_id IN ") + kOutside);
    exec(std::string("UPDATE employees SET card_number=CAST(5000+id AS TEXT), fingerprint_count=0, device_privilege=0, "
                     "updated_at='2000-01-01 00:00:00' WHERE id IN ") +
         kOutside);
  }

  // Every stored column of the employees outside the scope, their finger state and their
  // templates.
  std::string othersSnapshot() {
    const char* outside = kOutside;
    return scalar(std::string("SELECT group_concat(x, ';') FROM (SELECT json_object('e', e.id, 'code', employee_code, "
                              "'card', card_number, 'fp', fingerprint_count, 'priv', device_privilege, 'bio', "
                              "biometric_user_id, 'branch', branch, 'active', is_active, 'sync', device_sync_status, "
                              "'at', updated_at) AS x FROM employees e WHERE e.id IN ") +
                  outside + " ORDER BY e.id)") +
           "|" +
           scalar(std::string("SELECT group_concat(employee_id||':'||device_id||':'||finger_index, ',') FROM "
                              "employee_finger_state WHERE employee_id IN ") +
                  outside) +
           "|" +
           scalar(std::string("SELECT group_concat(employee_id||':'||finger_index, ',') FROM fingerprint_templates "
                              "WHERE employee_id IN ") +
                  outside);
  }

  std::string employee(const char* code, const char* columns) {
    return scalar(std::string("SELECT ") + columns + " FROM employees WHERE employee_code=?", {code});
  }

  std::int64_t alx_ = 0;
  std::unique_ptr<zksim::Simulator> sim_;
};

TEST_F(ScopedTerminalWrites, EveryRoadOfAScopedTerminalWriteLeavesOtherBranchesAlone) {
  startScopeTerminal();
  // The timestamps of a change would not differ inside one second.
  resetOthers();
  const std::string before = othersSnapshot();

  struct Road {
    const char* name;
    std::function<Json()> run;
    // The answer's count of terminal users left alone, -1 where the answer has none.
    int outside;
    std::function<void()> ownBranch;
  };
  const std::string id = std::to_string(alx_);
  const std::vector<Road> roads = {
      {"fingerprint pull",
       [&] {
         auto r = post(Asker::Scoped, "/api/devices/pull-biometrics", {{"id", id}});
         EXPECT_EQ(r.status, 200) << r.body;
         EXPECT_EQ(r.json()["employees_updated"], 1) << r.body;
         return r.json();
       },
       4, [&] { EXPECT_EQ(employee("ALX1", "card_number||'|'||fingerprint_count"), "7101|2"); }},
      {"upload and the fingerprint pull after it",
       [&] {
         exec("UPDATE devices SET transport='' WHERE id=?", {alx_});
         auto r = post(Asker::Scoped, "/api/employees/sync", {{"id", std::to_string(employeeID("ALX1"))}});
         EXPECT_EQ(r.status, 200) << r.body;
         // The background pull marks the terminal when it has stored its snapshot.
         EXPECT_TRUE(waitFor([&] {
           return scalar("SELECT transport FROM devices WHERE id=?", {alx_}) == "ZKTeco SDK High-Rate";
         }));
         return r.json();
       },
       -1, [&] { EXPECT_EQ(employee("ALX1", "device_sync_status"), "synced"); }},
      {"card clear",
       [&] {
         auto r = post(Asker::Scoped, "/api/devices/clear-cards", {{"id", id}, {"confirmation", "CLEAR CARDS"}});
         EXPECT_EQ(r.status, 200) << r.body;
         return r.json();
       },
       // The users of the terminal that had a card: CAI1 and CAI2.
       2, [&] { EXPECT_EQ(employee("ALX1", "card_number"), ""); }},
  };
  for (const auto& road : roads) {
    SCOPED_TRACE(road.name);
    resetOthers();
    ASSERT_EQ(othersSnapshot(), before);
    Json a = road.run();
    if (road.outside >= 0) {
      EXPECT_EQ(a["outside_scope"], road.outside) << a.dump();
    }
    EXPECT_EQ(othersSnapshot(), before);
    road.ownBranch();
  }

  // Without a scope the pull matches across the company, as it always did.
  sim_->seed(zksim::json::parse(R"({"users": [
      {"id": "101", "name": "Alex One", "card": "7101", "fingers": [1, 2]},
      {"id": "103", "name": "Cairo One", "card": "5555", "privilege": 3, "fingers": [0]},
      {"id": "107", "name": "No Branch", "fingers": [3, 4], "privilege": 3}]})"));
  for (Asker a : {Asker::Unscoped, Asker::Admin}) {
    SCOPED_TRACE(askerName(a));
    exec("UPDATE employees SET card_number='', fingerprint_count=0, device_privilege=0 WHERE employee_code IN "
         "('CAI1','NOBR')");
    auto r = post(a, "/api/devices/pull-biometrics", {{"id", id}});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json()["employees_updated"], 3) << r.body;
    EXPECT_FALSE(r.json().contains("outside_scope"));
    EXPECT_EQ(employee("CAI1", "card_number||'|'||fingerprint_count||'|'||device_privilege"), "5555|1|3");
    EXPECT_EQ(employee("NOBR", "fingerprint_count||'|'||device_privilege"), "2|3");
  }
}

TEST_F(ScopedTerminalWrites, AScopedUserPullCountsTheScopesEmployees) {
  startScopeTerminal();
  const std::string id = std::to_string(alx_);
  // ALX1 and ALX2, and nobody new: every other user of the terminal is somebody's.
  const std::map<Asker, std::int64_t> total = {{Asker::Scoped, 2}, {Asker::Unscoped, 7}, {Asker::Admin, 7}};
  for (const char* path : {"/api/devices/pull-users", "/api/devices/pull-users-direct"}) {
    for (const auto& [asker, want] : total) {
      SCOPED_TRACE(std::string(path) + " as " + askerName(asker));
      // An unscoped pull gives NOBR the terminal's branch; it starts each pull without one.
      exec("UPDATE employees SET branch='' WHERE employee_code='NOBR'");
      auto r = post(asker, path, {{"id", id}});
      ASSERT_EQ(r.status, 200) << r.body;
      EXPECT_EQ(r.json()["local_employee_total"], want) << r.body;
    }
  }
}

TEST_F(ScopedTerminalWrites, APretestTellsAScopedAccountNothingOfAnotherBranchsTerminal) {
  // The other branch's terminal answers at its saved address; a second terminal, at an
  // address nobody saved, reports that terminal's serial number.
  zksim::Simulator cai(zksim::json::parse(R"({"serial": "SN-CAI"})"));
  zksim::Simulator twin(zksim::json::parse(R"({"serial": "SN-CAI"})"));
  std::string err;
  ASSERT_TRUE(cai.start("127.0.0.22", 0, &err)) << err;
  ASSERT_TRUE(twin.start("127.0.0.24", 0, &err)) << err;
  const std::int64_t caiID = terminalID("CAI-T");
  exec("UPDATE devices SET port=?, serial_number='SN-CAI' WHERE id=?", {cai.port(), caiID});
  const Form atSaved{{"ip", "127.0.0.22"}, {"port", std::to_string(cai.port())}};
  const Form atTwin{{"ip", "127.0.0.24"}, {"port", std::to_string(twin.port())}};

  auto r = post(Asker::Scoped, "/api/devices/pretest", atSaved);
  EXPECT_EQ(r.status, 400) << r.body;
  EXPECT_EQ(r.json()["error"], "device_already_exists");
  EXPECT_EQ(r.body.find("CAI-T"), std::string::npos) << r.body;
  EXPECT_TRUE(cai.calls().empty()) << "the other branch's terminal was contacted";

  r = post(Asker::Scoped, "/api/devices/pretest", atTwin);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json()["duplicate"], true);
  EXPECT_FALSE(r.json().contains("existing_id") || r.json().contains("existing_name")) << r.body;

  for (Asker a : {Asker::Unscoped, Asker::Admin}) {
    for (const Form& f : {atSaved, atTwin}) {
      SCOPED_TRACE(std::string(askerName(a)) + " at " + f.at("ip"));
      r = post(a, "/api/devices/pretest", f);
      ASSERT_EQ(r.status, 200) << r.body;
      EXPECT_EQ(r.json()["existing_id"], caiID);
      EXPECT_EQ(r.json()["existing_name"], "CAI-T");
    }
  }
}

}  // namespace
}  // namespace mivak::testing
