#include "terminals/clears.h"

#include <mutex>

#include "app/app.h"
#include "db/convert.h"
#include "system/util.h"
#include "terminals/answer_values.h"
#include "terminals/bridge_deadlines.h"
#include "terminals/device_manager.h"
#include "terminals/import_users.h"
#include "terminals/zk_text.h"

namespace mivak {
namespace {

// Blanks the cards of the employees behind the cleared terminal ids (biometric id or
// code), in one transaction.
void blankCards(App& app, const Json& clearedIDs) {
  (void)app.db->Transaction([&](db::SQLiteConn& c) -> Status {
    auto st = c.Prepare(
        "UPDATE employees SET card_number='', updated_at=CURRENT_TIMESTAMP "
        "WHERE biometric_user_id=?1 OR employee_code=?1");
    if (!st) return std::unexpected(st.error());
    for (const Json& v : clearedIDs) {
      std::string id = cleanZKID(v.is_string() ? v.get<std::string>() : v.is_number() ? v.dump() : "");
      if (id.empty()) continue;
      st->Reset();
      if (st->Bind({id})) (void)st->StepDone();
    }
    return {};
  });
}

}  // namespace

Result<Json> ClearCards(App& app, std::int64_t deviceID) {
  DeviceManager& dm = *app.devices;
  auto held = dm.hold(deviceID);
  if (!held) return std::unexpected(held.error());
  Json payload = Json::object();
  payload["device_user_ids"] = knownIDsForBranch(app, db::str(held->row, "branch"));
  BridgeResult r = dm.runBridge(bridge::kClearCards, "clear-cards", payload, held->cfg);
  if (!r.answer) return fail(r.error);
  const Json& a = *r.answer;
  // Cards the terminal confirmed gone are gone, whether or not others failed: the
  // records follow the terminal so the two never drift apart.
  blankCards(app, answerList(a, "cleared_ids"));
  if (!r.ok()) return fail(r.error);
  std::int64_t cleared = answerInt(a, "cleared");
  if (cleared > 0) {
    (void)app.db->Exec(
        "UPDATE devices SET device_card_count=0, last_sync_at=?, last_error='', updated_at=CURRENT_TIMESTAMP WHERE id=?",
        {nowSQL(app.now()), deviceID});
  }
  Json out = Json::object();
  out["ok"] = true;
  out["device_id"] = deviceID;
  out["cleared"] = cleared;
  out["failed"] = a.contains("failed") ? a["failed"] : Json();
  out["cleared_ids"] = a.contains("cleared_ids") ? a["cleared_ids"] : Json();
  return out;
}

Result<Json> Clear(App& app, std::int64_t deviceID, bool all) {
  DeviceManager& dm = *app.devices;
  auto held = dm.hold(deviceID);
  if (!held) return std::unexpected(held.error());
  BridgeResult r = dm.runAdmin(bridge::kDestructiveClear, all ? "clear-all" : "clear-logs", held->cfg);
  if (!r.ok()) return fail(r.error);
  return *r.answer;
}

}  // namespace mivak
