#include "http/value_limits.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "system/timefmt.h"
#include "system/utf8.h"
#include "system/util.h"

namespace mivak {
namespace {

struct NumberBound {
  const char* field;
  double lo, hi;
};

// The sane range of every number a write route stores, by the name the form (or the
// settings) carries it under. A value outside it, an infinity or NaN is refused before the
// handler runs: one stored 1e308 would otherwise overflow a sum later and make a list of
// the whole company unanswerable. Where a route clamps further (a site's radius), the
// clamp still applies inside the range.
constexpr NumberBound kNumberBounds[] = {
    // Money: a salary, an item, an adjustment.
    {"amount", -kMaxMoney, kMaxMoney},
    {"base_salary", 0, kMaxMoney},
    // Shift minute values lie within one day.
    {"grace_minutes", 0, kMaxShiftMinutes},
    {"break_minutes", 0, kMaxShiftMinutes},
    {"overtime_after_minutes", 0, kMaxShiftMinutes},
    // A request's length and a leave balance: days of one year, hours of one day.
    {"days", 0, 366},
    {"hours", 0, 24},
    {"entitled_days", 0, 366},
    {"carry_days", 0, 366},
    // A pay item's number of months (0: without end), at most fifty years.
    {"months", 0, 600},
    // Metres of a site and of the smart attendance rules: within a city.
    {"radius_m", 0, 1e6},
    {"required_accuracy_m", 0, 1e6},
    {"max_accuracy_m", 0, 1e6},
    {"location_max_spread_m", 0, 1e6},
    // The GPS readings a punch needs: the phone page waits for at most kMaxLocationSamples.
    {"location_min_samples", 1, kMaxLocationSamples},
    // Seconds and days of the smart attendance rules.
    {"challenge_seconds", 30, 120},
    {"min_punch_interval_seconds", 0, 86400},
    {"photo_retention_days", 0, 3650},
    {"face_distance_threshold", 0, 2},
    // The numeric payroll settings (read by settingFloat: a value above 0 is used, anything
    // else means the default).
    {"insurance_min_wage", 0, kMaxMoney},
    {"insurance_max_wage", 0, kMaxMoney},
    {"insurance_employee_rate", 0, 1},  // a fraction: 0.11 is 11 %
    {"tax_personal_exemption", 0, kMaxMoney},
    {"hr_hours_per_day", 0, 24},
    {"hr_late_grace_monthly", 0, 31 * 1440},  // minutes of a month
    {"hr_late_factor", 0, 100},
    {"hr_overtime_rate", 0, 100},
};

// The fields that name a payroll month.
constexpr std::string_view kMonthFields[] = {"month", "payroll_month"};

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

// True for a C0 control character other than the tab and the line breaks.
bool isControl(unsigned char c) { return c < 0x20 && c != '\t' && c != '\n' && c != '\r'; }

// Where `v`, trimmed as the handlers read it, holds a control character: any C0 character
// for a one-line field, any but the tab and the line breaks for the others.
bool holdsControl(std::string_view v, bool oneLine) {
  v = trimSpaceView(v);
  return std::any_of(v.begin(), v.end(), [&](char ch) {
    auto c = static_cast<unsigned char>(ch);
    return oneLine ? c < 0x20 : isControl(c);
  });
}

const NumberBound* numberBound(std::string_view field) {
  for (const auto& b : kNumberBounds) {
    if (b.field == field) return &b;
  }
  return nullptr;
}

}  // namespace

bool numberTextWithin(std::string_view text, double lo, double hi) {
  std::string t(trimSpaceView(text));
  if (t.empty()) return true;
  char* end = nullptr;
  double v = std::strtod(t.c_str(), &end);
  if (end == t.c_str() || *end != '\0') return true;  // not a number: read as 0 or the default
  return !std::isnan(v) && v >= lo && v <= hi;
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
        if (most > 0 && *chars > most && utf8::validLength(trimSpaceView(v)).value_or(0) > most)
          return FormRefusal{400, "text_too_long", name};
        // A name, a code or a short text is one line; the long texts may hold tabs and
        // line breaks. No text holds NUL or another control character: it would be stored
        // and shown as it is, and the workbook could not write it back.
        if (holdsControl(v, most == kMaxShortText)) return FormRefusal{400, "control_characters", name};
      }
    }
  }
  return std::nullopt;
}

std::optional<std::string> formNumberRefusal(Request& r) {
  for (const FormValues* part : {&r.bodyForm(), &r.query()}) {
    for (const auto& [name, values] : *part) {
      const NumberBound* b = numberBound(name);
      if (!b) continue;
      for (const auto& v : values) {
        if (!numberTextWithin(v, b->lo, b->hi)) return std::string(b->field);
      }
    }
  }
  return std::nullopt;
}

bool formMonthsValid(Request& r) {
  for (const FormValues* part : {&r.bodyForm(), &r.query()}) {
    for (std::string_view field : kMonthFields) {
      auto it = part->find(field);
      if (it == part->end()) continue;
      for (const auto& v : it->second) {
        std::string_view m = trimSpaceView(v);
        int y = 0, mo = 0;
        if (!m.empty() && !parseMonth(m, &y, &mo)) return false;
      }
    }
  }
  return true;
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
  for (const auto& range : kNumberBounds) {
    auto it = s.find(range.field);
    if (it != s.end() && !numberTextWithin(it->second, range.lo, range.hi)) return std::string(range.field);
  }
  return std::nullopt;
}

}  // namespace mivak
