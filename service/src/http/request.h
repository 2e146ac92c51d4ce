// The request as handlers see it, and the form helpers every handler reads its input with.
//
// Form fields come from the query string and, for POST, PUT and PATCH with a URL-encoded
// body of at most 10 MiB, from the body; body values come first. Values are trimmed;
// numbers that do not parse read as 0.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mivak {

using FormValues = std::map<std::string, std::vector<std::string>, std::less<>>;

// Parses "a=1&b=2" as URL query text: "+" is a space, a pair that cannot be decoded or
// that holds ";" is skipped, an empty pair is skipped.
FormValues parseQuery(std::string_view text);

// Percent-decoding of query text ("+" is a space). nullopt for a bad escape.
std::optional<std::string> queryUnescape(std::string_view s);
// Percent-encoding for query text (space as "+").
std::string queryEscape(std::string_view s);

inline constexpr size_t kMaxFormBody = 10 * 1024 * 1024;

struct Request {
  std::string method;
  std::string path;      // decoded path
  std::string rawQuery;  // the query string as sent, without "?"
  std::string body;
  std::string remoteAddr;
  std::multimap<std::string, std::string> headers;  // names in lower case
  // The longest URL-encoded body the form reader takes for this request's route; a longer
  // one contributes no fields (and the front end keeps only one byte more of it), and the
  // router refuses the request with 413 before its handler runs.
  size_t bodyLimit = kMaxFormBody;

  // The first value of a header (name matched in any letter case), "" when absent.
  std::string header(std::string_view name) const;
  const FormValues& form();
  const FormValues& query();
  // The fields of the URL-encoded body alone, by the same rules as form(); the query
  // string does not count.
  const FormValues& bodyForm();
  // True when the body (a URL-encoded form or any other) is longer than bodyLimit, so that
  // none of its fields was read: a route whose content comes in the body refuses it instead
  // of going on as if the fields were empty.
  bool formBodyTooLarge() const;

 private:
  std::optional<FormValues> form_;
  std::optional<FormValues> body_;
  std::optional<FormValues> query_;
};

std::string formValue(Request& r, std::string_view name);
// Optional sign and decimal digits; anything else 0; out of range gives the nearest limit.
std::int64_t formInt(Request& r, std::string_view name);
// Decimal or hexadecimal ("0x1p-2") floating-point text; anything else, and any value that
// is not finite (NaN, Inf, a magnitude beyond the range), gives 0.
double formFloat(Request& r, std::string_view name);
// Like formInt, but reads only the query string.
std::int64_t qInt(Request& r, std::string_view name);
// The first query-string value, trimmed ("" when absent).
std::string qValue(Request& r, std::string_view name);
// True when the field is present at all (body or query), even with an empty value.
bool formHas(Request& r, std::string_view name);

// The integer reading used by formInt, for texts from elsewhere.
std::int64_t parseIntText(std::string_view s);
// The float reading used by formFloat: decimal or hexadecimal, finite only, else 0.
double parseFloatText(std::string_view s);
// The same reading, telling whether the text read at all ("0" reads, "abc" does not).
bool tryParseFloatText(std::string_view s, double* out);
// Decimal notation only (no "0x" form), finite: the reading of money, rates and other
// amounts that people type.
bool tryParseDecimalText(std::string_view s, double* out);
// A form value read by tryParseDecimalText; anything else gives 0.
double formDecimal(Request& r, std::string_view name);

}  // namespace mivak
