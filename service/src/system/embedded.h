// Files built into the program (the web client, the adapter scripts).
#pragma once
#include <cstddef>
#include <optional>
#include <string_view>

namespace mivak {

struct EmbeddedFile {
  const char* name;
  const unsigned char* data;
  size_t size;
};

// Tables generated at build time by cmake/Embed.cmake.
const EmbeddedFile* embeddedWebFiles(size_t* count);
const EmbeddedFile* embeddedAdapterFiles(size_t* count);
// The installer's payload (only the installer programs carry it).
const EmbeddedFile* embeddedPayloadFiles(size_t* count);

// Looks a file up by exact name in one of the tables above.
inline std::optional<std::string_view> findEmbedded(const EmbeddedFile* (*table)(size_t*),
                                                    std::string_view name) {
  size_t n = 0;
  const EmbeddedFile* files = table(&n);
  for (size_t i = 0; i < n; ++i) {
    if (name == files[i].name) {
      return std::string_view(reinterpret_cast<const char*>(files[i].data), files[i].size);
    }
  }
  return std::nullopt;
}

}  // namespace mivak
