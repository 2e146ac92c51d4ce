// Face enrolment and the challenges that open enrolments and punches.
#include <gtest/gtest.h>

#include "portal/smart_challenges.h"
#include "smart_fixture.h"

namespace mivak {
namespace {

// Drives face enrolment over HTTP from challenge to stored row: a test asks for a challenge,
// builds a form that answers it, posts it with the employee's token, then reads the JSON answer
// and the database. SetUp lets the shared fixture enrol the employee and bind phone-1, then
// deletes both, so a test starts without face or phone while the site, token and settings stay. A
// challenge has to be fetched just before its form is sent, because a newer one closes it.
class SmartEnroll : public testing::SmartTest {
 public:
  void SetUp() override {
    SmartTest::SetUp();
    exec("DELETE FROM face_enrollments");
    exec("DELETE FROM smart_employee_devices");
  }
  // The three descriptors differ only in their first number, so they lie at most 0.2 apart, and
  // the liveness descriptor at 0.25 is close to them all. The trace carries the action of c.
  // Refusal cases spoil one field of this map.
  std::map<std::string, std::string> goodEnrolment(const Challenge& c, const std::string& phone = "phone-1") {
    return {{"descriptor1", zeros(0.1)},
            {"descriptor2", zeros(0.2)},
            {"descriptor3", zeros(0.3)},
            {"challenge", c.raw},
            {"liveness_trace", trace(c.action)},
            {"liveness_descriptor", zeros(0.25)},
            {"mobile_device_id", phone},
            {"photo", "data:image/jpeg;base64,/9j/"}};
  }
  testing::PortalAnswer enrol(const std::map<std::string, std::string>& form) {
    return post("/api/employee/smart/enroll", form, token_);
  }
  Challenge enrolChallenge() { return challenge("/api/employee/smart/enroll-challenge"); }
  std::string boundHash() { return scalar("SELECT device_id_hash FROM smart_employee_devices WHERE employee_id=?", {emp_}); }
};

TEST_F(SmartEnroll, ApprovalDecidesWhenPunchesOpen) {
  auto a = enrol(goodEnrolment(enrolChallenge()));
  ASSERT_EQ(a.status, 200) << a.body.dump();
  EXPECT_EQ(a.body["status"], "pending");
  auto blocked = get("/api/employee/smart/challenge", token_);
  EXPECT_EQ(blocked.status, 409);
  EXPECT_EQ(blocked.body["enrollment"]["status"], "pending");
  EXPECT_EQ(boundHash(), smartDeviceHash("phone-1"));
  auto tmpl = query("SELECT descriptor_json FROM face_enrollments").at(0);
  // The stored template averages the three descriptors: (0.1 + 0.2 + 0.3) / 3 = 0.2 in the first
  // number. The tolerance absorbs rounding.
  EXPECT_NEAR(Json::parse(db::str(tmpl, "descriptor_json"))[0].get<double>(), 0.2, 1e-12) << "the mean";
  EXPECT_EQ(scalar("SELECT details FROM audit_logs WHERE action='SMART_FACE_ENROLL'"), "status=pending");

  ASSERT_EQ(post("/api/smart/enrollments/decision", {{"employee_id", std::to_string(emp_)}, {"decision", "Approved"}},
                 admin_).status, 200);
  EXPECT_EQ(get("/api/employee/smart/challenge", token_).status, 200);

  // Without the approval rule the employee may enrol again from the bound phone, and the row is
  // approved at once, with approved_at filled in.
  ASSERT_TRUE(app().setSettings({{"smart_require_approved_enrollment", "0"}}));
  auto again = enrol(goodEnrolment(enrolChallenge()));
  EXPECT_EQ(again.body["status"], "approved");
  EXPECT_NE(scalar("SELECT approved_at FROM face_enrollments"), "");
  auto status = get("/api/employee/smart/status", token_);
  EXPECT_EQ(status.body["enrollment"]["status"], "approved");
  EXPECT_EQ(status.body["sites"].size(), 1u);
}

TEST_F(SmartEnroll, ChallengeLifetimeAndSuperseding) {
  // A setting outside the accepted range is not pulled to the nearest bound: 10 and 500 both give
  // 60, as does text that is no number, while 30 and 120 are taken as they stand.
  for (auto [setting, seconds] : std::vector<std::pair<std::string, int>>{{"10", 60}, {"500", 60}, {"30", 30},
                                                                          {"120", 120}, {"x", 60}}) {
    ASSERT_TRUE(app().setSettings({{"smart_challenge_seconds", setting}}));
    EXPECT_EQ(get("/api/employee/smart/enroll-challenge", token_).body["expires_in"], seconds) << setting;
  }
  Challenge first = enrolChallenge();
  Challenge second = enrolChallenge();
  EXPECT_EQ(enrol(goodEnrolment(first)).error(), "challenge_used");
  EXPECT_EQ(scalar("SELECT action FROM smart_challenges WHERE token_hash=?", {sha256Hex(second.raw)}),
            smartChallengeAction("enroll|" + second.raw));
  EXPECT_EQ(smartChallengeAction(second.raw), smartChallengeAction(second.raw));
  // Seven enrolment challenges were issued by now, five in the loop and two after it, and only the
  // newest is still open.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM smart_challenges WHERE used_at='' AND purpose='enrollment'"), "1");

  ASSERT_TRUE(app().setSettings({{"smart_allow_employee_enrollment", "0"}}));
  EXPECT_EQ(get("/api/employee/smart/enroll-challenge", token_).error(), "smart_attendance_disabled");
}

TEST_F(SmartEnroll, RefusalsAndWhatTheyLeave) {
  // Liveness and descriptor failures leave the challenge open for another try.
  Challenge c = enrolChallenge();
  auto form = goodEnrolment(c);
  form["liveness_trace"] = trace("nod");
  EXPECT_EQ(enrol(form).error(), "liveness_failed");
  form = goodEnrolment(c);
  form["liveness_descriptor"] = "[1]";
  EXPECT_EQ(enrol(form).error(), "invalid_face_descriptor");
  form = goodEnrolment(c);
  form["liveness_trace"] = std::string(kMaxLivenessTraceBytes + 1, 'x');
  EXPECT_EQ(enrol(form).error(), "invalid_liveness_trace");
  EXPECT_FALSE(challengeUsed(c.raw));

  // A failure after the challenge is spent: the phone is not bound.
  form = goodEnrolment(c);
  form["photo"] = "";
  EXPECT_EQ(enrol(form).error(), "enrollment_photo_required");
  EXPECT_TRUE(challengeUsed(c.raw));
  EXPECT_EQ(boundHash(), "<no row>") << "a failed enrolment binds no phone";
  EXPECT_EQ(enrol(goodEnrolment(c)).error(), "challenge_used");

  // So the next enrolment may come from another phone, which it binds.
  ASSERT_EQ(enrol(goodEnrolment(enrolChallenge(), "phone-2")).status, 200);
  EXPECT_EQ(boundHash(), smartDeviceHash("phone-2"));
  auto other = enrol(goodEnrolment(enrolChallenge(), "phone-3"));
  EXPECT_EQ(other.status, 403);
  EXPECT_EQ(other.error(), "device_not_authorized");

  // Descriptors from zeros() are as far apart as their first numbers, so 0.7 lies 0.6 from
  // descriptor1, and 0.9 lies at least 0.6 from all three.
  struct Case {
    const char* field;
    std::string value;
    int status;
    const char* error;
  } cases[] = {
      {"descriptor2", "[0]", 400, "invalid_face_descriptor"},
      {"descriptor3", zeros(0.7), 400, "face_enrollment_inconsistent"},
      {"liveness_descriptor", zeros(0.9), 400, "face_enrollment_inconsistent"},
      {"challenge", "", 400, "challenge_required"},
      {"challenge", std::string(64, 'b'), 400, "invalid_challenge"},
      {"mobile_device_id", " ", 403, "device_identity_required"},
      {"photo", "data:image/gif;base64,R0lG", 400, "invalid_evidence_image"},
  };
  for (const auto& k : cases) {
    // phone-2 is the phone bound above; the default phone-1 would add a second reason to refuse.
    // The challenge is new for each case, so the state the previous case left it in does not
    // matter.
    auto f = goodEnrolment(enrolChallenge(), "phone-2");
    f[k.field] = k.value;
    auto a = enrol(f);
    EXPECT_EQ(a.status, k.status) << k.field;
    EXPECT_EQ(a.error(), k.error) << k.field;
  }
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM smart_attendance_attempts"), "0") << "enrolments are not logged";
}

}  // namespace
}  // namespace mivak
