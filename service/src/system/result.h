// Errors are plain values: a short code text, optionally with detail after ": ".
#pragma once
#include <cerrno>
#include <cstring>
#include <expected>
#include <string>
#include <string_view>

namespace mivak {

using Error = std::string;

template <class T>
using Result = std::expected<T, Error>;

// A result without a value: success, or the error text.
using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(std::string text) { return std::unexpected<Error>(std::move(text)); }

// A failed file operation as "code: what: system text", where what names the operation and
// its path. A full disk (or quota) gets the code "disk_full" whatever the operation, since
// that is what the person has to act upon.
inline std::unexpected<Error> failFile(std::string_view code, std::string_view what, int err) {
  std::string_view c = err == ENOSPC || err == EDQUOT ? std::string_view("disk_full") : code;
  return fail(std::string(c) + ": " + std::string(what) + ": " + std::strerror(err));
}

}  // namespace mivak
