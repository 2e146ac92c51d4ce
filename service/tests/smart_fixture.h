// Smart attendance on a served App: an enrolled employee with a bound phone, one site, a
// loopback fake geocoder named by the setting, and the pieces of a good punch.
#pragma once

#include <fmt/format.h>

#include <atomic>

#include "portal/smart_checks.h"
#include "portal_fixture.h"
#include "support/fake_service.h"
#include "system/util.h"

namespace mivak::testing {

// Puts a working smart-punch setup into the database and supplies form parts that tests then spoil
// one at a time. SetUp switches the feature on, points the geocoder setting at the local fake and
// creates the employee; the token, the approved face and the phone binding need that employee's
// id, so they follow. A test fetches a challenge, passes it to goodPunch and posts the form with
// punch; an accepted punch spends its challenge, so the next one needs another.
class SmartTest : public PortalTest {
 public:
  // The site's position and the fix of a good punch (about 11 m north of it).
  static constexpr double kSiteLat = 30.0444, kSiteLon = 31.2357;
  static constexpr double kFixLat = 30.0445, kFixLon = 31.2357;

  SmartTest()
      : geocoder_([this](const httplib::Request&, httplib::Response& res) {
          ++geocodeCalls_;
          // The spaces around the name are there to be trimmed: the punch test expects the address
          // without them.
          res.set_content(R"({"display_name":" شارع التحرير، القاهرة "})", "application/json");
        }) {}

  void SetUp() override {
    ASSERT_TRUE(app().setSettings({{"smart_attendance_enabled", "1"},
                                   {"smart_geocoder_url", geocoder_.url("/reverse?zoom=18")},
                                   {"timezone_id", "Africa/Cairo"}}));
    emp_ = addEmployee("S1", "سلمى");
    token_ = portal(emp_);
    enroll(emp_, zeros(), "approved");
    bind(emp_, "phone-1");
    siteID_ = addSite("المقر", kSiteLat, kSiteLon, 100, 80);
  }

  // All 128 numbers but the first are zero, so the distance between two such descriptors is the
  // difference of their first numbers: zeros(0.1) is 0.1 from zeros().
  static std::string zeros(double first = 0) {
    std::string s = "[" + fmt::format("{}", first);
    for (int i = 1; i < 128; ++i) s += ",0";
    return s + "]";
  }
  void enroll(std::int64_t emp, const std::string& descriptor, const std::string& status) {
    exec("INSERT OR REPLACE INTO face_enrollments(employee_id, descriptor_json, reference_photo_data, status)"
         " VALUES(?,?,'data:image/png;base64,AA',?)",
         {emp, descriptor, status});
  }
  void bind(std::int64_t emp, const std::string& raw) {
    exec("INSERT OR REPLACE INTO smart_employee_devices(employee_id, device_id_hash, status) VALUES(?,?,'active')",
         {emp, smartDeviceHash(raw)});
  }
  std::int64_t addSite(const std::string& name, double lat, double lon, double radius, double accuracy) {
    return exec("INSERT INTO smart_attendance_sites(name, address, latitude, longitude, radius_m,"
                " required_accuracy_m) VALUES(?,?,?,?,?,?)",
                {name, "عنوان " + name, lat, lon, radius, accuracy});
  }
  // The readings are identical, so they have no scatter, and n alone decides whether there are
  // enough of them.
  static std::string samples(double lat, double lon, double accuracy, int n = 3) {
    Json a = Json::array();
    for (int i = 0; i < n; ++i) a.push_back(Json{{"latitude", lat}, {"longitude", lon}, {"accuracy", accuracy}});
    return a.dump();
  }
  // A trace that passes every action (an eye range of 0.05 down to 0.25).
  static std::string trace(const std::string& action) {
    Json v = Json::array();
    for (double e : {0.30, 0.28, 0.25}) v.push_back(Json{{"t", 0}, {"m", e}, {"eye", e}, {"yaw", 0}});
    return Json{{"action", action}, {"passed", true}, {"passed_by", "eye"}, {"values", v}}.dump();
  }

  struct Challenge {
    std::string raw, action;
  };
  // EXPECT is used because ASSERT cannot leave a function that returns a value; after a failed
  // request the strings may be empty and the test goes on.
  Challenge challenge(const std::string& path = "/api/employee/smart/challenge") {
    auto a = get(path, token_);
    EXPECT_EQ(a.status, 200) << path << " " << a.body.dump();
    return {a.body.value("challenge", ""), a.body.value("action", "")};
  }
  std::map<std::string, std::string> goodPunch(const Challenge& c) {
    return {{"challenge", c.raw},
            {"mobile_device_id", "phone-1"},
            {"liveness_trace", trace(c.action)},
            {"evidence_photo", "data:image/jpeg;base64,/9j/4AAQ"},
            {"descriptor", zeros(0.1)},
            {"location_samples", samples(kFixLat, kFixLon, 10)},
            {"punch_type", "in"}};
  }
  PortalAnswer punch(const std::map<std::string, std::string>& form) {
    return post("/api/employee/smart/punch", form, token_);
  }
  // raw must be a token that was issued: scalar gives "<no row>" when nothing matches, which would
  // also read as used.
  bool challengeUsed(const std::string& raw) {
    return scalar("SELECT used_at FROM smart_challenges WHERE token_hash=?", {sha256Hex(raw)}) != "";
  }

  // Declared before geocoder_, so it exists before the fake's handler can count in it and is
  // destroyed after the fake.
  std::atomic<int> geocodeCalls_{0};
  FakeService geocoder_;
  std::int64_t emp_ = 0, siteID_ = 0;
  std::string token_;
};

}  // namespace mivak::testing
