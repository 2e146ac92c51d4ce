// The pretest of an unsaved terminal, the connection test of a saved one and the terminal
// clock, against simulated terminals.
#include "terminal_data_fixture.h"
#include "terminals/device_test.h"
#include "terminals/pretest.h"
#include "terminals/terminal_clock.h"

namespace mivak {
namespace {

using testing::TerminalDataTest;
using zksim::json;
using namespace std::chrono_literals;

// Base fixture whose simulated terminal starts from one known identity. Tests change it in mid-run
// through seed, setFaults and control, so later steps in a test depend on what earlier ones left
// behind.
class TerminalCheck : public TerminalDataTest {
 protected:
  // The expected totals below come from this data: two users, one finger (Ali's finger 0) and one
  // punch. No user carries a card.
  json seed() override {
    return json::parse(R"({"serial": "SN-0042", "product": "AC800", "firmware": "Ver 6.60", "platform": "ZMM220",
      "users": [{"id": "1", "name": "Ali", "fingers": [0]}, {"id": "2", "name": "Mona"}],
      "logs": [{"id": "1", "time": "2026-12-01 08:15:37"}]})");
  }

  // The terminal clock so many seconds away from the business clock (UTC in these tests).
  void clockOff(long long seconds) { sim_->seed({{"clock_offset", seconds}}); }
};

// The limit is inclusive and symmetric: 300 s either way passes, 301 s fails. The text holds no
// zone, so it is read in the zone of the expected time.
TEST(TerminalClock, DeviceTimeValid) {
  using std::chrono::sys_days;
  TimePoint noon = sys_days{std::chrono::year{2026} / 12 / 1} + 12h;
  ZoneTime utc = timeInZone(noon, "UTC");
  ZoneTime cairo = timeInZone(noon, "Africa/Cairo");  // 14:00 local in winter
  struct Case {
    const char* text;
    ZoneTime expected;
    bool valid;
  } cases[] = {
      {"2026-12-01 12:00:00", utc, true},
      {"2026-12-01 12:05:00", utc, true},   // exactly 300 s ahead
      {"2026-12-01 11:55:00", utc, true},   // exactly 300 s behind
      {"2026-12-01 12:05:01", utc, false},  // 301 s
      {"2026-12-01 11:54:59", utc, false},
      {" 2026-12-01 12:00:00 ", utc, true},
      {"2026-12-01 14:00:00", cairo, true},
      {"2026-12-01 12:00:00", cairo, false},  // read in the business zone, two hours off
      {"", utc, false},
      {"2026-02-30 12:00:00", utc, false},
      {"garbage", utc, false},
      {"2026-12-01 12:00:00", ZoneTime{}, false},  // no expected time
  };
  for (const auto& c : cases) EXPECT_EQ(deviceTimeValid(c.text, c.expected), c.valid) << c.text << " " << c.expected.zone;
  // Exactly 300 s passes; a nanosecond more does not.
  ZoneTime late = utc;
  // The text has whole seconds only, so the sub-second edge can be reached only by moving the
  // expected instant.
  late.instant += 300s + 1ns;
  EXPECT_FALSE(deviceTimeValid("2026-12-01 12:00:00", late));
  late.instant -= 1ns;
  EXPECT_TRUE(deviceTimeValid("2026-12-01 12:00:00", late));
}

TEST_F(TerminalCheck, PretestFindsDuplicatesAndStampsEveryProbe) {
  deviceConfig cfg = configFor(*sim_);
  // The stamp is filed under address, port and the serial the terminal reports, so the test can
  // build the key before the first probe.
  std::string key = pretestKey(cfg.IP, cfg.Port, "SN-0042");
  TimePoint t;

  // Nothing saved yet.
  auto fresh = Pretest(*app_, cfg, 0);
  ASSERT_TRUE(fresh) << fresh.error();
  EXPECT_EQ((*fresh)["serial_number"], "SN-0042");
  EXPECT_EQ((*fresh)["model"], "AC800");
  EXPECT_EQ((*fresh)["firmware"], "Ver 6.60");
  EXPECT_EQ((*fresh)["platform"], "ZMM220");
  EXPECT_EQ((*fresh)["port"], cfg.Port);
  EXPECT_EQ((*fresh)["transport"], "ZKTeco SDK Direct");
  EXPECT_EQ((*fresh)["duplicate"], false);
  EXPECT_FALSE(fresh->contains("existing_id"));
  EXPECT_TRUE(app_->pretests.get(key, &t));

  // Saved terminal 1 carries the serial; saved terminal 2 sits at the same address and
  // port with another serial.
  std::int64_t bySerial = exec("INSERT INTO devices(name, ip, port, serial_number) VALUES('Old', '127.0.0.99', 4370, 'SN-0042')");
  struct Case {
    // Id passed as the third argument of Pretest: 0 stands for a terminal not saved yet, otherwise
    // the row being edited.
    std::int64_t edited;
    bool duplicate;
    std::int64_t existing;
  };
  // ASSERT_TRUE inside a lambda returns from the lambda only, so after a failed probe the rest of
  // the test still runs.
  auto run = [&](const Case& c, const char* what) {
    auto r = Pretest(*app_, cfg, c.edited);
    ASSERT_TRUE(r) << what << ": " << r.error();
    EXPECT_EQ((*r)["duplicate"], c.duplicate) << what;
    // The existing id is compared only for a duplicate; the 0 in the first case is never read.
    if (c.duplicate) {
      EXPECT_EQ((*r)["existing_id"], c.existing) << what;
    }
  };
  // A row must not count as a duplicate of itself, or no saved terminal could be edited.
  run({bySerial, false, 0}, "editing the terminal that has the serial");
  run({0, true, bySerial}, "a new terminal with a saved serial");
  // Takes the serial match away: that row also has another address, so it can no longer match at
  // all.
  exec("UPDATE devices SET serial_number='SN-OTHER' WHERE id=?", {bySerial});
  std::int64_t byAddress = saveTerminal(*sim_, "Cairo", "Front door");
  // With a serial differing from SN-0042, this row can be found by its address and port alone.
  exec("UPDATE devices SET serial_number='SN-9999' WHERE id=?", {byAddress});
  auto dup = Pretest(*app_, cfg, 0);
  ASSERT_TRUE(dup);
  EXPECT_EQ((*dup)["duplicate"], true);
  EXPECT_EQ((*dup)["existing_id"], byAddress);
  EXPECT_EQ((*dup)["existing_name"], "Front door");
  EXPECT_TRUE(app_->pretests.get(key, &t)) << "a duplicate is stamped all the same";
}

TEST_F(TerminalCheck, PretestFailuresLeaveNoStamp) {
  deviceConfig cfg = configFor(*sim_);
  TimePoint t;
  // A serial of blanks only counts as not read, even though the terminal answered.
  sim_->seed({{"serial", "  "}});
  auto noSerial = Pretest(*app_, cfg, 0);
  ASSERT_FALSE(noSerial);
  EXPECT_EQ(noSerial.error(), "serial_not_read");
  EXPECT_FALSE(app_->pretests.get(pretestKey(cfg.IP, cfg.Port, ""), &t));

  // The serial is readable again, so the refused connection is the only cause left for the second
  // failure.
  sim_->seed({{"serial", "SN-0042"}});
  sim_->setFaults({{"refuse", true}});
  auto down = Pretest(*app_, cfg, 0);
  ASSERT_FALSE(down);
  EXPECT_EQ(down.error(), "SDK_CONNECT_FAILED");
  EXPECT_FALSE(app_->pretests.get(pretestKey(cfg.IP, cfg.Port, "SN-0042"), &t));
}

TEST_F(TerminalCheck, TestRecordsTheTerminal) {
  setSetting("timezone_id", "UTC");
  std::int64_t id = saveTerminal(*sim_);
  // Planted values: 7 must survive the test because the terminal gives no card count, while the
  // old error must be wiped by a success.
  exec("UPDATE devices SET device_card_count=7, last_error='old' WHERE id=?", {id});
  // The namespace is needed: inside a TEST_F body the plain name Test finds GoogleTest's base
  // class, not this function.
  auto r = mivak::Test(*app_, id);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["ok"], true);
  EXPECT_EQ((*r)["status"], "online");
  EXPECT_EQ((*r)["serial"], "SN-0042");
  EXPECT_EQ((*r)["serial_number"], "SN-0042");
  EXPECT_EQ((*r)["device_name"], "AC800");
  EXPECT_EQ((*r)["users"], 2);
  EXPECT_EQ((*r)["fingers"], 1);
  EXPECT_EQ((*r)["cards"], -1);
  EXPECT_EQ((*r)["records"], 1);
  db::Row row = deviceRow(id);
  EXPECT_EQ(db::str(row, "status"), "online");
  EXPECT_EQ(db::str(row, "serial_number"), "SN-0042");
  EXPECT_EQ(db::str(row, "firmware_version"), "Ver 6.60");
  EXPECT_EQ(db::str(row, "platform_name"), "ZMM220");
  EXPECT_EQ(db::i64(row, "device_user_count"), 2);
  EXPECT_EQ(db::i64(row, "device_card_count"), 7) << "the script's -1 keeps the stored card count";
  EXPECT_EQ(db::i64(row, "device_record_count"), 1);
  EXPECT_EQ(db::str(row, "last_error"), "");
  // A full "YYYY-MM-DD HH:MM:SS" stamp is 19 characters; the moment itself is not predictable
  // here.
  EXPECT_EQ(db::str(row, "last_test_at").size(), 19u);
  EXPECT_EQ(db::str(row, "device_time"), (*r)["device_time"].get<std::string>());

  // After a clear: no users, no punches. The user count stays, the record count is 0.
  // A serial the terminal failed to read keeps the stored one.
  sim_->seed({{"serial", ""}, {"users", json::array()}, {"logs", json::array()}});
  auto cleared = mivak::Test(*app_, id);
  ASSERT_TRUE(cleared) << cleared.error();
  row = deviceRow(id);
  EXPECT_EQ(db::i64(row, "device_user_count"), 2);
  EXPECT_EQ(db::i64(row, "device_record_count"), 0);
  EXPECT_EQ(db::str(row, "serial_number"), "SN-0042");

  EXPECT_EQ(mivak::Test(*app_, 999).error(), "device_not_found");
}

TEST_F(TerminalCheck, TestSetsAClockThatDrifted) {
  setSetting("timezone_id", "UTC");
  std::int64_t id = saveTerminal(*sim_);
  // The offsets stay 10 s clear of the 300 s limit (290 inside, 310 outside), so the time the test
  // itself takes cannot flip a case.
  struct Case {
    long long offset;
    bool set;
  } cases[] = {{0, false}, {-290, false}, {290, false}, {-310, true}, {310, true}, {-86400, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.offset);
    clockOff(c.offset);
    // Calls add up in the simulator, so without this a clock set in an earlier case would be
    // counted in this one.
    sim_->control({{"ctl", "clear_calls"}});
    auto r = mivak::Test(*app_, id);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(callsNamed("SetDeviceTime2").size(), c.set ? 1u : 0u);
    // Whatever was decided, the terminal now runs on the business clock.
    EXPECT_TRUE(deviceTimeValid(sim_->state()["device_time"].get<std::string>(), trustedLocalTime(*app_)));
    // The answer must carry the time after the correction: at offset -310 the first reading would
    // fail this check.
    EXPECT_TRUE(deviceTimeValid((*r)["device_time"].get<std::string>(), trustedLocalTime(*app_)));
  }
  // A clock that cannot be set: the test still succeeds with the terminal's own reading.
  clockOff(-3600);
  // Placed after the loop because the fault would break its cases that need the clock set. An hour
  // off is well past 300 s, so a correction is due and fails.
  sim_->setFaults({{"set_time_fails", true}});
  auto r = mivak::Test(*app_, id);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["status"], "online");
  EXPECT_FALSE(deviceTimeValid((*r)["device_time"].get<std::string>(), trustedLocalTime(*app_)));
}

TEST_F(TerminalCheck, TestOfAnUnreachableTerminal) {
  std::int64_t id = saveTerminal(*sim_);
  // The counts 5 and 9 differ from the simulator's 2 and 1, so finding them afterwards proves that
  // a failed connection overwrites nothing but status and error.
  exec("UPDATE devices SET status='online', serial_number='SN-0042', device_user_count=5, device_record_count=9, "
       "device_time='2026-01-01 00:00:00' WHERE id=?", {id});
  sim_->setFaults({{"refuse", true}});
  auto r = mivak::Test(*app_, id);
  // Being unreachable is a normal result here, with ok false inside the value; Pretest returns the
  // same condition as an error.
  ASSERT_TRUE(r) << r.error();
  // Comparing the whole object also catches extra fields, such as counts or a time that were never
  // read.
  EXPECT_EQ(*r, Json::parse(R"({"ok": false, "id": )" + std::to_string(id) +
                            R"(, "status": "offline", "error": "SDK_CONNECT_FAILED"})"));
  db::Row row = deviceRow(id);
  EXPECT_EQ(db::str(row, "status"), "offline");
  EXPECT_EQ(db::str(row, "last_error"), "SDK_CONNECT_FAILED");
  EXPECT_EQ(db::i64(row, "device_user_count"), 5);
  EXPECT_EQ(db::i64(row, "device_record_count"), 9);
  EXPECT_EQ(db::str(row, "serial_number"), "SN-0042");
  EXPECT_EQ(db::str(row, "device_time"), "2026-01-01 00:00:00");
}

// The row cannot take the terminal's serial (another row has it): the database error is
// answered, not "online".
TEST_F(TerminalCheck, TestAnswersAFailedRowUpdate) {
  std::int64_t id = saveTerminal(*sim_);
  // The twin has another address, so only the unique serial can clash when the test tries to store
  // SN-0042 in the first row.
  exec("INSERT INTO devices(name, ip, port, serial_number) VALUES('Twin', '127.0.0.99', 4370, 'SN-0042')");
  auto r = mivak::Test(*app_, id);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("UNIQUE"), std::string::npos) << r.error();
  EXPECT_EQ(db::str(deviceRow(id), "status"), "offline");
}

TEST_F(TerminalCheck, SyncTimeFollowsTheBusinessZone) {
  std::int64_t id = saveTerminal(*sim_);
  clockOff(-7200);
  // A blank zone means Cairo.
  setSetting("timezone_id", "");
  auto r = SyncTime(*app_, id);
  ASSERT_TRUE(r) << r.error();
  // The answer repeats the setting as stored, blank included, not the zone that was used in its
  // place.
  EXPECT_EQ((*r)["timezone"], "");
  EXPECT_EQ((*r)["transport"], "ZKTeco SDK Direct");
  // Computed after the call, so it is slightly later than the time that was set; the 300 s
  // tolerance absorbs the gap.
  ZoneTime cairo = timeInZone(app_->now(), "Africa/Cairo");
  EXPECT_TRUE(deviceTimeValid((*r)["device_time"].get<std::string>(), cairo));
  EXPECT_TRUE(deviceTimeValid(sim_->state()["device_time"].get<std::string>(), cairo));
  db::Row row = deviceRow(id);
  EXPECT_EQ(db::str(row, "status"), "online");
  EXPECT_EQ(db::str(row, "device_time"), (*r)["device_time"].get<std::string>());

  // Both columns get values a successful sync would replace, so any write by the failing call
  // below would show.
  exec("UPDATE devices SET status='offline', device_time='x' WHERE id=?", {id});
  sim_->setFaults({{"set_time_fails", true}});
  // Unlike the connection test, which succeeds with the terminal's own reading, a sync that cannot
  // set the clock is an error and leaves the row as it was.
  auto failed = SyncTime(*app_, id);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "SET_DEVICE_TIME2_NOT_SUPPORTED_OR_FAILED");
  EXPECT_EQ(db::str(deviceRow(id), "device_time"), "x");
  EXPECT_EQ(db::str(deviceRow(id), "status"), "offline");
  EXPECT_EQ(SyncTime(*app_, 999).error(), "device_not_found");
}

}  // namespace
}  // namespace mivak
