#include "http/value_limits.h"

#include <cmath>
#include <cstdlib>

#include "system/utf8.h"
#include "system/util.h"

namespace mivak {
namespace {

struct SettingRange {
  const char* key;
  double lo, hi;
};

// The numeric payroll settings (read by settingFloat: a value above 0 is used, anything
// else means the default) and the ranges a sane company stays within.
constexpr SettingRange kSettingRanges[] = {
    {"insurance_min_wage", 0, kMaxMoney},
    {"insurance_max_wage", 0, kMaxMoney},
    {"insurance_employee_rate", 0, 1},      // a fraction: 0.11 is 11 %
    {"tax_personal_exemption", 0, kMaxMoney},
    {"hr_hours_per_day", 0, 24},
    {"hr_late_grace_monthly", 0, 31 * 1440},  // minutes of a month
    {"hr_late_factor", 0, 100},
    {"hr_overtime_rate", 0, 100},
};

struct TextBound {
  std::string_view field;
  size_t most;
};

// The bounded fields, by the names the routes read them under: "name" is the name of a
// shift, a site, a department, a branch, a holiday, a payroll run. "old_name" (the branch
// being renamed) is left out, so that a name stored before the bound can still be renamed.
constexpr TextBound kTextBounds[] = {
    {"name", kMaxShortText},          {"name_ar", kMaxShortText},      {"name_en", kMaxShortText},
    {"display_name", kMaxShortText},  {"username", kMaxShortText},     {"company_name", kMaxShortText},
    {"device_name", kMaxShortText},   {"platform_name", kMaxShortText}, {"employee_code", kMaxShortText},
    {"branch", kMaxShortText},        {"department", kMaxShortText},   {"job_title", kMaxShortText},
    {"phone", kMaxShortText},         {"company_phone", kMaxShortText}, {"email", kMaxShortText},
    // The employee's other short texts (the form's and the workbook's columns).
    {"biometric_user_id", kMaxShortText}, {"nationality", kMaxShortText}, {"hire_date", kMaxShortText},
    {"card_number", kMaxShortText},   {"payment_method", kMaxShortText}, {"bank_name", kMaxShortText},
    {"iban", kMaxShortText},          {"wallet_number", kMaxShortText}, {"archive_number", kMaxShortText},
    // The company's register, tax card and activity; a terminal's model, serial and
    // firmware; a request's attachment name.
    {"company_cr", kMaxShortText},    {"company_tax", kMaxShortText},  {"company_activity", kMaxShortText},
    {"model", kMaxShortText},         {"serial_number", kMaxShortText}, {"firmware_version", kMaxShortText},
    {"attachment_name", kMaxShortText},
    // Codes the routes store as sent: a request's and a punch's type, a payroll month, a
    // calendar day's or a payroll item's kind, a phone's platform.
    {"request_type", kMaxShortText},  {"punch_type", kMaxShortText},   {"payroll_month", kMaxShortText},
    {"kind", kMaxShortText},          {"platform", kMaxShortText},
    // A shift's (or a request's) times, a shift's work days and a request's dates, stored as
    // sent.
    {"start_time", kMaxShortText},    {"end_time", kMaxShortText},     {"work_days", kMaxShortText},
    {"from_date", kMaxShortText},     {"to_date", kMaxShortText},
    // An account's rights, a comma list of some thirty names.
    {"permissions", kMaxLongText},
    {"notes", kMaxLongText},          {"note", kMaxLongText},          {"details", kMaxLongText},
    {"reason", kMaxLongText},         {"manager_note", kMaxLongText},
    // Addresses: the company's and a smart attendance site's.
    {"company_address", kMaxLongText}, {"address", kMaxLongText},
};

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

}  // namespace

bool numberTextWithin(std::string_view text, double lo, double hi) {
  std::string t(trimmed(text));
  if (t.empty()) return true;
  char* end = nullptr;
  double v = std::strtod(t.c_str(), &end);
  if (end == t.c_str() || *end != '\0') return true;  // not a number: read as 0 or the default
  return !std::isnan(v) && v >= lo && v <= hi;
}

bool formNumberWithin(Request& r, std::string_view name, double lo, double hi) {
  return numberTextWithin(formValue(r, name), lo, hi);
}

size_t textFieldBound(std::string_view field) {
  for (const auto& b : kTextBounds) {
    if (b.field == field) return b.most;
  }
  return 0;
}

std::optional<FormRefusal> formTextRefusal(Request& r) {
  for (const FormValues* part : {&r.bodyForm(), &r.query()}) {
    for (const auto& [name, values] : *part) {
      if (!utf8::validLength(name)) return FormRefusal{400, "invalid_utf8", ""};
      const size_t most = textFieldBound(name);
      for (const auto& v : values) {
        auto chars = utf8::validLength(v);
        if (!chars) return FormRefusal{400, "invalid_utf8", name};
        // The handlers read values trimmed: blanks around a text do not count against it.
        if (most > 0 && *chars > most && utf8::validLength(trimSpace(v)).value_or(0) > most)
          return FormRefusal{400, "text_too_long", name};
      }
    }
  }
  return std::nullopt;
}

std::optional<std::string> settingTooLong(const Settings& s) {
  for (const auto& [key, value] : s) {
    if (key == "company_logo_data") continue;
    // The penalty list is a JSON list of rows, each a short name and a number.
    const size_t most = key == "hr_penalties" ? kMaxSettingList : kMaxLongText;
    if (utf8::validLength(value).value_or(0) > most) return key;
  }
  return std::nullopt;
}

std::optional<std::string> settingOutOfRange(const Settings& s) {
  for (const auto& range : kSettingRanges) {
    auto it = s.find(range.key);
    if (it != s.end() && !numberTextWithin(it->second, range.lo, range.hi)) return std::string(range.key);
  }
  return std::nullopt;
}

}  // namespace mivak
