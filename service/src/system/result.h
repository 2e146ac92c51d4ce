// Errors are plain values: a short code text, optionally with detail after ": ".
#pragma once
#include <expected>
#include <string>

namespace mivak {

using Error = std::string;

template <class T>
using Result = std::expected<T, Error>;

// A result without a value: success, or the error text.
using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(std::string text) { return std::unexpected<Error>(std::move(text)); }

}  // namespace mivak
