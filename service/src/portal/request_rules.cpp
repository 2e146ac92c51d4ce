#include "portal/request_rules.h"

#include <array>
#include <chrono>
#include <string>

namespace mivak {
namespace {

constexpr std::array<std::string_view, 5> kRequestTypes = {"leave", "permission", "out_of_office", "overtime",
                                                           "other"};

constexpr std::array<std::string_view, 10> kAttachmentKinds = {
    "image/png",
    "image/jpeg",
    "image/gif",
    "image/webp",
    "application/pdf",
    "text/plain",
    "application/msword",
    "application/vnd.openxmlformats-officedocument.wordprocessingml.document",
    "application/vnd.ms-excel",
    "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet",
};

bool digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

int number(std::string_view s) {
  int v = 0;
  for (char c : s) v = v * 10 + (c - '0');
  return v;
}

// Strict YYYY-MM-DD naming a real calendar day.
bool parseDate(std::string_view s, std::chrono::sys_days* out) {
  using namespace std::chrono;
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return false;
  if (!digits(s.substr(0, 4)) || !digits(s.substr(5, 2)) || !digits(s.substr(8, 2))) return false;
  year_month_day ymd{year(number(s.substr(0, 4))), month(static_cast<unsigned>(number(s.substr(5, 2)))),
                     day(static_cast<unsigned>(number(s.substr(8, 2))))};
  if (!ymd.ok()) return false;
  *out = sys_days(ymd);
  return true;
}

// A 24-hour clock time: one or two hour digits (0..23), a colon, two minute digits.
bool parseClock(std::string_view s, int* minutes) {
  size_t colon = s.find(':');
  if (colon == std::string_view::npos || colon == 0 || colon > 2) return false;
  std::string_view h = s.substr(0, colon), m = s.substr(colon + 1);
  if (!digits(h) || m.size() != 2 || !digits(m)) return false;
  int hh = number(h), mm = number(m);
  if (hh > 23 || mm > 59) return false;
  *minutes = hh * 60 + mm;
  return true;
}

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool base64Text(std::string_view s) {
  size_t pad = 0;
  for (char c : s) {
    bool alnum = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (c == '=') {
      ++pad;
      continue;
    }
    if (pad > 0 || !(alnum || c == '+' || c == '/')) return false;
  }
  return pad <= 2;
}

}  // namespace

bool isEmployeeRequestType(std::string_view type) {
  for (auto t : kRequestTypes)
    if (t == type) return true;
  return false;
}

RequestDuration calcRequestDuration(std::string_view type, std::string_view from, std::string_view to,
                                    std::string_view start, std::string_view end) {
  RequestDuration d;
  if (type == "leave") {
    std::chrono::sys_days f, t;
    if (!parseDate(from, &f) || !parseDate(to, &t) || t < f) {
      d.error = "invalid_dates";
      return d;
    }
    d.days = static_cast<double>((t - f).count() + 1);
    return d;
  }
  if (type == "permission" || type == "overtime" || type == "out_of_office") {
    if (from.empty()) {
      d.error = "invalid_dates";
      return d;
    }
    if (start.empty() || end.empty()) return d;
    int s = 0, e = 0;
    if (!parseClock(start, &s) || !parseClock(end, &e)) {
      d.error = "invalid_times";
      return d;
    }
    if (e < s) e += 24 * 60;
    d.hours = (e - s) / 60.0;
  }
  return d;
}

bool acceptableAttachment(std::string_view data) {
  if (data.empty()) return true;
  constexpr std::string_view kScheme = "data:";
  if (data.size() < kScheme.size()) return false;
  for (size_t i = 0; i < kScheme.size(); ++i)
    if (lower(data[i]) != kScheme[i]) return false;
  size_t comma = data.find(',');
  if (comma == std::string_view::npos) return false;
  std::string header;
  for (char c : data.substr(kScheme.size(), comma - kScheme.size())) header += lower(c);
  constexpr std::string_view kBase64 = ";base64";
  if (!header.ends_with(kBase64)) return false;
  header.resize(header.size() - kBase64.size());
  // Parameters such as ";name=x.pdf" may come between the kind and ";base64".
  std::string_view kind = std::string_view(header).substr(0, header.find(';'));
  bool known = false;
  for (auto k : kAttachmentKinds) known = known || k == kind;
  return known && base64Text(data.substr(comma + 1));
}

size_t attachmentBytes(std::string_view data) {
  size_t comma = data.find(',');
  if (comma == std::string_view::npos) return 0;
  std::string_view b64 = data.substr(comma + 1);
  size_t pad = 0;
  while (pad < b64.size() && pad < 2 && b64[b64.size() - 1 - pad] == '=') ++pad;
  return b64.size() / 4 * 3 + (b64.size() % 4) * 3 / 4 - pad;
}

}  // namespace mivak
