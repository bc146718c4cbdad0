// The simulated kernel answers interface requests as Linux does.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/if_packet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cerrno>

#include "sim_fixture.h"

using namespace simtest;

namespace {

// Copying into a sockaddr_in avoids reading the generic sockaddr through another type. The family
// is not checked, and buf starts empty so that a failed conversion gives an empty string.
std::string addr_text(const sockaddr& sa) {
  sockaddr_in sin;
  std::memcpy(&sin, &sa, sizeof sin);
  char buf[INET_ADDRSTRLEN] = "";
  ::inet_ntop(AF_INET, &sin.sin_addr, buf, sizeof buf);
  return buf;
}

// Holds three interfaces: lo, eth0 with a full address set, and eth1 with neither an IPv4 address
// nor an adapter. The order in which SetUp adds them matters, because tests rely on it for list
// order and for eth0 having index 2.
class NetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host.add_interface(sim::Interface::loopback());
    sim::Adapter a = standard_adapter("0000:03:00.0", "eth0");
    sim::Adapter& added = host.add_adapter(a);
    // eth0 exists here only because add_adapter created it from the adapter's ifname, so this
    // lookup must follow that call.
    sim::Interface& eth0 = *host.find_interface("eth0");
    eth0.ipv4 = "192.0.2.10";
    eth0.netmask = "255.255.255.0";
    eth0.broadcast = "192.0.2.255";
    // The link-local address is built from the MAC 00:10:18:aa:bb:cc: flipping bit 1 of the first
    // byte gives 02, and ff:fe goes in the middle, which makes 0210:18ff:feaa:bbcc.
    eth0.ipv6 = {{"fe80::210:18ff:feaa:bbcc", 64}, {"2001:db8::10", 64}};
    (void)added;
    // A port without an IPv4 address, administratively down.
    sim::Interface eth1 = sim::Interface::ethernet("eth1", {0x00, 0x10, 0x18, 0, 0, 1});
    eth1.flags &= ~IFF_UP;
    host.add_interface(eth1);
  }

  // Starts from a zeroed ifreq each time, so no answer is left over from an earlier call. A
  // request that carries input must build its own ifreq, as the flag-setting test does. The result
  // is 0 or a positive errno value, not -1.
  int request(const std::string& name, unsigned long req, ifreq& ifr) {
    ifr = request_for(name);
    return platform::current().net_request(name.c_str(), req, &ifr);
  }

  // Declared before use, so that it is destroyed after it and the installed platform never
  // outlives its host.
  sim::Host host;
  platform::ScopedPlatform use{host};
};

TEST_F(NetTest, InterfaceListHoldsOnlyInterfacesWithIpv4InOrder) {
  ifreq entries[8];
  ifconf ifc{};
  // Going in, ifc_len is the room in bytes; coming back, it is the bytes filled. Here there is
  // room for eight entries and two are used, as eth1 has no IPv4 address.
  ifc.ifc_len = sizeof entries;
  ifc.ifc_req = entries;
  ASSERT_EQ(0, platform::current().net_request("", SIOCGIFCONF, &ifc));
  ASSERT_EQ(static_cast<int>(2 * sizeof(ifreq)), ifc.ifc_len);
  EXPECT_STREQ("lo", entries[0].ifr_name);
  EXPECT_EQ("127.0.0.1", addr_text(entries[0].ifr_addr));
  EXPECT_STREQ("eth0", entries[1].ifr_name);
  EXPECT_EQ(AF_INET, entries[1].ifr_addr.sa_family);
  EXPECT_EQ("192.0.2.10", addr_text(entries[1].ifr_addr));
}

TEST_F(NetTest, InterfaceListFillsOnlyWholeEntriesThatFit) {
  ifreq entries[2];
  // The fill value shows whether the call touched the second entry, even in part.
  std::memset(entries, 0x5a, sizeof entries);
  ifconf ifc{};
  // Room for one entry and 20 bytes of the next, too little for eth0, so the length comes back as
  // exactly one entry.
  ifc.ifc_len = sizeof(ifreq) + 20;
  ifc.ifc_req = entries;
  ASSERT_EQ(0, platform::current().net_request("", SIOCGIFCONF, &ifc));
  EXPECT_EQ(static_cast<int>(sizeof(ifreq)), ifc.ifc_len);
  EXPECT_STREQ("lo", entries[0].ifr_name);
  EXPECT_EQ(0x5a, static_cast<unsigned char>(entries[1].ifr_name[0]));

  // With a null buffer the call fills nothing and reports the bytes a full list needs, which is
  // how a caller sizes its buffer.
  ifconf size_only{};
  ASSERT_EQ(0, platform::current().net_request("", SIOCGIFCONF, &size_only));
  EXPECT_EQ(static_cast<int>(2 * sizeof(ifreq)), size_only.ifc_len);
}

TEST_F(NetTest, FlagsShowRunningOnlyWhenUpWithCarrier) {
  ifreq ifr;
  ASSERT_EQ(0, request("eth0", SIOCGIFFLAGS, ifr));
  // ifr_flags is a signed short; going through unsigned short keeps the top bit from
  // sign-extending in the comparison.
  EXPECT_EQ(IFF_UP | IFF_BROADCAST | IFF_MULTICAST | IFF_RUNNING,
            static_cast<unsigned short>(ifr.ifr_flags));
  // Only the adapter's carrier changes. The next request sees it without any refresh, and IFF_UP
  // stays because that is the administrative state.
  host.find_adapter("0000:03:00.0")->link_up = false;
  ASSERT_EQ(0, request("eth0", SIOCGIFFLAGS, ifr));
  EXPECT_EQ(IFF_UP | IFF_BROADCAST | IFF_MULTICAST, static_cast<unsigned short>(ifr.ifr_flags));
  ASSERT_EQ(0, request("eth1", SIOCGIFFLAGS, ifr));
  EXPECT_EQ(0, ifr.ifr_flags & (IFF_UP | IFF_RUNNING));
  ASSERT_EQ(0, request("lo", SIOCGIFFLAGS, ifr));
  EXPECT_EQ(IFF_UP | IFF_LOOPBACK | IFF_RUNNING, static_cast<unsigned short>(ifr.ifr_flags));
}

TEST_F(NetTest, SettingFlagsChangesOnlyTheChangeableOnes) {
  ifreq ifr = request_for("eth1");
  // LOOPBACK and MASTER are asked for but must be ignored. The request is 0x509 and the resulting
  // flags are 0x103: UP, PROMISC and the BROADCAST that was already there.
  ifr.ifr_flags = static_cast<short>(IFF_UP | IFF_PROMISC | IFF_LOOPBACK | IFF_MASTER);
  ASSERT_EQ(0, platform::current().net_request("eth1", SIOCSIFFLAGS, &ifr));
  // Broadcast is the device's own; multicast was not asked for.
  EXPECT_EQ(static_cast<unsigned>(IFF_UP | IFF_PROMISC | IFF_BROADCAST),
            host.find_interface("eth1")->flags);
  // Bringing the interface up through the request also shows in sysfs, with no separate refresh.
  EXPECT_EQ("up\n", host.file_content("/sys/class/net/eth1/operstate"));
}

TEST_F(NetTest, AddressRequestsAnswerTheIpv4Configuration) {
  ifreq ifr;
  ASSERT_EQ(0, request("eth0", SIOCGIFADDR, ifr));
  EXPECT_EQ("192.0.2.10", addr_text(ifr.ifr_addr));
  ASSERT_EQ(0, request("eth0", SIOCGIFNETMASK, ifr));
  // The address members of ifreq share one union, so the request code alone decides which address
  // is in it; request clears it before each call.
  EXPECT_EQ("255.255.255.0", addr_text(ifr.ifr_netmask));
  ASSERT_EQ(0, request("eth0", SIOCGIFBRDADDR, ifr));
  EXPECT_EQ("192.0.2.255", addr_text(ifr.ifr_broadaddr));
  ASSERT_EQ(0, request("eth0", SIOCGIFDSTADDR, ifr));
  EXPECT_EQ("192.0.2.10", addr_text(ifr.ifr_dstaddr));  // not point-to-point: the local address
}

TEST_F(NetTest, MissingAddressLeavesTheRequestUntouched) {
  for (unsigned long req :
       std::vector<unsigned long>{SIOCGIFADDR, SIOCGIFNETMASK, SIOCGIFBRDADDR, SIOCGIFDSTADDR}) {
    ifreq ifr = request_for("eth1");
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = htonl(0x0a000001);
    std::memcpy(&ifr.ifr_addr, &sin, sizeof sin);
    EXPECT_EQ(EADDRNOTAVAIL, platform::current().net_request("eth1", req, &ifr)) << req;
    EXPECT_EQ("10.0.0.1", addr_text(ifr.ifr_addr));
  }
  ifreq ifr;
  // The base interface exists, so the error is EADDRNOTAVAIL rather than the ENODEV of an unknown
  // name.
  EXPECT_EQ(EADDRNOTAVAIL, request("eth0:1", SIOCGIFADDR, ifr));  // no alias address
}

TEST_F(NetTest, LinkFactsOfAnInterface) {
  ifreq ifr;
  ASSERT_EQ(0, request("eth0", SIOCGIFHWADDR, ifr));
  // For this request sa_family holds the ARPHRD hardware type, not an address family.
  EXPECT_EQ(ARPHRD_ETHER, ifr.ifr_hwaddr.sa_family);
  // Compared by length because the MAC begins with a zero byte, where a string comparison would
  // stop.
  EXPECT_EQ(0, std::memcmp(ifr.ifr_hwaddr.sa_data, "\x00\x10\x18\xaa\xbb\xcc", 6));
  ASSERT_EQ(0, request("eth0", SIOCGIFMTU, ifr));
  EXPECT_EQ(1500, ifr.ifr_mtu);
  ASSERT_EQ(0, request("eth0", SIOCGIFMETRIC, ifr));
  EXPECT_EQ(0, ifr.ifr_metric);
  ASSERT_EQ(0, request("eth0", SIOCGIFINDEX, ifr));
  // Indexes follow the order of adding: lo is 1, eth0 is 2.
  EXPECT_EQ(2, ifr.ifr_ifindex);
  ASSERT_EQ(0, request("lo", SIOCGIFHWADDR, ifr));
  EXPECT_EQ(ARPHRD_LOOPBACK, ifr.ifr_hwaddr.sa_family);
  ASSERT_EQ(0, request("lo", SIOCGIFMTU, ifr));
  EXPECT_EQ(65536, ifr.ifr_mtu);
}

TEST_F(NetTest, UnknownNamesAndRequests) {
  ifreq ifr;
  for (unsigned long req : std::vector<unsigned long>{SIOCGIFFLAGS, SIOCGIFADDR, SIOCGIFHWADDR,
                                                     SIOCGIFMTU, SIOCGIFINDEX, SIOCETHTOOL})
    EXPECT_EQ(ENODEV, request("nosuch0", req, ifr)) << req;
  EXPECT_EQ(ENOTTY, request("eth0", 0x5401, ifr));  // a terminal request
  // The interface is known, so the null argument is what fails.
  EXPECT_EQ(EFAULT, platform::current().net_request("eth0", SIOCGIFFLAGS, nullptr));
}

TEST_F(NetTest, AddressListingIsTheGetifaddrsView) {
  std::vector<platform::InterfaceAddress> list;
  ASSERT_EQ(0, platform::current().list_interface_addresses(list));
  std::vector<std::pair<std::string, int>> seen;
  for (auto& e : list) seen.emplace_back(e.name, e.addr.ss_family);
  // Link-layer entries come first, then IPv4, then IPv6, each group in interface order. eth1 has
  // only a link entry and eth0 has two IPv6 ones, so position 1 is eth0's link, 4 its IPv4 and 6
  // its link-local address.
  std::vector<std::pair<std::string, int>> expected = {
      {"lo", AF_PACKET}, {"eth0", AF_PACKET}, {"eth1", AF_PACKET}, {"lo", AF_INET},
      {"eth0", AF_INET}, {"lo", AF_INET6},    {"eth0", AF_INET6},  {"eth0", AF_INET6}};
  EXPECT_EQ(expected, seen);

  const platform::InterfaceAddress& v4 = list[4];
  EXPECT_TRUE(v4.flags & IFF_RUNNING);
  EXPECT_EQ("255.255.255.0", addr_text(reinterpret_cast<const sockaddr&>(v4.netmask)));
  ASSERT_TRUE(v4.has_broadaddr);
  EXPECT_EQ("192.0.2.255", addr_text(reinterpret_cast<const sockaddr&>(v4.broadaddr)));

  sockaddr_in6 ll, mask;
  std::memcpy(&ll, &list[6].addr, sizeof ll);
  std::memcpy(&mask, &list[6].netmask, sizeof mask);
  char text[INET6_ADDRSTRLEN];
  ::inet_ntop(AF_INET6, &ll.sin6_addr, text, sizeof text);
  EXPECT_STREQ("fe80::210:18ff:feaa:bbcc", text);
  EXPECT_EQ(2u, ll.sin6_scope_id);  // link-local carries the interface index
  ::inet_ntop(AF_INET6, &mask.sin6_addr, text, sizeof text);
  // The prefix length 64 expands to 64 one bits, four groups of ffff.
  EXPECT_STREQ("ffff:ffff:ffff:ffff::", text);

  sockaddr_ll link;
  std::memcpy(&link, &list[1].addr, sizeof link);
  EXPECT_EQ(2, link.sll_ifindex);
  EXPECT_EQ(0, std::memcmp(link.sll_addr, "\x00\x10\x18\xaa\xbb\xcc", 6));
}

TEST_F(NetTest, InterfacesWithoutAdaptersAreVirtual) {
  sim::Interface bond = sim::Interface::ethernet("bond0", {2, 0, 0, 0, 0, 1});
  bond.kind = sim::Interface::Kind::bond;
  bond.flags |= IFF_MASTER;
  host.add_interface(bond);
  // Membership is recorded on the slave. The bond's slaves file, read below, is expected to name
  // eth0 although nothing was set on the bond itself.
  host.find_interface("eth0")->master = "bond0";
  host.find_interface("eth0")->flags |= IFF_SLAVE;
  // A VLAN interface carries its parent's MAC, so a MAC does not identify one interface in this
  // host.
  sim::Interface vlan = sim::Interface::ethernet("eth0.100", {0x00, 0x10, 0x18, 0xaa, 0xbb, 0xcc});
  vlan.kind = sim::Interface::Kind::vlan;
  vlan.vlan_parent = "eth0";
  vlan.vlan_id = 100;
  host.add_interface(vlan);
  sim::Interface br = sim::Interface::ethernet("br0", {2, 0, 0, 0, 0, 2});
  br.kind = sim::Interface::Kind::bridge;
  host.add_interface(br);

  ifreq ifr;
  ASSERT_EQ(0, request("bond0", SIOCGIFFLAGS, ifr));
  EXPECT_TRUE(ifr.ifr_flags & IFF_MASTER);
  std::string target;
  ASSERT_EQ(0, host.read_link("/sys/class/net/bond0", target));
  EXPECT_EQ("../../devices/virtual/net/bond0", target);
  EXPECT_FALSE(host.exists("/sys/class/net/bond0/device"));
  EXPECT_EQ("eth0\n", host.file_content("/sys/class/net/bond0/bonding/slaves"));
  EXPECT_TRUE(host.exists("/sys/class/net/br0/bridge"));
  EXPECT_EQ(
      "VLAN Dev name\t | VLAN ID\nName-Type: VLAN_NAME_TYPE_RAW_PLUS_VID_NO_PAD\n"
      "eth0.100       | 100  | eth0\n",
      host.file_content("/proc/net/vlan/config"));
  // iflink is the parent's index, here eth0's 2, not the VLAN's own.
  EXPECT_EQ("2\n", host.file_content("/sys/class/net/eth0.100/iflink"));
}

TEST_F(NetTest, BadInterfaceRecordsAreRefused) {
  EXPECT_THROW(host.add_interface(sim::Interface::ethernet("eth0", {})), std::invalid_argument);
  EXPECT_THROW(host.add_interface(sim::Interface::ethernet("a/b", {})), std::invalid_argument);
  // IFNAMSIZ is 16 with the terminating zero, so a name of 16 characters is one too long. The two
  // names before it are a duplicate and one with a slash, which cannot be a sysfs directory name.
  EXPECT_THROW(host.add_interface(sim::Interface::ethernet("sixteen_chars_xx", {})),
               std::invalid_argument);
  sim::Interface bad = sim::Interface::ethernet("eth7", {});
  // eth7 is free and well formed, so the name is no reason to refuse this record; 300 does not fit
  // in an octet.
  bad.ipv4 = "300.1.1.1";
  EXPECT_THROW(host.add_interface(bad), std::invalid_argument);
}

TEST_F(NetTest, RemovedInterfaceIsGone) {
  // Removal has to show in all three views: the interface request, sysfs and procfs.
  host.remove_interface("eth1");
  ifreq ifr;
  EXPECT_EQ(ENODEV, request("eth1", SIOCGIFFLAGS, ifr));
  EXPECT_FALSE(host.exists("/sys/class/net/eth1"));
  EXPECT_EQ(std::string::npos, host.file_content("/proc/net/dev").find("eth1:"));
}

}  // namespace
