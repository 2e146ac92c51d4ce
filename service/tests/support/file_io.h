// Reading and writing whole files in tests.
#pragma once

#include <string>

namespace mivak::testing {

// The file's bytes; "" when it cannot be read.
std::string readFile(const std::string& path);

// Writes the bytes, making the parent folders first.
void writeFile(const std::string& path, const std::string& text);

}  // namespace mivak::testing
