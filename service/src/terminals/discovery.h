// The search for terminals on the computer's local /24 networks.
#pragma once

#include <chrono>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "http/json.h"
#include "platform/network.h"

namespace mivak {

class App;

struct LocalNets {
  std::vector<std::string> prefixes;  // "192.168.1", sorted as text
  std::set<std::string> locals;       // the computer's own addresses, never probed
};

// What the search needs from the network; empty members take the real facilities.
// Tests replace them so that only loopback addresses are ever seen.
struct DiscoveryHooks {
  std::function<LocalNets()> localNets;
  std::function<std::string()> arp;  // the ARP table as "arp -a" prints it
  std::function<bool(const std::string&, int, std::chrono::milliseconds)> tcp;
  std::function<bool(const std::string&, std::chrono::milliseconds)> ping;
};

struct DiscoveryResult {
  Json rows = Json::array();  // saved terminals (id order), then found ones (delivery order)
  std::vector<std::string> prefixes;
};

// Saved terminals with one ping each, and every terminal of the local /24 networks that
// answers the status action with a serial number on `port` (below 1: 4370) with
// communication key 0. Never fails; what goes wrong yields fewer rows.
DiscoveryResult Discover(App& app, int port, const DiscoveryHooks& hooks);

// One local address: kept when it is IPv4 and not loopback, link-local or multicast; its
// first three parts join the prefixes.
void addDiscoveryLocal(const std::string& addr, std::set<std::string>& prefixes, std::set<std::string>& locals);
// The prefixes of the interfaces that are up, not loopback and not virtual by name.
LocalNets prefixesFromInterfaces(const std::vector<platform::NetInterface>& list);
// The addresses in an "arp -a" text.
std::vector<std::string> arpAddresses(const std::string& text);
// Dotted addresses part by part as numbers; other texts as text.
bool ipLess(const std::string& a, const std::string& b);
bool ipInPrefixes(const std::string& ip, const std::vector<std::string>& prefixes);

}  // namespace mivak
