// The HR page's settings save.
#include <algorithm>

#include "app/app.h"
#include "http/json.h"
#include "attendance/hr_settings.h"
#include "auth/audit.h"
#include "auth/audit_actions.h"
#include "auth/branch_scope.h"
#include "http/value_limits.h"
#include "system/utf8.h"
#include "system/util.h"

namespace mivak {

namespace {

constexpr size_t kMaxHRSettingKey = 60;
// A penalty's deduction, in days of pay: the bound of every other day field (a year).
constexpr double kMaxPenaltyDays = 366;

// The penalty list as the HR page writes it: a JSON list of {"n": a name, "d": days}, the
// name a short line of text, the days a number within a year. An empty value is an empty
// list. Anything else would be stored and handed to every page that shows the list.
bool validPenaltyList(std::string_view text) {
  if (text.empty()) return true;
  Json list = Json::parse(text, nullptr, false);
  if (list.is_discarded() || !list.is_array()) return false;
  for (const auto& row : list) {
    if (!row.is_object() || row.size() != 2 || !row.contains("n") || !row.contains("d")) return false;
    const Json& n = row["n"];
    const Json& d = row["d"];
    if (!n.is_string() || !d.is_number()) return false;
    const auto& name = n.get_ref<const std::string&>();
    auto chars = utf8::validLength(name);
    if (!chars || *chars == 0 || *chars > kMaxShortText) return false;
    if (std::any_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; }))
      return false;
    double days = d.get<double>();
    if (!(days >= 0 && days <= kMaxPenaltyDays)) return false;
  }
  return true;
}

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
  if (auto it = kept.find("hr_penalties"); it != kept.end() && !validPenaltyList(it->second))
    return writeError(w, 400, "invalid_hr_penalties");
  if (auto st = app.setSettings(kept); !st) return writeError(w, 500, st.error());
  std::string count = std::to_string(kept.size());
  audit(app, s, audit_action::kHRSettings, audit_entity::kSettings, "", count);
  writeOK(w, Json{{"saved", kept.size()}});
}

}  // namespace mivak
