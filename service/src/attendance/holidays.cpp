// The official holidays of Egypt: fixed national days, Sham el-Nessim from the Julian
// Easter, and the Islamic feasts from the arithmetic Islamic calendar. All integer
// arithmetic is 64-bit, with C++'s truncating division.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "attendance/calendar.h"
#include "attendance/work_rows.h"

namespace mivak {

using namespace std::chrono;

year_month_day hijriToGregorian(std::int64_t hy, std::int64_t hm, std::int64_t hd) {
  // The tabular day number, then Fliegel-Van Flandern with the epochs folded together.
  std::int64_t d = hd + (11 * hy + 3) / 30 + 354 * hy + 30 * hm - (hm - 1) / 2;
  std::int64_t a = 4 * (d + 2016624) / 146097;
  d = d - (146097 * a + 3) / 4;
  std::int64_t b = (4000 * d + 8066500000LL) / 1461001;
  d = d - 1461 * b / 4;
  std::int64_t c = 80 * d + 161332400;
  std::int64_t yy = b + 100 * a + c / 26917 - 4900;
  std::int64_t mm = c / 2447 - 12 * (c / 26917) + 2;
  std::int64_t dd = d - ((c / 2447) * 2447) / 80 + 2016655;
  // The formula yields a real date for every Islamic date; should it not, the day count
  // from the first of the month normalises it instead of failing.
  year_month ym = year_month{year(static_cast<int>(yy)), month(1)} + months(mm - 1);
  return year_month_day{sys_days(ym / day(1)) + days(dd - 1)};
}

year_month_day shamElNessim(int y) {
  int a = y % 4, b = y % 7, c = y % 19;
  int d = (19 * c + 15) % 30;
  int e = (2 * a + 4 * b - d + 34) % 7;
  int m = (d + e + 114) / 31;
  int dd = ((d + e + 114) % 31) + 1;
  // The Julian date read in the Gregorian calendar, 13 days on, then the Monday.
  sys_days easter = sys_days(year(y) / month(static_cast<unsigned>(m)) / day(static_cast<unsigned>(dd)));
  return year_month_day{easter + days(14)};
}

std::vector<holiday> egyptHolidays(int y) {
  std::vector<holiday> out;
  auto text = [](year_month_day d) { return dateText(local_days(sys_days(d).time_since_epoch())); };
  auto fixed = [&](unsigned m, unsigned d, const char* name) {
    out.push_back({text(year(y) / month(m) / day(d)), name});
  };
  fixed(1, 7, "عيد الميلاد المجيد");
  fixed(1, 25, "عيد ثورة 25 يناير وعيد الشرطة");
  fixed(4, 25, "عيد تحرير سيناء");
  fixed(5, 1, "عيد العمال");
  fixed(6, 30, "ذكرى ثورة 30 يونيو");
  fixed(7, 23, "عيد ثورة 23 يوليو");
  fixed(10, 6, "عيد القوات المسلحة");
  out.push_back({text(shamElNessim(y)), "شم النسيم"});

  struct Feast {
    int month, day;
    std::string name;
  };
  std::vector<Feast> feasts = {{1, 1, "رأس السنة الهجرية"}, {3, 12, "المولد النبوي الشريف"}};
  char buf[64];
  for (int i = 1; i <= 3; ++i) {
    std::snprintf(buf, sizeof buf, "عيد الفطر (اليوم %d)", i);
    feasts.push_back({10, i, buf});
  }
  feasts.push_back({12, 9, "وقفة عرفات"});
  for (int i = 1; i <= 4; ++i) {
    std::snprintf(buf, sizeof buf, "عيد الأضحى (اليوم %d)", i);
    feasts.push_back({12, 9 + i, buf});
  }
  // Islamic years are about 11 days shorter, so a Gregorian year meets parts of two or
  // three of them; the estimate can land one year late, so the search starts one earlier.
  auto L = static_cast<std::int64_t>(std::floor((y - 622) * 33.0 / 32.0));
  for (std::int64_t h = L - 1; h <= L + 2; ++h) {
    for (const auto& f : feasts) {
      year_month_day g = hijriToGregorian(h, f.month, f.day);
      if (static_cast<int>(g.year()) == y) out.push_back({text(g), f.name});
    }
  }
  std::sort(out.begin(), out.end(), [](const holiday& a, const holiday& b) { return a.Day < b.Day; });
  return out;
}

}  // namespace mivak
