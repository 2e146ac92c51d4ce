/*
 * Formats instants as local text and parses strict date and time texts back into numbers. The
 * formatters all go through localTimeText. The parsers check length and separators first, which
 * makes the fixed positions they read valid, then the ranges, and write their outputs only on
 * success, so a caller's variables stay unchanged after false.
 */
#include "system/timefmt.h"

#include <algorithm>

namespace mivak {

std::string localTimeText(std::chrono::system_clock::time_point t, const char* format) {
  std::time_t tt = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  localtime_r(&tt, &tm);
  char buf[128];
  // strftime returns 0 when the text does not fit the buffer, and the result is then empty.
  size_t n = std::strftime(buf, sizeof buf, format, &tm);
  return std::string(buf, n);
}

std::string localRFC3339Text(std::chrono::system_clock::time_point t) {
  std::string z = localTimeText(t, "%z");  // "+0200"
  if (z.size() == 5) z.insert(3, ":");
  return localTimeText(t, "%Y-%m-%dT%H:%M:%S") + z;
}

namespace {

// n decimal digits at s[at..], or -1.
int digitsAt(std::string_view s, size_t at, size_t n) {
  // Tested before any access, so parseRFC3339 may ask for positions past the end and get -1.
  if (at + n > s.size()) return -1;
  int v = 0;
  for (size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return -1;
    v = v * 10 + (s[i] - '0');
  }
  return v;
}

}  // namespace

bool parseRFC3339(std::string_view s, std::chrono::system_clock::time_point* out) {
  using namespace std::chrono;
  // The shortest valid text, "2026-03-01T10:00:00Z", has 20 characters.
  if (s.size() < 20 || s[4] != '-' || s[7] != '-' || (s[10] != 'T' && s[10] != 't') || s[13] != ':' ||
      s[16] != ':')
    return false;
  int y = digitsAt(s, 0, 4), mo = digitsAt(s, 5, 2), d = digitsAt(s, 8, 2);
  int h = digitsAt(s, 11, 2), mi = digitsAt(s, 14, 2), sec = digitsAt(s, 17, 2);
  // Second 60 is let through for leap seconds; the day's upper limit is left to ymd.ok(), which
  // knows the month's length.
  if (y < 0 || mo < 1 || mo > 12 || d < 1 || h < 0 || h > 23 || mi < 0 || mi > 59 || sec < 0 || sec > 60)
    return false;
  year_month_day ymd{year(y), month(static_cast<unsigned>(mo)), day(static_cast<unsigned>(d))};
  if (!ymd.ok()) return false;
  size_t i = 19;
  nanoseconds frac{0};
  if (i < s.size() && s[i] == '.') {
    ++i;
    size_t start = i;
    long long scale = 100000000, ns = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      // ".25" gives 2 * 100000000 + 5 * 10000000 = 250000000 ns. After nine digits scale is 0, so
      // further ones are consumed but add nothing.
      if (scale > 0) ns += (s[i] - '0') * scale;
      scale /= 10;
      ++i;
    }
    if (i == start) return false;
    frac = nanoseconds(ns);
  }
  if (i >= s.size()) return false;
  seconds offset{0};
  if (s[i] == 'Z' || s[i] == 'z') {
    ++i;
  } else if (s[i] == '+' || s[i] == '-') {
    int oh = digitsAt(s, i + 1, 2), om = digitsAt(s, i + 4, 2);
    // The length test stands before s[i + 3] to keep that access in bounds.
    if (oh < 0 || om < 0 || i + 3 >= s.size() || s[i + 3] != ':' || oh > 23 || om > 59) return false;
    offset = hours(oh) + minutes(om);
    if (s[i] == '-') offset = -offset;
    i += 6;
  } else {
    return false;
  }
  if (i != s.size()) return false;
  // Second 60 counts as 59, since system_clock has no leap seconds. The offset is subtracted
  // afterwards to reach UTC: 00:30 on 2026-03-01 at +02:00 becomes 22:30 on 2026-02-28.
  sys_seconds wall = sys_days(ymd) + hours(h) + minutes(mi) + seconds(std::min(sec, 59));
  *out = time_point_cast<system_clock::duration>(wall - offset + frac);
  return true;
}

std::string localNowText(const char* format) { return localTimeText(std::chrono::system_clock::now(), format); }

bool parseMonth(std::string_view s, int* y, int* m) {
  if (s.size() != 7 || s[4] != '-') return false;
  int yy = 0, mm = 0;
  for (size_t i : {0, 1, 2, 3}) {
    if (s[i] < '0' || s[i] > '9') return false;
    yy = yy * 10 + (s[i] - '0');
  }
  for (size_t i : {5, 6}) {
    if (s[i] < '0' || s[i] > '9') return false;
    mm = mm * 10 + (s[i] - '0');
  }
  if (mm < 1 || mm > 12) return false;
  *y = yy;
  *m = mm;
  return true;
}

namespace {

// The value of `n` decimal digits at the front of s; -1 when one of them is no digit.
int digitsValue(std::string_view s, size_t n) {
  // Characters after the first n are ignored, so callers must have checked the total length.
  if (s.size() < n) return -1;
  int v = 0;
  for (size_t i = 0; i < n; ++i) {
    if (s[i] < '0' || s[i] > '9') return -1;
    v = v * 10 + (s[i] - '0');
  }
  return v;
}

}  // namespace

bool parseDateText(std::string_view s, std::chrono::sys_days* out) {
  using namespace std::chrono;
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return false;
  int y = digitsValue(s, 4), m = digitsValue(s.substr(5), 2), d = digitsValue(s.substr(8), 2);
  if (y < 0 || m < 1 || d < 1) return false;
  year_month_day ymd{year(y), month(static_cast<unsigned>(m)), day(static_cast<unsigned>(d))};
  // Refuses month 13 as well as days the month lacks: 2026-02-29 fails, 2024-02-29 passes.
  if (!ymd.ok()) return false;
  *out = sys_days(ymd);
  return true;
}

bool parseClockText(std::string_view s, int* minutes) {
  if (s.size() != 5 || s[2] != ':') return false;
  int h = digitsValue(s, 2), m = digitsValue(s.substr(3), 2);
  // "23:59" gives 1439, the largest result; "24:00" is refused.
  if (h < 0 || h > 23 || m < 0 || m > 59) return false;
  *minutes = h * 60 + m;
  return true;
}

}  // namespace mivak
