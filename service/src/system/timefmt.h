// Local wall-clock texts of the computer (its own zone, as TZ sets it).
#pragma once
#include <chrono>
#include <ctime>
#include <string>
#include <string_view>

namespace mivak {

// strftime of the computer's local time now.
std::string localNowText(const char* format);
// strftime of a given instant in the computer's local zone.
std::string localTimeText(std::chrono::system_clock::time_point t, const char* format);

// RFC 3339 to the second in the computer's local zone with its numeric offset
// ("2026-03-01T10:00:00+02:00").
std::string localRFC3339Text(std::chrono::system_clock::time_point t);

// Reads an RFC 3339 date and time ("T" or "t", optional fraction of a second, "Z" or a
// numeric offset). False for anything else, including out-of-range fields.
bool parseRFC3339(std::string_view text, std::chrono::system_clock::time_point* out);

// Strict "YYYY-MM" (month 01 to 12): the year and month it names.
bool parseMonth(std::string_view s, int* y, int* m);

// Strict "YYYY-MM-DD" naming a real calendar day (no 2026-02-30): the day it names.
bool parseDateText(std::string_view s, std::chrono::sys_days* out);

// Strict 24-hour "HH:MM" from 00:00 to 23:59: the minutes since midnight it names.
bool parseClockText(std::string_view s, int* minutes);

}  // namespace mivak
