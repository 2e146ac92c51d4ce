#include "terminals/device_test.h"

#include "app/app.h"
#include "db/convert.h"
#include "http/response.h"
#include "system/util.h"
#include "terminals/answer_values.h"
#include "terminals/bridge_deadlines.h"
#include "terminals/device_manager.h"
#include "terminals/outcome.h"
#include "terminals/terminal_clock.h"

namespace mivak {
namespace {

// The row of a terminal that answered. The counters move only on a usable reading: user,
// finger and card counts of 0 or less (the script sends -1 for cards) keep the stored ones;
// a record count of 0 is real (a cleared log). An empty serial keeps the stored serial, on
// which the duplicate search of the pretest relies.
Status recordOnline(App& app, std::int64_t id, const Json& a, const std::string& deviceTime, const std::string& now) {
  auto r = app.db->Exec(
      "UPDATE devices SET status='online', "
      "serial_number=CASE WHEN ?1<>'' THEN ?1 ELSE serial_number END, "
      "model=?2, firmware_version=?3, platform_name=?4, device_time=?5, "
      "device_user_count=CASE WHEN ?6>0 THEN ?6 ELSE device_user_count END, "
      "device_finger_count=CASE WHEN ?7>0 THEN ?7 ELSE device_finger_count END, "
      "device_card_count=CASE WHEN ?8>0 THEN ?8 ELSE device_card_count END, "
      "device_record_count=CASE WHEN ?9>=0 THEN ?9 ELSE device_record_count END, "
      "transport='ZKTeco SDK Direct', last_test_at=?10, last_error='', updated_at=CURRENT_TIMESTAMP "
      "WHERE id=?11",
      {trimSpace(answerText(a, "serial_no")), answerText(a, "product"), answerText(a, "firmware"),
       answerText(a, "platform"), deviceTime, answerInt(a, "user_count"), answerInt(a, "finger_count"),
       answerInt(a, "card_count"), answerInt(a, "record_count"), now, id});
  if (!r) return std::unexpected(r.error());
  return {};
}

}  // namespace

Result<Json> Test(App& app, std::int64_t id) {
  DeviceManager& dm = *app.devices;
  auto held = dm.hold(id);
  if (!held) return std::unexpected(held.error());
  const deviceConfig& cfg = held->cfg;

  BridgeResult r = dm.runBridge(bridge::kStatus, "status", std::nullopt, cfg);
  std::string now = nowSQL(app.now());
  if (!r.ok()) {
    // Only the state changes: the counters of an unreachable terminal stay as they were.
    (void)app.db->Exec(
        "UPDATE devices SET status='offline', last_test_at=?, last_error=?, updated_at=CURRENT_TIMESTAMP WHERE id=?",
        {now, r.error, id});
    Json off = Json::object();
    off["ok"] = false;
    off["id"] = id;
    off["status"] = "offline";
    putError(off, r.error, kTerminalError);
    return off;
  }

  const Json& a = *r.answer;
  std::string deviceTime = answerText(a, "device_time");
  ZoneTime business = trustedLocalTime(app);
  if (!deviceTimeValid(deviceTime, business)) {
    // A failed setting leaves the terminal's own reading; the test still succeeds.
    BridgeResult set = setDeviceTime(app, business, cfg);
    if (set.ok()) deviceTime = answerText(*set.answer, "device_time");
  }
  if (auto st = recordOnline(app, id, a, deviceTime, now); !st) return std::unexpected(st.error());

  std::string serial = answerText(a, "serial_no");
  std::string product = answerText(a, "product");
  Json out = Json::object();
  out["ok"] = true;
  out["id"] = id;
  out["status"] = "online";
  out["transport"] = "ZKTeco SDK Direct";
  out["serial"] = serial;
  out["serial_number"] = serial;
  out["device_name"] = product;
  out["model"] = product;
  out["firmware"] = answerText(a, "firmware");
  out["platform"] = answerText(a, "platform");
  out["device_time"] = deviceTime;
  out["users"] = answerInt(a, "user_count");
  out["fingers"] = answerInt(a, "finger_count");
  out["cards"] = answerInt(a, "card_count");
  out["records"] = answerInt(a, "record_count");
  return out;
}

}  // namespace mivak
