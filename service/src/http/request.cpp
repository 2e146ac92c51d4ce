#include "http/request.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "system/util.h"

namespace mivak {
namespace {

int hexVal(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<std::string> queryUnescape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  // Runs without "%" or "+" are copied whole: a form may carry megabytes of base64.
  for (size_t i = 0; i < s.size();) {
    size_t e = s.find_first_of("%+", i);
    if (e == std::string_view::npos) e = s.size();
    out.append(s.substr(i, e - i));
    i = e;
    if (i == s.size()) break;
    if (s[i] == '+') {
      out += ' ';
      ++i;
      continue;
    }
    if (i + 2 >= s.size()) return std::nullopt;
    int h = hexVal(s[i + 1]), l = hexVal(s[i + 2]);
    if (h < 0 || l < 0) return std::nullopt;
    out += static_cast<char>(h * 16 + l);
    i += 3;
  }
  return out;
}

std::string queryEscape(std::string_view s) {
  static const char hex[] = "0123456789ABCDEF";
  auto plain = [](unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           c == '.' || c == '~' || c == ' ';
  };
  // Sized first and then written in place: a form may carry megabytes.
  size_t size = 0;
  for (unsigned char c : s) size += plain(c) ? 1 : 3;
  std::string out;
  // The second argument of the writer is not used: this library's passes the buffer's
  // capacity there, which may exceed the size asked for.
  out.resize_and_overwrite(size, [&](char* p, size_t) {
    char* o = p;
    for (unsigned char c : s) {
      if (c == ' ') {
        *o++ = '+';
      } else if (plain(c)) {
        *o++ = static_cast<char>(c);
      } else {
        *o++ = '%';
        *o++ = hex[c >> 4];
        *o++ = hex[c & 15];
      }
    }
    return size;
  });
  return out;
}

FormValues parseQuery(std::string_view text) {
  FormValues out;
  while (!text.empty()) {
    size_t amp = text.find('&');
    std::string_view pair = text.substr(0, amp);
    text = amp == std::string_view::npos ? std::string_view() : text.substr(amp + 1);
    if (pair.find(';') != std::string_view::npos || pair.empty()) continue;
    size_t eq = pair.find('=');
    auto key = queryUnescape(pair.substr(0, eq));
    if (!key) continue;
    auto value = queryUnescape(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
    if (!value) continue;
    out[*key].push_back(std::move(*value));
  }
  return out;
}

std::string Request::header(std::string_view name) const {
  auto it = headers.find(asciiLower(name));
  return it == headers.end() ? "" : it->second;
}

const FormValues& Request::query() {
  if (!query_) query_ = parseQuery(rawQuery);
  return *query_;
}

namespace {

// Whether the form reader looks at the body at all: POST, PUT and PATCH with a
// URL-encoded body (parameters such as a character set allowed).
bool formEncodedBody(const Request& r) {
  if (r.method != "POST" && r.method != "PUT" && r.method != "PATCH") return false;
  std::string ct = asciiLower(r.header("content-type"));
  return trimSpace(ct.substr(0, ct.find(';'))) == "application/x-www-form-urlencoded";
}

}  // namespace

const FormValues& Request::bodyForm() {
  if (body_) return *body_;
  FormValues f;
  if (formEncodedBody(*this) && body.size() <= bodyLimit) f = parseQuery(body);
  body_ = std::move(f);
  return *body_;
}

// Any body: the front end keeps one byte more than the limit of whatever type it is, so a
// handler reading a JSON or text body would see it cut.
bool Request::formBodyTooLarge() const { return body.size() > bodyLimit; }

const FormValues& Request::form() {
  if (form_) return *form_;
  FormValues f = bodyForm();
  for (const auto& [k, vs] : query()) {
    auto& dst = f[k];
    dst.insert(dst.end(), vs.begin(), vs.end());
  }
  form_ = std::move(f);
  return *form_;
}

std::int64_t parseIntText(std::string_view s) {
  if (s.empty()) return 0;
  size_t i = 0;
  bool neg = false;
  if (s[0] == '+' || s[0] == '-') {
    neg = s[0] == '-';
    i = 1;
  }
  if (i >= s.size()) return 0;
  unsigned long long acc = 0;
  bool overflow = false;
  const unsigned long long limit = neg ? 9223372036854775808ULL : 9223372036854775807ULL;
  for (; i < s.size(); ++i) {
    char c = s[i];
    if (c < '0' || c > '9') return 0;
    if (!overflow) {
      acc = acc * 10 + static_cast<unsigned>(c - '0');
      if (acc > limit) overflow = true;
    }
  }
  if (overflow) return neg ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
  if (neg) return acc == 9223372036854775808ULL ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(acc);
  return static_cast<std::int64_t>(acc);
}

bool tryParseFloatText(std::string_view s, double* out) {
  if (s.empty()) return false;
  // Decimal notation (digits, one optional point, optional exponent) or hexadecimal
  // notation ("0x", hex digits with one optional point, and a binary exponent that
  // must be there). Words such as NaN and Inf, and magnitudes beyond the range, are
  // refused: a non-finite value must never reach an amount or a rate.
  size_t i = 0;
  if (s[i] == '+' || s[i] == '-') ++i;
  bool hex = i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X');
  if (hex) i += 2;
  auto isDigit = [hex](char c) {
    return (c >= '0' && c <= '9') || (hex && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')));
  };
  size_t digits = 0;
  while (i < s.size() && isDigit(s[i])) ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && isDigit(s[i])) ++i, ++digits;
  }
  if (digits == 0) return false;
  char expMark = hex ? 'p' : 'e';
  if (i < s.size() && (s[i] | 0x20) == expMark) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    size_t ed = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++ed;
    if (ed == 0) return false;
  } else if (hex) {
    return false;
  }
  if (i != s.size()) return false;
  std::string t(s);
  double d = std::strtod(t.c_str(), nullptr);
  if (!std::isfinite(d)) return false;
  *out = d;
  return true;
}

bool tryParseDecimalText(std::string_view s, double* out) {
  std::string_view digits = s;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) digits.remove_prefix(1);
  if (digits.size() >= 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) return false;
  return tryParseFloatText(s, out);
}

double parseFloatText(std::string_view s) {
  double d = 0;
  return tryParseFloatText(s, &d) ? d : 0;
}

std::string formValue(Request& r, std::string_view name) {
  const auto& f = r.form();
  auto it = f.find(name);
  if (it == f.end() || it->second.empty()) return "";
  return trimSpace(it->second.front());
}

bool formHas(Request& r, std::string_view name) {
  const auto& f = r.form();
  return f.find(name) != f.end();
}

std::int64_t formInt(Request& r, std::string_view name) { return parseIntText(formValue(r, name)); }

double formFloat(Request& r, std::string_view name) { return parseFloatText(formValue(r, name)); }

double formDecimal(Request& r, std::string_view name) {
  double d = 0;
  return tryParseDecimalText(formValue(r, name), &d) ? d : 0;
}

std::string qValue(Request& r, std::string_view name) {
  const auto& q = r.query();
  auto it = q.find(name);
  if (it == q.end() || it->second.empty()) return "";
  return trimSpace(it->second.front());
}

std::int64_t qInt(Request& r, std::string_view name) { return parseIntText(qValue(r, name)); }

}  // namespace mivak
