// The branches hub's figures and the branch save.
#include "attendance/branch_overview.h"

#include "attendance_fixture.h"

namespace mivak {
namespace {

class BranchOverview : public testing::AttendanceFixture {
 protected:
  // Reading the hub needs dashboard.view; saving a branch needs settings.manage, which only the
  // editor has.
  std::string viewer = token("dashboard.view");
  std::string editor = token("dashboard.view,settings.manage");

  // Each call asks the service again, so a test sees the state after its latest save. The map
  // sorts by name and so cannot show the order of the rows.
  std::map<std::string, Json> byName() {
    std::map<std::string, Json> out;
    Json j = getJSON("/api/branches/overview", viewer);
    for (const auto& r : j["rows"]) out[r["name"].get<std::string>()] = r;
    return out;
  }
  // Give it a query with a single column. A failed query and an empty result both come back as "",
  // which then fails against the expected number.
  std::string one(const std::string& sql, const db::Args& args = {}) {
    auto r = app().db->Query(sql, args);
    return r && !r->empty() ? db::asString(r->front().begin()->second) : "";
  }
};

// The business date of the fixed clock is 2025-06-15 (Cairo).
TEST_F(BranchOverview, Figures) {
  std::int64_t a = addEmployee("A1", nullptr, 0, 1, "North");
  addEmployee("A2", nullptr, 0, 1, "North");
  std::int64_t gone = addEmployee("A3", nullptr, 0, 0, "North");
  punch(a, "2025-06-15 08:00:00");
  // The second punch of the day must not count the employee as present twice, but it does count as
  // a mobile one.
  punch(a, "2025-06-15 12:00:00", "smart_face_location");
  punch(a, "2025-06-16 08:00:00", "mobile");  // no upper bound for the mobile count
  // The day before the business date: a mobile method, yet too early for mobile_today.
  punch(a, "2025-06-14 08:00:00", "smart_face");
  punch(gone, "2025-06-15 09:00:00");  // an inactive employee is not present
  // Depot is never inserted into the branches table; its devices alone must be enough to give it a
  // row.
  exec("INSERT INTO devices(name, ip, branch, status) VALUES('t1', '127.0.0.11', 'Depot', 'online')");
  exec("INSERT INTO devices(name, ip, branch, status) VALUES('t2', '127.0.0.12', 'Depot', 'offline')");
  // Online but inactive, so it counts neither as a device nor as an online one: Depot has 2 and 1.
  exec("INSERT INTO devices(name, ip, branch, status, is_active) VALUES('t3', '127.0.0.13', 'Depot', 'online', 0)");
  exec("INSERT INTO smart_attendance_sites(name, latitude, longitude, branch) VALUES('gate', 30, 31, 'North')");
  exec("INSERT INTO branches(name, is_active) VALUES('Closed', 0)");
  exec("INSERT INTO branches(name) VALUES('Empty')");

  Json j = getJSON("/api/branches/overview", viewer);
  EXPECT_EQ(j["date"], "2025-06-15");
  std::vector<std::string> names;
  // Taken from the answer itself, because the order is part of the check, as is the absence of
  // Closed.
  for (const auto& r : j["rows"]) names.push_back(r["name"]);
  EXPECT_EQ(names, (std::vector<std::string>{"Depot", "Empty", "North"}));
  auto rows = byName();
  // The whole object is compared, so an added or missing field fails too. mobile_today is 2 from
  // the punch at 12:00 and the one on the 16th.
  EXPECT_EQ(rows["North"], Json({{"name", "North"}, {"employees", 2}, {"present", 1}, {"devices", 0},
                                 {"devices_online", 0}, {"sites", 1}, {"mobile_today", 2}, {"policy", ""}}));
  EXPECT_EQ(rows["Depot"]["employees"], 0);
  EXPECT_EQ(rows["Depot"]["devices"], 2);
  EXPECT_EQ(rows["Depot"]["devices_online"], 1);
  // A branch without devices must show the number 0; in SQL a SUM over no rows would give null.
  EXPECT_EQ(rows["Empty"]["devices_online"], 0);
  getJSON("/api/branches/overview", token("attendance.view"), 403);
}

TEST_F(BranchOverview, SaveRenamesAndMerges) {
  // One row in each table that refers to a branch by its name, so that a rename which forgets a
  // table is noticed.
  addEmployee("B1", nullptr, 0, 1, "Old");
  exec("INSERT INTO devices(name, ip, branch) VALUES('t1', '127.0.0.11', 'Old')");
  exec("INSERT INTO smart_attendance_sites(name, latitude, longitude, branch) VALUES('gate', 30, 31, 'Old')");
  exec("INSERT INTO branches(name) VALUES('Old')");
  exec("INSERT INTO branches(name) VALUES('Main')");

  postJSON("/api/branches/save", {{"name", " "}}, editor, 400);
  postJSON("/api/branches/save", {{"name", "Old"}, {"policy", "{\"a\":1}"}}, viewer, 403);
  // The same old and new name is no rename; only the policy is stored.
  postJSON("/api/branches/save", {{"name", "Old"}, {"old_name", "Old"}, {"policy", "{\"a\":1}"}}, editor);
  EXPECT_EQ(byName()["Old"]["policy"], "{\"a\":1}");
  postJSON("/api/branches/save", {{"name", "Old"}}, editor);  // an empty policy keeps the stored one
  EXPECT_EQ(byName()["Old"]["policy"], "{\"a\":1}");

  postJSON("/api/branches/save", {{"name", "New"}, {"old_name", "Old"}}, editor);
  auto rows = byName();
  EXPECT_FALSE(rows.contains("Old"));
  EXPECT_EQ(rows["New"]["employees"], 1);
  EXPECT_EQ(rows["New"]["devices"], 1);
  EXPECT_EQ(rows["New"]["sites"], 1);
  EXPECT_EQ(rows["New"]["policy"], "{\"a\":1}");  // the policy goes with its branch
  // The policy lives in the settings under a key built from the branch name, so a rename has to
  // move that key and leave none behind.
  EXPECT_FALSE(app().getSettings().contains("branch_policy_Old"));

  // Onto a name the branch table already holds: everything moves, the old row stays.
  postJSON("/api/branches/save", {{"name", "Main"}, {"old_name", "New"}}, editor);
  // Both names remain in the branch table; the employee, the device and the site are now under
  // Main.
  EXPECT_EQ(one("SELECT COUNT(*) FROM branches WHERE name IN ('New', 'Main')"), "2");
  EXPECT_EQ(one("SELECT COUNT(*) FROM employees WHERE branch = 'Main'"), "1");
  EXPECT_EQ(one("SELECT COUNT(*) FROM devices WHERE branch = 'Main'"), "1");
  EXPECT_EQ(one("SELECT COUNT(*) FROM smart_attendance_sites WHERE branch = 'Main'"), "1");
  // Main had no policy of its own here, and the one from New follows the merge.
  EXPECT_EQ(byName()["Main"]["policy"], "{\"a\":1}");

  auto actions = auditActions();
  // Four saves succeeded; the blank name and the viewer's attempt left no entry.
  ASSERT_EQ(actions.size(), 4u);
  EXPECT_EQ(actions[0], "BRANCH_SAVE|Old|Old");
  // The last part is the old name as sent, empty when the form had none.
  EXPECT_EQ(actions[1], "BRANCH_SAVE|Old|");
  EXPECT_EQ(actions[3], "BRANCH_SAVE|Main|New");
}

}  // namespace
}  // namespace mivak
