// The HR page's settings save.
#include "app/app.h"
#include "http/json.h"
#include "attendance/hr_settings.h"
#include "auth/audit.h"
#include "auth/audit_actions.h"
#include "auth/branch_scope.h"
#include "http/value_limits.h"
#include "system/util.h"

namespace mivak {

namespace {

constexpr size_t kMaxHRSettingKey = 60;

}  // namespace

// The "hr_", "insurance_" and "tax_" groups and two payroll keys.
bool isHRSettingKey(std::string_view k) {
  if (k.size() > kMaxHRSettingKey) return false;
  return k.starts_with("hr_") || k.starts_with("insurance_") || k.starts_with("tax_") ||
         k == "payroll_egypt_rules" || k == "expected_work_days";
}

// "/api/hr/settings/save": only fields of the URL-encoded body count; keys outside the
// HR groups are dropped without an error.
void apiHRSettingsSave(App& app, Response& w, Request& r, const Session& s) {
  // The payroll rules and rest days are the whole company's.
  if (!requireCompanyWide(w, s)) return;
  Settings kept;
  for (const auto& [key, values] : r.bodyForm()) {
    if (isHRSettingKey(key) && !values.empty()) kept[key] = trimSpace(values.front());
  }
  if (auto bad = settingTooLong(kept)) return writeError(w, 400, "text_too_long", *bad);
  if (auto bad = settingOutOfRange(kept)) return writeError(w, 400, "invalid_" + *bad);
  if (auto st = app.setSettings(kept); !st) return writeError(w, 500, st.error());
  std::string count = std::to_string(kept.size());
  audit(app, s, audit_action::kHRSettings, audit_entity::kSettings, "", count);
  writeOK(w, Json{{"saved", kept.size()}});
}

}  // namespace mivak
