// The company calendar: official holidays of Egypt computed per Gregorian year, company
// and branch off days, the weekly rest days, and the working days of a date range.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "db/settings.h"
#include "http/routes.h"
#include "system/result.h"

namespace mivak {

class App;

struct holiday {
  std::string Day;   // YYYY-MM-DD
  std::string Name;
};

// The years the holiday arithmetic is meant for; routes refuse others.
inline constexpr int kCalendarMinYear = 1900;
inline constexpr int kCalendarMaxYear = 2100;

// The arithmetic (tabular) Islamic date hy-hm-hd as a Gregorian date.
std::chrono::year_month_day hijriToGregorian(std::int64_t hy, std::int64_t hm, std::int64_t hd);
// The Monday after the Julian Easter, as a Gregorian date of year y.
std::chrono::year_month_day shamElNessim(int y);
// The official holidays of year y, sorted by day.
std::vector<holiday> egyptHolidays(int y);

// The weekly rest days from hr_weekend_days; {5} (Friday) when nothing usable is set.
std::set<int> weekendSet(const Settings& s);

struct WorkingDays {
  int count = 0;
  std::map<std::string, std::string> offDays;  // date -> holiday name
};
// The working days of from..to inclusive: weekdays outside the weekend set and not off days
// (company-wide ones, and with a branch also that branch's).
WorkingDays workingDays(App& app, std::chrono::local_days from, std::chrono::local_days to, std::string_view branch);
// The same counting on given inputs, without the database.
int countWorkingDays(std::chrono::local_days from, std::chrono::local_days to, const std::set<int>& weekend,
                     const std::map<std::string, std::string>& offDays);

// Writes the official holidays of year (once per year unless force); the number of inserts
// that ran. Years outside kCalendarMinYear..kCalendarMaxYear, and countries other than
// Egypt, write nothing.
Result<int> seedOfficialHolidays(App& app, int year, bool force);

// "/api/calendar": the days of one year with the month figures (seeds the year's holidays).
void apiCalendarYear(App& app, Response& w, Request& r, const Session& s);
// "/api/calendar/save", "/delete", "/refresh": manual off days and the re-seed of a year.
void apiCalendarSave(App& app, Response& w, Request& r, const Session& s);
void apiCalendarDelete(App& app, Response& w, Request& r, const Session& s);
void apiCalendarRefresh(App& app, Response& w, Request& r, const Session& s);

}  // namespace mivak
