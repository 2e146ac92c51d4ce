// The Host a request names must be this service on the loopback address: a page of another
// site whose name was made to point at 127.0.0.1 names its own host and is refused.
#pragma once

#include <string_view>

namespace mivak {

// True when `host` (a Host header, or the authority of an absolute target) is
// "127.0.0.1", "localhost" (any letter case) or "[::1]" followed by ":" and `port`.
bool isServiceHost(std::string_view host, int port);

}  // namespace mivak
