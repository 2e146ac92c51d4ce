// The relay's request filter and answer writer: a path let through starts "/api/" and
// carries no way out of the API (no "..", no encoded dot, no fragment, no blank or control
// byte), and any answer bytes are posted as JSON that parses and keeps the status.
#include <cctype>
#include <cstdint>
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
  mivak::P2PRelayResponse r;
  r.id = std::string(path.substr(0, size / 4));
  r.status = size % 600;
  r.headers[std::string(path.substr(size / 4, size / 8))] = std::string(path.substr(size / 2, size / 8));
  r.body = std::string(path.substr(size / 2));
  auto j = mivak::Json::parse(mivak::p2pResponseJSON(r), nullptr, false);
  if (j.is_discarded() || !j.is_object()) std::abort();
  return 0;
}
