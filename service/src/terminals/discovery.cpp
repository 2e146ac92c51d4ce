/*
 * Builds one list of terminals: the saved rows, each with a fresh ping, then unsaved terminals
 * found on the local networks. Discover takes prefixes from the interfaces, collects candidate
 * addresses from the ARP table and a probe of hosts 1 to 254, then asks each candidate for its
 * status over the bridge and keeps those that return a new serial. The saved rows must be read
 * first, because their addresses and serials filter the later stages. Hooks left empty fall back
 * to the platform calls.
 */
#include "terminals/discovery.h"

#include <arpa/inet.h>
#include <re2/re2.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

#include "app/app.h"
#include "db/convert.h"
#include "system/util.h"
#include "terminals/answer_values.h"
#include "terminals/bridge_deadlines.h"
#include "terminals/device_manager.h"

namespace mivak {
namespace {

using std::chrono::milliseconds;

// Address probes mostly wait, hence many threads: a silent address costs up to 240 + 180 = 420 ms,
// so 254 hosts on 64 threads take about four rounds, under two seconds.
constexpr int kAddressProbes = 64;
constexpr int kTerminalProbes = 8;
constexpr milliseconds kSavedPing{350};
constexpr milliseconds kTcpProbe{240};
constexpr milliseconds kPingProbe{180};

// Runs fn(0..n-1) on at most `limit` threads and returns when all are done.
void parallelFor(size_t n, int limit, const std::function<void(size_t)>& fn) {
  // Shared by the workers: fetch_add returns the old value, so with n = 3 the indexes 0, 1 and 2
  // each go to one thread, and a worker stops on its first value of 3 or more. An exception
  // leaving fn would end the process.
  std::atomic<size_t> next{0};
  size_t workers = std::min<size_t>(n, static_cast<size_t>(limit));
  std::vector<std::thread> pool;
  pool.reserve(workers);
  for (size_t w = 0; w < workers; ++w) {
    pool.emplace_back([&] {
      for (size_t i; (i = next.fetch_add(1)) < n;) fn(i);
    });
  }
  for (auto& t : pool) t.join();
}

bool parseV4(const std::string& s, std::uint32_t* out) {
  in_addr a{};
  if (::inet_pton(AF_INET, s.c_str(), &a) != 1) return false;
  *out = ntohl(a.s_addr);
  return true;
}

// Only ping_ok is fresh; sdk_ok and the counters repeat what the row has stored.
Json savedRow(const db::Row& r, bool pingOK) {
  Json j = Json::object();
  j["saved"] = true;
  j["saved_id"] = db::i64(r, "id");
  j["ip"] = trimSpace(db::str(r, "ip"));
  j["port"] = db::i64(r, "port");
  j["device_name"] = db::str(r, "name");
  j["serial"] = trimSpace(db::str(r, "serial_number"));
  j["branch"] = db::str(r, "branch");
  j["ping_ok"] = pingOK;
  j["sdk_ok"] = db::str(r, "status") == "online";
  j["transport"] = db::str(r, "transport");
  j["users"] = db::i64(r, "device_user_count");
  j["records"] = db::i64(r, "device_record_count");
  j["fingers"] = db::i64(r, "device_finger_count");
  j["cards"] = db::i64(r, "device_card_count");
  return j;
}

// Called only once the terminal has answered with a serial, which is why sdk_ok is fixed to true.
Json foundRow(const std::string& ip, int port, const Json& a, bool pingOK) {
  std::string product = answerText(a, "product");
  Json j = Json::object();
  j["saved"] = false;
  j["ip"] = ip;
  j["port"] = port;
  j["device_name"] = trimSpace(product).empty() ? "Biometric Device" : product;
  j["serial"] = trimSpace(answerText(a, "serial_no"));
  j["model"] = product;
  j["firmware"] = answerText(a, "firmware");
  j["platform"] = answerText(a, "platform");
  j["ping_ok"] = pingOK;
  j["sdk_ok"] = true;
  j["transport"] = "ZKTeco SDK Verified";
  j["users"] = answerInt(a, "user_count");
  j["records"] = answerInt(a, "record_count");
  j["fingers"] = answerInt(a, "finger_count");
  j["cards"] = answerInt(a, "card_count");
  return j;
}

}  // namespace

void addDiscoveryLocal(const std::string& addr, std::set<std::string>& prefixes, std::set<std::string>& locals) {
  std::uint32_t v = 0;
  std::string s = trimSpace(addr);
  if (!parseV4(s, &v)) return;
  bool loopback = (v >> 24) == 127;
  bool linkLocal = (v >> 16) == 0xA9FE;  // 169.254/16
  bool multicast = (v >> 28) == 0xE;
  if (loopback || linkLocal || multicast) return;
  char buf[INET_ADDRSTRLEN];
  in_addr a{htonl(v)};
  ::inet_ntop(AF_INET, &a, buf, sizeof buf);
  std::string dotted = buf;
  locals.insert(dotted);
  prefixes.insert(dotted.substr(0, dotted.rfind('.')));
}

LocalNets prefixesFromInterfaces(const std::vector<platform::NetInterface>& list) {
  static const char* kVirtual[] = {"virtual", "vmware", "hyper-v", "vpn", "tap", "tun",
                                   "wsl",     "docker", "bluetooth"};
  // A set, so two interfaces on one network cause a single sweep.
  std::set<std::string> prefixes;
  LocalNets out;
  for (const auto& i : list) {
    if (!i.up || i.loopback) continue;
    std::string lower = i.name;
    lower = asciiLower(lower);
    bool skip = false;
    // Matches anywhere in the lowercased name, so "tun0" is skipped, and its addresses do not
    // reach locals either.
    for (const char* v : kVirtual) skip = skip || lower.find(v) != std::string::npos;
    if (skip) continue;
    for (const auto& a : i.ipv4) addDiscoveryLocal(a, prefixes, out.locals);
  }
  out.prefixes.assign(prefixes.begin(), prefixes.end());
  return out;
}

// Expects the hardware address in hex digits and dashes, with whitespace around both columns.
// Octet ranges are not checked and repeats are kept.
std::vector<std::string> arpAddresses(const std::string& text) {
  static const RE2 re(R"((?m)\s+(\d+\.\d+\.\d+\.\d+)\s+[0-9a-fA-F-]+\s+)");
  std::vector<std::string> out;
  re2::StringPiece in(text);
  std::string ip;
  while (RE2::FindAndConsume(&in, re, &ip)) out.push_back(ip);
  return out;
}

bool ipLess(const std::string& a, const std::string& b) {
  std::uint32_t x = 0, y = 0;
  if (parseV4(a, &x) && parseV4(b, &y)) return x < y;
  return a < b;
}

bool ipInPrefixes(const std::string& ip, const std::vector<std::string>& prefixes) {
  for (const auto& p : prefixes) {
    if (ip.size() > p.size() + 1 && ip.compare(0, p.size(), p) == 0 && ip[p.size()] == '.') return true;
  }
  return false;
}

DiscoveryResult Discover(App& app, int port, const DiscoveryHooks& hooks) {
  if (port < 1) port = 4370;
  // The tcp and ping hooks are called from several threads at once, so they must tolerate that.
  DiscoveryHooks h = hooks;
  if (!h.localNets) h.localNets = [] { return prefixesFromInterfaces(platform::listInterfaces()); };
  if (!h.arp) h.arp = [] { return platform::arpTable(); };
  if (!h.tcp) h.tcp = platform::tcpPortOpen;
  if (!h.ping) h.ping = platform::pingHost;
  auto& localNets = h.localNets;
  auto& arp = h.arp;
  auto& tcp = h.tcp;
  auto& ping = h.ping;

  DiscoveryResult res;
  std::set<std::string> saved, serials;
  if (auto rows = app.db->Query("SELECT * FROM devices ORDER BY id")) {
    for (const auto& r : *rows) {
      std::string ip = trimSpace(db::str(r, "ip"));
      if (!ip.empty()) saved.insert(ip);
      if (auto s = trimSpace(db::str(r, "serial_number")); !s.empty()) serials.insert(s);
      res.rows.push_back(savedRow(r, !ip.empty() && ping(ip, kSavedPing)));
    }
  }

  LocalNets nets = localNets();
  res.prefixes = nets.prefixes;
  auto excluded = [&](const std::string& ip) { return nets.locals.count(ip) || saved.count(ip); };

  std::set<std::string> candidates;
  // ARP entries become candidates without a probe, so a terminal that ignores pings can still be
  // queried.
  for (const auto& ip : arpAddresses(arp())) {
    if (ipInPrefixes(ip, nets.prefixes) && !excluded(ip)) candidates.insert(ip);
  }
  std::vector<std::string> sweep;
  for (const auto& p : nets.prefixes) {
    for (int host = 1; host <= 254; ++host) {
      std::string ip = p + "." + std::to_string(host);
      if (!excluded(ip)) sweep.push_back(ip);
    }
  }
  // Guards candidates in the first parallel stage and delivered in the second; it is held only for
  // the insertion, so network waits stay parallel.
  std::mutex mu;
  parallelFor(sweep.size(), kAddressProbes, [&](size_t i) {
    const std::string& ip = sweep[i];
    if (!platform::probeAllowed(ip)) return;
    if (tcp(ip, port, kTcpProbe) || ping(ip, kPingProbe)) {
      std::lock_guard lk(mu);
      candidates.insert(ip);
    }
  });

  std::vector<std::string> order(candidates.begin(), candidates.end());
  std::sort(order.begin(), order.end(), ipLess);
  std::vector<Json> delivered;
  parallelFor(order.size(), kTerminalProbes, [&](size_t i) {
    const std::string& ip = order[i];
    if (!platform::probeAllowed(ip)) return;
    deviceConfig cfg;
    cfg.IP = ip;
    cfg.Port = port;
    cfg.MachineNo = 1;
    cfg.CommKey = 0;
    // Not a saved terminal, so there is no lock to take.
    BridgeResult r = app.devices->runBridge(bridge::kDiscoveryStatus, "status", std::nullopt, cfg);
    // Hosts that answered a probe but are not terminals drop out here.
    if (!r.ok() || trimSpace(answerText(*r.answer, "serial_no")).empty()) return;
    // Pinged again because the candidate may have come from ARP or an open port alone.
    Json row = foundRow(ip, port, *r.answer, ping(ip, kPingProbe));
    std::lock_guard lk(mu);
    delivered.push_back(std::move(row));
  });
  for (auto& row : delivered) {
    // The insert fails for a serial already saved or already listed, so a saved terminal that
    // moved to another address is not shown twice.
    if (!serials.insert(row["serial"].get<std::string>()).second) continue;
    res.rows.push_back(std::move(row));
  }
  return res;
}

}  // namespace mivak
