// The LAN search against simulated terminals on 127.0.0.x: the interface list, the ARP
// table and the ping are injected, so only loopback addresses are ever probed.
#include <mutex>

#include "platform/network.h"
#include "terminal_data_fixture.h"
#include "terminals/discovery.h"

namespace mivak {
namespace {

using namespace std::chrono_literals;
using testing::TerminalDataTest;
using zksim::json;

TEST(DiscoveryParts, AddressOrderAndPrefixes) {
  struct Less {
    const char* a;
    const char* b;
    bool less;
  };
  for (const Less& c : {Less{"10.0.0.9", "10.0.0.10", true}, Less{"10.0.0.10", "10.0.0.9", false},
                        Less{"10.0.0.9", "10.0.0.9", false}, Less{"9.255.255.255", "10.0.0.0", true},
                        Less{"abc", "abd", true}, Less{"10.0.0.10", "x", true}}) {
    EXPECT_EQ(ipLess(c.a, c.b), c.less) << c.a << " < " << c.b;
  }
  EXPECT_TRUE(ipInPrefixes("127.0.0.5", {"127.0.1", "127.0.0"}));
  // A plain starts-with test would accept this one, since the text begins with 127.0.0; the prefix
  // has to match whole parts.
  EXPECT_FALSE(ipInPrefixes("127.0.05", {"127.0.0"}));
  EXPECT_FALSE(ipInPrefixes("127.0.0", {"127.0.0"}));

  // Which interfaces and addresses count (documentation addresses: nothing is contacted).
  std::vector<platform::NetInterface> list = {
      {"eth0", true, false, {"192.0.2.20", "169.254.3.4"}},
      {"lo", true, true, {"127.0.0.1"}},
      {"docker0", true, false, {"198.51.100.1"}},
      {"wlan0", false, false, {"203.0.113.7"}},
      {"enp3s0", true, false, {"198.51.100.77", "224.0.0.1"}},
  };
  LocalNets nets = prefixesFromInterfaces(list);
  EXPECT_EQ(nets.prefixes, (std::vector<std::string>{"192.0.2", "198.51.100"}));
  EXPECT_EQ(nets.locals, (std::set<std::string>{"192.0.2.20", "198.51.100.77"}));
  EXPECT_TRUE(prefixesFromInterfaces({}).prefixes.empty());
}

TEST(DiscoveryParts, ArpTable) {
  std::string proc =
      "IP address       HW type     Flags       HW address            Mask     Device\n"
      "127.0.0.26       0x1         0x2         aa:bb:cc:dd:ee:01     *        eth0\n"
      "127.0.0.27       0x1         0x0         00:00:00:00:00:00     *        eth0\n"
      "127.0.0.28       0x1         0x2         AA:BB:CC:DD:EE:02     *        eth0\n";
  std::string text = platform::arpTextFromProc(proc);
  // The entry for .27 has flags 0x0 and an all-zero hardware address, meaning it was never
  // resolved, so it is left out. Upper-case hardware addresses count like lower-case ones.
  EXPECT_EQ(arpAddresses(text), (std::vector<std::string>{"127.0.0.26", "127.0.0.28"}));
  // The heading line of an interface matches too; its address is a local one, which the
  // search drops.
  EXPECT_EQ(arpAddresses("Interface: 127.0.0.1 --- 0x3\n  Internet Address  Physical Address  Type\n"
                         "  127.0.0.40  00-11-22-33-44-55  dynamic\n"),
            (std::vector<std::string>{"127.0.0.1", "127.0.0.40"}));
}

TEST(DiscoveryParts, TestBuildsProbeOnlyLoopback) {
  EXPECT_TRUE(platform::probeAllowed("127.0.0.9"));
  // ::1 is a loopback address too, yet it is refused like the others.
  for (const char* far : {"192.0.2.1", "10.0.0.1", "::1", "nonsense"}) {
    EXPECT_FALSE(platform::probeAllowed(far)) << far;
    EXPECT_FALSE(platform::tcpPortOpen(far, 4370, 50ms)) << far;
    EXPECT_FALSE(platform::pingHost(far, 50ms)) << far;
  }
}

class Discovery : public TerminalDataTest {
 protected:
  json seed() override { return json{{"serial", "SN-21"}}; }
  void SetUp() override {
    // The base set-up has to come first, because port_ is read from the simulator it starts.
    TerminalDataTest::SetUp();
    // All simulators share one port on different loopback addresses, because a search tries a
    // single port on every host.
    port_ = sim_->port();
    sims_.push_back(startAt("127.0.0.22", json{{"serial", "SN-DUP"}, {"product", "MB20"}}));
    sims_.push_back(startAt("127.0.0.23", json{{"serial", "SN-DUP"}}));
    sims_.push_back(startAt("127.0.0.24", json{{"serial", "SN-KEY"}, {"comm_key", 5}}));
    sims_.push_back(startAt("127.0.0.25", json{{"serial", "SN-25"}}));
    sims_.push_back(startAt("127.0.0.27", json{{"serial", "SN-ARP"}}));
  }
  // app_ belongs to a base class and would outlive sims_, which is destroyed first. Resetting it
  // here ends the app while its simulators still exist.
  void TearDown() override { app_.reset(); }

  std::unique_ptr<zksim::Simulator> startAt(const std::string& host, const json& seed) {
    auto sim = std::make_unique<zksim::Simulator>(seed);
    std::string err;
    // ASSERT cannot be used in a function that returns a value, so a failed start is recorded and
    // the set-up goes on.
    EXPECT_TRUE(sim->start(host, port_, &err)) << host << ": " << err;
    return sim;
  }

  int port_ = 0;
  std::vector<std::unique_ptr<zksim::Simulator>> sims_;
};

TEST_F(Discovery, FindsTerminalsOnceAndProbesOnlyNewAddresses) {
  // The simulator at .11 is saved; the one at .25 is saved under an older address.
  exec("INSERT INTO devices(name, ip, port, serial_number, status, device_user_count) VALUES('Gate', ?, ?, 'SN-21', 'online', 4)",
       {sim_->host(), port_});
  exec("INSERT INTO devices(name, ip, port, serial_number) VALUES('Moved', '127.0.0.99', ?, 'SN-25')", {port_});

  // Guards both containers below, as the hooks may be called from several threads at once.
  std::mutex mu;
  std::set<std::string> tcpSeen;
  std::map<std::string, std::chrono::milliseconds> pinged;
  DiscoveryHooks hooks{
      .localNets = [] { return LocalNets{{"127.0.0"}, {"127.0.0.1"}}; },
      .arp = [] { return std::string("  127.0.0.27  aa-bb-cc-dd-ee-ff  dynamic\n  10.9.9.9  aa-bb-cc-dd-ee-fe  dynamic\n"); },
      .tcp =
          [&](const std::string& ip, int port, std::chrono::milliseconds t) {
            {
              // The inner block releases the lock before the probe, so one slow connection does
              // not hold up the other callers.
              std::lock_guard lk(mu);
              tcpSeen.insert(ip);
            }
            // .27 stays silent on the sweep; only the ARP table knows it.
            return ip != "127.0.0.27" && platform::tcpPortOpen(ip, port, t);
          },
      .ping =
          [&](const std::string& ip, std::chrono::milliseconds t) {
            std::lock_guard lk(mu);
            pinged[ip] = t;
            // Every ping fails, so whatever is found here is found without one.
            return false;
          }};
  DiscoveryResult res = Discover(*app_, port_, hooks);

  EXPECT_EQ(res.prefixes, std::vector<std::string>{"127.0.0"});
  // Hosts 1 to 254, less .1 (local) and .11 and .99 (saved), leave 251. The silent .27 is included
  // because the hook records an address before it answers.
  EXPECT_EQ(tcpSeen.size(), 254u - 3) << "every host but the local and the two saved addresses";
  for (const char* never : {"127.0.0.1", "127.0.0.11", "127.0.0.99"}) EXPECT_EQ(tcpSeen.count(never), 0u) << never;
  EXPECT_EQ(pinged["127.0.0.11"], 350ms) << "saved terminals get one slower ping";

  // Two saved rows, one for the shared serial and one for the ARP neighbour. The terminal at .25
  // adds none, since its serial is already saved.
  ASSERT_EQ(res.rows.size(), 4u) << res.rows.dump();
  EXPECT_EQ(res.rows[0]["saved"], true);
  EXPECT_EQ(res.rows[0]["serial"], "SN-21");
  EXPECT_EQ(res.rows[0]["sdk_ok"], true);
  // The same number as the device_user_count stored with the row above.
  EXPECT_EQ(res.rows[0]["users"], 4);
  EXPECT_EQ(res.rows[1]["serial"], "SN-25") << "listed once, as the saved row";
  // Nothing listens at the saved address .99, and the answer from .25 does not change that.
  EXPECT_EQ(res.rows[1]["sdk_ok"], false);
  std::map<std::string, Json> found;
  // Saved rows come first. The order of the others is not relied on, so they are looked up by
  // serial.
  for (size_t i = 2; i < res.rows.size(); ++i) found[res.rows[i]["serial"]] = res.rows[i];
  ASSERT_EQ(found.count("SN-DUP"), 1u) << "two addresses with one serial give one row";
  ASSERT_EQ(found.count("SN-ARP"), 1u) << "an ARP neighbour is asked even when it answered nothing";
  EXPECT_EQ(found.count("SN-KEY"), 0u) << "a terminal with a key is not found with key 0";
  const Json& dup = found["SN-DUP"];
  EXPECT_EQ(dup["saved"], false);
  EXPECT_EQ(dup["port"], port_);
  EXPECT_EQ(dup["cards"], -1);
  EXPECT_EQ(dup["transport"], "ZKTeco SDK Verified");
  // Which of the two duplicates is kept is left open.
  EXPECT_TRUE(dup["ip"] == "127.0.0.22" || dup["ip"] == "127.0.0.23");
  EXPECT_EQ(found["SN-ARP"]["device_name"], "AC800");
  EXPECT_EQ(found["SN-ARP"]["ip"], "127.0.0.27");
}

TEST_F(Discovery, NoUsableInterfaceGivesOnlyTheSavedRows) {
  exec("INSERT INTO devices(name, ip, port, serial_number) VALUES('Gate', ?, ?, 'SN-21')", {sim_->host(), port_});
  // Both probes would succeed for any address and the ARP table names a running simulator, so a
  // single row shows that without a prefix nothing beyond the saved terminals is taken up.
  DiscoveryHooks hooks{.localNets = [] { return LocalNets{}; },
                       .arp = [] { return std::string("  127.0.0.22  aa-bb-cc-dd-ee-ff  dynamic\n"); },
                       .tcp = [](const std::string&, int, std::chrono::milliseconds) { return true; },
                       .ping = [](const std::string&, std::chrono::milliseconds) { return true; }};
  DiscoveryResult res = Discover(*app_, 0, hooks);
  EXPECT_TRUE(res.prefixes.empty());
  ASSERT_EQ(res.rows.size(), 1u);
  EXPECT_EQ(res.rows[0]["ping_ok"], true);
}

}  // namespace
}  // namespace mivak
