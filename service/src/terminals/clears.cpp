#include "terminals/clears.h"

#include <algorithm>
#include <mutex>
#include <set>

#include "app/app.h"
#include "auth/branch_scope.h"
#include "db/convert.h"
#include "system/util.h"
#include "terminals/answer_values.h"
#include "terminals/bridge_deadlines.h"
#include "terminals/device_manager.h"
#include "terminals/import_users.h"
#include "terminals/zk_text.h"

namespace mivak {
namespace {

constexpr const char* kClearedOwners = " WHERE (biometric_user_id=? OR employee_code=?)";

// Blanks the cards of the employees behind the cleared terminal ids (biometric id or
// code), in one transaction: for a scoped account those of its branch only. The number of
// employees outside the scope that the ids named (their cards stay).
std::int64_t blankCards(App& app, const Json& clearedIDs, const Session* account) {
  Session none;
  const Session& who = account ? *account : none;
  const ScopeFilter inside = branchColumnFilter(who, "branch"), outside = outsideBranchFilter(who, "branch");
  std::int64_t left = 0;
  (void)app.db->Transaction([&](db::SQLiteConn& c) -> Status {
    left = 0;
    auto st = c.Prepare(std::string("UPDATE employees SET card_number='', updated_at=CURRENT_TIMESTAMP") +
                        kClearedOwners + inside.sql);
    if (!st) return std::unexpected(st.error());
    auto counted = c.Prepare(std::string("SELECT COUNT(*) AS n FROM employees") + kClearedOwners + outside.sql);
    if (!counted) return std::unexpected(counted.error());
    for (const Json& v : clearedIDs) {
      std::string id = cleanZKID(listedID(v));
      if (id.empty()) continue;
      db::Args args{id, id};
      inside.appendArgs(args);
      st->Reset();
      if (st->Bind(args)) (void)st->StepDone();
      if (outside.empty()) continue;
      db::Args outArgs{id, id};
      outside.appendArgs(outArgs);
      counted->Reset();
      if (counted->Bind(outArgs) && counted->Step().value_or(0) == 100) left += db::i64(counted->ReadRow(), "n");
    }
    return {};
  });
  return left;
}

}  // namespace

Outcome ClearCards(App& app, std::int64_t deviceID, const Session* account) {
  Outcome out;
  DeviceManager& dm = *app.devices;
  auto held = dm.hold(deviceID);
  if (!held) {
    out.error = held.error();
    return out;
  }
  Json payload = Json::object();
  payload["device_user_ids"] = knownIDsForBranch(app, db::str(held->row, "branch"));
  BridgeResult r = dm.runBridge(bridge::kClearCards, "clear-cards", payload, held->cfg);
  // A failure answer of the adapter carries its error; a clear the terminal carried out in
  // part carries none, only the lists of what it did and did not clear.
  bool partial = r.answer && !r.ok() && (r.answer->contains("failed") || r.answer->contains("cleared_ids"));
  if (!r.ok() && !partial) {
    out.error = r.error;
    return out;
  }
  const Json& a = *r.answer;
  // Cards the terminal confirmed gone are gone, whether or not others failed: the
  // records follow the terminal so the two never drift apart.
  std::int64_t outsideScope = blankCards(app, answerList(a, "cleared_ids"), account);
  std::int64_t cleared = answerInt(a, "cleared");
  std::set<std::string> left;
  for (const Json& v : answerList(a, "failed")) {
    if (std::string id = listedID(v); !id.empty()) left.insert(id);
  }
  // The cards still on the terminal are those it could not clear, when every user was
  // read. The reads take numeric ids only: the terminal counting more users than were
  // scanned means some (letter ids) were not looked at, and their cards are not counted,
  // so the stored count is not claimed either.
  auto remaining = static_cast<std::int64_t>(left.size());
  std::int64_t notScanned = std::max<std::int64_t>(0, answerInt(a, "users_on_terminal") - answerInt(a, "users_scanned"));
  if (cleared > 0 || remaining > 0) {
    (void)app.db->Exec(
        "UPDATE devices SET device_card_count=CASE WHEN ?4 THEN ?1 ELSE device_card_count END, last_sync_at=?2,"
        " last_error='', updated_at=CURRENT_TIMESTAMP WHERE id=?3",
        {remaining, nowSQL(app.now()), deviceID, notScanned == 0});
  }
  Json res = Json::object();
  res["ok"] = !partial;
  res["device_id"] = deviceID;
  res["cleared"] = cleared;
  res["failed"] = a.contains("failed") ? a["failed"] : Json();
  res["cleared_ids"] = a.contains("cleared_ids") ? a["cleared_ids"] : Json();
  // Not counted is not zero: with users left unscanned the count is unknown.
  res["cards_left"] = notScanned == 0 ? Json(remaining) : Json();
  res["users_not_scanned"] = notScanned;
  if (account && account->Scoped()) res["outside_scope"] = outsideScope;
  if (notScanned > 0) res["warning"] = "letter_ids_not_scanned";
  out.answer = std::move(res);
  if (partial) out.error = "some_cards_not_cleared";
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
