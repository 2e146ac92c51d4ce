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

// The longest texts a write route takes, in characters (an Arabic letter is one character
// of two bytes): names, codes, branch, department, job title, phone and e-mail are short
// texts; notes, details and reasons are long ones. A megabyte of branch name would
// otherwise be stored and sent in every list that names the branch.
inline constexpr size_t kMaxShortText = 200;
inline constexpr size_t kMaxLongText = 4000;

// The bound of a form field by its name (kMaxShortText or kMaxLongText); 0 for a field
// without one.
size_t textFieldBound(std::string_view field);

// Why a request's form is not taken as it is.
struct FormRefusal {
  int status = 400;
  std::string code;    // "invalid_utf8" or "text_too_long"
  std::string detail;  // the field's name
};

// The first field of the request's form (query string and body, names and values) that is
// not valid UTF-8, or whose value is longer than its field's bound; nullopt when there is
// none. The router answers it before any handler reads a field, so nothing is stored.
std::optional<FormRefusal> formTextRefusal(Request& r);

// The longest list a setting holds as JSON (the HR penalties), in characters: some hundred
// rows.
inline constexpr size_t kMaxSettingList = 65536;

// The first setting of `s` other than the company's logo (an image, bounded by the body
// alone) whose value is longer than kMaxLongText characters (kMaxSettingList for the
// penalty list); nullopt when there is none.
// Every page start reads the settings: a megabyte stored under any key would be sent with
// each of them.
std::optional<std::string> settingTooLong(const Settings& s);

// The first payroll setting of `s` (money, rates, hours, minutes) whose value is a number
// outside its sane range; nullopt when there is none. Keys without a range are not looked at.
std::optional<std::string> settingOutOfRange(const Settings& s);

}  // namespace mivak
