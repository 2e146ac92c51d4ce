#include "portal/evidence_retention.h"

#include <fmt/format.h>

#include "app/app.h"
#include "portal/smart_config.h"

namespace mivak {

void smartEvidenceRetentionPass(App& app) {
  std::int64_t days = smartInt(settingOr(app.getSettings(), "smart_photo_retention_days"), 90);
  if (days < 1) return;
  std::string offset = fmt::format("-{} days", days);
  // attendance.created_at is the engine's UTC time; attempts carry the business local
  // time of the punch. Both are compared as stored.
  auto a = app.db->Exec(
      "UPDATE attendance SET evidence_photo_data='' WHERE COALESCE(evidence_photo_data, '') <> ''"
      " AND datetime(created_at) < datetime('now', ?)",
      {offset});
  if (!a) app.logger->Printf("Smart evidence attendance retention warning: {}", a.error());
  auto b = app.db->Exec(
      "UPDATE smart_attendance_attempts SET evidence_photo_data='' WHERE COALESCE(evidence_photo_data, '') <> ''"
      " AND datetime(created_at) < datetime('now', ?)",
      {offset});
  if (!b) app.logger->Printf("Smart evidence attempt retention warning: {}", b.error());
}

void smartEvidenceRetentionWorker(App& app) {
  // The first wait also ends with the App, so a shutdown never waits out the start delay.
  if (!app.ctx.sleepFor(app.timing.evidenceFirst)) return;
  for (;;) {
    smartEvidenceRetentionPass(app);
    if (!app.ctx.sleepFor(app.timing.evidenceEvery)) return;
  }
}

}  // namespace mivak
