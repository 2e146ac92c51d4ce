/*
 * Copies whole files to and from strings in binary mode, so line endings and zero bytes pass
 * unchanged; a write replaces what the file held.
 */
#include "support/file_io.h"

#include <filesystem>
#include <fstream>
#include <sstream>

namespace mivak::testing {

std::string readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

void writeFile(const std::string& path, const std::string& text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

}  // namespace mivak::testing
