// Telling database errors apart by the text SQLite gives them.
#pragma once

#include <string_view>

namespace mivak {

// A write that named a row which does not exist through a foreign key (an employee id
// without an employee, for instance).
inline bool isForeignKeyFailure(std::string_view error) {
  return error.find("FOREIGN KEY constraint failed") != std::string_view::npos;
}

// A write refused by the UNIQUE constraint of `column` ("users.username").
inline bool isUniqueFailure(std::string_view error, std::string_view column) {
  constexpr std::string_view kUnique = "UNIQUE constraint failed: ";
  size_t at = error.find(kUnique);
  if (at == std::string_view::npos) return false;
  std::string_view cols = error.substr(at + kUnique.size());
  // One column, or one of a constraint over several ("t.a, t.b").
  for (size_t from = 0; from <= cols.size();) {
    size_t end = cols.find(", ", from);
    std::string_view one = cols.substr(from, end == std::string_view::npos ? std::string_view::npos : end - from);
    if (one == column) return true;
    if (end == std::string_view::npos) break;
    from = end + 2;
  }
  return false;
}

}  // namespace mivak
