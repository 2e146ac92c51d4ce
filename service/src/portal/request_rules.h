// The rules of an employee request: its types, its duration and its attachment.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace mivak {

// One of "leave", "permission", "out_of_office", "overtime", "other".
bool isEmployeeRequestType(std::string_view type);

struct RequestDuration {
  double days = 0;
  double hours = 0;
  std::string error;  // "invalid_dates", "invalid_times" or empty
};

// Every type: `from` and `to` real days (YYYY-MM-DD), to not before from ("invalid_dates");
// only "other" may leave both blank. Leave: whole days from `from` to `to` inclusive. The
// hour types: the hours from start to end (HH:MM, a day added when end is before start),
// 0 when either time is blank ("invalid_times" for a time that does not read). Other
// types: nothing.
RequestDuration calcRequestDuration(std::string_view type, std::string_view from, std::string_view to,
                                    std::string_view start, std::string_view end);

// The calendar days from `from` to `to` inclusive; 0 unless both are real days in order.
int requestSpanDays(std::string_view from, std::string_view to);

// An attachment as the page sends it: empty (none), or a base64 "data:" URL of one of the
// kinds the page offers (pictures, PDF, plain text, Word and Excel files). Anything else,
// a "javascript:" text or an SVG with script included, is refused, since HR opens the
// value as a link.
bool acceptableAttachment(std::string_view data);

// The most file an attachment may carry: what the employee page lets one choose.
inline constexpr size_t kMaxAttachmentBytes = 2 * 1024 * 1024;

// The bytes of file an attachment's data URL carries (its base64 part, decoded); 0 for an
// empty text.
size_t attachmentBytes(std::string_view data);

}  // namespace mivak
