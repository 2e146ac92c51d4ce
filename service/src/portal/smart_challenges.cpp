/*
 * Issues, looks up and spends one-time challenges, with the smart_challenges table as the shared
 * state: an empty used_at marks an open row. The raw token and action go back to the caller at
 * issue; later the row is found by the token's hash and then consumed by its id. Finding only
 * reads, so the consume step is what makes a challenge single-use.
 */
#include "portal/smart_challenges.h"

#include "app/app.h"
#include "db/convert.h"
#include "portal/smart_primitives.h"
#include "system/timefmt.h"
#include "system/util.h"

namespace mivak {

std::string smartChallengeAction(std::string_view seed) {
  static constexpr const char* kActions[] = {"blink", "turn_left", "turn_right"};
  // The cast keeps the index in range where char is signed: byte 200 gives 200 % 3 = 2,
  // turn_right, while read as -56 it would give -2.
  return kActions[static_cast<unsigned char>(sha256Raw(seed)[0]) % 3];
}

std::int64_t smartChallengeLifetime(const SmartConfig& cfg) {
  // A value outside the range is not clamped to the nearer end: 300 gives 60, not 120.
  return (cfg.challengeSeconds >= 30 && cfg.challengeSeconds <= 120) ? cfg.challengeSeconds : 60;
}

Result<IssuedChallenge> issueSmartChallenge(App& app, const SmartConfig& cfg, std::int64_t employeeID,
                                            std::string_view purpose, TimePoint now) {
  IssuedChallenge c;
  c.lifetime = smartChallengeLifetime(cfg);
  c.expiresAt = smartUTCStamp(now + std::chrono::seconds(c.lifetime));
  c.raw = randomToken(32);
  c.action = smartChallengeAction(purpose == "enrollment" ? "enroll|" + c.raw : c.raw);
  std::string stamp = smartUTCStamp(now);
  // created_at is on the business clock, while expiry and use are stamped in UTC.
  std::string local = smartBusinessFromUTC(app, now).dateTimeText();
  auto tx = app.db->Transaction([&](db::SQLiteConn& conn) -> Status {
    (void)conn.Exec("UPDATE smart_challenges SET used_at=? WHERE employee_id=? AND purpose=? AND used_at=''",
                    {stamp, employeeID, purpose});
    auto id = conn.Exec(
        "INSERT INTO smart_challenges(token_hash, employee_id, action, purpose, expires_at, created_at)"
        " VALUES(?,?,?,?,?,?)",
        {sha256Hex(c.raw), employeeID, c.action, purpose, c.expiresAt, local});
    if (!id) return std::unexpected(id.error());
    return {};
  });
  if (!tx) return std::unexpected(tx.error());
  return c;
}

Result<db::Row> findSmartChallenge(App& app, std::int64_t employeeID, std::string_view raw, std::string_view purpose,
                                   TimePoint now) {
  std::string token = trimSpace(raw);
  if (token.empty()) return fail("challenge_required");
  auto rows = app.db->Query(
      "SELECT id, action, expires_at, used_at FROM smart_challenges WHERE token_hash=? AND employee_id=? AND purpose=?",
      {sha256Hex(token), employeeID, purpose});
  if (!rows || rows->empty()) return fail("invalid_challenge");
  db::Row row = std::move(rows->front());
  // Use is tested before expiry, so a superseded challenge reads as used even once it has expired.
  if (!db::str(row, "used_at").empty()) return fail("challenge_used");
  TimePoint expires;
  // An expiry that does not parse counts as expired; one equal to now still passes.
  if (!parseRFC3339(db::str(row, "expires_at"), &expires) || expires < now) return fail("challenge_expired");
  return row;
}

Status consumeSmartChallenge(App& app, std::int64_t challengeID, TimePoint now) {
  bool claimed = false;
  auto tx = app.db->Transaction([&](db::SQLiteConn& c) -> Status {
    auto up = c.Exec("UPDATE smart_challenges SET used_at=? WHERE id=? AND used_at=''", {smartUTCStamp(now), challengeID});
    if (!up) return std::unexpected(up.error());
    claimed = c.Changes() > 0;
    return {};
  });
  if (!tx) return std::unexpected(tx.error());
  if (!claimed) return fail("challenge_used");
  return {};
}

}  // namespace mivak
