/*
 * Checks a terminal's clock reading against an expected time and sets terminal clocks through the
 * bridge. SyncTime holds the terminal from before the target is read until the device row is
 * updated.
 */
#include "terminals/terminal_clock.h"

#include "app/app.h"
#include "attendance/work_rows.h"
#include "db/settings.h"
#include "system/util.h"
#include "terminals/answer_values.h"
#include "terminals/bridge_deadlines.h"

namespace mivak {

bool deviceTimeValid(std::string_view deviceTime, const ZoneTime& expected) {
  std::string text = trimSpace(deviceTime);
  if (text.empty() || expected.instant == TimePoint{}) return false;
  std::chrono::local_seconds wall;
  if (!parseLocalDateTime(text, &wall)) return false;
  // The reading names no zone, so it becomes an instant before the two are compared.
  TimePoint at = LocalZone::named(expected.zone.empty() ? "UTC" : expected.zone).toInstant(wall);
  // Subtracting the earlier from the later keeps the drift positive: 10:05:00 against 10:00:00
  // gives 300 s and passes, 10:05:01 does not.
  auto diff = at > expected.instant ? at - expected.instant : expected.instant - at;
  return diff <= kMaxClockDrift;
}

ZoneTime trustedLocalTime(App& app) { return app.businessNow(); }

BridgeResult setDeviceTime(App& app, const ZoneTime& target, const deviceConfig& cfg) {
  Json payload = Json::object();
  payload["target_time"] = target.dateTimeText();
  return app.devices->runBridge(bridge::kSetTime, "set-time", payload, cfg);
}

Result<Json> SyncTime(App& app, std::int64_t id) {
  auto held = app.devices->hold(id);
  if (!held) return std::unexpected(held.error());
  // Read after the hold, so time spent getting it does not make the target stale.
  ZoneTime target = trustedLocalTime(app);
  BridgeResult set = setDeviceTime(app, target, held->cfg);
  // A failed set returns before the update, leaving the stored device_time.
  if (!set.ok()) return fail(set.error);
  std::string deviceTime = answerText(*set.answer, "device_time");
  (void)app.db->Exec(
      "UPDATE devices SET device_time=?, status='online', last_error='', updated_at=CURRENT_TIMESTAMP WHERE id=?",
      {deviceTime, id});
  Json out = Json::object();
  out["ok"] = true;
  out["device_time"] = deviceTime;
  out["timezone"] = settingOr(app.getSettings(), "timezone_id");
  out["transport"] = "ZKTeco SDK Direct";
  return out;
}

}  // namespace mivak
