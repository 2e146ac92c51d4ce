// The business clock: the computer's instant read in the zone of the setting timezone_id.
#include <gtest/gtest.h>

#include <ctime>

#include "support/test_app.h"
#include "system/clock.h"
#include "system/timefmt.h"

using namespace std::chrono;

namespace mivak::testing {
namespace {

// Builds an instant from calendar fields read as UTC. sys_days counts from the UTC epoch, so the
// computer's TZ cannot shift the inputs, and each expected wall time below is this UTC time plus
// the offset of the zone used.
TimePoint at(int y, unsigned mo, unsigned d, int h, int mi, int s = 0) {
  return sys_days{year{y} / month{mo} / day{d}} + hours{h} + minutes{mi} + seconds{s};
}

// Three rules share the table: a name of blanks only falls back to Africa/Cairo, blanks around a
// valid name are dropped, and a misspelt, wrongly cased or path-like name gives UTC. 07:00 UTC
// reads 09:00 in Cairo in winter (+2) and 10:00 in summer (+3).
TEST(BusinessClock, ZoneNames) {
  const TimePoint winter = at(2024, 1, 15, 7, 0);
  const TimePoint summer = at(2024, 7, 15, 7, 0);
  struct Case {
    const char* zone;
    TimePoint instant;
    const char* wall;
    const char* used;
  } cases[] = {
      {"Africa/Cairo", winter, "2024-01-15 09:00:00", "Africa/Cairo"},
      {"Africa/Cairo", summer, "2024-07-15 10:00:00", "Africa/Cairo"},  // summer time
      {"Europe/Berlin", winter, "2024-01-15 08:00:00", "Europe/Berlin"},
      {"Europe/Berlin", summer, "2024-07-15 09:00:00", "Europe/Berlin"},
      {"", summer, "2024-07-15 10:00:00", "Africa/Cairo"},
      {"  \t ", winter, "2024-01-15 09:00:00", "Africa/Cairo"},
      {" Europe/Berlin ", winter, "2024-01-15 08:00:00", "Europe/Berlin"},
      {"UTC", summer, "2024-07-15 07:00:00", "UTC"},
      {"Europe/Berlim", winter, "2024-01-15 07:00:00", "UTC"},
      {"europe/berlin", winter, "2024-01-15 07:00:00", "UTC"},
      {"../../../../etc/passwd", winter, "2024-01-15 07:00:00", "UTC"},
      {"/usr/share/zoneinfo/Europe/Berlin", winter, "2024-01-15 07:00:00", "UTC"},
      {"Europe/../Europe/Berlin", winter, "2024-01-15 07:00:00", "UTC"},
  };
  for (const auto& c : cases) {
    ZoneTime z = timeInZone(c.instant, c.zone);
    EXPECT_EQ(z.dateTimeText(), c.wall) << "'" << c.zone << "'";
    // The result names the zone really applied, not the one asked for, which is how a fallback to
    // UTC shows.
    EXPECT_EQ(z.zone, c.used) << "'" << c.zone << "'";
    EXPECT_EQ(z.instant, c.instant);
  }
}

// Without the computer's zone data a real zone would silently become UTC: the service
// refuses to start instead. A misspelt name with the data present still means UTC.
TEST(BusinessClock, ZoneDataMissingRefusesTheStart) {
  // These stand in for the zone lookup. withData rejects "Europe/Berlim", yet that case is
  // expected to be usable, while "Europe/Berlin" under noData is not: a failed lookup of the name
  // alone does not settle the answer.
  const auto withData = [](std::string_view z) { return z == "Africa/Cairo" || z == "Europe/Berlin" || z == "Etc/UTC"; };
  const auto noData = [](std::string_view) { return false; };
  struct Case {
    const char* zone;
    bool dataPresent, usable;
  } cases[] = {
      {"Africa/Cairo", true, true}, {"Europe/Berlim", true, true}, {"", true, true},
      {"Africa/Cairo", false, false}, {" ", false, false},       {"Europe/Berlin", false, false},
      {"UTC", false, true},           {"Etc/UTC", false, true},
  };
  for (const auto& c : cases) {
    // The two lambdas have different types, so the conditional needs both converted to one
    // std::function type.
    auto usable = businessZoneUsable(c.zone, c.dataPresent ? std::function<bool(std::string_view)>(withData)
                                                           : std::function<bool(std::string_view)>(noData));
    EXPECT_EQ(usable.has_value(), c.usable) << "'" << c.zone << "' " << c.dataPresent;
    if (!usable) {
      // The error must quote the zone that would have been used, so the blank name is looked for
      // as Africa/Cairo.
      std::string zone = *c.zone == ' ' ? "Africa/Cairo" : c.zone;
      EXPECT_NE(usable.error().find("\"" + zone + "\""), std::string::npos) << usable.error();
      EXPECT_NE(usable.error().find("tzdata"), std::string::npos) << usable.error();
    }
  }
  // This computer has its zone data: the real lookup takes the seeded zone.
  EXPECT_TRUE(businessZoneUsable("Africa/Cairo").has_value());
}

// The fraction loses its trailing zeros, 250 ms giving ".25", and disappears on a whole second.
TEST(BusinessClock, Rfc3339Fractions) {
  TimePoint t = at(2024, 1, 15, 7, 0, 5);
  EXPECT_EQ(rfc3339UTC(t), "2024-01-15T07:00:05Z");
  EXPECT_EQ(rfc3339UTC(t + milliseconds(250)), "2024-01-15T07:00:05.25Z");
  EXPECT_EQ(rfc3339UTC(t + nanoseconds(1)), "2024-01-15T07:00:05.000000001Z");
}

// An App whose clock stands still at a chosen instant.
class BusinessDay : public ::testing::Test {
 protected:
  // Must run before zone(), which uses app_. The clock lambda reads now_ through the fixture at
  // each call.
  void build(TimePoint now) {
    now_ = now;
    app_ = makeApp(dir_.path(), [this](AppOptions& o) { o.now = [this] { return now_; }; });
  }
  // A failed ASSERT here leaves only this helper; the calling test goes on.
  void zone(const std::string& name) { ASSERT_TRUE(app_->setSettings({{"timezone_id", name}}).has_value()); }
  // Members are destroyed in reverse order, so app_ goes before the now_ its clock reads and the
  // directory it was built on.
  TempDir dir_;
  TimePoint now_;
  std::unique_ptr<App> app_;
};

TEST_F(BusinessDay, NewBusinessDateBeforeTheComputersMidnight) {
  // 22:30 UTC on the computer (TZ=UTC) is 00:30 of the next day in Cairo.
  build(at(2024, 3, 10, 22, 30));
  zone("");
  EXPECT_EQ(app_->businessDate(), "2024-03-11");
  EXPECT_EQ(app_->businessNow().dateTimeText(), "2024-03-11 00:30:00");
  EXPECT_EQ(localTimeText(now_, "%Y-%m-%d"), "2024-03-10");
  // The misspelt name is stored without error and becomes UTC only when read, which moves the date
  // back to the 10th.
  zone("Europe/Berlln");
  EXPECT_EQ(app_->businessDate(), "2024-03-10");
  EXPECT_EQ(app_->businessNow().zone, "UTC");
}

TEST_F(BusinessDay, BerlinBusinessOnACairoComputer) {
  // localtime_r need not reread TZ by itself, hence tzset after each change, including the return
  // to UTC at the end.
  ScopedEnv tz("TZ", "Africa/Cairo");
  ::tzset();
  build(at(2024, 1, 15, 7, 0));  // 09:00 in Cairo, winter
  zone("Europe/Berlin");
  EXPECT_EQ(app_->businessNow().format("%H:%M"), "08:00");
  EXPECT_EQ(localTimeText(now_, "%H:%M"), "09:00");
  ::setenv("TZ", "UTC", 1);
  ::tzset();
}

TEST(TrustedTime, AnswersTheInstantInBothZones) {
  TimePoint now = at(2024, 7, 15, 21, 30) + milliseconds(125);
  TestServer server([now](AppOptions& o) { o.now = [now] { return now; }; });
  db::Row user{{"id", std::int64_t{2}}, {"username", std::string("hr")}, {"role", std::string("user")}};
  std::string token = server.app().sessions->New(user).Token;

  EXPECT_EQ(server.get("/api/system/trusted-time").status, 401);

  auto r = server.get("/api/system/trusted-time", token);
  ASSERT_EQ(r.status, 200);
  // Compared as raw text, so key order and the final newline count too. 21:30 UTC plus three
  // summer hours is 00:30 on the 16th; only the UTC field carries the milliseconds.
  EXPECT_EQ(r.body,
            R"({"ok":true,"server_date":"2024-07-16","server_time":"2024-07-16 00:30:00",)"
            R"("server_time_utc":"2024-07-15T21:30:00.125Z","time_source":"server_clock","timezone":"Africa/Cairo"})"
            "\n");

  // The running server picks up the new setting without a restart.
  ASSERT_TRUE(server.app().setSettings({{"timezone_id", "Mars/Olympus"}}).has_value());
  auto u = server.get("/api/system/trusted-time", token).json();
  EXPECT_EQ(u["timezone"], "UTC");
  EXPECT_EQ(u["server_time"], "2024-07-15 21:30:00");
}

}  // namespace
}  // namespace mivak::testing
