// The interface chain, the request wrapper and the by-name query on a
// simulated host.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/sockios.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "host/net_interfaces.h"
#include "host_env.h"
#include "tests/support/host_fixtures.h"

namespace {

// A failed conversion gives an empty string, because buf starts empty and the result of inet_ntop
// is not looked at. inet_ntop writes the short form with "::", so expected addresses must be
// written that way too.
std::string v6_text(const sockaddr_in6& a) {
  char buf[INET6_ADDRSTRLEN] = "";
  inet_ntop(AF_INET6, &a.sin6_addr, buf, sizeof buf);
  return buf;
}

// A null head gives an empty vector. The names keep the order of the chain, so comparing with a
// list checks the order as well as the members.
std::vector<std::string> names_of(const ifi_info* head) {
  std::vector<std::string> v;
  for (const ifi_info* i = head; i; i = i->ifi_next) v.push_back(i->ifi_name);
  return v;
}

// Owns a chain returned by GetAllNetInfo and frees it when the test body ends, also when an ASSERT
// returns early. Do not copy a Chain: both copies would free the same records.
struct Chain {
  ifi_info* head = nullptr;
  ~Chain() { FreeIfiInfo(head); }
};

// The probes take no host argument; they reach the simulated host through the platform that "use"
// puts in place. A test therefore shapes the host first and calls the probe afterwards.
class NetInterfacesTest : public ::testing::Test {
 protected:
  // Must stay declared before "use": members are destroyed in reverse order, so the host outlives
  // the object that refers to it.
  sim::Host host;
  platform::ScopedPlatform use{host};
};

class RichHostTest : public NetInterfacesTest {
 protected:
  void SetUp() override {
    hosttest::build_net_host(host);
    // One route is right for eth0 and the others are near misses. The /48 route has a next hop
    // inside 2001:db8::/64 but is no default route; fe80::1 serves a default route but lies
    // outside that prefix; the /64 route has no next hop; and 2001:db8::77 belongs to eth10, whose
    // name merely begins with "eth1". What is left is the default route through 2001:db8::1.
    host.add_file("/proc/net/ipv6_route",
                  hostfix::ipv6_route_line("2001:db8:1::", 48, "2001:db8::2", 0x3, "eth0") +
                      hostfix::ipv6_route_line("::", 0, "2001:db8::1", 0x3, "eth0") +
                      hostfix::ipv6_route_line("::", 0, "fe80::1", 0x3, "eth0") +
                      hostfix::ipv6_route_line("2001:db8::", 64, "::", 0x1, "eth0") +
                      hostfix::ipv6_route_line("::", 0, "2001:db8::77", 0x3, "eth10"));
    host.add_file("/var/lib/dhcpv6/client6.leases",
                  "lease 2001:db8::10/64 {\n"
                  "    start date: 1700000000\n"
                  "    ValidLifeTime: 7200\n"
                  "    PreferredLifeTime: 3600\n"
                  "    RebindTime: 2880\n"
                  "}\n");
    // The start date is the earlier one, 1600000000 against 1700000000. The values 11, 12 and 13
    // differ from those of the other file and from each other, so a wrong file or a mixed-up field
    // shows in the test.
    host.add_file("/var/lib/dhcpv6/client6_leases.old",
                  "lease 2001:db8::10/64 {\n"
                  "    start date: 1600000000\n"
                  "    ValidLifeTime: 11\n"
                  "    PreferredLifeTime: 12\n"
                  "    RebindTime: 13\n"
                  "}\n");
  }
};

TEST_F(RichHostTest, ChainHoldsThePciPortsInProcNetDevOrder) {
  Chain c{GetAllNetInfo()};
  // lo (loopback), bond0 (master), eth0.100 and br0 (no PCI device) are left out.
  EXPECT_EQ((std::vector<std::string>{"eth0", "eth1"}), names_of(c.head));
  // eth0's IPv4 address came from its DHCP lease; eth1 has none.
  host.add_file("/var/lib/dhcp/dhclient-eth0.leases",
                "lease {\n  interface \"eth0\";\n  fixed-address 192.0.2.10;\n"
                "  expire 4 2099/01/01 00:00:00;\n}\n");
  ASSERT_NE(nullptr, c.head);
  ASSERT_NE(nullptr, c.head->ifi_next);
  // The lease was written after the chain was built, so IsUsingDHCP must find it by itself from
  // the name and address it is given.
  EXPECT_EQ(1, IsUsingDHCP(c.head->ifi_name, c.head->ifi_addr));
  EXPECT_EQ(0, IsUsingDHCP(c.head->ifi_next->ifi_name, c.head->ifi_next->ifi_addr));
}

TEST_F(RichHostTest, PciPortRecordCarriesAddressesRoutesAndIpv6Choices) {
  Chain c{GetAllNetInfo()};
  ASSERT_NE(nullptr, c.head);
  const ifi_info& e = *c.head;
  EXPECT_STREQ("eth0", e.ifi_name);
  // An Ethernet address has six bytes, but eight are compared: the two spare bytes of the record
  // must be zero.
  const uint8_t mac[8] = {0x00, 0x10, 0x18, 0xaa, 0xbb, 0x01, 0, 0};
  EXPECT_EQ(0, std::memcmp(mac, e.ifi_haddr, 8));
  EXPECT_EQ(IFF_UP | IFF_BROADCAST | IFF_MULTICAST | IFF_RUNNING, e.ifi_flags);
  EXPECT_EQ(0, e.ifi_alias);
  EXPECT_EQ(1500, e.ifi_mtu);
  EXPECT_EQ(0, e.ifi_metric);
  EXPECT_STREQ("192.0.2.10", e.ifi_addr);
  EXPECT_STREQ("255.255.255.0", e.ifi_netmask);
  EXPECT_STREQ("192.0.2.1", e.ifi_gateway);
  EXPECT_STREQ("192.0.2.255", e.ifi_brdaddr);
  // eth0 is a broadcast interface without IFF_POINTOPOINT, so it has no peer address. The ppp0
  // test below covers the opposite case.
  EXPECT_STREQ("", e.ifi_dstaddr);

  // The global address wins over the site and link-local ones; the newer
  // of the two DHCPv6 leases gives the lifetimes.
  EXPECT_EQ(1u, e.ifi_ipv6.found);
  EXPECT_EQ(AF_INET6, e.ifi_ipv6.address.sin6_family);
  EXPECT_EQ("2001:db8::10", v6_text(e.ifi_ipv6.address));
  EXPECT_EQ(64, e.ifi_ipv6.prefix_length);
  EXPECT_EQ(4u, e.ifi_ipv6.dad_state);
  EXPECT_EQ(3u, e.ifi_ipv6.prefix_origin);
  EXPECT_EQ(3u, e.ifi_ipv6.suffix_origin);
  EXPECT_EQ(7200u, e.ifi_ipv6.valid_lifetime);
  EXPECT_EQ(3600u, e.ifi_ipv6.preferred_lifetime);
  EXPECT_EQ(2880u, e.ifi_ipv6.rebind_time);

  // The default route through a next hop in the address's prefix.
  EXPECT_EQ(1u, e.ifi_ipv6_gw.found);
  EXPECT_EQ(AF_INET6, e.ifi_ipv6_gw.address.sin6_family);
  EXPECT_EQ("2001:db8::1", v6_text(e.ifi_ipv6_gw.address));
}

TEST_F(RichHostTest, EnslavedPortWithoutAddressesGetsEmptyAnswers) {
  // The capture has to exist before the chain is built, since the lines checked below are logged
  // while GetAllNetInfo runs.
  hostfix::LogCapture log(host);
  Chain c{GetAllNetInfo()};
  ASSERT_NE(nullptr, c.head);
  ASSERT_NE(nullptr, c.head->ifi_next);
  const ifi_info& e = *c.head->ifi_next;
  EXPECT_STREQ("eth1", e.ifi_name);
  EXPECT_STREQ("0.0.0.0", e.ifi_addr);
  EXPECT_STREQ("0.0.0.0", e.ifi_netmask);
  EXPECT_STREQ("", e.ifi_brdaddr);
  // eth10's gateway route is not eth1's.
  EXPECT_STREQ("", e.ifi_gateway);
  EXPECT_EQ(0u, e.ifi_ipv6.found);
  EXPECT_EQ(0u, e.ifi_ipv6_gw.found);
  const std::string failed = "InitIfiInfo: ioctl() " + std::to_string(SIOCGIFNETMASK) +
                             " failed: " + strerror(EADDRNOTAVAIL);
  EXPECT_EQ(1u, log.count(failed));
  EXPECT_TRUE(log.contains("eth1: 0.0.0.0 0.0.0.0 "));
  EXPECT_TRUE(log.contains("eth0: 192.0.2.10 255.255.255.0 192.0.2.1"));
}

TEST_F(NetInterfacesTest, LoopbackOnlyHostGivesAnEmptyChain) {
  host.add_interface(sim::Interface::loopback());
  // An empty chain is a null pointer, so there is no record to free here.
  EXPECT_EQ(nullptr, GetAllNetInfo());
}

TEST_F(NetInterfacesTest, VmwareHostListsEveryNonLoopbackNonMasterInterface) {
  hosttest::build_net_host(host);
  // With this file present an interface needs no PCI device to be listed: eth0.100 and br0 join
  // the chain, while lo and bond0 still stay out.
  host.add_file("/etc/vmware-release", "VMware ESX 4.1.0 build-260247\n");
  Chain c{GetAllNetInfo()};
  EXPECT_EQ((std::vector<std::string>{"eth0", "eth1", "eth0.100", "br0"}), names_of(c.head));
}

TEST_F(NetInterfacesTest, InterfaceListIsAskedAgainWhileTheAnswerFillsTheBuffer) {
  host.add_interface(sim::Interface::loopback());
  // Loopback and these 19 make 20 entries. With an ifreq of 40 bytes that is exactly 800 bytes, so
  // the second answer fills its buffer to the last byte. A full buffer cannot be told from a list
  // cut short, which is why a third request is needed.
  for (int i = 0; i < 19; ++i) {
    sim::Interface v = sim::Interface::ethernet("dummy" + std::to_string(i), {2, 0, 0, 0, 0, 1});
    v.kind = sim::Interface::Kind::other;
    v.ipv4 = "10.9.0." + std::to_string(i + 1);
    host.add_interface(v);
  }
  // Forgets the requests made so far, so that the count below covers GetIfConf alone.
  host.clear_net_requests();
  ifconf* ifc = GetIfConf(-1);
  ASSERT_NE(nullptr, ifc);
  // 20 entries: 400 and 800 bytes come back full, 1600 does not.
  EXPECT_EQ(static_cast<int>(20 * sizeof(ifreq)), ifc->ifc_len);
  FreeIfConf(ifc);
  size_t asked = 0;
  // The comparison adds 1 for a list request and 0 for another kind.
  for (const auto& r : host.net_requests()) asked += r.request == SIOCGIFCONF;
  EXPECT_EQ(3u, asked);
}

// The answer and what is logged of the entry, for every kind of name, on
// a host of a few interfaces and on one with a hundred more: the same, and
// made of requests for that one name only, never the list of them all.
TEST_F(NetInterfacesTest, QueryAsksForItsOneInterfaceOnlyWithTheSameAnswer) {
  hosttest::build_net_host(host);
  host.find_interface("eth1")->ipv4.clear();  // not in the interface list
  // A name is cut to IFNAMSIZ - 1 = 15 characters before it is used, so "averyveryverylongname0"
  // is logged and asked for as "averyveryverylo".
  struct Case {
    const char* name;
    const char* logged;  // the entry's name and family line
    int up;
  } const cases[] = {
      {"eth0", "GetIfconfigInfo: name = eth0, sa_family = 0x2\n", 1},
      {"eth1", "GetIfconfigInfo: name = eth1, sa_family = 0x2\n", 1},
      {"nosuch0", "GetIfconfigInfo: name = nosuch0, sa_family = 0x2\n", 0},
      {"averyveryverylongname0", "GetIfconfigInfo: name = averyveryverylo, sa_family = 0x2\n", 0},
  };
  // The same host serves both rounds: the first adds nothing, the second adds 100 interfaces to
  // what is there.
  for (int extra : {0, 100}) {
    for (int i = 0; i < extra; ++i) {
      sim::Interface v = sim::Interface::ethernet("dummy" + std::to_string(i), {2, 0, 0, 0, 1, 1});
      v.kind = sim::Interface::Kind::other;
      v.ipv4 = "10.9." + std::to_string(i / 200) + "." + std::to_string(i % 200 + 1);
      host.add_interface(v);
    }
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " beside " + std::to_string(extra) + " more");
      hostfix::LogCapture log(host);
      host.clear_net_requests();
      // 7 is neither of the two answers, so a 1 afterwards must have been written by the call.
      uint32_t reachable = 7;
      EXPECT_EQ(0, GetIfconfigInfo(c.name, &reachable));
      EXPECT_EQ(1u, reachable);
      EXPECT_TRUE(log.contains(c.logged));
      EXPECT_TRUE(log.contains(", ifi_up = " + std::to_string(c.up) + "\n"));
      const std::string asked = std::string(c.name).substr(0, IFNAMSIZ - 1);
      // Two requests are made for a name, for its address and for its flags, even when the name
      // does not exist. The assertion also keeps the loop below from passing on an empty list.
      ASSERT_EQ(2u, host.net_requests().size());
      for (const auto& r : host.net_requests()) {
        EXPECT_NE(SIOCGIFCONF, r.request);
        EXPECT_EQ(asked, r.ifname);
      }
    }
  }
}

// A by-name request that fails for another reason than a missing name or
// address means the query could not be made; the next call asks again.
TEST_F(NetInterfacesTest, FailedQueryIsNotReachableAndTheNextAsksAgain) {
  hosttest::build_net_host(host);
  hostfix::LogCapture log(host);
  // The last argument limits the failure to one request, so the second query below gets through.
  // EIO is chosen because a missing name or address would still count as a query that was made.
  host.fail_request("eth0", SIOCGIFADDR, EIO, 1);
  uint32_t reachable = 7;
  // The return value is 0 even though the query failed; the failure shows in reachable.
  EXPECT_EQ(0, GetIfconfigInfo("eth0", &reachable));
  EXPECT_EQ(0u, reachable);
  EXPECT_TRUE(log.contains("GetIfconfigInfo: ioctl() " + std::to_string(SIOCGIFADDR) +
                           " failed: " + strerror(EIO)));
  EXPECT_TRUE(log.contains("GetIfconfigInfo: GetIfConf() returned NULL\n"));
  EXPECT_FALSE(log.contains("GetIfconfigInfo: ifr_flags")) << "no flags asked after a failure";
  EXPECT_EQ(0, GetIfconfigInfo("eth0", &reachable));
  EXPECT_EQ(1u, reachable) << "asked again after the failure";
}

TEST_F(NetInterfacesTest, BrokenProcNetDevLinesAreSkipped) {
  hosttest::build_net_host(host);
  sim::ActiveNode dev;
  dev.on_read = [](std::string& out) {
    // Both heading lines lack a colon. The next lines have a name with blanks in it, an empty
    // name, a name of 22 characters where 15 fit, and 4000 characters before the colon. eth1 is a
    // real port of this host, so its absence from the chain is due to its broken line. The eth0
    // line must still be taken, though it follows the very long line and has no line end.
    out = "Inter-|   Receive\n"
          " face |bytes\n"
          "eth1 has its colon later: 1 2\n"
          ": 1 2 3\n"
          "averyveryverylongname0: 1 2\n" +
          std::string(4000, 'x') + ":\n" +
          "  eth0: 1 2 3 4";  // last line cut short, no line end
    return 0;
  };
  host.add_node("/proc/net/dev", dev);
  Chain c{GetAllNetInfo()};
  EXPECT_EQ((std::vector<std::string>{"eth0"}), names_of(c.head));
}

TEST_F(NetInterfacesTest, MissingProcNetDevGivesAnEmptyChain) {
  hosttest::build_net_host(host);
  sim::FileFault missing;
  // The fault makes reading fail, and the chain must then be null and the failure logged.
  missing.read_errno = ENOENT;
  host.fault_file("/proc/net/dev", missing);
  hostfix::LogCapture log(host);
  EXPECT_EQ(nullptr, GetAllNetInfo());
  EXPECT_TRUE(log.contains("GetIfiInfo: popen() failed.\n"));
}

TEST_F(NetInterfacesTest, FailedInterfaceListGivesAnEmptyChain) {
  hosttest::build_net_host(host);
  host.fail_request("", SIOCGIFCONF, EFAULT);
  EXPECT_EQ(nullptr, GetAllNetInfo());
  // The by-name query does not read the list.
  uint32_t reachable = 7;
  EXPECT_EQ(0, GetIfconfigInfo("eth0", &reachable));
  EXPECT_EQ(1u, reachable);
  // The address request is one that the by-name query does depend on, so its failure turns
  // reachable to 0.
  host.fail_request("", SIOCGIFADDR, EFAULT);
  EXPECT_EQ(0, GetIfconfigInfo("eth0", &reachable));
  EXPECT_EQ(0u, reachable);
}

TEST_F(NetInterfacesTest, UnreadableSysfsFolderDropsTheInterface) {
  hosttest::build_net_host(host);
  // The interface itself stays on the host; without its sysfs folder it cannot be shown to be a
  // PCI port and is left out.
  host.remove_tree("/sys/class/net/eth1");
  Chain c{GetAllNetInfo()};
  EXPECT_EQ((std::vector<std::string>{"eth0"}), names_of(c.head));
}

TEST_F(NetInterfacesTest, PointToPointPeerIsFilledAndBroadcastIsNot) {
  // The interface is added as a PCI adapter because the chain would otherwise leave it out.
  host.add_adapter(hosttest::maker_adapter("0000:05:00.0", "ppp0"));
  sim::Interface& p = *host.find_interface("ppp0");
  // These flags replace the old ones, so IFF_BROADCAST is not set. The record then gets the peer
  // address and an empty broadcast address.
  p.flags = IFF_UP | IFF_POINTOPOINT;
  p.ipv4 = "10.1.1.1";
  p.netmask = "255.255.255.255";
  p.peer = "10.1.1.2";
  Chain c{GetAllNetInfo()};
  ASSERT_NE(nullptr, c.head);
  EXPECT_STREQ("10.1.1.2", c.head->ifi_dstaddr);
  EXPECT_STREQ("", c.head->ifi_brdaddr);
}

TEST_F(NetInterfacesTest, ReachableWheneverTheQueryCouldBeMade) {
  hosttest::build_net_host(host);
  // Taking the interface down changes the logged ifi_up to 0 but not the answer: reachable says
  // that the query could be made, not that the link is up.
  host.find_interface("eth1")->flags &= ~IFF_UP;
  hostfix::LogCapture log(host);
  uint32_t reachable = 0;
  EXPECT_EQ(0, GetIfconfigInfo("eth1", &reachable));
  EXPECT_EQ(1u, reachable);
  EXPECT_TRUE(log.contains("GetIfconfigInfo: ifr_flags = 0x"));
  EXPECT_TRUE(log.contains(", ifi_up = 0\n"));

  reachable = 0;
  EXPECT_EQ(0, GetIfconfigInfo("nosuch0", &reachable));
  EXPECT_EQ(1u, reachable);
  // The flags request for an unknown name fails with ENODEV and is logged once, yet the query
  // still counts as made.
  EXPECT_EQ(1u, log.count("GetIfiInfo: ioctl() " + std::to_string(SIOCGIFFLAGS) + " failed: " +
                          strerror(ENODEV)));
}

TEST_F(NetInterfacesTest, IoctlReturnsMinusOneWithErrnoAndLogsTheCaller) {
  hosttest::build_net_host(host);
  hostfix::LogCapture log(host);
  ifreq ifr{};
  // ifr is zeroed and at most 15 characters are copied, so the name keeps its closing null.
  std::strncpy(ifr.ifr_name, "eth0", IFNAMSIZ - 1);
  EXPECT_EQ(0, Ioctl(-1, SIOCGIFMTU, &ifr, "Probe"));
  EXPECT_EQ(1500, ifr.ifr_mtu);
  host.fail_request("eth0", SIOCGIFMTU, EPERM);
  // Cleared first, so that EPERM must come from the failing call. It also has to survive the log
  // line that Ioctl writes before it returns.
  errno = 0;
  EXPECT_EQ(-1, Ioctl(-1, SIOCGIFMTU, &ifr, "Probe"));
  EXPECT_EQ(EPERM, errno);
  EXPECT_TRUE(log.contains("Probe: ioctl() " + std::to_string(SIOCGIFMTU) + " failed: " +
                           strerror(EPERM)));
}

}  // namespace
