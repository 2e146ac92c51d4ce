#include "http/value_limits.h"

#include <cmath>
#include <cstdlib>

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

std::optional<std::string> settingOutOfRange(const Settings& s) {
  for (const auto& range : kSettingRanges) {
    auto it = s.find(range.key);
    if (it != s.end() && !numberTextWithin(it->second, range.lo, range.hi)) return std::string(range.key);
  }
  return std::nullopt;
}

}  // namespace mivak
