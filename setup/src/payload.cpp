/*
 * Looks up and unpacks the files embedded in the installer. Every lookup reads the
 * embeddedPayloadFiles table, for one name or for a folder prefix, and writeEmbedded turns one
 * entry into a file on disk.
 */
#include "payload.h"

#include <filesystem>

#include "platform/file_tree.h"
#include "system/embedded.h"

namespace mivak::setup {

std::optional<std::string_view> payloadEntry(const std::string& name) {
  return findEmbedded(embeddedPayloadFiles, name);
}

std::vector<std::string> payloadFolder(const std::string& folder) {
  std::vector<std::string> names;
  size_t n = 0;
  const EmbeddedFile* files = embeddedPayloadFiles(&n);
  std::string prefix = folder + "/";
  for (size_t i = 0; i < n; ++i) {
    std::string_view name = files[i].name;
    // The size test drops an entry whose name is the bare prefix. Deeper levels stay in: for
    // "zksdk", an entry "zksdk/a/b.dll" is listed as "a/b.dll".
    if (name.size() > prefix.size() && name.substr(0, prefix.size()) == prefix) {
      names.emplace_back(name.substr(prefix.size()));
    }
  }
  return names;
}

Status writeEmbedded(const std::string& name, const std::string& dest) {
  auto data = payloadEntry(name);
  if (!data) return fail("payload entry missing: " + name);
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(dest).parent_path(), ec);
  if (ec) return fail(dest + ": " + ec.message());
  return platform::writeFileAtomic(dest, *data, 0755);
}

}  // namespace mivak::setup
