// The result of a terminal operation that may fail and still have an answer to show (an
// upload where some employees failed, a card the terminal would not clear).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "http/json.h"

namespace mivak {

// The code of a terminal error that an adapter gave as a text of its own (its message goes
// in the detail, see putError).
inline constexpr std::string_view kTerminalError = "terminal_error";

struct Outcome {
  std::optional<Json> answer;  // may be present on failure too
  std::string error;           // empty on success
  bool ok() const { return error.empty(); }
};

}  // namespace mivak
