/*
 * Judges an address purely as text, without looking up a name or opening a connection.
 * isSafeServiceURL rejects unwanted characters, then checks the scheme, cuts out the authority and
 * splits it into host and port. For plain http the host must also pass isLoopbackHost.
 */
#include "system/service_url.h"

#include <arpa/inet.h>

#include <cstring>
#include <string>

#include "system/util.h"

namespace mivak {
namespace {

bool startsWithNoCase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && asciiEqualFold(s.substr(0, prefix.size()), prefix);
}

bool equalsNoCase(std::string_view a, std::string_view b) { return asciiEqualFold(a, b); }

bool isHostNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

bool validPort(std::string_view p) {
  // Five digits at most keep v within 99999, so it cannot overflow before the range check.
  if (p.empty() || p.size() > 5) return false;
  int v = 0;
  for (char c : p) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  return v >= 1 && v <= 65535;
}

}  // namespace

bool isLoopbackHost(std::string_view host) {
  if (equalsNoCase(host, "localhost")) return true;
  std::string h(host);
  in_addr v4{};
  if (inet_pton(AF_INET, h.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (inet_pton(AF_INET6, h.c_str(), &v6) == 1) return std::memcmp(&v6, &in6addr_loopback, sizeof v6) == 0;
  return false;
}

bool isSafeServiceURL(std::string_view url) {
  for (unsigned char c : url) {
    if (c <= 0x20 || c == 0x7f || c == '\\') return false;
  }
  bool https = startsWithNoCase(url, "https://");
  if (!https && !startsWithNoCase(url, "http://")) return false;
  std::string_view rest = url.substr(https ? 8 : 7);
  // "localhost:80/a" yields "localhost:80"; without a delimiter the whole rest is taken.
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (authority.empty() || authority.find('@') != std::string_view::npos) return false;

  std::string_view host, port;
  if (authority.front() == '[') {
    size_t close = authority.find(']');
    if (close == std::string_view::npos) return false;
    host = authority.substr(1, close - 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return false;
      port = after.substr(1);
      if (!validPort(port)) return false;
    }
    in6_addr v6{};
    if (inet_pton(AF_INET6, std::string(host).c_str(), &v6) != 1) return false;
  } else {
    size_t colon = authority.find(':');
    host = authority.substr(0, colon);
    // A colon with nothing behind it is refused, as is an IPv6 address without brackets.
    if (colon != std::string_view::npos && !validPort(authority.substr(colon + 1))) return false;
    if (host.empty()) return false;
    for (char c : host) {
      if (!isHostNameChar(c)) return false;
    }
  }
  return https || isLoopbackHost(host);
}

}  // namespace mivak
