/*
 * Compares a host as text, port suffix first and then the lower-cased name, without parsing or
 * resolving it.
 */
#include "http/host_check.h"
#include "system/util.h"

#include <string>

namespace mivak {

bool isServiceHost(std::string_view host, int port) {
  std::string want = ":" + std::to_string(port);
  // With port 8080, a bare ":8080" fails the size test, having no name; "localhost" without a port
  // fails too.
  if (host.size() <= want.size() || !host.ends_with(want)) return false;
  std::string name = asciiLower(host.substr(0, host.size() - want.size()));
  return name == "127.0.0.1" || name == "localhost" || name == "[::1]";
}

}  // namespace mivak
