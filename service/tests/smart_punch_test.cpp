// The smart punch: the order of its checks, its boundaries, what it stores, and the
// reverse geocoder it asks for the address.
#include <gtest/gtest.h>

#include <functional>

#include "portal/smart_primitives.h"
#include "smart_fixture.h"

namespace mivak {
namespace {

// Sends punches through the served endpoint and checks the answer against the rows left in
// attendance, smart_attendance_attempts and smart_challenges. Most tests start from a good form,
// change one input, setting, row or the clock, and compare the resulting error code. Time moves
// only through advance, so waits are exact to the second. Accepted punches and mismatched faces
// hold back the next try, so between punches a test either deletes the earlier rows or advances
// the clock past the interval.
class SmartPunch : public testing::SmartTest {
 protected:
  int attempts(const std::string& result, const std::string& reason) {
    return std::stoi(scalar("SELECT COUNT(*) FROM smart_attendance_attempts WHERE employee_id=? AND result=? AND reason=?",
                            {emp_, result, reason}));
  }
};

// Each case starts from a good punch, spoils one thing, and says how the punch must end:
// its status and code, whether the attempt is logged and whether the challenge is spent.
TEST_F(SmartPunch, ChecksRunInOrder) {
  using Form = std::map<std::string, std::string>;
  struct Case {
    const char* name;
    // Gets the test as well as the form, so a case can change settings, rows or the clock after
    // the challenge has been issued.
    std::function<void(SmartPunch&, Form&)> spoil;
    int status;
    const char* error;
    bool logged, consumed;
  };
  // One byte over the limit on its own; the braces that the case adds make the trace three bytes
  // too long.
  const std::string big(kMaxLivenessTraceBytes + 1, ' ');
  Case cases[] = {
      {"off", [](SmartPunch& t, Form&) { ASSERT_TRUE(t.app().setSettings({{"smart_attendance_enabled", "0"}})); },
       403, "smart_attendance_disabled", false, false},
      {"huge trace", [&](SmartPunch&, Form& f) { f["liveness_trace"] = "{" + big + "}"; }, 400,
       "invalid_liveness_trace", false, false},
      {"no challenge", [](SmartPunch&, Form& f) { f["challenge"] = " "; }, 400, "challenge_required", false, false},
      {"unknown challenge", [](SmartPunch&, Form& f) { f["challenge"] = std::string(64, 'a'); }, 400,
       "invalid_challenge", false, false},
      {"enrolment challenge",
       [](SmartPunch& t, Form& f) { f["challenge"] = t.challenge("/api/employee/smart/enroll-challenge").raw; }, 400,
       "invalid_challenge", false, false},
      {"used", [](SmartPunch& t, Form&) { t.exec("UPDATE smart_challenges SET used_at='x'"); }, 400, "challenge_used",
       false, true},
      {"expired", [](SmartPunch& t, Form&) { t.advance(std::chrono::seconds(61)); }, 400, "challenge_expired", false,
       false},
      {"other phone", [](SmartPunch&, Form& f) { f["mobile_device_id"] = "phone-2"; }, 400, "device_not_authorized",
       true, true},
      {"no phone id", [](SmartPunch&, Form& f) { f["mobile_device_id"] = ""; }, 400, "device_identity_required", true,
       true},
      {"too soon",
       [](SmartPunch& t, Form&) {
         // server_time_utc is put 19 seconds before the app's clock, one second inside the
         // 20-second interval that RateLimit measures, so this row alone must hold the punch back.
         t.exec("INSERT INTO attendance(employee_id, punch_time, attendance_method, server_time_utc, device_log_key)"
                " VALUES(?, '2025-01-01 09:00:00', 'smart_face_location', ?, 'prev')",
                {t.emp_, smartUTCStamp(t.app().now() - std::chrono::seconds(19))});
       },
       400, "punch_too_soon", true, true},
      {"still eyes", [](SmartPunch&, Form& f) { f["liveness_trace"] = trace("nod"); }, 400, "liveness_failed", true,
       true},
      {"gif evidence", [](SmartPunch&, Form& f) { f["evidence_photo"] = "data:image/gif;base64,R0lG"; }, 400,
       "evidence_photo_required", true, true},
      {"pending enrolment", [](SmartPunch& t, Form&) { t.exec("UPDATE face_enrollments SET status='pending'"); }, 400,
       "face_enrollment_required", true, true},
      {"broken template", [](SmartPunch& t, Form&) { t.exec("UPDATE face_enrollments SET descriptor_json='[1]'"); },
       400, "face_template_invalid", true, true},
      {"no face", [](SmartPunch&, Form& f) { f["descriptor"] = "[]"; }, 400, "face_not_detected", true, true},
      {"other face", [](SmartPunch&, Form& f) { f["descriptor"] = zeros(0.7); }, 400, "face_not_matched", true, true},
      {"one sample", [](SmartPunch&, Form& f) { f["location_samples"] = samples(kFixLat, kFixLon, 10, 1); }, 400,
       "location_samples_insufficient", true, true},
      {"scattered",
       [](SmartPunch&, Form& f) {
         Json a = Json::parse(samples(kFixLat, kFixLon, 10));
         // Only the third reading moves. The other two still agree with each other, yet the one
         // that strays is enough to refuse the punch.
         a[2]["latitude"] = kFixLat + 0.001;  // about 111 m off
         f["location_samples"] = a.dump();
       },
       400, "location_inconsistent", true, true},
      {"poor fix", [](SmartPunch&, Form& f) { f["location_samples"] = samples(kFixLat, kFixLon, 90); }, 400,
       "location_accuracy_low", true, true},
      {"no sites", [](SmartPunch& t, Form&) { t.exec("UPDATE smart_attendance_sites SET is_active=0"); }, 400,
       "no_allowed_locations", true, true},
      {"site wants better", [](SmartPunch& t, Form&) { t.exec("UPDATE smart_attendance_sites SET required_accuracy_m=5"); },
       400, "location_accuracy_low", true, true},
      {"far away", [](SmartPunch&, Form& f) { f["location_samples"] = samples(kSiteLat + 0.01, kSiteLon, 10); }, 400,
       "outside_allowed_location", true, true},
      {"good", [](SmartPunch&, Form&) {}, 200, "", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A clean start: settings, site, enrolment, no earlier punch.
    ASSERT_TRUE(app().setSettings({{"smart_attendance_enabled", "1"}}));
    // Undoes what earlier cases did to the site: "no sites" switched it off and "site wants
    // better" lowered its accuracy to 5.
    exec("UPDATE smart_attendance_sites SET is_active=1, required_accuracy_m=80");
    enroll(emp_, zeros(), "approved");
    // A punch left by an earlier case would answer this one with punch_too_soon. The attempts go
    // too, because a mismatched face among them holds the next try in the same way, and the counts
    // below must see this case alone.
    exec("DELETE FROM attendance");
    exec("DELETE FROM smart_attendance_attempts");
    // Fetched before the spoiling, since some cases would block the challenge itself: a pending
    // enrolment is refused one with 409. It also gives "expired" its start, as 61 seconds then
    // pass between issue and punch.
    Challenge ch = challenge();
    Form form = goodPunch(ch);
    c.spoil(*this, form);
    auto a = punch(form);
    EXPECT_EQ(a.status, c.status) << a.body.dump();
    EXPECT_EQ(a.error(), c.error);
    if (c.logged) {
      EXPECT_EQ(attempts("rejected", c.error), 1);
      EXPECT_TRUE(a.body.contains("face_distance") && a.body.contains("server_time"));
      EXPECT_EQ(a.body["time_source"], "server_clock");
    } else {
      // For the good punch c.error is empty, so this line checks that no rejected row with an
      // empty reason was written.
      EXPECT_EQ(attempts("rejected", c.error), 0);
    }
    // ch is the challenge issued for this case even when the form names another one. After
    // "unknown challenge" or "enrolment challenge" it is therefore still open. In "used" it was
    // the case itself that marked it.
    EXPECT_EQ(challengeUsed(ch.raw), c.consumed);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM attendance WHERE source='smart_face_location'"), c.status == 200 ? "1" : "0");
  }
}

TEST_F(SmartPunch, AcceptedPunchStoresItsEvidence) {
  auto form = goodPunch(challenge());
  // Sent in capitals to show that the type is put into lower case before it is answered and
  // stored.
  form["punch_type"] = "OUT";
  auto a = punch(form);
  ASSERT_EQ(a.status, 200) << a.body.dump();
  EXPECT_EQ(a.body["punch_type"], "out");
  EXPECT_EQ(a.body["location_site"], "المقر");
  EXPECT_EQ(a.body["location_site_address"], "عنوان المقر");
  EXPECT_EQ(a.body["location_address"], "شارع التحرير، القاهرة");
  EXPECT_EQ(a.body["location_samples"], 3);
  EXPECT_NEAR(a.body["distance_m"].get<double>(), haversineMeters(kFixLat, kFixLon, kSiteLat, kSiteLon), 1e-6);
  // The stored face is zeros() and the sent one zeros(0.1), so the face distance is 0.1 and the
  // score comes to about 83.6.
  EXPECT_NEAR(a.body["face_score"].get<double>(), (1 - 0.1 / 0.61) * 100, 1e-9);
  std::string verification = a.body["verification_id"];
  // The three characters of the prefix and 18 more make 21. The rest differs from punch to punch,
  // so only the shape is checked.
  EXPECT_TRUE(verification.starts_with("SV-") && verification.size() == 21) << verification;

  auto row = query("SELECT * FROM attendance WHERE id=?", {a.body["attendance_id"].get<std::int64_t>()}).at(0);
  EXPECT_EQ(db::str(row, "mobile_device_id"), smartDeviceHash("phone-1")) << "the raw phone id is not kept";
  EXPECT_EQ(db::str(row, "device_id_hash"), smartDeviceHash("phone-1"));
  // Only the date is compared: the first ten characters come from the app's clock turned into
  // business time, and the remainder is copied from the row itself, so the time of day always
  // agrees.
  EXPECT_EQ(db::str(row, "punch_time"), smartBusinessFromUTC(app(), app().now()).dateTimeText().substr(0, 10) +
                                            db::str(row, "punch_time").substr(10));
  // The key joins the verification id, the employee and the server time, so the row can be traced
  // back to the answer the phone received.
  EXPECT_EQ(db::str(row, "device_log_key"),
            "smart:" + verification + ":" + std::to_string(emp_) + ":" + db::str(row, "server_time_utc"));
  // Two columns checked in one comparison: "pass" from the liveness status, directly followed by
  // the location source.
  EXPECT_EQ(db::str(row, "liveness_status") + db::str(row, "location_source"), "passbrowser_geolocation_high_accuracy");
  EXPECT_EQ(db::i64(row, "location_site_id"), siteID_);
  EXPECT_EQ(scalar("SELECT location_site_id || ' ' || result FROM smart_attendance_attempts"),
            std::to_string(siteID_) + " accepted");
  // A prefix is compared because the verification id varies. The fix is 0.0001 degrees of latitude
  // from the site, which gives the 11.1 metres, and the face distance is written with four
  // decimals.
  EXPECT_TRUE(scalar("SELECT details FROM audit_logs WHERE action='SMART_ATTENDANCE'")
                  .starts_with("type=out dist=0.1000 site=المقر distance_m=11.1 verification=SV-"));
}

TEST_F(SmartPunch, Boundaries) {
  // Each limit is inclusive: 0.6 passes a threshold of 0.6 and fails one of 0.59, and an accuracy
  // of 80 passes a limit of 80. Where the general limit should refuse, the site allows 200, so
  // that the site cannot be the cause. In "site accuracy" it is the other way round: 110 is within
  // the general 120 but over the site's 100.
  struct Case {
    const char* name;
    Settings settings;
    std::string descriptor;
    double accuracy, siteAccuracy;
    const char* error;
  } cases[] = {
      {"distance at the threshold", {{"smart_face_distance_threshold", "0.6"}}, zeros(0.6), 10, 80, ""},
      {"distance over the threshold", {{"smart_face_distance_threshold", "0.59"}}, zeros(0.6), 10, 80,
       "face_not_matched"},
      {"accuracy at the limit", {{"smart_max_accuracy_m", "80"}}, zeros(), 80, 80, ""},
      {"accuracy over the limit", {{"smart_max_accuracy_m", "80"}}, zeros(), 80.5, 200, "location_accuracy_low"},
      {"limit 0 counts as 80", {{"smart_max_accuracy_m", "0"}}, zeros(), 81, 200, "location_accuracy_low"},
      {"site accuracy", {{"smart_max_accuracy_m", "120"}}, zeros(), 110, 100, "location_accuracy_low"},
      {"site accuracy 0 takes the limit", {{"smart_max_accuracy_m", "120"}}, zeros(), 110, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Settings stay in force for later cases. The threshold of 0.59 therefore still applies to the
    // accuracy cases, which send zeros(), at distance 0 from the stored face, so it cannot refuse
    // them.
    ASSERT_TRUE(app().setSettings(c.settings));
    exec("UPDATE smart_attendance_sites SET required_accuracy_m=?", {c.siteAccuracy});
    exec("DELETE FROM attendance");
    exec("DELETE FROM smart_attendance_attempts");
    auto form = goodPunch(challenge());
    form["descriptor"] = c.descriptor;
    form["location_samples"] = samples(kFixLat, kFixLon, c.accuracy);
    auto a = punch(form);
    EXPECT_EQ(a.error(), c.error) << a.body.dump();
  }

  // The radius: exactly at the fix's distance passes, a centimetre less does not; 0 is 100.
  double d = haversineMeters(kFixLat, kFixLon, kSiteLat, kSiteLon);
  // The last case of the table left the site's accuracy at 0, so it is set back before the radius
  // alone is varied.
  exec("UPDATE smart_attendance_sites SET required_accuracy_m=80");
  // d is about 11.1 metres and comes from haversineMeters, so the first radius can meet the
  // distance exactly. The radius of 0 passes because it counts as 100, well beyond d.
  for (auto [radius, error] : std::vector<std::pair<double, std::string>>{
           {d, ""}, {d - 0.01, "outside_allowed_location"}, {0, ""}}) {
    exec("UPDATE smart_attendance_sites SET radius_m=?", {radius});
    exec("DELETE FROM attendance");
    exec("DELETE FROM smart_attendance_attempts");
    EXPECT_EQ(punch(goodPunch(challenge())).error(), error) << radius;
  }

  // A sample count stored before its bound asks for no more readings than the phone page
  // waits for (five): five pass, four do not.
  ASSERT_TRUE(app().setSettings({{"smart_location_min_samples", "9"}}));
  exec("UPDATE smart_attendance_sites SET radius_m=0");
  for (auto [n, error] : std::vector<std::pair<int, std::string>>{{5, ""}, {4, "location_samples_insufficient"}}) {
    exec("DELETE FROM attendance");
    exec("DELETE FROM smart_attendance_attempts");
    auto form = goodPunch(challenge());
    form["location_samples"] = samples(kFixLat, kFixLon, 10, n);
    EXPECT_EQ(punch(form).error(), error) << n;
  }
}

TEST_F(SmartPunch, SitesAndModes) {
  // Two sites at the same distance from the fix: the lower id wins.
  exec("DELETE FROM smart_attendance_sites");
  // Added first, so it has the lower id; its id is kept to check the stored punch.
  std::int64_t north = addSite("شمال", kFixLat + 0.0003, kFixLon, 100, 80);
  addSite("جنوب", kFixLat - 0.0003, kFixLon, 100, 80);
  auto a = punch(goodPunch(challenge()));
  ASSERT_EQ(a.status, 200) << a.body.dump();
  EXPECT_EQ(a.body["location_site"], "شمال");
  EXPECT_EQ(scalar("SELECT location_site_id FROM attendance"), std::to_string(north));

  // Any position in mode "any", even without sites.
  exec("DELETE FROM smart_attendance_sites");
  ASSERT_TRUE(app().setSettings({{"smart_location_mode", "any"}}));
  // The punch above was accepted, so the full 20-second interval has to pass before another one
  // can be.
  advance(std::chrono::seconds(20));
  auto any = punch(goodPunch(challenge()));
  ASSERT_EQ(any.status, 200) << any.body.dump();
  EXPECT_EQ(any.body["distance_m"], 0);
  EXPECT_EQ(any.body["location_site"], "");
  // Two attempts exist by now, so the newest is picked by id. scalar writes a null column as
  // "NULL", which tells it from a missing row, "<no row>".
  EXPECT_EQ(scalar("SELECT location_site_id FROM smart_attendance_attempts ORDER BY id DESC LIMIT 1"), "NULL");
}

TEST_F(SmartPunch, RateLimit) {
  ASSERT_EQ(punch(goodPunch(challenge())).status, 200);
  // The interval is 20 seconds with the default setting: at 19 the punch is refused and at 20 it
  // is taken. The refusal in between does not start the wait again.
  advance(std::chrono::seconds(19));
  EXPECT_EQ(punch(goodPunch(challenge())).error(), "punch_too_soon");
  advance(std::chrono::seconds(1));
  EXPECT_EQ(punch(goodPunch(challenge())).status, 200);
}

// Only an accepted punch and a face that did not match hold the next try; a refusal that
// cannot be guessed at lets the employee try again at once. A held try says what set the
// wait and how many seconds are left.
TEST_F(SmartPunch, WhichRefusalsHoldTheNextTry) {
  using Form = std::map<std::string, std::string>;
  struct Case {
    const char* name;
    std::function<void(Form&)> spoil;
    const char* error;
    // Otherwise the last_attempt text that the held try must report: "accepted" after a punch that
    // was taken, "refused" after a face that did not match.
    const char* heldBy;  // nullptr: the next try is taken at once
  } cases[] = {
      {"accepted", [](Form&) {}, "", "accepted"},
      {"other face", [](Form& f) { f["descriptor"] = zeros(0.7); }, "face_not_matched", "refused"},
      {"outside the fence", [](Form& f) { f["location_samples"] = samples(kSiteLat + 0.01, kSiteLon, 10); },
       "outside_allowed_location", nullptr},
      {"poor fix", [](Form& f) { f["location_samples"] = samples(kFixLat, kFixLon, 90); }, "location_accuracy_low",
       nullptr},
      {"scattered fix",
       [](Form& f) {
         Json a = Json::parse(samples(kFixLat, kFixLon, 10));
         a[2]["latitude"] = kFixLat + 0.001;
         f["location_samples"] = a.dump();
       },
       "location_inconsistent", nullptr},
      {"no liveness", [](Form& f) { f["liveness_trace"] = trace("nod"); }, "liveness_failed", nullptr},
      {"no face", [](Form& f) { f["descriptor"] = "[]"; }, "face_not_detected", nullptr},
      {"unknown challenge", [](Form& f) { f["challenge"] = std::string(64, 'a'); }, "invalid_challenge", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    exec("DELETE FROM attendance");
    exec("DELETE FROM smart_attendance_attempts");
    Form first = goodPunch(challenge());
    c.spoil(first);
    EXPECT_EQ(punch(first).error(), c.error);
    // Five seconds lie well inside the interval, so a next punch that succeeds shows that there
    // was no wait at all, not that it had run out.
    advance(std::chrono::seconds(5));
    auto next = punch(goodPunch(challenge()));
    if (!c.heldBy) {
      EXPECT_EQ(next.status, 200) << next.body.dump();
      advance(std::chrono::seconds(20));  // the accepted punch's own wait ends before the next case
      continue;
    }
    EXPECT_EQ(next.error(), "punch_too_soon");
    EXPECT_EQ(next.body["last_attempt"], c.heldBy);
    // Five of the 20 seconds have passed, so 15 are left. After 14 more the answer is 1, which
    // also shows that the held try in between did not restart the count.
    EXPECT_EQ(next.body["retry_after_seconds"], 15);
    advance(std::chrono::seconds(14));
    EXPECT_EQ(punch(goodPunch(challenge())).body["retry_after_seconds"], 1);
    advance(std::chrono::seconds(1));
    EXPECT_EQ(punch(goodPunch(challenge())).status, 200);
    advance(std::chrono::seconds(20));
  }
}

// A refused punch waits out the interval as an accepted one does (a good face too), and
// only the first few refusals of the employee's day keep their photo and trace: thirty
// wrong faces in five seconds once stored 64 MB.
TEST_F(SmartPunch, RefusalsAreRateLimitedAndKeepFewPhotos) {
  // The descriptor lies 0.7 from the stored face. A fresh challenge is fetched on each call
  // because the one before has been spent.
  auto wrongFace = [&] {
    auto f = goodPunch(challenge());
    f["descriptor"] = zeros(0.7);
    return punch(f).error();
  };
  EXPECT_EQ(wrongFace(), "face_not_matched");
  advance(std::chrono::seconds(19));
  EXPECT_EQ(wrongFace(), "punch_too_soon");
  EXPECT_EQ(punch(goodPunch(challenge())).error(), "punch_too_soon");
  advance(std::chrono::seconds(1));  // the refusals for being too soon do not restart the wait
  EXPECT_EQ(wrongFace(), "face_not_matched");

  // Shortens the wait to one second, so that many mismatches fit into the same day with a small
  // advance before each.
  ASSERT_TRUE(app().setSettings({{"smart_min_punch_interval_seconds", "1"}}));
  // Starts at 2 because two mismatches are already stored. The loop adds kRefusalEvidencePerDay +
  // 1 more, which makes kRefusalEvidencePerDay + 3 in all, three over the number that keep
  // evidence.
  for (int i = 2; i < kRefusalEvidencePerDay + 3; ++i) {
    advance(std::chrono::seconds(1));
    EXPECT_EQ(wrongFace(), "face_not_matched") << i;
  }
  // The column name is joined into the SQL because a bound argument can only stand for a value,
  // not for a name.
  auto kept = [&](const char* column) {
    return scalar(std::string("SELECT COUNT(*) FROM smart_attendance_attempts WHERE result='rejected' AND ") + column +
                  "<>''");
  };
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM smart_attendance_attempts WHERE reason='face_not_matched'"),
            std::to_string(kRefusalEvidencePerDay + 3));
  EXPECT_EQ(kept("evidence_photo_data"), std::to_string(kRefusalEvidencePerDay));
  EXPECT_EQ(kept("liveness_trace_json"), std::to_string(kRefusalEvidencePerDay));
  // The oldest attempt still has its photo: evidence is kept for the first refusals, and later
  // ones do not push it out.
  EXPECT_EQ(scalar("SELECT evidence_photo_data<>'' FROM smart_attendance_attempts ORDER BY id LIMIT 1"), "1");

  // An accepted punch keeps its evidence whatever the day's refusals; once they are of an
  // earlier day, refusals keep their photos again.
  advance(std::chrono::seconds(1));
  ASSERT_EQ(punch(goodPunch(challenge())).status, 200);
  EXPECT_EQ(scalar("SELECT evidence_photo_data<>'' FROM smart_attendance_attempts WHERE result='accepted'"), "1");
  // Moves the stored attempts back a day instead of advancing the clock, so the next refusal is
  // the first of its day.
  exec("UPDATE smart_attendance_attempts SET created_at=datetime(created_at, '-1 day')");
  advance(std::chrono::seconds(1));
  EXPECT_EQ(wrongFace(), "face_not_matched");
  // The earlier photos remain and the new refusal adds one: the limit counts by day and does not
  // delete what older days kept.
  EXPECT_EQ(kept("evidence_photo_data"), std::to_string(kRefusalEvidencePerDay + 1));
}

TEST_F(SmartPunch, ReverseGeocoder) {
  ASSERT_EQ(punch(goodPunch(challenge())).status, 200);
  advance(std::chrono::seconds(30));
  auto second = goodPunch(challenge());
  // 30.04451 rounds to 30.0445, the latitude of the first punch, so both share one cache entry.
  second["location_samples"] = samples(kFixLat + 0.00001, kFixLon, 10);  // the same four-decimal cell
  ASSERT_EQ(punch(second).status, 200);
  EXPECT_EQ(geocodeCalls_.load(), 1) << "the second punch in the cell is answered from the cache";
  auto seen = geocoder_.requests().at(0);
  EXPECT_EQ(seen.path, "/reverse");
  EXPECT_EQ(seen.get_param_value("zoom"), "18") << "the endpoint's own query is kept";
  EXPECT_EQ(seen.get_param_value("format"), "jsonv2");
  EXPECT_EQ(seen.get_param_value("lat"), "30.0445000");
  EXPECT_EQ(seen.get_param_value("accept-language"), "ar,en");
  EXPECT_TRUE(seen.get_header_value("User-Agent").starts_with("MIVAK-Time-Attendance/5.4.2 ("));

  // A failing service gives the coordinates and caches nothing.
  auto admin = [&](double lat) {
    return get(fmt::format("/api/smart/reverse-geocode?lat={}&lon={}", lat, kFixLon), admin_).body["address"];
  };
  // The new handler replaces the counting one, so it has to count by itself. One call from the
  // punches and two failed ones make 3.
  geocoder_.setHandler([this](const httplib::Request&, httplib::Response& res) {
    ++geocodeCalls_;
    res.status = 500;
  });
  EXPECT_EQ(admin(31.5), "31.500000, 31.235700");
  EXPECT_EQ(admin(31.5), "31.500000, 31.235700");
  EXPECT_EQ(geocodeCalls_.load(), 3) << "no cache for a fallback";

  // A long Arabic name is cut at 600 bytes without splitting a letter.
  geocoder_.setHandler([](const httplib::Request&, httplib::Response& res) {
    // The single-byte "a" makes the cut fall inside a letter: each of the 400 letters takes two
    // bytes, so 299 of them end at byte 599 and the next would reach 601.
    std::string name = "a";
    for (int i = 0; i < 400; ++i) name += "ع";
    res.set_content(Json{{"display_name", name}}.dump(), "application/json");
  });
  EXPECT_EQ(admin(31.6).get<std::string>().size(), 599u);

  // A service that never answers: the coordinates when the limit runs out.
  app().outside.reverseGeocodeLimit = std::chrono::milliseconds(300);
  // The handler blocks instead of answering, so only the 300-millisecond limit set above can end
  // the request.
  geocoder_.setHandler([this](const httplib::Request&, httplib::Response&) { geocoder_.hang(); });
  EXPECT_EQ(admin(31.7), "31.700000, 31.235700");

  ASSERT_TRUE(app().setSettings({{"smart_reverse_geocode", "0"}}));
  // This latitude was answered with the long name a moment ago, so getting coordinates now shows
  // that the cache is passed over as well.
  EXPECT_EQ(admin(31.6), "31.600000, 31.235700") << "switched off: not even the cache";
  EXPECT_EQ(get("/api/smart/reverse-geocode?lat=0&lon=0", admin_).error(), "invalid_location");
}

}  // namespace
}  // namespace mivak
