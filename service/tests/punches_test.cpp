// The punch list filters and its columns, and punch deletion.
#include "records_fixture.h"

namespace mivak::testing {
namespace {

// Every test starts with two employees and one device but no punches, so the counts and lists it
// expects come only from the punches it adds itself.
class Punches : public RecordsTest {
 protected:
  void SetUp() override {
    // Must run first: it makes the admin session that get() and post() send when a test passes no
    // token.
    RecordsTest::SetUp();
    emp_ = addEmployee("E1");
    other_ = addEmployee("E2");
    device_ = exec("INSERT INTO devices(name,ip) VALUES('Gate','127.0.0.11')");
  }
  // Returns the new row's id, which the delete test posts back. Without a device the column is
  // stored as NULL. The counter gives each punch of a test its own log key: k1, k2 and so on.
  std::int64_t punch(std::int64_t emp, const std::string& time, std::optional<std::int64_t> device = std::nullopt,
                     const std::string& photo = "") {
    return exec(
        "INSERT INTO attendance(employee_id,punch_time,device_id,device_log_key,evidence_photo_data) VALUES(?,?,?,?,?)",
        {emp, time, device, "k" + std::to_string(++keys_), photo});
  }
  // Keeps the order of the answer, so comparing the result also checks that the newest punch comes
  // first.
  std::vector<std::string> times(const std::string& query) {
    auto r = get("/api/attendance/list" + query);
    EXPECT_EQ(r.status, 200) << r.body.dump();
    std::vector<std::string> out;
    for (const auto& row : r.body["rows"]) out.push_back(row["punch_time"]);
    return out;
  }
  std::int64_t emp_ = 0, other_ = 0, device_ = 0;
  int keys_ = 0;
};

// The punches sit on both sides of each midnight: 23:59:59 on the 9th and 00:00:00 on the 11th
// must stay out of a filter for the 10th, while that day's own first and last seconds stay in.
TEST_F(Punches, DayBoundsAreInclusiveAndEmployeeFilterNeedsANumber) {
  punch(emp_, "2026-03-09 23:59:59");
  punch(emp_, "2026-03-10 00:00:00");
  punch(other_, "2026-03-10 12:00:00");
  punch(emp_, "2026-03-10 23:59:59");
  punch(emp_, "2026-03-11 00:00:00");

  using V = std::vector<std::string>;
  // An employee_id of "x" or 0 filters nothing, so with "x" the other employee's noon punch is
  // listed too. An unreadable date is not ignored that way: it gives an empty list, not all five
  // rows.
  std::string e = std::to_string(emp_);
  struct Case {
    std::string query;
    V want;
  } cases[] = {
      {"?from=2026-03-10&to=2026-03-10", {"2026-03-10 23:59:59", "2026-03-10 12:00:00", "2026-03-10 00:00:00"}},
      {"?from=2026-03-10&to=2026-03-10&employee_id=" + e, {"2026-03-10 23:59:59", "2026-03-10 00:00:00"}},
      {"?from=2026-03-11", {"2026-03-11 00:00:00"}},
      {"?to=2026-03-09", {"2026-03-09 23:59:59"}},
      {"?from=2026-03-10&to=2026-03-10&employee_id=x", {"2026-03-10 23:59:59", "2026-03-10 12:00:00", "2026-03-10 00:00:00"}},
      {"?employee_id=0&from=2026-03-11", {"2026-03-11 00:00:00"}},
      {"?from=not-a-date", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(times(c.query), c.want) << c.query;
  EXPECT_EQ(times("").size(), 5u);
}

TEST_F(Punches, RowsCarryTheEvidenceFlagNeverThePhoto) {
  std::int64_t gone = exec("INSERT INTO devices(name,ip) VALUES('Old','127.0.0.12')");
  punch(emp_, "2026-03-10 08:00:00", device_, "data:image/jpeg;base64,AAAA");
  punch(emp_, "2026-03-10 09:00:00", gone);
  // Deleted only after its punch is stored: the row must still be listed, with an empty device
  // name.
  exec("DELETE FROM devices WHERE id=?", {gone});

  auto r = get("/api/attendance/list");
  ASSERT_EQ(r.status, 200);
  ASSERT_EQ(r.body["rows"].size(), 2u);
  const Json& later = r.body["rows"][0];
  const Json& earlier = r.body["rows"][1];
  EXPECT_EQ(later["device_name"], "");
  EXPECT_EQ(later["evidence_available"], 0);
  EXPECT_EQ(earlier["device_name"], "Gate");
  EXPECT_EQ(earlier["evidence_available"], 1);
  EXPECT_EQ(earlier["employee_code"], "E1");
  EXPECT_FALSE(earlier.contains("evidence_photo_data"));
  // Searches the whole answer, so the photo's data would be found under any other key as well.
  EXPECT_EQ(r.body.dump().find("AAAA"), std::string::npos);
}

TEST_F(Punches, DeleteIsAuditedAlsoForUnknownIDs) {
  std::int64_t id = punch(emp_, "2026-03-10 08:00:00");
  ASSERT_EQ(post("/api/attendance/delete", {{"id", std::to_string(id)}}).status, 200);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM attendance"), "0");
  EXPECT_EQ(lastAudit(), "DELETE_ATTENDANCE attendance " + std::to_string(id) + " local only");
  EXPECT_EQ(post("/api/attendance/delete", {{"id", "999"}}).status, 200);
  EXPECT_EQ(lastAudit(), "DELETE_ATTENDANCE attendance 999 local only");
  // This session may list punches but not delete them.
  std::string viewer = token("user", "attendance.view");
  EXPECT_EQ(get("/api/attendance/list", viewer).status, 200);
  EXPECT_EQ(post("/api/attendance/delete", {{"id", "1"}}, viewer).body["error"], "permission_denied");
}

}  // namespace
}  // namespace mivak::testing
