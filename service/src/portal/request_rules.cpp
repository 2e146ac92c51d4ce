/*
 * Judges the fields of an employee request and measures its length, working on plain texts without
 * a database or shared state. calcRequestDuration first validates dates and times, then turns them
 * into days for leave or hours for the timed types, and reports a problem as an error code in its
 * result. An attachment is a data URL kept as text: acceptableAttachment checks its kind and
 * encoding, and attachmentBytes works out the decoded size without decoding. The latter does not
 * validate, so the acceptance test belongs first.
 */
#include "portal/request_rules.h"

#include <array>
#include <chrono>
#include <string>

#include "system/timefmt.h"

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

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Padding may stand only at the end, at most two signs: "QUI=" passes and "QU=I" does not. The
// length is not tested, so unpadded text passes too.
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
  if (to.empty()) to = from;
  // Every type's dates are real days with the end not before the start; only "other"
  // may leave them out. A text such as 1e308 would otherwise be stored and sorted among
  // real dates in every list and balance.
  std::chrono::sys_days f, t;
  // A blank end has already become the start, so "other" with only an end date still counts as
  // dated and is refused.
  const bool dated = !(type == "other" && from.empty() && to.empty());
  if (dated && (!parseDateText(from, &f) || !parseDateText(to, &t) || t < f)) {
    d.error = "invalid_dates";
    return d;
  }
  // A time that is given is a clock time, whether or not the other one is.
  int s = 0, e = 0;
  if ((!start.empty() && !parseClockText(start, &s)) || (!end.empty() && !parseClockText(end, &e))) {
    d.error = "invalid_times";
    return d;
  }
  if (type == "leave") {
    // Both ends count: the 10th to the 12th is 2 + 1 = 3 days.
    d.days = static_cast<double>((t - f).count() + 1);
    return d;
  }
  if (type == "permission" || type == "overtime" || type == "out_of_office") {
    if (start.empty() || end.empty()) return d;
    // An end before the start lies on the next day: 22:00 to 02:00 is 1320 to 120 + 1440 = 1560,
    // so 240 minutes or 4 hours. Equal times give 0.
    if (e < s) e += 24 * 60;
    d.hours = (e - s) / 60.0;
  }
  return d;
}

// 0 marks unusable dates, as a valid span is at least 1. Unlike in calcRequestDuration, a blank
// end is not replaced by the start.
int requestSpanDays(std::string_view from, std::string_view to) {
  std::chrono::sys_days f, t;
  if (!parseDateText(from, &f) || !parseDateText(to, &t) || t < f) return 0;
  return static_cast<int>((t - f).count() + 1);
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
  // "QUI=" gives 3 + 0 - 1 = 2 bytes; unpadded "QUI" gives 0 + 9 / 4 = 2.
  return b64.size() / 4 * 3 + (b64.size() % 4) * 3 / 4 - pad;
}

}  // namespace mivak
