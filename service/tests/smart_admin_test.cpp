// Smart attendance administration and evidence retention.
#include <gtest/gtest.h>

#include <thread>

#include "portal/evidence_retention.h"
#include "smart_fixture.h"
#include "support/accounts.h"

namespace mivak {
namespace {

using testing::addUser;

class SmartAdmin : public testing::SmartTest {
 public:
  // Gives "<absent>" for a missing key, so a test can tell a setting that was never stored from
  // one stored as an empty string.
  std::string setting(const std::string& key) {
    auto s = app().getSettings();
    auto it = s.find(key);
    return it == s.end() ? "<absent>" : it->second;
  }
};

TEST_F(SmartAdmin, Guards) {
  // This account has the wildcard permission but the role "user". It separates endpoints that ask
  // for the admin role from those that ask for a permission.
  addUser(app(), {.username = "star", .role = "user", .permissions = "*"});
  std::string star = srv().login("star", "secret-1");
  for (const char* path : {"/api/smart/admin/overview", "/api/smart/settings/save", "/api/smart/sites/save",
                           "/api/smart/sites/delete", "/api/smart/enrollments/decision", "/api/smart/enrollments/reset",
                           "/api/smart/enrollment/photo", "/api/smart/attempt/evidence", "/api/smart/reverse-geocode"}) {
    // Even the save and delete paths are called with get and no form, so the role check has to
    // answer before any input is looked at. The wildcard does not replace the role, and the
    // employee's token is refused the same way.
    EXPECT_EQ(get(path, star).error(), "admin_only") << path;
    EXPECT_EQ(get(path, token_).error(), "admin_only") << path;
  }
  // The evidence endpoint goes by permission. Getting "evidence_not_found" means the caller passed
  // the guard and reached the lookup, while reports.view is stopped earlier with
  // "permission_denied".
  EXPECT_EQ(get("/api/smart/evidence?id=1", staff("user", "attendance.view")).error(), "evidence_not_found");
  EXPECT_EQ(get("/api/smart/evidence?id=1", staff("user", "reports.view")).error(), "permission_denied");
  EXPECT_EQ(get("/api/smart/evidence?id=1", star).error(), "evidence_not_found") << "a permission test: * passes";
}

TEST_F(SmartAdmin, SettingsSave) {
  std::string before = setting("smart_max_accuracy_m");
  // Form fields carry no "smart_" prefix, so neither "threshold" nor the full setting name is a
  // recognised field. Both are ignored without an error, and the stored 0.61 stays.
  auto a = post("/api/smart/settings/save", {{"enabled", "0"}, {"threshold", "9"}, {"smart_face_distance_threshold", "9"}},
                admin_);
  ASSERT_EQ(a.status, 200) << a.body.dump();
  EXPECT_EQ(a.body["config"]["enabled"], false);
  EXPECT_EQ(setting("smart_attendance_enabled"), "0");
  EXPECT_EQ(setting("smart_face_distance_threshold"), "0.61");
  // A setting whose field was not sent keeps its value.
  EXPECT_EQ(setting("smart_max_accuracy_m"), before);
  EXPECT_EQ(scalar("SELECT entity || ' ' || entity_id FROM audit_logs WHERE action='SMART_SETTINGS_SAVE'"),
            "settings smart_attendance");

  // A number outside its range (NaN and the infinities included), or text that is no number,
  // is refused and nothing is stored; an empty value reads back as the default.
  struct Case {
    // The key is the form's name for the value; the setting is stored under the same name with
    // "smart_" in front.
    std::string key, value;
    const char* error;
    Json readBack;  // the config value after the save (null: not checked)
  } cases[] = {
      {"location_mode", "Sites", "invalid_location_mode", nullptr},
      {"face_distance_threshold", "NaN", "invalid_face_distance_threshold", nullptr},
      {"max_accuracy_m", "inf", "invalid_max_accuracy_m", nullptr},
      {"location_max_spread_m", "-Infinity", "invalid_location_max_spread_m", nullptr},
      {"face_distance_threshold", "word", "invalid_face_distance_threshold", nullptr},
      {"location_min_samples", "0", "invalid_location_min_samples", nullptr},
      {"location_min_samples", "9", "invalid_location_min_samples", nullptr},
      {"location_min_samples", "5", "", 5},
      {"location_min_samples", "many", "invalid_location_min_samples", nullptr},
      {"location_min_samples", "", "", 3},
      {"challenge_seconds", "0", "invalid_challenge_seconds", nullptr},
      {"challenge_seconds", "120", "", 120},
      {"location_mode", "", "", "sites"},
  };
  for (const auto& c : cases) {
    (void)post("/api/smart/settings/save", {{"enabled", "0"}}, admin_);
    // The save before this one put enabled at 0, and this one sends 1 along with the value under
    // test. If the value is refused, enabled must still be 0, which shows that one bad field drops
    // the whole save and not just itself.
    auto r = post("/api/smart/settings/save", {{c.key, c.value}, {"enabled", "1"}}, admin_);
    EXPECT_EQ(r.error(), c.error) << c.key << "=" << c.value;
    // An empty error string marks a case that is expected to succeed.
    if (*c.error) {
      EXPECT_EQ(setting("smart_attendance_enabled"), "0") << "nothing stored";
      EXPECT_NE(setting("smart_" + c.key), c.value) << "nothing stored";
      continue;
    }
    // The text is stored untouched and interpreted on reading. A blank location_min_samples stays
    // blank in the table, yet the config reports 3; a blank location_mode reports "sites".
    EXPECT_EQ(setting("smart_" + c.key), c.value) << "stored as sent";
    EXPECT_EQ(r.body["config"][c.key], c.readBack) << c.key << "=" << c.value;
  }
  // A value stored before the bounds does not block saving the other keys.
  ASSERT_TRUE(app().setSettings({{"smart_location_min_samples", "9"}, {"smart_face_distance_threshold", "NaN"}}));
  // Only the fields in the request are checked. The out-of-range 9 and the NaN are put in through
  // setSettings, which does not apply these bounds, and they must not make an unrelated save fail.
  auto all = post("/api/smart/settings/save", {{"enabled", "0"}}, admin_);
  ASSERT_EQ(all.status, 200) << all.body.dump();
  EXPECT_EQ(setting("smart_attendance_enabled"), "0");
}

TEST_F(SmartAdmin, Sites) {
  struct Case {
    std::string radius, accuracy;
    // Values below the minimum become the default while values above the maximum are capped. A
    // radius of 5 turns into 100 and 80000 into 50000; an accuracy of 2 turns into 80 and 9000
    // into 5000. The third case sits low in both ranges, 10 and 5, and is kept as sent.
    double wantRadius, wantAccuracy;
  } cases[] = {{"5", "2", 100, 80}, {"80000", "9000", 50000, 5000}, {"10", "5", 10, 5}};
  for (const auto& c : cases) {
    auto a = post("/api/smart/sites/save", {{"name", "ف"}, {"latitude", "30"}, {"longitude", "31"},
                                            {"radius_m", c.radius}, {"required_accuracy_m", c.accuracy}}, admin_);
    ASSERT_EQ(a.status, 200) << a.body.dump();
    auto row = query("SELECT radius_m, required_accuracy_m FROM smart_attendance_sites WHERE id=?",
                     {a.body["id"].get<std::int64_t>()}).at(0);
    EXPECT_EQ(db::f64(row, "radius_m"), c.wantRadius) << c.radius;
    EXPECT_EQ(db::f64(row, "required_accuracy_m"), c.wantAccuracy) << c.accuracy;
  }
  // A missing name and bad coordinates share one error. Latitude 0 with longitude 0 counts as no
  // location at all, and 91 and -181 lie just outside the valid degrees.
  for (auto bad : std::vector<std::map<std::string, std::string>>{
           {{"name", ""}, {"latitude", "30"}, {"longitude", "31"}},
           {{"name", "x"}, {"latitude", "0"}, {"longitude", "0"}},
           {{"name", "x"}, {"latitude", "91"}, {"longitude", "31"}},
           {{"name", "x"}, {"latitude", "30"}, {"longitude", "-181"}}})
    EXPECT_EQ(post("/api/smart/sites/save", bad, admin_).error(), "invalid_location");

  std::string id = std::to_string(siteID_);
  auto save = [&](std::map<std::string, std::string> extra) {
    std::map<std::string, std::string> f{{"id", id}, {"name", "المقر"}, {"latitude", "30"}, {"longitude", "31"}};
    // insert does not overwrite keys already in the form, so extra can add fields such as
    // is_active but cannot replace the name or the coordinates.
    f.insert(extra.begin(), extra.end());
    return post("/api/smart/sites/save", f, admin_);
  };
  save({{"is_active", "0"}});
  EXPECT_EQ(scalar("SELECT is_active FROM smart_attendance_sites WHERE id=?", {siteID_}), "0");
  // Leaving is_active out makes the site active again, so a caller that wants a site to stay
  // disabled has to send 0 each time it saves.
  save({});
  EXPECT_EQ(scalar("SELECT is_active FROM smart_attendance_sites WHERE id=?", {siteID_}), "1");
  EXPECT_EQ(post("/api/smart/sites/delete", {{"id", "0"}}, admin_).error(), "invalid_location");
  // Deleting disables the site and keeps its row: it was active just before this call and is then
  // listed with is_active 0.
  ASSERT_EQ(post("/api/smart/sites/delete", {{"id", id}}, admin_).status, 200);
  auto sites = get("/api/smart/admin/overview", admin_).body["sites"];
  EXPECT_EQ(sites.back()["id"], siteID_) << "disabled sites stay, listed last";
  EXPECT_EQ(sites.back()["is_active"], 0);
}

TEST_F(SmartAdmin, EnrolmentsResetAndEvidence) {
  std::string emp = std::to_string(emp_);
  EXPECT_EQ(post("/api/smart/enrollments/decision", {{"employee_id", emp}, {"decision", "approve"}}, admin_).error(),
            "invalid_decision");
  // Case does not matter for the decision, and it is stored in lower case. "approve" above is
  // refused because only the finished form of the word counts.
  ASSERT_EQ(post("/api/smart/enrollments/decision", {{"employee_id", emp}, {"decision", "Rejected"}}, admin_).status,
            200);
  // In SQL a NULL operand would make the whole concatenation NULL, so this match also shows that
  // approved_at is an empty string after a rejection.
  EXPECT_EQ(scalar("SELECT status || '|' || approved_at FROM face_enrollments"), "rejected|");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM audit_logs WHERE action='SMART_ENROLLMENT_REJECTED'"), "1");

  auto photo = get("/api/smart/enrollment/photo?employee_id=" + emp, admin_);
  EXPECT_EQ(photo.body["enrollment"]["reference_photo_data"], "data:image/png;base64,AA");
  auto overview = get("/api/smart/admin/overview", admin_).body;
  // The overview says only whether a photo exists; the image itself has to be fetched from the
  // photo endpoint.
  EXPECT_EQ(overview["enrollments"][0]["has_photo"], true);
  EXPECT_FALSE(overview["enrollments"][0].contains("reference_photo_data"));

  // A punch and a refusal, then their evidence.
  enroll(emp_, zeros(), "approved");
  auto ok = punch(goodPunch(challenge()));
  ASSERT_EQ(ok.status, 200) << ok.body.dump();
  auto refused = goodPunch(challenge());
  // The second punch also carries a different face descriptor, yet the error is about timing. The
  // rate rule therefore decides before the face is compared.
  refused["descriptor"] = zeros(0.9);
  ASSERT_EQ(punch(refused).error(), "punch_too_soon");
  std::string punchID = ok.body["attendance_id"].dump();
  EXPECT_EQ(get("/api/smart/evidence?id=" + punchID, admin_).body["evidence"]["evidence_photo_data"],
            "data:image/jpeg;base64,/9j/4AAQ");
  // The refused punch is the latest attempt, so the highest id picks it out.
  std::string attemptID = scalar("SELECT MAX(id) FROM smart_attendance_attempts");
  EXPECT_EQ(get("/api/smart/attempt/evidence?id=" + attemptID, admin_).error(), "evidence_not_found")
      << "the rate refusal carries no evidence";
  auto attempts = get("/api/smart/admin/overview", admin_).body["attempts"];
  EXPECT_EQ(attempts[0]["reason"], "punch_too_soon");
  EXPECT_FALSE(attempts[0].contains("liveness_trace_json"));

  // A reset removes the enrolment, the device binding and the challenges not yet used. After it
  // the employee's request for a challenge gets a 409 until a new enrolment exists.
  ASSERT_EQ(post("/api/smart/enrollments/reset", {{"employee_id", emp}}, admin_).status, 200);
  EXPECT_EQ(get("/api/smart/admin/overview", admin_).body["enrollments"].size(), 0u);
  EXPECT_EQ(get("/api/employee/smart/challenge", token_).status, 409);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM smart_employee_devices"), "0");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM smart_challenges WHERE used_at=''"), "0");

  // Retention blanks the punch's photo; its evidence is then gone.
  exec("UPDATE attendance SET created_at=datetime('now', '-91 days')");
  // The rows were just aged to 91 days, past the retention period in force here, so a single pass
  // is enough to blank the photo.
  smartEvidenceRetentionPass(app());
  EXPECT_EQ(get("/api/smart/evidence?id=" + punchID, admin_).error(), "evidence_not_found");
}

TEST_F(SmartAdmin, Retention) {
  // Adds one punch and one rejected attempt of the same age, both with a photo. The age is part of
  // device_log_key, which keeps the keys of the two seeded punches distinct.
  auto seed = [&](const std::string& age) {
    exec("INSERT INTO attendance(employee_id, punch_time, device_log_key, evidence_photo_data, created_at)"
         " VALUES(?, 'x', ?, 'data:image/png;base64,AA', datetime('now', ?))",
         {emp_, "k" + age, age});
    exec("INSERT INTO smart_attendance_attempts(employee_id, result, evidence_photo_data, created_at)"
         " VALUES(?, 'rejected', 'data:image/png;base64,AA', datetime('now', ?))",
         {emp_, age});
  };
  // Photos still stored, as punches/attempts; "1/1" means one of each is left.
  auto kept = [&] {
    return scalar("SELECT COUNT(*) FROM attendance WHERE evidence_photo_data<>''") + "/" +
           scalar("SELECT COUNT(*) FROM smart_attendance_attempts WHERE evidence_photo_data<>''");
  };
  seed("-91 days");
  seed("-89 days");
  // Zero or a negative number of days switches retention off, so even the 91-day photos stay.
  for (const char* off : {"0", "-5"}) {
    ASSERT_TRUE(app().setSettings({{"smart_photo_retention_days", off}}));
    smartEvidenceRetentionPass(app());
    EXPECT_EQ(kept(), "2/2") << off;
  }
  // A fraction is not a valid whole number of days, so the default applies: the 91-day pair is
  // blanked and the 89-day pair stays. Cutting the value to 30 would have blanked both and given
  // "0/0".
  ASSERT_TRUE(app().setSettings({{"smart_photo_retention_days", "30.5"}}));  // reads as 90
  smartEvidenceRetentionPass(app());
  EXPECT_EQ(kept(), "1/1");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM attendance"), "2") << "the punches stay";

  // The worker runs passes on its injected timing until the App is cancelled.
  ASSERT_TRUE(app().setSettings({{"smart_photo_retention_days", "88"}}));
  // Both delays are set before the thread starts, since the worker reads them from the same App.
  app().timing.evidenceFirst = std::chrono::milliseconds(1);
  app().timing.evidenceEvery = std::chrono::milliseconds(5);
  std::thread worker([this] { smartEvidenceRetentionWorker(app()); });
  // Waits for the result by polling, about ten seconds at the longest, instead of trusting one
  // fixed sleep.
  for (int i = 0; i < 2000 && kept() != "0/0"; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // This has to be an EXPECT: an ASSERT would return from the test with the thread still joinable,
  // and destroying such a thread ends the process.
  EXPECT_EQ(kept(), "0/0");
  // Cancelling comes before the join, because the worker keeps running passes until then and the
  // join would not return.
  app().cancel();
  worker.join();
}

}  // namespace
}  // namespace mivak
