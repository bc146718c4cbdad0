// The probes against the real kernel: interface requests on a veth pair in
// a network namespace of the test's own, and the PCI functions of this
// machine compared with what lspci and Debian's pci.ids say. Each test skips
// with a message where the machine cannot give what it needs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/ethtool.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <sched.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "host/host_text.h"
#include "host/net_addresses.h"
#include "host/net_control.h"
#include "host/net_interfaces.h"
#include "host/pci_devices.h"
#include "platform/linux/linux_platform.h"

namespace {

// Runs a command on the real machine. The words are given one by one, so arguments need no
// quoting.
platform::CommandResult run(const std::vector<std::string>& argv) {
  return platform::linux_platform().run_command(argv);
}

// A program that is not installed does not start and counts as a failure too, which lets callers
// skip instead of fail.
bool ok(const std::vector<std::string>& argv) {
  platform::CommandResult r = run(argv);
  return r.started && r.exit_status == 0;
}

// A network namespace with a veth pair, entered by this thread for the
// lifetime of the object.
class VethNamespace {
 public:
  // Does the work in stages. A stage that fails leaves its reason in why_ and returns with
  // entered_ still false, and the destructor then undoes what was done. The process id in the name
  // keeps test runs at the same time apart.
  VethNamespace() : name_("orvn-host-" + std::to_string(getpid())) {
    if (geteuid() != 0) {
      why_ = "needs root";
      return;
    }
    // Clears away a namespace of the same name left by an earlier run. Normally there is none, so
    // the result is ignored.
    ok({"ip", "netns", "del", name_});
    if (!ok({"ip", "netns", "add", name_})) {
      why_ = "cannot create a network namespace with ip netns";
      return;
    }
    // Set at once, so that the destructor deletes the namespace even when a later stage fails.
    created_ = true;
    // The pair has to be created before the other commands can name it. An MTU of 1400 differs
    // from the Ethernet default of 1500, so the test can tell that it was read. "nodad" skips
    // duplicate address detection, which makes the IPv6 address usable without a wait. Both ends
    // are brought up because a veth end has carrier only while its peer is up.
    const std::vector<std::vector<std::string>> setup = {
        {"ip", "-n", name_, "link", "add", "orvt0", "type", "veth", "peer", "name", "orvt1"},
        {"ip", "-n", name_, "link", "set", "orvt0", "mtu", "1400"},
        {"ip", "-n", name_, "addr", "add", "10.200.0.1/24", "broadcast", "10.200.0.255", "dev",
         "orvt0"},
        {"ip", "-n", name_, "-6", "addr", "add", "2001:db8:99::1/64", "dev", "orvt0", "nodad"},
        {"ip", "-n", name_, "link", "set", "orvt0", "up"},
        {"ip", "-n", name_, "link", "set", "orvt1", "up"},
        {"ip", "-n", name_, "link", "set", "lo", "up"},
    };
    for (const auto& argv : setup) {
      if (!ok(argv)) {
        // Words 3 and 4 tell which step failed, for example "link add".
        why_ = "cannot set up the veth pair (" + argv[3] + " " + argv[4] + ")";
        return;
      }
    }
    // Opened before the switch, because it is the way back to the original namespace.
    self_ = open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
    int target = open(("/run/netns/" + name_).c_str(), O_RDONLY | O_CLOEXEC);
    // setns moves the calling thread alone. The probes and the commands it starts afterwards run
    // inside the namespace.
    if (self_ < 0 || target < 0 || setns(target, CLONE_NEWNET) != 0) {
      why_ = "cannot enter the network namespace";
      // self_ is not closed here, since the destructor does that.
      if (target >= 0) close(target);
      return;
    }
    // The thread now holds the namespace by being in it, so the descriptor is no longer needed.
    close(target);
    entered_ = true;
  }
  ~VethNamespace() {
    // Going back comes first: it needs self_ still open, and the namespace should be left before
    // its name is deleted.
    if (entered_) setns(self_, CLONE_NEWNET);
    if (self_ >= 0) close(self_);
    if (created_) ok({"ip", "netns", "del", name_});
  }
  bool ready() const { return entered_; }
  const std::string& why() const { return why_; }
  const std::string& name() const { return name_; }

 private:
  std::string name_;
  std::string why_;
  int self_ = -1;
  bool created_ = false;
  bool entered_ = false;
};

// Uses lower-case hex with two digits a byte, as the ip command prints it, so the texts can be
// compared. Six bytes are read.
std::string hw_text(const uint8_t* b) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02x:%02x:%02x:%02x:%02x:%02x", b[0], b[1], b[2], b[3], b[4],
                b[5]);
  return buf;
}

TEST(RealHostTest, InterfaceRequestsOnAVethPairInANamespace) {
  VethNamespace ns;
  if (!ns.ready()) GTEST_SKIP() << "no veth namespace: " << ns.why();

  ifconf* ifc = GetIfConf(-1);
  ASSERT_NE(nullptr, ifc);
  const ifreq* entry = nullptr;
  size_t n = static_cast<size_t>(ifc->ifc_len) / sizeof(ifreq);
  // entry points into the buffer of ifc, so ifc must not be freed while entry is in use.
  for (size_t i = 0; i < n; ++i)
    if (std::strcmp(ifc->ifc_req[i].ifr_name, "orvt0") == 0) entry = &ifc->ifc_req[i];
  ASSERT_NE(nullptr, entry) << "SIOCGIFCONF does not list orvt0";

  uint16_t flags = 0;
  ASSERT_EQ(0, GetIfFlags(-1, "orvt0", &flags));
  EXPECT_TRUE(flags & IFF_UP);
  EXPECT_TRUE(flags & IFF_BROADCAST);
  ifi_info* rec = InitIfiInfo(-1, entry, flags, 0);
  ASSERT_NE(nullptr, rec);
  EXPECT_STREQ("orvt0", rec->ifi_name);
  EXPECT_STREQ("10.200.0.1", rec->ifi_addr);
  EXPECT_STREQ("255.255.255.0", rec->ifi_netmask);
  EXPECT_STREQ("10.200.0.255", rec->ifi_brdaddr);
  // The MTU given in the setup, not the default.
  EXPECT_EQ(1400, rec->ifi_mtu);
  EXPECT_EQ(1u, rec->ifi_ipv6.found);
  char v6[INET6_ADDRSTRLEN] = "";
  // An interface that is up usually has a link-local address as well; the record must hold the
  // global one.
  inet_ntop(AF_INET6, &rec->ifi_ipv6.address.sin6_addr, v6, sizeof v6);
  EXPECT_STREQ("2001:db8:99::1", v6);
  EXPECT_EQ(64, rec->ifi_ipv6.prefix_length);
  // The kernel chooses the hardware address of a veth end, so it is compared with what ip reports.
  // The command needs no "-n" because the thread is already in the namespace.
  platform::CommandResult link = run({"ip", "-o", "link", "show", "orvt0"});
  EXPECT_NE(std::string::npos, link.output.find("link/ether " + hw_text(rec->ifi_haddr)))
      << link.output;
  FreeIfiInfo(rec);
  FreeIfConf(ifc);

  uint32_t reachable = 0;
  // orvt1 was given no IPv4 address, and the query still counts as made.
  EXPECT_EQ(0, GetIfconfigInfo("orvt1", &reachable));
  EXPECT_EQ(1u, reachable);
  char ip[20] = "", mask[20] = "";
  GetIpMask("orvt0", ip, mask);
  EXPECT_STREQ("10.200.0.1", ip);
  EXPECT_STREQ("255.255.255.0", mask);

  // The driver answers the ethtool driver-information request.
  ethtool_drvinfo info{};
  // The ethtool command stands inside the structure, and ifr_data carries its address, so info
  // must live until the request returns.
  info.cmd = ETHTOOL_GDRVINFO;
  ifreq ifr{};
  std::strncpy(ifr.ifr_name, "orvt0", IFNAMSIZ - 1);
  ifr.ifr_data = reinterpret_cast<char*>(&info);
  ASSERT_EQ(0, Ioctl(-1, SIOCETHTOOL, &ifr, "RealHostTest"));
  EXPECT_STREQ("veth", info.driver);

  // Flags are changed for real.
  ASSERT_EQ(0, ClrIfFlags(-1, "orvt1", IFF_UP));
  ASSERT_EQ(0, GetIfFlags(-1, "orvt1", &flags));
  EXPECT_FALSE(flags & IFF_UP);
  ASSERT_EQ(0, SetIfFlags(-1, "orvt1", IFF_UP));
  ASSERT_EQ(0, GetIfFlags(-1, "orvt1", &flags));
  EXPECT_TRUE(flags & IFF_UP);

  // An unknown name fails as the kernel says.
  errno = 0;
  EXPECT_EQ(-1, GetIfFlags(-1, "nosuch0", &flags));

  // A veth pair is no PCI port.
  ifi_info* chain = GetAllNetInfo();
  // The chain may be empty in this namespace; the loop then checks nothing and the test passes.
  for (ifi_info* i = chain; i; i = i->ifi_next) EXPECT_STRNE("orvt0", i->ifi_name);
  FreeIfiInfo(chain);
}

struct LspciFunction {
  uint32_t domain, bus, device, function;
  uint16_t vendor, device_id;
  // Stays -1 when lspci prints no revision, and the comparison is then left out.
  int revision = -1;
  std::map<std::string, std::string> names;  // from lspci -vmm
};

// Collects what lspci says of the machine's functions. The result is empty when lspci cannot be
// run or fails, and the test then skips.
std::vector<LspciFunction> lspci_functions() {
  std::vector<LspciFunction> out;
  platform::CommandResult r = run({"lspci", "-D", "-n"});
  if (!r.started || r.exit_status != 0) return out;
  for (const std::string& line : host::SplitLines(r.output)) {
    LspciFunction f{};
    unsigned d, b, s, fn, v, id, rev;
    f.revision = -1;
    // Reads lines such as "0000:00:1f.2 0601: 1234:5678 (rev 02)". The class is read but not
    // stored or counted, so a line with a revision gives 7 and one without gives 6. Fewer means
    // that the line is not a function.
    int got = std::sscanf(line.c_str(), "%x:%x:%x.%x %*x: %x:%x (rev %x)", &d, &b, &s, &fn, &v,
                          &id, &rev);
    if (got < 6) continue;
    f.domain = d, f.bus = b, f.device = s, f.function = fn;
    f.vendor = static_cast<uint16_t>(v);
    f.device_id = static_cast<uint16_t>(id);
    if (got == 7) f.revision = static_cast<int>(rev);
    char slot[32];
    std::snprintf(slot, sizeof slot, "%04x:%02x:%02x.%x", d, b, s, fn);
    platform::CommandResult names = run({"lspci", "-vmm", "-s", slot});
    for (const std::string& l : host::SplitLines(names.output)) {
      // A line has the form "Device:", a tab and the name. Adding 2 steps over the colon and the
      // tab.
      size_t tab = l.find(":\t");
      if (tab != std::string::npos) f.names[l.substr(0, tab)] = l.substr(tab + 2);
    }
    out.push_back(f);
  }
  return out;
}

TEST(RealHostTest, PciFunctionsAndNamesMatchLspci) {
  if (!ok({"lspci", "--version"})) GTEST_SKIP() << "lspci (pciutils) is not installed";
  std::string devices;
  if (platform::linux_platform().read_file("/proc/bus/pci/devices", devices) != 0)
    GTEST_SKIP() << "no /proc/bus/pci/devices on this machine";
  std::vector<LspciFunction> expected = lspci_functions();
  if (expected.empty()) GTEST_SKIP() << "lspci lists no PCI function";

  NODE_LIST* list = GetAllPciDevInfo();
  ASSERT_NE(nullptr, list);
  // Both sides must list the same number of functions, which also catches entries that lspci does
  // not know.
  ASSERT_EQ(static_cast<int>(expected.size()), GetNodeCount(list));

  const char* ids = "/usr/share/misc/pci.ids";
  size_t got = 0;
  char byte = 0;
  // Reads zero bytes, just to learn whether the file can be read. Without it the numbers are still
  // compared, but not the names.
  bool have_ids = platform::linux_platform().read_at(ids, 0, &byte, 0, got) == 0;
  for (const LspciFunction& f : expected) {
    SCOPED_TRACE(::testing::Message() << std::hex << f.domain << ":" << f.bus << ":" << f.device
                                      << "." << f.function);
    // Looks the function up by its position, so the two lists may be in different orders.
    PCI_DEV_INFO* dev = FindPciDevInfo(list, f.domain, f.bus, f.device, f.function);
    ASSERT_NE(nullptr, dev);
    EXPECT_EQ(f.vendor, dev->dev_vendor_id);
    EXPECT_EQ(f.device_id, dev->dev_device_id);
    if (geteuid() == 0 && f.revision >= 0) {
      EXPECT_EQ(f.revision, dev->dev_config[8]);
    }
    // The vendor number is stored low byte first. This shows that the configuration read belongs
    // to the right function.
    EXPECT_EQ(f.vendor, dev->dev_config[0] | (dev->dev_config[1] << 8));
    if (!have_ids) continue;
    char vendor[80] = "", product[256] = "";
    // The maker's path is left empty, so the names come from the system file alone.
    EXPECT_EQ(0, GetProdInfo(dev, ids, "", vendor, sizeof vendor, product, sizeof product, 1));
    // A key that lspci did not print gives an empty string; a function without a subsystem name
    // has no "SDevice", for instance.
    auto name = [&](const char* key) {
      auto it = f.names.find(key);
      return it == f.names.end() ? std::string() : it->second;
    };
    // lspci writes "Vendor" and the number when it has no name, so there is nothing to compare
    // with.
    if (name("Vendor").compare(0, 7, "Vendor ") != 0) {
      EXPECT_EQ(name("Vendor"), vendor);
    }
    if (name("Device").compare(0, 7, "Device ") == 0) {
      // Compares the 15 characters of the fixed text and leaves out the number that follows.
      EXPECT_EQ(0, std::strncmp(product, "Unknown device ", 15)) << product;
    } else {
      // GetProdInfo prefers the subsystem name where the file has one, so either name is right.
      EXPECT_TRUE(product == name("Device") || product == name("SDevice"))
          << product << " / " << name("Device") << " / " << name("SDevice");
    }
  }
  FreePciDevList(list);
}

}  // namespace
