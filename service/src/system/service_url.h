// Checks on the addresses of outside services that are kept in settings.
#pragma once

#include <string_view>

namespace mivak {

// True for an absolute https address with a plain host name or IP literal, or an http
// address whose host is a loopback address (127.0.0.0/8, [::1], "localhost"). User
// information ("user@host"), blanks, control characters and backslashes are refused,
// since they make the host that a client contacts differ from the host that was checked.
bool isSafeServiceURL(std::string_view url);

// True when `host` (without brackets or port) is a loopback address or "localhost".
bool isLoopbackHost(std::string_view host);

}  // namespace mivak
