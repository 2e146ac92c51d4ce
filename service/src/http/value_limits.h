// Sane ranges of the numbers the write routes store: money, rates and minutes. A value
// beyond them is refused when it is saved, before it can overflow a computation later
// (one stored 1.7e308 would otherwise make the payroll of the whole company unanswerable).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "db/settings.h"
#include "http/request.h"

namespace mivak {

// The largest amount of money a route stores (a salary, an item, an adjustment, a wage).
inline constexpr double kMaxMoney = 1e9;
// Shift minute values (grace, break, overtime threshold) lie within one day.
inline constexpr double kMaxShiftMinutes = 1440;

// True when `text` is empty or no number at all (the routes read those as 0 or as their
// default), or a number within [lo, hi]; false for a number outside it, an infinity or NaN.
bool numberTextWithin(std::string_view text, double lo, double hi);

// The same test on a form field (query or body, trimmed).
bool formNumberWithin(Request& r, std::string_view name, double lo, double hi);

// The first payroll setting of `s` (money, rates, hours, minutes) whose value is a number
// outside its sane range; nullopt when there is none. Keys without a range are not looked at.
std::optional<std::string> settingOutOfRange(const Settings& s);

}  // namespace mivak
