// Official holidays, the weekend setting and the counting of working days.
#include <gtest/gtest.h>

#include <algorithm>

#include "attendance/calendar.h"

namespace mivak {
namespace {

using namespace std::chrono;

const char* kNewYear = "رأس السنة الهجرية";
const char* kMawlid = "المولد النبوي الشريف";
const char* kArafa = "وقفة عرفات";
const char* kSham = "شم النسيم";
std::string fitr(int d) { return "عيد الفطر (اليوم " + std::to_string(d) + ")"; }
std::string adha(int d) { return "عيد الأضحى (اليوم " + std::to_string(d) + ")"; }

// The fixed national days plus the year's movable feasts.
std::vector<holiday> expected(int y, std::string sham, std::string fitr1, std::string arafa, std::string newYear,
                              std::string mawlid) {
  std::string Y = std::to_string(y);
  std::vector<holiday> v = {{Y + "-01-07", "عيد الميلاد المجيد"}, {Y + "-01-25", "عيد ثورة 25 يناير وعيد الشرطة"},
                            {Y + "-04-25", "عيد تحرير سيناء"},     {Y + "-05-01", "عيد العمال"},
                            {Y + "-06-30", "ذكرى ثورة 30 يونيو"},  {Y + "-07-23", "عيد ثورة 23 يوليو"},
                            {Y + "-10-06", "عيد القوات المسلحة"},  {Y + "-" + sham, kSham},
                            {Y + "-" + newYear, kNewYear},          {Y + "-" + mawlid, kMawlid},
                            {Y + "-" + arafa, kArafa}};
  auto plus = [&](const std::string& md, int n) {
    local_days d{year(y) / month(std::stoi(md.substr(0, 2))) / day(std::stoi(md.substr(3)))};
    year_month_day r{d + days(n)};
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", y, unsigned(r.month()), unsigned(r.day()));
    return std::string(buf);
  };
  for (int i = 1; i <= 3; ++i) v.push_back({plus(fitr1, i - 1), fitr(i)});
  for (int i = 1; i <= 4; ++i) v.push_back({plus(arafa, i), adha(i)});
  return v;
}

std::vector<std::pair<std::string, std::string>> sorted(std::vector<holiday> v) {
  std::vector<std::pair<std::string, std::string>> out;
  for (auto& h : v) out.emplace_back(h.Day, h.Name);
  std::sort(out.begin(), out.end());
  return out;
}

TEST(Holidays, YearLists) {
  struct Case {
    int year;
    std::vector<holiday> want;
  };
  const std::vector<Case> cases = {
      {2025, expected(2025, "04-21", "03-31", "06-06", "06-27", "09-05")},
      {2026, expected(2026, "04-13", "03-20", "05-26", "06-17", "08-26")},
      // Without trying the Islamic year before the estimate, these years lose a feast.
      {2030, expected(2030, "04-29", "02-05", "04-13", "05-04", "07-13")},
      {2031, expected(2031, "04-14", "01-25", "04-02", "04-23", "07-02")},
  };
  for (const auto& c : cases) {
    auto got = egyptHolidays(c.year);
    EXPECT_EQ(got.size(), 18u) << c.year;
    EXPECT_EQ(sorted(got), sorted(c.want)) << c.year;
    EXPECT_TRUE(std::is_sorted(got.begin(), got.end(), [](auto& a, auto& b) { return a.Day < b.Day; })) << c.year;
  }
}

TEST(Holidays, TabularConversionAndEaster) {
  EXPECT_EQ(hijriToGregorian(1447, 1, 1), year(2025) / 6 / 27);
  EXPECT_EQ(hijriToGregorian(1446, 10, 1), year(2025) / 3 / 31);
  EXPECT_EQ(shamElNessim(2025), year(2025) / 4 / 21);
  EXPECT_EQ(shamElNessim(2026), year(2026) / 4 / 13);
  // Every year of the supported range gets its full list.
  for (int y = kCalendarMinYear; y <= kCalendarMaxYear; ++y) {
    // Each of the 18 dates falls at least once in every Gregorian year.
    EXPECT_GE(egyptHolidays(y).size(), 18u) << y;
  }
}

TEST(Holidays, WeekendTokens) {
  struct Case {
    std::string value;
    std::set<int> want;
  };
  const std::vector<Case> cases = {
      {"", {5}},           {"5,6", {5, 6}},      {"الجمعة، السبت", {5, 6}}, {"7", {5}},
      {"Friday", {5}},     {" 4  5 ", {4, 5}},   {"الاحد,الإثنين", {0, 1}},  {"6,x,7", {6}},
  };
  for (const auto& c : cases) EXPECT_EQ(weekendSet({{"hr_weekend_days", c.value}}), c.want) << c.value;
  EXPECT_EQ(weekendSet({}), std::set<int>{5});
}

TEST(Holidays, WorkingDaysOfAMonth) {
  // 30 days from a Sunday (2025-06-01), Fridays off, one company holiday on a Monday.
  local_days from{year(2025) / 6 / 1}, to{year(2025) / 6 / 30};
  EXPECT_EQ(countWorkingDays(from, to, {5}, {}), 26);
  EXPECT_EQ(countWorkingDays(from, to, {5}, {{"2025-06-02", "x"}}), 25);
  // A holiday on a Friday is not taken off twice.
  EXPECT_EQ(countWorkingDays(from, to, {5}, {{"2025-06-06", "x"}}), 26);
  EXPECT_EQ(countWorkingDays(to, from, {5}, {}), 0);
}

}  // namespace
}  // namespace mivak
