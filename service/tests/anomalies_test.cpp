// The punch anomaly scan.
#include "attendance/anomalies.h"

#include "attendance_fixture.h"

namespace mivak {
namespace {

// The defaults raise no finding by method or verification, so a case spells out only what it
// tests. The name comes from the id ("n2" for 2), which lets the tests predict the texts.
ScanPunch p(std::int64_t emp, const std::string& time, std::int64_t device = 1, const std::string& method = "device device",
            const std::string& verify = "1") {
  return ScanPunch{emp, time, device, method, verify, "n" + std::to_string(emp)};
}

std::string day(int d) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "2025-03-%02d", d);
  return buf;
}

// Kind, severity and count of each finding, in the scan's order.
std::vector<std::string> summary(const std::vector<anomaly>& found) {
  std::vector<std::string> out;
  for (const auto& a : found) out.push_back(a.Kind + "/" + a.Severity + "/" + std::to_string(a.Count));
  return out;
}

TEST(Anomalies, Kinds) {
  // Two employees punching at one terminal `gap` seconds apart on `n` days.
  auto buddies = [](int n, int gap, std::int64_t dev1, std::int64_t dev2) {
    // Employee 1 punches at 09:00:00 and employee 2 `gap` seconds later on each day. The gap is
    // written into the seconds field, so it must stay below 60.
    std::vector<ScanPunch> v;
    for (int d = 1; d <= n; ++d) {
      v.push_back(p(1, day(d) + " 09:00:00", dev1));
      char t[16];
      std::snprintf(t, sizeof t, " 09:00:%02d", gap);
      v.push_back(p(2, day(d) + t, dev2));
    }
    return v;
  };
  // The wanted list is compared whole and in order, so a case also fails on an extra finding.
  struct Case {
    std::string name;
    std::vector<ScanPunch> punches;
    std::vector<std::string> want;
  };
  std::vector<ScanPunch> card10, card9, sameMinute, rapid, sameSecond;
  // Eight of the ten punches are by card. The minutes all differ (day 10 gives 10:00), so no
  // identical_time finding joins in.
  for (int d = 1; d <= 10; ++d) card10.push_back(p(3, day(d) + " 10:0" + std::to_string(d % 10) + ":00", 1, "device", d <= 8 ? "4" : "1"));
  // Again eight card punches, now of nine in all. The share is higher than in card10 (8/9 against
  // 8/10), so the empty result wanted shows that the total number of punches matters.
  for (int d = 1; d <= 9; ++d) card9.push_back(p(3, day(d) + " 10:0" + std::to_string(d) + ":00", 1, "device", d <= 8 ? "card" : "1"));
  for (int d = 1; d <= 10; ++d)
    sameMinute.push_back(p(4, day(d) + (d <= 6 ? " 08:00:0" + std::to_string(d) : " 08:3" + std::to_string(d % 10) + ":00")));
  // Five punches 10 seconds apart, from 09:00:10 to 09:00:50, make four gaps, and the finding
  // counts the gaps.
  for (int i = 0; i < 5; ++i) rapid.push_back(p(5, "2025-03-01 09:00:" + std::to_string(10 + i * 10)));
  for (int i = 0; i < 5; ++i) sameSecond.push_back(p(5, "2025-03-01 09:00:10"));
  // Many cases come in pairs on both sides of a limit: 20 and 21 seconds, 3 and 2 days, one and
  // two night punches. In "buddy on 6 days" each employee also punches in the same minute six
  // times, hence the two identical_time findings. In the last case only 03:20:00 can be read; were
  // 03:10 without seconds accepted, there would be two night punches and a finding.
  const std::vector<Case> cases = {
      {"empty", {}, {}},
      {"buddy 15 s on 3 days", buddies(3, 15, 7, 7), {"buddy_punch/medium/3"}},
      {"buddy on 6 days", buddies(6, 15, 7, 7), {"buddy_punch/high/6", "identical_time/low/6", "identical_time/low/6"}},
      {"buddy exactly 20 s", buddies(3, 20, 7, 7), {"buddy_punch/medium/3"}},
      {"buddy 21 s", buddies(3, 21, 7, 7), {}},
      {"buddy on 2 days", buddies(2, 15, 7, 7), {}},
      {"different terminals", buddies(3, 15, 7, 8), {}},
      {"no terminal", buddies(3, 15, 0, 0), {}},
      {"one night punch", {p(6, "2025-03-01 03:10:00")}, {}},
      {"two night punches", {p(6, "2025-03-01 03:10:00"), p(6, "2025-03-02T04:59:59")}, {"night_punch/medium/2"}},
      {"one manual punch", {p(6, "2025-03-01 10:00:00", 0, "manual manual")}, {"manual_entry/high/1"}},
      {"imported and edited", {p(6, "2025-03-01 10:00:00", 0, "device import"), p(6, "2025-03-02 10:00:00", 0, "edited device")},
       {"manual_entry/high/2"}},
      {"card 8 of 10", card10, {"card_only/medium/8"}},
      {"card 8 of 9", card9, {}},
      {"same minute 6 of 10", sameMinute, {"identical_time/low/6"}},
      {"rapid repeats", rapid, {"rapid_repeat/low/4"}},
      {"same second is not rapid", sameSecond, {}},
      {"unreadable times skipped", {p(6, "2025-03-01 03:10"), p(6, "garbage"), p(6, "2025-03-01 03:20:00")}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(summary(findAnomalies(c.punches)), c.want) << c.name;
}

// The punches are added so that input order and wanted order differ: the manual entry comes last
// but, being high, is listed first.
TEST(Anomalies, FindingTextsAndOrder) {
  std::vector<ScanPunch> v;
  for (int d = 1; d <= 3; ++d) {
    v.push_back(p(9, day(d) + " 09:00:00", 7));
    v.push_back(p(2, day(d) + " 09:00:15", 7));
  }
  v.push_back(p(2, "2025-03-04 01:00:00", 0));
  // This punch counts twice, as the manual entry and as the second night punch.
  v.push_back(p(2, "2025-03-05 02:00:00", 0, "manual manual"));
  auto found = findAnomalies(v);
  ASSERT_EQ(summary(found), (std::vector<std::string>{"manual_entry/high/1", "buddy_punch/medium/3", "night_punch/medium/2"}));
  const anomaly& b = found[1];
  // The lower id leads the pair, although employee 9 punched first each day.
  EXPECT_EQ(b.EmployeeID, 2);
  EXPECT_EQ(b.Employee, "n2 / n9");
  EXPECT_EQ(b.Detail, "n2 و n9 بصموا على نفس الجهاز في أقل من 20 ثانية 3 مرة");
  // The later punch of the pair on the last day, not the earlier one at 09:00:00.
  EXPECT_EQ(b.LastSeen, "2025-03-03 09:00:15");
  EXPECT_EQ(found[0].LastSeen, "2025-03-05 02:00:00");
  // Compares the whole text, so a renamed key fails here too.
  EXPECT_EQ(anomalyJSON(b).dump(),
            R"({"kind":"buddy_punch","severity":"medium","title":"اشتباه بصمة بالنيابة","detail":"n2 و n9 بصموا على نفس الجهاز في أقل من 20 ثانية 3 مرة","employee_id":2,"employee":"n2 / n9","count":3,"last_seen":"2025-03-03 09:00:15"})");
}

class AnomalyRoute : public testing::AttendanceFixture {};

TEST_F(AnomalyRoute, DefaultWindowAndDatabase) {
  std::int64_t e = addEmployee("X1");
  // With the Arabic name empty, the finding must fall back to the English one.
  exec("UPDATE employees SET name_ar = '', name_en = 'Sam' WHERE id = ?", {e});
  punch(e, "2025-05-16 10:00:00", "manual");  // 30 days before the computer's date
  punch(e, "2025-05-15 10:00:00", "manual");  // 31 days before: outside
  std::string tok = token("reports.view");
  Json j = getJSON("/api/insights/anomalies", tok);
  EXPECT_EQ(j["from"], "2025-05-16");
  EXPECT_EQ(j["to"], "2025-06-15");
  ASSERT_EQ(j["anomalies"].size(), 1u);
  EXPECT_EQ(j["anomalies"][0]["employee"], "Sam");
  EXPECT_EQ(j["anomalies"][0]["count"], 1);
  // Both punches lie in May, so dates given in the query replace the default window and the count
  // rises from 1 to 2.
  EXPECT_EQ(getJSON("/api/insights/anomalies?from=2025-05-01&to=2025-05-31", tok)["anomalies"][0]["count"], 2);
  // Reading the findings leaves no audit entry.
  EXPECT_TRUE(auditActions().empty());
  getJSON("/api/insights/anomalies", token("dashboard.view"), 403);
}

}  // namespace
}  // namespace mivak
