// The names of backup archive entries: a kept name is relative, has no "." or ".." step,
// no empty step and no backslash, and cleaning it again changes nothing.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "system/backup.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view name(reinterpret_cast<const char*>(data), size);
  auto clean = mivak::cleanEntryName(name);
  if (!clean) return 0;
  const std::string& s = *clean;
  if (s.empty() || s.front() == '/' || s.back() == '/' || s.find('\\') != std::string::npos) std::abort();
  if (s.find("//") != std::string::npos) std::abort();
  std::string_view rest(s);
  while (!rest.empty()) {
    auto cut = rest.find('/');
    auto step = rest.substr(0, cut);
    if (step == "." || step == "..") std::abort();
    if (cut == std::string_view::npos) break;
    rest.remove_prefix(cut + 1);
  }
  auto again = mivak::cleanEntryName(s);
  if (!again || *again != s) std::abort();
  return 0;
}
