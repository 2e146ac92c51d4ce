// Telling database errors apart by the text SQLite gives them.
#pragma once

#include <string_view>

namespace mivak {

// A write that named a row which does not exist through a foreign key (an employee id
// without an employee, for instance).
inline bool isForeignKeyFailure(std::string_view error) {
  return error.find("FOREIGN KEY constraint failed") != std::string_view::npos;
}

}  // namespace mivak
