// The network facilities of the LAN search: the computer's interfaces, the ARP table,
// a TCP connect test and the stand-in for one ping. In test builds every probe refuses
// an address outside 127.0.0.0/8, so no test can reach a real network.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace mivak::platform {

struct NetInterface {
  std::string name;
  bool up = false;
  bool loopback = false;
  std::vector<std::string> ipv4;  // dotted addresses
};

// The interfaces with their IPv4 addresses (getifaddrs); empty when it fails.
std::vector<NetInterface> listInterfaces();

// The ARP table in the form the address search reads ("  <ip>  <aa-bb-..>  dynamic" per
// line) from the text of /proc/net/arp; incomplete entries are left out.
std::string arpTextFromProc(const std::string& procNetArp);
// The computer's ARP table in that form; "" when it cannot be read.
std::string arpTable();

// False for any address a probe may not touch: in test builds every address outside
// 127.0.0.0/8; otherwise only texts that are no IPv4 address.
bool probeAllowed(const std::string& ipv4);

// Whether a TCP connection to ip:port opens within the time-out (closed at once).
bool tcpPortOpen(const std::string& ip, int port, std::chrono::milliseconds timeout);

// One "ping" without raw sockets: the host answers when a TCP connection to its echo port
// opens or is refused (a reset is an answer) within the time-out.
bool pingHost(const std::string& ip, std::chrono::milliseconds timeout);

}  // namespace mivak::platform
