// The smart attendance configuration readers and the checks on what a phone sends.
#include <gtest/gtest.h>

#include <cmath>

#include "portal/smart_checks.h"
#include "portal/smart_config.h"
#include "portal/smart_geocode.h"
#include "portal/smart_primitives.h"

namespace mivak {
namespace {

// Builds a JSON array of n equal numbers. std::to_string writes six decimals, so 0 becomes
// "0.000000", a width the descriptor test relies on when it replaces one element.
std::string descriptorText(double fill, size_t n = 128) {
  std::string s = "[";
  for (size_t i = 0; i < n; ++i) s += (i ? "," : "") + std::to_string(fill);
  return s + "]";
}

TEST(SmartConfig, Readers) {
  struct Case {
    const char* text;
    bool def, expected;
  } bools[] = {{"Yes", false, true},   {" on ", false, true},  {"TRUE", false, true}, {"1", false, true},
               {"0", true, false},     {"off", true, false},   {"no", true, false},   {"enabled", true, false},
               {"2", true, false},     {"", false, false},     {"", true, true},      {"  ", true, true}};
  // Blank text gives the default. Any other text is trimmed and compared without regard to case,
  // and a word that is not recognised, such as "enabled" or "2", reads as false even when the
  // default is true.
  for (const auto& c : bools) EXPECT_EQ(smartBool(c.text, c.def), c.expected) << "'" << c.text << "'";

  EXPECT_EQ(smartFloat("word", 0.6), 0.6);
  EXPECT_EQ(smartFloat(" 0.5 ", 0.6), 0.5);
  // Text that parses to a non-finite number falls back to the default as well, including 1e999,
  // which overflows a double.
  for (const char* bad : {"NaN", "nan", "inf", "-Infinity", "1e999"}) EXPECT_EQ(smartFloat(bad, 80), 80) << bad;
  EXPECT_EQ(smartInt("20.5", 20), 20);
  EXPECT_EQ(smartInt(" 45 ", 20), 45);
  // The reader applies no range: a negative number comes back as it is, and limits are up to the
  // caller.
  EXPECT_EQ(smartInt("-5", 90), -5);

  // Blank and non-finite settings are replaced while the config is built, so code that uses it can
  // compare against these fields directly.
  SmartConfig c = smartConfigFrom({{"smart_location_mode", "  any "}, {"smart_face_required", ""},
                                   {"smart_face_distance_threshold", "NaN"}, {"smart_max_accuracy_m", "inf"}});
  EXPECT_EQ(c.locationMode, "any");
  EXPECT_TRUE(c.faceRequired);
  EXPECT_EQ(c.faceDistanceThreshold, 0.6) << "a non-finite threshold must not match every face";
  EXPECT_EQ(c.maxAccuracyM, 80) << "nor accept any accuracy";
  EXPECT_EQ(smartConfigFrom({{"smart_location_mode", ""}}).locationMode, "sites");
  EXPECT_FALSE(smartConfigFrom({}).enabled);
  Json j = c.toJSON();
  // Pins the number of keys clients receive; adding or removing a config field means changing this
  // count too.
  EXPECT_EQ(j.size(), 22u);
  EXPECT_EQ(j["engine"], "face-api.js descriptor + server-side distance");
}

TEST(SmartPrimitives, DescriptorsDistancesImages) {
  // A descriptor is exactly 128 JSON numbers, each from -100 to 100 with both ends included.
  // Lengths of 127 and 129, a number written as a string and broken JSON all give the same error.
  EXPECT_TRUE(parseDescriptor(descriptorText(100)));
  EXPECT_TRUE(parseDescriptor(descriptorText(-100)));
  for (const std::string& bad : {descriptorText(0, 127), descriptorText(0, 129), descriptorText(101),
                                 descriptorText(100.5), std::string("[\"1\"]"), std::string("{"), std::string("")})
    EXPECT_EQ(parseDescriptor(bad) ? "" : parseDescriptor(bad).error(), "invalid_face_descriptor") << bad.substr(0, 20);
  std::string with101 = descriptorText(0);
  // Replaces the eight characters of the first "0.000000" after the bracket, leaving 127 valid
  // values. A single element out of range is enough for a refusal.
  with101.replace(1, 8, "101");
  EXPECT_FALSE(parseDescriptor(with101));

  // Descriptors of different length, or empty ones, are infinitely far apart, so a comparison
  // against a finite threshold cannot take them for a match.
  EXPECT_TRUE(std::isinf(descriptorDistance({1, 2}, {1})));
  EXPECT_TRUE(std::isinf(descriptorDistance({}, {})));
  EXPECT_DOUBLE_EQ(descriptorDistance({0, 0}, {3, 4}), 5);

  EXPECT_EQ(haversineMeters(30, 31, 30, 31), 0);
  // One degree of latitude on a sphere of radius 6,371 km is about 111,195 m.
  EXPECT_NEAR(haversineMeters(30, 31, 31, 31), 111195, 1);

  EXPECT_EQ(cleanDataURL("  ", kSmartImageLimit).value(), "");
  EXPECT_EQ(cleanDataURL(" data:image/png;base64,AA ", kSmartImageLimit).value(), "data:image/png;base64,AA");
  EXPECT_EQ(cleanDataURL("data:image/gif;base64,AA", kSmartImageLimit).error(), "invalid_evidence_image");
  // The prefix is 23 characters long, so this URL is exactly one over the limit. The limit covers
  // the whole text and not just the encoded part: removing one character makes it pass.
  std::string big = "data:image/jpeg;base64," + std::string(kSmartImageLimit + 1 - 23, 'A');
  EXPECT_EQ(cleanDataURL(big, kSmartImageLimit).error(), "evidence_too_large");
  big.pop_back();
  EXPECT_TRUE(cleanDataURL(big, kSmartImageLimit));
}

TEST(SmartChecks, LocationSamples) {
  auto samples = [](std::initializer_list<std::array<double, 3>> list) {
    Json a = Json::array();
    for (auto s : list) a.push_back(Json{{"latitude", s[0]}, {"longitude", s[1]}, {"accuracy", s[2]}});
    return a.dump();
  };
  // Accuracies 30, 12, 12: the fix is a 12 m sample and the spread reaches all three.
  auto fix = parseSmartLocationSamples(samples({{30.0001, 31, 30}, {30, 31, 12}, {30, 31.0001, 12}}), 2, 0, 0, 0, 60);
  ASSERT_TRUE(fix) << fix.error();
  EXPECT_EQ(fix->Accuracy, 12);
  EXPECT_EQ(fix->SampleCount, 3);
  // Two samples share the best accuracy of 12, and the first of them becomes the fix. From there
  // the others are about 11.1 m and 9.6 m away, and the spread is the larger of the two. Measured
  // from the second 12 m sample it would be about 14.7 m.
  EXPECT_NEAR(fix->SpreadM, haversineMeters(30, 31, 30.0001, 31), 0.01) << fix->Latitude << "," << fix->Longitude;

  struct Case {
    // Samples are filtered before they are counted. In the first case 0,0 is no position and
    // accuracies of 0 and 5001 are out of range, so only the 5000 m sample is left, which is
    // enough for a minimum of 1.
    std::string raw;
    int min;
    // The fallback position stands in as one sample when raw is empty. A maxSpread of 0 turns the
    // spread check off, which is why the same pair about 70 m apart fails at 60 and passes at 0.
    double fbLat, fbLon, maxSpread;
    const char* error;  // "" when a fix comes back
    int count;
  } cases[] = {
      {samples({{0, 0, 10}, {30, 31, 0}, {30, 31, 5001}, {30, 31, 5000}}), 1, 0, 0, 60, "", 1},
      {samples({{0, 0, 10}, {30, 31, 0}, {30, 31, 5001}}), 1, 0, 0, 60, "location_samples_insufficient", 0},
      {samples({{30, 31, 10}, {30.00063, 31, 10}}), 2, 0, 0, 60, "location_inconsistent", 0},  // about 70 m
      {samples({{30, 31, 10}, {30.00063, 31, 10}}), 2, 0, 0, 0, "", 2},
      {"", 2, 30, 31, 60, "location_samples_insufficient", 0},  // one fallback sample is fewer than 2
      {"", 1, 30, 31, 60, "", 1},
      {"not json", 1, 0, 0, 60, "location_samples_insufficient", 0},
      {R"([{"latitude":"30","longitude":"31","accuracy":5}])", 1, 0, 0, 60, "location_samples_insufficient", 0},
      {samples({{91, 31, 5}, {30, 181, 5}}), 1, 0, 0, 60, "location_samples_insufficient", 0},
  };
  for (const auto& c : cases) {
    auto f = parseSmartLocationSamples(c.raw, c.min, c.fbLat, c.fbLon, 10, c.maxSpread);
    // error() is valid only on a failed result, so success is mapped to an empty string before
    // comparing.
    EXPECT_EQ(f ? "" : f.error(), c.error) << c.raw;
    if (f) {
      EXPECT_EQ(f->SampleCount, c.count) << c.raw;
    }
  }
}

TEST(SmartChecks, LivenessTraces) {
  auto trace = [](const char* action, bool passed, std::vector<std::array<double, 3>> readings) {
    Json values = Json::array();
    // Every reading has t = 0, so these cases depend on the measured values and not on their
    // timing.
    for (auto [m, eye, yaw] : readings) values.push_back(Json{{"t", 0}, {"m", m}, {"eye", eye}, {"yaw", yaw}});
    return Json{{"action", action}, {"passed", passed}, {"passed_by", "x"}, {"values", values}}.dump();
  };
  // The eye value falls from 0.30 to 0.25 while yaw stays 0. Three readings are needed: the case
  // below with only the first and last values is refused although its range is the same.
  std::vector<std::array<double, 3>> blink = {{0.30, 0.30, 0}, {0.28, 0.28, 0}, {0.25, 0.25, 0}};
  std::vector<std::array<double, 3>> flat = {{0.3, 0.3, 0}, {0.3, 0.3, 0}, {0.3, 0.3, 0}};
  // Yaw runs from 0.01 to 0.05 with the eyes still. That range of 0.04 is enough for either turn
  // but not for a blink.
  std::vector<std::array<double, 3>> yaw04 = {{0.3, 0.3, 0.01}, {0.3, 0.3, 0.03}, {0.3, 0.3, 0.05}};
  struct Case {
    std::string text;
    const char* expected;
    bool ok;
  } cases[] = {
      {trace("blink", true, blink), "blink", true},
      {trace("turn_left", true, blink), "turn_left", true},  // eye range 0.05 >= 0.026, minimum 0.25 < 0.27
      {trace("blink", false, blink), "blink", false},
      {trace("blink", true, {{0.3, 0.3, 0}, {0.25, 0.25, 0}}), "blink", false},
      {trace("turn_left", true, yaw04), "turn_right", false},
      {trace("turn_right", true, yaw04), "turn_right", true},
      {trace("turn_left", true, yaw04), "turn_left", true},
      {trace("blink", true, yaw04), "blink", false},  // yaw range 0.04 is below the blink's 0.045
      {trace("turn_left", true, flat), "turn_left", false},  // all yaw 0: no yaw, and nothing else moves
      {trace("nod", true, blink), "nod", false},
      {"", "blink", false},
      {"[1,2,3]", "blink", false},
  };
  // The action recorded in the trace has to equal the expected one, and its passed flag has to be
  // true, before good readings can count.
  for (const auto& c : cases) EXPECT_EQ(validateSmartLivenessTrace(c.text, c.expected), c.ok) << c.text;
}

TEST(SmartChecks, EnrolmentConsistencyAndDeviceHash) {
  Descriptor a(128, 0), b(128, 0), far(128, 0);
  // Only one coordinate differs from zero, so the distance to a is that number itself. The pair
  // 0.48 and 0.49 brackets the limit from both sides.
  b[0] = 0.48;
  far[0] = 0.49;
  EXPECT_TRUE(enrollmentDescriptorsConsistent({a, a, b}));
  EXPECT_FALSE(enrollmentDescriptorsConsistent({a, a, far}));
  // Two identical descriptors still fail, since an enrolment needs at least three.
  EXPECT_FALSE(enrollmentDescriptorsConsistent({a, a}));

  // A blank device id gives an empty string and not the hash of empty text, so callers can
  // recognise a missing id.
  EXPECT_EQ(smartDeviceHash("  "), "");
  std::string id300(300, 'd');
  // Only the first 240 characters count: ids that differ after that share a hash, while 239 and
  // 240 characters give different ones. Surrounding spaces are trimmed first.
  EXPECT_EQ(smartDeviceHash(id300), smartDeviceHash(id300.substr(0, 240)));
  EXPECT_NE(smartDeviceHash(id300.substr(0, 239)), smartDeviceHash(id300.substr(0, 240)));
  EXPECT_EQ(smartDeviceHash(" phone-1 "), smartDeviceHash("phone-1"));
  EXPECT_EQ(smartDeviceHash("phone-1").size(), 64u);
}

TEST(SmartChecks, AddressCutKeepsWholeCharacters) {
  std::string arabic;
  for (int i = 0; i < 400; ++i) arabic += "ع";  // two bytes each
  std::string odd = "a" + arabic;                // the 600th byte falls inside a letter
  // The leading "a" puts the start of a letter at the 600th byte and its second half just past the
  // limit. The whole letter is dropped, leaving 599 bytes, while the unshifted text fits 300 whole
  // letters into 600.
  EXPECT_EQ(cutUTF8(odd, 600).size(), 599u);
  EXPECT_EQ(cutUTF8(arabic, 600).size(), 600u);
  EXPECT_EQ(cutUTF8("short", 600), "short");
}

}  // namespace
}  // namespace mivak
