// Reading and writing small zip archives in tests.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace mivak::testing {

struct ZipEntry {
  std::string name;
  std::string data;
  int method = 0;  // compression method as stored
};

// Every entry of the archive in stored order; throws when it cannot be read.
std::vector<ZipEntry> readZip(const std::string& path);

// Writes an archive with the given (name, content) entries, in order.
void writeZip(const std::string& path, const std::vector<std::pair<std::string, std::string>>& entries);

}  // namespace mivak::testing
