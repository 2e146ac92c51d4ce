// The bounds of form values: the sane range of every number a write route stores (money,
// rates, minutes, days, months, metres, seconds), the payroll months, the longest texts,
// and the characters a text may hold. A value beyond them is refused when it is saved,
// before it can overflow a computation later (one stored 1.7e308 would otherwise make the
// payroll of the whole company unanswerable).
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
// The most GPS readings a punch may ask for: the phone page waits for at most five.
inline constexpr double kMaxLocationSamples = 5;

// True when `text` (trimmed) is empty (the route's default) or a decimal number within
// [lo, hi], a whole one when `whole`; false for any other text ("5abc", "1e308x", NaN, an
// infinity, hexadecimal) and for a number outside the range.
bool numberTextWithin(std::string_view text, double lo, double hi, bool whole = false);

// True when `text` (trimmed) is empty (the route's default), "0" or "1".
bool flagTextValid(std::string_view text);

// True when `list` is empty or names weekdays only: digits 0 (Sunday) to 6 (Saturday) between
// commas; with `names`, also the Arabic day names, split at commas, Arabic commas and blanks.
bool weekdayListValid(std::string_view list, bool names);

// The first form field (query or body) whose value is not what the field holds: a number
// outside its range (or text that is no number), a switch other than 0 or 1, a list of
// weekdays with something else in it; nullopt when there is none. The router answers it
// as 400 "invalid_<field>" before any handler reads a field, so nothing is stored.
std::optional<std::string> formNumberRefusal(Request& r);

// False when a month field ("month", "payroll_month") holds a value other than YYYY-MM
// (an empty one means the route's default month).
bool formMonthsValid(Request& r);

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
  std::string code;    // "invalid_utf8", "text_too_long" or "control_characters"
  std::string detail;  // the field's name
};

// The first field of the request's form (query string and body, names and values) that is
// not valid UTF-8, whose value is longer than its field's bound, or that holds a control
// character (a tab or line break counts as one only in a short text); nullopt when there
// is none. The router answers it before any handler reads a field, so nothing is stored.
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

// The first setting of `s` whose value is not what the key holds, by the same table as the
// form fields (numbers, switches, weekday lists); nullopt when there is none. Keys without
// a kind are not looked at.
std::optional<std::string> settingOutOfRange(const Settings& s);

}  // namespace mivak
