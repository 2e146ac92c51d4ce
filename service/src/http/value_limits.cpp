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
  bool whole = false;  // read as an integer by its route: a fraction would be read as 0
};

constexpr bool kWhole = true;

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
    {"grace_minutes", 0, kMaxShiftMinutes, kWhole},
    {"break_minutes", 0, kMaxShiftMinutes, kWhole},
    {"overtime_after_minutes", 0, kMaxShiftMinutes, kWhole},
    // A request's length and a leave balance: days of one year, hours of one day.
    {"days", 0, 366},
    {"hours", 0, 24},
    {"entitled_days", 0, 366},
    {"carry_days", 0, 366},
    // A pay item's number of months (0: without end), at most fifty years.
    {"months", 0, 600, kWhole},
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
    // The other numeric settings: leave days of a year, the day of the month pay is due, the
    // fixed working days of a month (0: from the calendar), money and rates the HR page keeps,
    // the probation in months.
    {"hr_leave_annual", 0, 366},
    {"hr_leave_casual", 0, 366},
    {"hr_leave_sick", 0, 366},
    {"hr_leave_maternity", 0, 366},
    {"hr_leave_hajj", 0, 366},
    {"hr_leave_bereavement", 0, 366},
    {"hr_leave_carryover", 0, 366},
    {"hr_payday", 0, 31, kWhole},  // 0: not set
    {"expected_work_days", 0, 31, kWhole},
    {"hr_discipline_bonus", 0, kMaxMoney},
    {"hr_allow_transport", 0, kMaxMoney},
    {"hr_allow_housing", 0, kMaxMoney},
    {"hr_allow_meal", 0, kMaxMoney},
    {"hr_medical_insurance", 0, kMaxMoney},
    {"hr_night_ot_rate", 0, 100},
    {"hr_holiday_ot_rate", 0, 100},
    {"hr_probation_months", 0, 600, kWhole},
    // The sweeps: days between automatic backups (at most ten years), seconds between
    // terminal syncs (at most ten years, what the scheduler's clock arithmetic takes), and
    // the hours an invitation stays open (what the portal honours); 0 means each one's
    // default.
    {"backup_interval_days", 0, 3650, kWhole},
    {"device_sync_interval_seconds", 0, 10.0 * 365 * 24 * 3600, kWhole},
    {"employee_invite_hours", 0, 168, kWhole},
};

// The fields that are no free text and no number of a range: switches, of a record
// ("is_active") or of the settings, are "0" or "1" (an empty value is the route's default),
// since any other text would be stored and read by one reader as on and by another as off
// (2^63 read as an integer made a shift neither active nor assignable); lists of weekdays,
// 0 (Sunday) to 6 (Saturday), are a shift's working days, comma separated, and the weekly
// rest days, which the calendar also reads by their Arabic names, split at Arabic commas
// and blanks.
enum class FieldKind { kFlag, kWeekdays, kWeekdayNames };

struct KindField {
  std::string_view field;
  FieldKind kind;
};

constexpr KindField kKindFields[] = {
    {"is_active", FieldKind::kFlag},
    {"payroll_egypt_rules", FieldKind::kFlag},
    {"hr_absence_deduction", FieldKind::kFlag},
    {"hr_late_deduction", FieldKind::kFlag},
    {"hr_overtime_pay", FieldKind::kFlag},
    {"hr_martyrs_fund", FieldKind::kFlag},
    {"hr_half_day", FieldKind::kFlag},
    {"hr_leave_unpaid", FieldKind::kFlag},
    {"auto_device_sync_enabled", FieldKind::kFlag},
    {"startup_sync_enabled", FieldKind::kFlag},
    {"work_days", FieldKind::kWeekdays},
    {"hr_weekend_days", FieldKind::kWeekdayNames},
};

// The Arabic day names the calendar reads in the rest days.
constexpr std::string_view kArabicDayNames[] = {
    "الأحد", "الاحد", "الاثنين", "الإثنين", "الثلاثاء", "الأربعاء", "الاربعاء", "الخميس", "الجمعة", "الجمعه", "السبت",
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

bool numberTextWithin(std::string_view text, double lo, double hi, bool whole) {
  std::string_view t = trimSpaceView(text);
  if (t.empty()) return true;
  // A decimal number: an optional sign, digits with an optional fraction, an optional
  // exponent. Words (NaN, inf), hexadecimal and trailing text ("5abc", "1e308x") are no
  // number: a route would read them as 0 or as something else than was meant.
  size_t i = (t[0] == '+' || t[0] == '-') ? 1 : 0;
  auto digitsFrom = [&](size_t& at) {
    size_t from = at;
    while (at < t.size() && t[at] >= '0' && t[at] <= '9') ++at;
    return at - from;
  };
  size_t intDigits = digitsFrom(i), fracDigits = 0;
  bool fraction = false, exponent = false;
  if (i < t.size() && t[i] == '.') {
    fraction = true;
    ++i;
    fracDigits = digitsFrom(i);
  }
  if (intDigits + fracDigits == 0) return false;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    exponent = true;
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    if (digitsFrom(i) == 0) return false;
  }
  if (i != t.size()) return false;
  if (whole && (fraction || exponent)) return false;
  std::string s(t);
  double v = std::strtod(s.c_str(), nullptr);
  return !std::isnan(v) && v >= lo && v <= hi;
}

bool flagTextValid(std::string_view text) {
  std::string_view t = trimSpaceView(text);
  return t.empty() || t == "0" || t == "1";
}

bool weekdayListValid(std::string_view list, bool names) {
  list = trimSpaceView(list);
  if (list.empty()) return true;
  if (!names) {
    // "0,1,2": digits 0 to 6 between commas, blanks around them allowed.
    for (size_t from = 0;;) {
      size_t comma = list.find(',', from);
      std::string_view item = trimSpaceView(list.substr(from, comma == std::string_view::npos ? comma : comma - from));
      if (item.size() != 1 || item[0] < '0' || item[0] > '6') return false;
      if (comma == std::string_view::npos) return true;
      from = comma + 1;
    }
  }
  // Tokens between commas, Arabic commas and blanks: digits 0 to 6 or the days' names.
  std::string text(list);
  for (size_t at; (at = text.find("\xD8\x8C")) != std::string::npos;) text.replace(at, 2, ",");
  bool any = false;
  for (size_t from = 0; from <= text.size();) {
    size_t end = text.find_first_of(", \t", from);
    if (end == std::string::npos) end = text.size();
    std::string_view item = std::string_view(text).substr(from, end - from);
    if (!item.empty()) {
      bool known = (item.size() == 1 && item[0] >= '0' && item[0] <= '6') ||
                   std::find(std::begin(kArabicDayNames), std::end(kArabicDayNames), item) != std::end(kArabicDayNames);
      if (!known) return false;
      any = true;
    }
    from = end + 1;
  }
  return any;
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

namespace {

// False when `value` is not what the field `name` holds: a number outside its range (or no
// number), a switch other than 0 or 1, a list of weekdays that names no weekday. Fields
// without a kind are not looked at.
bool fieldValueValid(std::string_view name, std::string_view value) {
  if (const NumberBound* b = numberBound(name)) return numberTextWithin(value, b->lo, b->hi, b->whole);
  for (const auto& k : kKindFields) {
    if (k.field != name) continue;
    switch (k.kind) {
      case FieldKind::kFlag: return flagTextValid(value);
      case FieldKind::kWeekdays: return weekdayListValid(value, false);
      case FieldKind::kWeekdayNames: return weekdayListValid(value, true);
    }
  }
  return true;
}

}  // namespace

std::optional<std::string> formNumberRefusal(Request& r) {
  for (const FormValues* part : {&r.bodyForm(), &r.query()}) {
    for (const auto& [name, values] : *part) {
      for (const auto& v : values) {
        if (!fieldValueValid(name, v)) return name;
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
  for (const auto& [key, value] : s) {
    if (!fieldValueValid(key, value)) return key;
  }
  return std::nullopt;
}

}  // namespace mivak
