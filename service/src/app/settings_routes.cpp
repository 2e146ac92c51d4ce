// "/api/settings" (the settings page) and "/api/settings/save".
#include <array>

#include "app/app.h"
#include "auth/branch_scope.h"
#include "http/json.h"
#include "http/value_limits.h"
#include "auth/audit.h"
#include "auth/audit_actions.h"
#include "system/service_url.h"

namespace mivak {

namespace {

// The keys the settings page may write; every other key of the request is ignored. Each is
// the whole company's, so an account kept to one branch writes none of them.
constexpr std::array<std::string_view, 38> kSavableSettings = {
    "company_name", "company_address", "company_phone", "company_cr", "company_tax", "company_activity",
    "company_logo_data", "language", "currency", "country_code", "timezone_id", "expected_work_days",
    "backup_interval_days", "device_sync_interval_seconds", "auto_device_sync_enabled", "startup_sync_enabled",
    "update_channel", "update_service_url", "p2p_broker_url", "employee_invite_hours", "payroll_egypt_rules",
    "insurance_min_wage", "insurance_max_wage", "insurance_employee_rate", "tax_personal_exemption",
    "hr_martyrs_fund", "hr_absence_deduction", "hr_hours_per_day", "hr_late_deduction", "hr_late_grace_monthly",
    "hr_late_factor", "hr_overtime_pay", "hr_overtime_rate", "hr_leave_annual", "hr_leave_casual",
    "hr_leave_sick", "hr_weekend_days", "hr_payday"};

// The relay agent sends the installation's secret and every relayed login to the broker,
// and the updater runs what the update service offers: only role "admin" may point them
// elsewhere, and only at https or loopback addresses. Empty restores the built-in one.
struct ServiceURLKey {
  std::string_view key;
  const char* builtIn;
};
constexpr std::array<ServiceURLKey, 2> kServiceURLKeys = {{{"p2p_broker_url", build::kRelayBrokerURL},
                                                           {"update_service_url", build::kUpdateServiceURL}}};

void apiSettings(App& app, Response& w, Request&, const Session&) {
  Settings all = app.getSettings();
  all.erase("p2p_secret");
  Json settings = Json::object();
  for (const auto& [k, v] : all) settings[k] = v;
  writeOK(w, Json{{"settings", settings}});
}

void apiSettingsSave(App& app, Response& w, Request& r, const Session& s) {
  Settings taken;
  for (std::string_view key : kSavableSettings) {
    if (formHas(r, key)) taken[std::string(key)] = formValue(r, key);
  }
  // No key of this page is one branch's: the company's name and papers, its money, country
  // and clock (every branch's "today"), the sweeps of every terminal, the backups, the
  // updates, the invitations and the payroll rules reach employees outside any one scope.
  if (!taken.empty() && !requireCompanyWide(w, s)) return;

  for (const auto& [key, builtIn] : kServiceURLKeys) {
    auto it = taken.find(key);
    if (it == taken.end()) continue;
    if (s.Role != "admin") {
      taken.erase(it);
    } else if (it->second.empty()) {
      it->second = builtIn;
    } else if (!isSafeServiceURL(it->second)) {
      return writeError(w, 400, "invalid_url", std::string(key));
    }
  }
  if (auto bad = settingTooLong(taken)) return writeError(w, 400, "text_too_long", *bad);
  if (auto bad = settingOutOfRange(taken)) return writeError(w, 400, "invalid_" + *bad);
  if (!taken.empty()) {
    if (auto st = app.setSettings(taken); !st) return writeError(w, 500, st.error());
  }
  audit(app, s, audit_action::kSaveSettings, audit_entity::kSettings, "", "");
  writeOK(w);
}

}  // namespace

void registerSettingsRoutes(ApiRoutes& routes) {
  routes.main.add("/api/settings", Guard::perm("settings.view"), apiSettings);
  routes.main.add("/api/settings/save", Guard::perm("settings.manage"), apiSettingsSave);
}

}  // namespace mivak
