#include "http/host_check.h"

#include <string>

namespace mivak {

bool isServiceHost(std::string_view host, int port) {
  std::string want = ":" + std::to_string(port);
  if (host.size() <= want.size() || !host.ends_with(want)) return false;
  std::string name(host.substr(0, host.size() - want.size()));
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return name == "127.0.0.1" || name == "localhost" || name == "[::1]";
}

}  // namespace mivak
