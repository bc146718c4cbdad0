// Addresses, gateways, DHCP leases and the small shared parsers.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "host/host_text.h"
#include "host/net_addresses.h"
#include "host_env.h"
#include "tests/support/host_fixtures.h"

namespace {

// The text comes back in inet_ntop's shortened form, so expected strings must be written that way,
// "2001:db8::5" and not with its zero groups. If the conversion fails the preset empty string is
// returned, which matches no expected address.
std::string v6_text(const sockaddr_in6& a) {
  char buf[INET6_ADDRSTRLEN] = "";
  inet_ntop(AF_INET6, &a.sin6_addr, buf, sizeof buf);
  return buf;
}

// Each test gets a simulated host of its own, empty until the test adds files, nodes or command
// results.
class AddressesTest : public ::testing::Test {
 protected:
  sim::Host host;
  // Declared after host because it refers to it: members are built in order and destroyed in
  // reverse, so the platform is given back before the host goes.
  platform::ScopedPlatform use{host};
};

// The first argument is the scope already held, the second the scope of the candidate. Equal
// scopes do not all behave alike: for 0x00 and 0x40 the address held stays, for 0x10, 0x20 and
// 0x80 the candidate replaces it, so there the later of two equals wins. A held scope outside the
// table, 0x05, gives way to 0x00 and 0x40 but not to 0x20 or 0x80.
TEST(IsBetterThanTest, FollowsTheScopeTable) {
  struct Row {
    uint32_t current, candidate;
    int better;
  } rows[] = {
      {0x00, 0x00, 0}, {0x00, 0x40, 0}, {0x10, 0x10, 1}, {0x10, 0x20, 1}, {0x20, 0x20, 1},
      {0x20, 0x10, 0}, {0x20, 0x00, 1}, {0x40, 0x00, 1}, {0x40, 0x40, 0}, {0x40, 0x20, 0},
      {0x80, 0x80, 1}, {0x80, 0x40, 1}, {0x80, 0x20, 0}, {0x80, 0x10, 0}, {0x05, 0x00, 1},
      {0x05, 0x40, 1}, {0x05, 0x80, 0}, {0x05, 0x20, 0},
  };
  for (const Row& r : rows)
    EXPECT_EQ(r.better, IsBetterThan(r.current, r.candidate))
        << std::hex << r.current << " vs " << r.candidate;
}

TEST(MaskAddrTest, KeepsThePrefixBits) {
  uint8_t a[16];
  // With every input bit set, the output is the mask itself.
  std::memset(a, 0xff, sizeof a);
  struct Row {
    unsigned prefix;
    unsigned full_bytes;
    uint8_t partial;
  } rows[] = {{0, 0, 0}, {64, 8, 0}, {65, 8, 0x80}, {127, 15, 0xfe}, {128, 16, 0}, {3, 0, 0xe0}};
  for (const Row& r : rows) {
    uint8_t out[16];
    mask_addr(a, r.prefix, out);
    for (unsigned i = 0; i < 16; ++i) {
      // Prefix 65 gives eight bytes of 0xff, then 0x80 for the one bit left over, then zeros. For
      // prefix 128 full_bytes is 16, which i never reaches, so the partial value plays no part.
      uint8_t want = i < r.full_bytes ? 0xff : (i == r.full_bytes ? r.partial : 0);
      EXPECT_EQ(want, out[i]) << "prefix " << r.prefix << " byte " << i;
    }
  }
}

TEST_F(AddressesTest, LinkLocalOnlyInterfaceIsFoundWithoutLease) {
  host.add_node("/proc/net/if_inet6", sim::ActiveNode{[](std::string& out) {
                  out = hostfix::inet6_line("fe80::1", 2, 64, 0x20, 0x80, "eth0");
                  return 0;
                }, nullptr, nullptr});
  IPV6_ADDR_INFO best;
  // Filled with 0xee so that the zeros expected below, reserved fields included, must have been
  // written by the call and were not there by chance.
  std::memset(&best, 0xee, sizeof best);
  EXPECT_EQ(0, GetBestIPv6Addr("eth0", &best));
  EXPECT_EQ(1u, best.found);
  EXPECT_EQ("fe80::1", v6_text(best.address));
  EXPECT_EQ(64, best.prefix_length);
  EXPECT_EQ(4u, best.dad_state);
  // No lease file exists on this host, so both origins stay 0 and the call still succeeds.
  EXPECT_EQ(0u, best.prefix_origin);
  EXPECT_EQ(0u, best.suffix_origin);
  EXPECT_EQ(0u, best.reserved0);
  for (uint8_t b : best.reserved2) EXPECT_EQ(0, b);
}

TEST_F(AddressesTest, GlobalAddressWinsWhateverTheOrder) {
  for (bool global_first : {true, false}) {
    std::string g = hostfix::inet6_line("2001:db8::5", 2, 64, 0x00, 0x80, "eth0");
    std::string l = hostfix::inet6_line("fe80::5", 2, 64, 0x20, 0x80, "eth0");
    // The name eth00 begins with eth0 but is another interface. The second order is the one that
    // tests this: the line comes first there, and since a global address does not replace another,
    // a match on the beginning of the name would keep 2001:db8::99.
    std::string other = hostfix::inet6_line("2001:db8::99", 3, 64, 0x00, 0x80, "eth00");
    std::string text = global_first ? g + l + other : other + l + g;
    host.add_node("/proc/net/if_inet6", sim::ActiveNode{[text](std::string& out) {
                    out = text;
                    return 0;
                  }, nullptr, nullptr});
    IPV6_ADDR_INFO best;
    EXPECT_EQ(0, GetBestIPv6Addr("eth0", &best));
    EXPECT_EQ("2001:db8::5", v6_text(best.address));
  }
}

// Several flags can be set at once, and the test made last decides. 0x8a holds 0x80 (state 4),
// 0x08 (state 2) and 0x02 (state 0) and ends as 0; 0xa0 holds 0x80 and 0x20 and ends as 3.
TEST_F(AddressesTest, KernelFlagsGiveTheDadStateLaterTestsWinning) {
  struct Row {
    unsigned flags;
    uint32_t state;
  } rows[] = {{0x80, 4}, {0x10, 4}, {0x20, 3}, {0xa0, 3}, {0x40, 1}, {0x01, 1},
              {0x08, 2}, {0x48, 2}, {0x02, 0}, {0x8a, 0}};
  for (const Row& r : rows) {
    std::string line = hostfix::inet6_line("2001:db8::5", 2, 64, 0x00, r.flags, "eth0");
    host.add_node("/proc/net/if_inet6", sim::ActiveNode{[line](std::string& out) {
                    out = line;
                    return 0;
                  }, nullptr, nullptr});
    IPV6_ADDR_INFO best;
    GetBestIPv6Addr("eth0", &best);
    EXPECT_EQ(r.state, best.dad_state) << std::hex << r.flags;
  }
}

TEST_F(AddressesTest, MalformedIfInet6LinesAreSkipped) {
  // The bad lines are, in turn, an address too short, one with a character that is no hex digit, a
  // line lacking its last fields, a prefix length out of range and an empty line. The fields are
  // hexadecimal, so 40 is 64 bits while 140 is 320, more than an address has.
  std::string text = "fe80000000000000000000000000001 02 40 20 80 eth0\n"  // 31 digits
                     "fe80000000000000000000000000000g 02 40 20 80 eth0\n"
                     "fe800000000000000000000000000001 02 40 20\n"
                     "fe800000000000000000000000000001 02 140 20 80 eth0\n"
                     "\n" +
                     // A large interface index is still one field.
                     hostfix::inet6_line("2001:db8::7", 0x1a2, 64, 0x00, 0x80, "eth0");
  host.add_node("/proc/net/if_inet6", sim::ActiveNode{[text](std::string& out) {
                  out = text;
                  return 0;
                }, nullptr, nullptr});
  IPV6_ADDR_INFO best;
  EXPECT_EQ(0, GetBestIPv6Addr("eth0", &best));
  EXPECT_EQ("2001:db8::7", v6_text(best.address));
}

TEST_F(AddressesTest, MissingProcFilesGiveMinusOne) {
  IPV6_ADDR_INFO best;
  EXPECT_EQ(-1, GetBestIPv6Addr("eth0", &best));
  // best was never initialised, so a failing call must itself set found to 0; callers may test
  // found without looking at the result.
  EXPECT_EQ(0u, best.found);
  IPV6_GATEWAY_INFO gw;
  EXPECT_EQ(-1, GetGatewayAddr6("eth0", &gw, &best));
}

TEST_F(AddressesTest, InterfaceWithoutIpv6AcceptsAnyGatewayRouteOfItsDevice) {
  // Flags 0x3 are RTF_UP and RTF_GATEWAY together, 0x1 is RTF_UP alone. The two gateway routes
  // lead to different networks, and neither could be preferred by the interface's own address,
  // since it has none.
  host.add_file("/proc/net/ipv6_route",
                hostfix::ipv6_route_line("2001:db8:1::", 48, "fe80::1", 0x3, "eth0") +
                    hostfix::ipv6_route_line("2001:db8:2::", 48, "fe80::2", 0x3, "eth0") +
                    hostfix::ipv6_route_line("::", 0, "fe80::3", 0x1, "eth0"));
  IPV6_ADDR_INFO none;
  std::memset(&none, 0, sizeof none);
  IPV6_GATEWAY_INFO gw;
  EXPECT_EQ(0, GetGatewayAddr6("eth0", &gw, &none));
  // Equal prefix lengths: the later line; the route without RTF_GATEWAY is not one.
  EXPECT_EQ("fe80::2", v6_text(gw.address));
  // gw still holds the eth0 gateway of the call before; a search that finds nothing must clear
  // found.
  EXPECT_EQ(-1, GetGatewayAddr6("eth1", &gw, &none));
  EXPECT_EQ(0u, gw.found);
}

TEST_F(AddressesTest, LeaseWithoutStartDateNeverCounts) {
  // Each block fails for its own reason: the first has the right address and prefix but no start
  // date, the second has the date but prefix 48 instead of 64. Values must not carry over from one
  // block to the other, or the two would make up one complete lease.
  host.add_file("/var/lib/dhcpv6/client6.leases",
                "lease 2001:db8::5/64 {\n  ValidLifeTime: 9\n}\n"
                "lease 2001:db8::5/48 {\n  start date: 5\n  ValidLifeTime: 8\n}\n");
  IPV6_ADDR_INFO best;
  std::memset(&best, 0, sizeof best);
  best.address.sin6_family = AF_INET6;
  inet_pton(AF_INET6, "2001:db8::5", &best.address.sin6_addr);
  best.prefix_length = 64;
  // Finding no lease is no error: the result is 0 and the origin and lifetime keep the zeros set
  // above.
  EXPECT_EQ(0, GetDHCPv6Info(&best));
  EXPECT_EQ(0u, best.prefix_origin);
  EXPECT_EQ(0u, best.valid_lifetime);
}

// Writes a time as dhclient does in its lease files: weekday number, date and time in UTC. Time 0
// becomes "4 1970/01/01 00:00:00"; tm_year counts from 1900 and tm_mon from 0, hence the two
// additions.
std::string expire_text(time_t t) {
  tm g;
  gmtime_r(&t, &g);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%d %d/%02d/%02d %02d:%02d:%02d", g.tm_wday, g.tm_year + 1900,
                g.tm_mon + 1, g.tm_mday, g.tm_hour, g.tm_min, g.tm_sec);
  return buf;
}

std::string dhclient_lease(const std::string& iface, const std::string& ip,
                           const std::string& expire) {
  return "lease {\n  interface \"" + iface + "\";\n  fixed-address " + ip +
         ";\n  option subnet-mask 255.255.255.0;\n  expire " + expire + ";\n}\n";
}

TEST_F(AddressesTest, DhclientLeasesCountOnlyForTheirInterfaceAddressAndFuture) {
  // Read once for all rows. The nearest expiry times lie 120 seconds away on either side, so a
  // slow run does not change a result.
  time_t now = time(nullptr);
  struct Row {
    std::string name;
    std::string lease;
    int expected;
  } rows[] = {
      {"tomorrow", dhclient_lease("eth0", "192.0.2.10", expire_text(now + 86400)), 1},
      {"in a minute", dhclient_lease("eth0", "192.0.2.10", expire_text(now + 120)), 1},
      {"a minute ago", dhclient_lease("eth0", "192.0.2.10", expire_text(now - 120)), 0},
      {"in 2099", dhclient_lease("eth0", "192.0.2.10", "4 2099/12/31 23:59:59"), 1},
      {"in 2001", dhclient_lease("eth0", "192.0.2.10", "1 2001/01/01 00:00:00"), 0},
      {"never", dhclient_lease("eth0", "192.0.2.10", "never"), 0},
      {"bad month", dhclient_lease("eth0", "192.0.2.10", "4 2099/13/01 00:00:00"), 0},
      {"other interface", dhclient_lease("eth1", "192.0.2.10", expire_text(now + 86400)), 0},
      {"longer name", dhclient_lease("eth00", "192.0.2.10", expire_text(now + 86400)), 0},
      {"other address", dhclient_lease("eth0", "192.0.2.11", expire_text(now + 86400)), 0},
      {"address prefix", dhclient_lease("eth0", "192.0.2.100", expire_text(now + 86400)), 0},
      {"unclosed", "lease {\n  interface \"eth0\";\n  fixed-address 192.0.2.10;\n", 0},
  };
  for (const Row& r : rows) {
    // The path is the same for every row, so each lease takes the place of the one before.
    host.add_file("/var/lib/dhcp/dhclient-eth0.leases", r.lease);
    EXPECT_EQ(r.expected, IsUsingDHCP("eth0", "192.0.2.10")) << r.name;
  }
}

TEST_F(AddressesTest, DhclientSourcesAreReadInTurn) {
  time_t now = time(nullptr);
  // This shared file names the right interface and address, but its lease ended five seconds ago.
  // That must not end the search: the live lease is in a directory read later.
  host.add_file("/var/lib/dhcp/dhclient.leases",
                dhclient_lease("eth2", "192.0.2.20", expire_text(now - 5)));
  host.add_file("/var/lib/dhclient/dhclient-eth2.leases",
                dhclient_lease("eth2", "192.0.2.20", expire_text(now + 500)));
  hostfix::LogCapture log(host);
  EXPECT_EQ(1, IsUsingDHCP("eth2", "192.0.2.20"));
  EXPECT_TRUE(log.contains("IsUsingDHCP: /var/lib/dhcp/dhclient-eth2.leases.\n"));
  EXPECT_TRUE(log.contains("IsUsingDHCP: file_name = /var/lib/dhclient/dhclient-eth2.leases.\n"));
  // No lease names eth3, so all sources are tried and the function leaves by its last exit,
  // location 2, not the one for refused names.
  EXPECT_EQ(0, IsUsingDHCP("eth3", "192.0.2.20"));
  EXPECT_TRUE(log.contains("IsUsingDHCP: return 0 at location 2.\n"));
}

// A lease runs until LEASEDFROM plus LEASETIME. The second LEASETIME line is huge and would keep
// any lease alive, so the expired case also shows that the first value of a key counts. The blanks
// after the closing quote must not spoil the number.
TEST_F(AddressesTest, DhcpcdLeaseNeedsAllFourKeys) {
  time_t now = time(nullptr);
  const uint64_t from = 1700000000;
  auto lease = [&](uint64_t lease_time, bool with_address) {
    return std::string("INTERFACE='eth0'\n") + (with_address ? "IPADDR='192.0.2.10'\n" : "") +
           "LEASEDFROM='" + std::to_string(from) + "'\nLEASETIME='" + std::to_string(lease_time) +
           "'  \nLEASETIME='99999999999'\n";
  };
  // Added to from, these give now + 3600 and now - 3600. The arithmetic is unsigned, so the clock
  // must stand at least an hour past from.
  uint64_t ahead = static_cast<uint64_t>(now) - from + 3600;
  uint64_t behind = static_cast<uint64_t>(now) - from - 3600;
  host.add_file("/var/lib/dhcpcd/dhcpcd-eth0.info", lease(ahead, true));
  EXPECT_EQ(1, IsUsingDHCP("eth0", "192.0.2.10"));
  host.add_file("/var/lib/dhcpcd/dhcpcd-eth0.info", lease(behind, true));
  EXPECT_EQ(0, IsUsingDHCP("eth0", "192.0.2.10"));
  host.add_file("/var/lib/dhcpcd/dhcpcd-eth0.info", lease(ahead, false));
  EXPECT_EQ(0, IsUsingDHCP("eth0", "192.0.2.10"));
  // A negative number, a number with a letter behind it and one too large for 64 bits are no
  // values, so their keys count as absent.
  host.add_file("/var/lib/dhcpcd/dhcpcd-eth0.info",
                "INTERFACE='eth0'\nIPADDR='192.0.2.10'\nLEASEDFROM='-5'\nLEASETIME='1x'\n"
                "LEASEDFROM='99999999999999999999999'\n");
  EXPECT_EQ(0, IsUsingDHCP("eth0", "192.0.2.10"));
}

TEST_F(AddressesTest, NamesThatAreNoInterfaceNameAreRefused) {
  time_t now = time(nullptr);
  // A live lease for eth0 lies ready, so a name taken as a pattern or a path could reach it and
  // return 1.
  host.add_file("/var/lib/dhcp/dhclient-eth0.leases",
                dhclient_lease("eth0", "192.0.2.10", expire_text(now + 86400)));
  hostfix::LogCapture log(host);
  for (const char* name : {"eth?", "eth*", "../dhcp/dhclient-eth0", "", "eth0 x"})
    EXPECT_EQ(0, IsUsingDHCP(name, "192.0.2.10")) << name;
  // One line per name: all five are turned away at the first exit.
  EXPECT_EQ(5u, log.count("IsUsingDHCP: return 0 at location 1.\n"));
}

TEST_F(AddressesTest, EscapedNameMatchesOnlyItselfInAPattern) {
  // Unescaped, "eth?" would also find eth0 and the name ending in a backslash, and "eth[0]" would
  // find eth0 instead of itself.
  for (const char* name : {"eth0", "eth[0]", "eth\\0", "eth\\", "eth?"})
    host.add_file(std::string("/var/lib/dhcp/dhclient-") + name + ".leases", "x");
  struct Row {
    const char* name;
    std::vector<std::string> found;
  } rows[] = {
      {"eth[0]", {"eth[0]"}},
      {"eth*", {}},
      {"eth?", {"eth?"}},
      // A backslash is a character of the name, not an escape of the next.
      {"eth\\0", {"eth\\0"}},
      {"eth\\", {"eth\\"}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    std::vector<std::string> files, expected;
    for (const std::string& f : r.found)
      expected.push_back("/var/lib/dhcp/dhclient-" + f + ".leases");
    // A pattern without a match, as for "eth*", also returns 0 and leaves the list empty.
    ASSERT_EQ(0, host::ExpandPattern(
                     "/var/lib/dhcp/dhclient-" + host::EscapePattern(r.name) + ".leases", files));
    EXPECT_EQ(expected, files);
  }
}

// The value is major * 10000 + minor * 1000 + patch: 2.6.32 gives 20000 + 6000 + 32 = 26032, and
// 3.10.0 gives 30000 + 10000 = 40000. A release without a third number gives -1.
TEST_F(AddressesTest, KernelReleaseNumbers) {
  struct Row {
    const char* release;
    int value;
  } rows[] = {{"2.6.9-89.ELsmp\n", 26009}, {"2.6.32-754.el6.x86_64\n", 26032},
              {"3.10.0-1160.el7.x86_64\n", 40000}, {"4.18.0-513.el8.x86_64\n", 58000},
              {"6.1.0-18-amd64\n", 61000}, {"5.4\n", -1}, {"\n", -1}};
  for (const Row& r : rows) {
    host.script_command({"uname", "-r"}, {0, r.release, true});
    EXPECT_EQ(r.value, GetKernelVersion()) << r.release;
  }
  host.script_command({"uname", "-r"}, {0, "", false});
  EXPECT_EQ(-1, GetKernelVersion());
}

TEST(HexStrToNumTest, ConvertsPairsAndTerminates) {
  uint8_t out[8];
  std::memset(out, 0x77, sizeof out);
  EXPECT_EQ(2, HexStrToNum("0A1b", out, sizeof out));
  EXPECT_EQ(0x0A, out[0]);
  EXPECT_EQ(0x1B, out[1]);
  EXPECT_EQ(0x00, out[2]);
  // With an odd count the last digit becomes the high half of its byte: "ABC" gives 0xAB, 0xC0.
  EXPECT_EQ(2, HexStrToNum("ABC", out, sizeof out));
  EXPECT_EQ(0xAB, out[0]);
  EXPECT_EQ(0xC0, out[1]);
  EXPECT_EQ(0x00, out[2]);
  EXPECT_EQ(1, HexStrToNum("zz", out, sizeof out));
  EXPECT_EQ(0x00, out[0]);
  // Three bytes and the terminating zero need four places, so a size of 3 is refused.
  EXPECT_EQ(-1, HexStrToNum("ABCDEF", out, 3));
  // The same 0 as for the digit '0', so the result does not tell a bad character apart; "zz" above
  // converts to 0x00 for this reason.
  EXPECT_EQ(0, HexCharToNum('g'));
  EXPECT_EQ(15, HexCharToNum('f'));
}

TEST_F(AddressesTest, KeyValueFileReader) {
  host.add_file("/etc/orvn/test.conf",
                "# NAME = commented\n"
                "\n"
                "OTHER=1\n"
                "  NAME = value # comment\n"
                "NAME = second\n"
                "LONG = abcdefghij\n"
                "NOSEP\n");
  char out[32];
  // The commented NAME is passed over, the first real one wins over "second", and the blanks and
  // the trailing comment are cut off.
  EXPECT_EQ(1, read_key_value("/etc/orvn/test.conf", "NAME", out, sizeof out, '='));
  EXPECT_STREQ("value", out);
  // A value too long is cut to the size less one for the terminator, here four characters, and
  // still counts as found.
  EXPECT_EQ(1, read_key_value("/etc/orvn/test.conf", "LONG", out, 5, '='));
  EXPECT_STREQ("abcd", out);
  EXPECT_EQ(0, read_key_value("/etc/orvn/test.conf", "name", out, sizeof out, '='));
  EXPECT_EQ(0, read_key_value("/etc/orvn/test.conf", "NOSEP", out, sizeof out, '='));
  // A file that cannot be opened gives -2, apart from 0 for a missing key and -1 for a null
  // argument.
  EXPECT_EQ(-2, read_key_value("/etc/orvn/none.conf", "NAME", out, sizeof out, '='));
  EXPECT_EQ(-1, read_key_value(nullptr, "NAME", out, sizeof out, '='));
  EXPECT_EQ(-1, read_key_value("/etc/orvn/test.conf", nullptr, out, sizeof out, '='));
  EXPECT_EQ(-1, read_key_value("/etc/orvn/test.conf", "NAME", nullptr, sizeof out, '='));
}

TEST_F(AddressesTest, GatewayFromTheRoutingListing) {
  host.script_command({"netstat", "-nr"},
                      {0,
                       "Kernel IP routing table\n"
                       "Destination Gateway Genmask Flags MSS Window irtt Iface\n"
                       "0.0.0.0 192.168.1.1 0.0.0.0 UG 0 0 0 eth0\n"
                       "192.168.1.0 0.0.0.0 255.255.255.0 U 0 0 0 eth0\n"
                       "10.0.0.0 0.0.0.0 255.0.0.0 U 0 0 0 eth1\n"
                       "0.0.0.0 10.9.9.9 0.0.0.0 UG 0 0 0 eth10\n",
                       true});
  char gw[20] = "unchanged";
  EXPECT_EQ(0, GetGatewayAddr("eth0", gw));
  EXPECT_STREQ("192.168.1.1", gw);
  // Only the subnet route: the gateway word of that line, and no gateway.
  std::strcpy(gw, "unchanged");
  // The buffer is written although the call fails, so callers must go by the result and not by the
  // text. The eth10 route must not count for eth1 either.
  EXPECT_EQ(-1, GetGatewayAddr("eth1", gw));
  EXPECT_STREQ("0.0.0.0", gw);
  std::strcpy(gw, "unchanged");
  EXPECT_EQ(-1, GetGatewayAddr("eth2", gw));
  EXPECT_STREQ("unchanged", gw);

  host.script_command({"netstat", "-nr"}, {0, "", false});
  hostfix::LogCapture log(host);
  EXPECT_EQ(-1, GetGatewayAddr("eth0", gw));
  EXPECT_TRUE(log.contains("GetGatewayAddr: popen() failed.\n"));
}

TEST_F(AddressesTest, AddressAndMaskByRequest) {
  hosttest::build_net_host(host);
  char ip[20] = "", mask[20] = "";
  EXPECT_EQ(0, GetIpMask("eth0", ip, mask));
  EXPECT_STREQ("192.0.2.10", ip);
  EXPECT_STREQ("255.255.255.0", mask);
  std::strcpy(ip, "kept");
  std::strcpy(mask, "kept");
  // eth1 is a bond's slave without an IPv4 address. The call succeeds all the same and leaves both
  // buffers alone, so callers must set them beforehand.
  EXPECT_EQ(0, GetIpMask("eth1", ip, mask));
  EXPECT_STREQ("kept", ip);
  EXPECT_STREQ("kept", mask);
}

}  // namespace
