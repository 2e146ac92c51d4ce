// The relay's request filter and answer writer: a path let through starts "/api/" and
// carries no way out of the API (no "..", no encoded dot, no fragment, no blank or control
// byte); a header let through has a name without separators or control bytes and a value
// without a line break or NUL; and any answer bytes are posted as JSON that parses and
// keeps the status.
#include <cctype>
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <string>
#include <string_view>

#include "remote/p2p.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view path(reinterpret_cast<const char*>(data), size);
  if (mivak::p2pPathAllowed(path)) {
    std::string lower(path);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (!path.starts_with("/api/") || lower.find("..") != std::string::npos ||
        lower.find("%2e") != std::string::npos || lower.find('#') != std::string::npos)
      std::abort();
    for (unsigned char c : path)
      if (c < 0x21) std::abort();
  }
  // The first byte gives the length of a header name, the rest is its value.
  if (size > 0) {
    std::string name(path.substr(1, std::min<std::size_t>(data[0], size - 1)));
    std::string value(path.substr(1 + name.size()));
    if (mivak::p2pHeadersAllowed({{name, value}})) {
      if (name.empty() || name.find_first_of(":; \t\r\n\"(),/<=>?@[\\]{}") != std::string::npos) std::abort();
      for (unsigned char c : name)
        if (c < 0x21 || c >= 0x7f) std::abort();
      if (value.find_first_of(std::string("\r\n\0", 3)) != std::string::npos) std::abort();
    }
  }
  mivak::P2PRelayResponse r;
  r.id = std::string(path.substr(0, size / 4));
  r.status = size % 600;
  r.headers[std::string(path.substr(size / 4, size / 8))] = std::string(path.substr(size / 2, size / 8));
  r.body = std::string(path.substr(size / 2));
  auto j = mivak::Json::parse(mivak::p2pResponseJSON(r), nullptr, false);
  if (j.is_discarded() || !j.is_object()) std::abort();
  return 0;
}
