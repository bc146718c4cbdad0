// The sysfs and procfs view of a simulated adapter follows the Linux layout.
#include <gtest/gtest.h>

#include <cerrno>

#include "sim/sysfs.h"
#include "sim_fixture.h"

using namespace simtest;

namespace {

// Members are initialised in the order declared, and p must come after use, or it would refer to
// the platform that was current before. adapter refers to the object inside host, so a test that
// changes it changes what the host shows.
class SysfsTest : public ::testing::Test {
 protected:
  sim::Host host;
  platform::ScopedPlatform use{host};
  sim::Adapter& adapter = host.add_adapter(standard_adapter());
  platform::Platform& p = platform::current();

  // A failure is recorded with its path and the test goes on, since the fatal ASSERT macros cannot
  // be used in a function that returns a value.
  std::string read(const std::string& path) {
    std::string out;
    EXPECT_EQ(0, p.read_file(path, out)) << path;
    return out;
  }
  std::string link(const std::string& path) {
    std::string out;
    EXPECT_EQ(0, p.read_link(path, out)) << path;
    return out;
  }
};

TEST_F(SysfsTest, LinksCarryTheKernelsRelativeTargets) {
  EXPECT_EQ("../../devices/pci0000:00/0000:03:00.0/net/eth1", link("/sys/class/net/eth1"));
  // Targets are relative to the real directory, not to the path used here. From
  // devices/pci0000:00/0000:03:00.0/net/eth1, three steps up lead to pci0000:00, and the last part
  // names the function again.
  EXPECT_EQ("../../../0000:03:00.0", link("/sys/class/net/eth1/device"));
  EXPECT_EQ("../../../devices/pci0000:00/0000:03:00.0", link("/sys/bus/pci/devices/0000:03:00.0"));
  EXPECT_EQ("../../../bus/pci/drivers/velkx", link("/sys/bus/pci/devices/0000:03:00.0/driver"));
  EXPECT_EQ("../../../../devices/pci0000:00/0000:03:00.0",
            link("/sys/bus/pci/drivers/velkx/0000:03:00.0"));
  EXPECT_EQ("../../../../module/velkx", link("/sys/bus/pci/drivers/velkx/module"));
}

TEST_F(SysfsTest, DeviceAttributesInKernelFormat) {
  const std::string d = "/sys/bus/pci/devices/0000:03:00.0/";
  EXPECT_EQ("0x1f0a\n", read(d + "vendor"));
  EXPECT_EQ("0x16a1\n", read(d + "device"));
  EXPECT_EQ("0x1f0b\n", read(d + "subsystem_vendor"));
  EXPECT_EQ("0x0042\n", read(d + "subsystem_device"));
  EXPECT_EQ("0x020000\n", read(d + "class"));
  EXPECT_EQ("0x10\n", read(d + "revision"));
  EXPECT_EQ("16\n", read(d + "irq"));
  // The IDs are padded to eight uppercase hex digits, and class 0x020000 is split into bc02, sc00
  // and i00.
  EXPECT_EQ("pci:v00001F0Ad000016A1sv00001F0Bsd00000042bc02sc00i00\n",
            read("/sys/class/net/eth1/device/modalias"));
  EXPECT_EQ("7.12.4\n", read("/sys/module/velkx/version"));
  EXPECT_EQ("7.12.4\n", read("/sys/class/net/eth1/device/driver/module/version"));

  std::string res = read(d + "resource");
  char line[128];
  // The end address is inclusive, so a 64 KiB BAR ends at base + 0xffff.
  std::snprintf(line, sizeof line, "0x%016llx 0x%016llx 0x0000000000140204\n",
                static_cast<unsigned long long>(adapter.bar0_base),
                static_cast<unsigned long long>(adapter.bar0_base + 0xffff));
  EXPECT_EQ(0u, res.find(line));
  EXPECT_EQ(13, std::count(res.begin(), res.end(), '\n'));
}

TEST_F(SysfsTest, NetAttributesFollowTheInterface) {
  const std::string n = "/sys/class/net/eth1/";
  EXPECT_EQ("00:10:18:aa:bb:cc\n", read(n + "address"));
  // 0x1003 is UP, BROADCAST and MULTICAST. RUNNING is absent here even with carrier, unlike in the
  // answer to SIOCGIFFLAGS.
  EXPECT_EQ("0x1003\n", read(n + "flags"));
  EXPECT_EQ("up\n", read(n + "operstate"));
  EXPECT_EQ("1\n", read(n + "carrier"));
  EXPECT_EQ("1500\n", read(n + "mtu"));
  // No loopback was added in this fixture, so eth1 is the first interface.
  EXPECT_EQ("1\n", read(n + "ifindex"));
  EXPECT_EQ("1\n", read(n + "type"));

  adapter.link_up = false;
  EXPECT_EQ("down\n", read(n + "operstate"));
  EXPECT_EQ("0\n", read(n + "carrier"));
  host.find_interface("eth1")->flags &= ~IFF_UP;
  std::string out;
  // Carrier cannot be read while the interface is down. The platform is called directly because
  // the read helper expects success.
  EXPECT_EQ(EINVAL, p.read_file(n + "carrier", out));
  EXPECT_EQ("0x1002\n", read(n + "flags"));
}

TEST_F(SysfsTest, ConfigurationSpaceIsTheAdaptersBytes) {
  // The buffer is 16 bytes longer than the space, so a count of 4096 shows that the read stops at
  // the end.
  uint8_t buf[4096 + 16];
  size_t got = 0;
  ASSERT_EQ(0, p.read_at("/sys/class/net/eth1/device/config", 0, buf, sizeof buf, got));
  ASSERT_EQ(4096u, got);
  EXPECT_EQ(0, std::memcmp(buf, adapter.config.data(), 4096));
  // Fields are little-endian: byte 0 is 0x0a and byte 1 is 0x1f.
  EXPECT_EQ(0x1f0a, buf[0] | buf[1] << 8);
  EXPECT_EQ(0x0042, buf[0x2e] | buf[0x2f] << 8);
  // The low four bits of a memory BAR describe its type, and 0x4 marks a 64-bit one; the address
  // itself starts above them.
  EXPECT_EQ((adapter.bar0_base & 0xfffffff0u) | 0x4u, adapter.config32(0x10));

  ASSERT_EQ(0, p.read_at(sim::sysfs::proc_config_path(adapter.pci), 0x2c, buf, 4, got));
  EXPECT_EQ(4u, got);
  EXPECT_EQ("/proc/bus/pci/03/00.0", sim::sysfs::proc_config_path(adapter.pci));
}

// Walks the capability list the way a reader of configuration space does.
int find_capability(const std::vector<uint8_t>& c, uint8_t id) {
  // The byte at 0x34 points to the first entry; each entry holds its ID and then the offset of the
  // next, with 0 ending the list. Stopping at 0xff keeps ptr + 1 within 256 bytes. The step limit
  // ends a list that loops: the 192 bytes after the header hold at most 48 four-byte entries.
  for (unsigned ptr = c[0x34], steps = 0; ptr && ptr < 0xff && steps < 48; ++steps) {
    if (c[ptr] == id) return static_cast<int>(ptr);
    ptr = c[ptr + 1];
  }
  return -1;
}

TEST_F(SysfsTest, ConfigurationSpaceHasPowerManagementAndExpressCapabilities) {
  int pm = find_capability(adapter.config, 0x01);
  ASSERT_GT(pm, 0);
  // The control register lies four bytes into the power management capability, and its low two
  // bits are the power state.
  EXPECT_EQ(0, adapter.config[pm + 4] & 3);  // D0
  adapter.set_power_state(3);
  EXPECT_EQ(3, adapter.config[pm + 4] & 3);
  EXPECT_GT(find_capability(adapter.config, 0x10), 0);

  sim::Adapter conventional = standard_adapter("0000:05:00.0", "eth5");
  // Set before the adapter is added, and checked on the reference the host returns, not on this
  // local. A 256-byte space has no Express capability but keeps power management.
  conventional.config_size = 256;
  sim::Adapter& c = host.add_adapter(conventional);
  EXPECT_EQ(256u, c.config.size());
  EXPECT_EQ(-1, find_capability(c.config, 0x10));
  EXPECT_GT(find_capability(c.config, 0x01), 0);
}

TEST_F(SysfsTest, ConfigurationWritesLandAndRunTheHook) {
  std::vector<std::pair<uint64_t, size_t>> seen;
  // The hook captures seen by reference, so it may run only while this test body does.
  adapter.on_config_write = [&](sim::Adapter& a, uint64_t off, size_t len) {
    seen.emplace_back(off, len);
    if (off == 0x78) a.config[0x80] = 0x99;  // a family's window: select, then read
  };
  uint32_t sel = 0x808;
  ASSERT_EQ(0, p.write_at("/sys/bus/pci/devices/0000:03:00.0/config", 0x78, &sel, 4));
  EXPECT_EQ(0x808u, adapter.config32(0x78));
  uint8_t b = 0;
  size_t got = 0;
  ASSERT_EQ(0, p.read_at("/sys/bus/pci/devices/0000:03:00.0/config", 0x80, &b, 1, got));
  EXPECT_EQ(0x99, b);
  // One write of four bytes gives one call with its offset and whole length, not a call for each
  // byte.
  EXPECT_EQ((std::vector<std::pair<uint64_t, size_t>>{{0x78, 4}}), seen);

  // Past the end only what fits is taken.
  EXPECT_EQ(EIO, p.write_at("/sys/bus/pci/devices/0000:03:00.0/config", 4094, &sel, 4));
  // Two of the four bytes fit at 4094. They are stored although the call reports EIO, and the
  // first is 0x08, the low byte of 0x808.
  EXPECT_EQ(0x08, adapter.config[4094]);
}

TEST_F(SysfsTest, WithoutPrivilegeConfigurationSpaceIsTheFirst64Bytes) {
  host.set_privileged(false);
  uint8_t buf[256];
  size_t got = 0;
  ASSERT_EQ(0, p.read_at("/sys/bus/pci/devices/0000:03:00.0/config", 0, buf, sizeof buf, got));
  // The shortened read still counts as success, so a caller has to look at the count; the write is
  // refused outright.
  EXPECT_EQ(64u, got);
  uint32_t v = 1;
  EXPECT_EQ(EACCES, p.write_at("/sys/bus/pci/devices/0000:03:00.0/config", 0x78, &v, 4));
}

TEST_F(SysfsTest, ARefusedConfigurationOpenHidesBothNodesFromTheDeviceRoadOnly) {
  const std::string sys = "/sys/bus/pci/devices/0000:03:00.0/config";
  const std::string proc = "/proc/bus/pci/03/00.0";
  platform::FileInfo info;
  host.fail_config_open(adapter.pci, EACCES);
  EXPECT_EQ(EACCES, p.stat(sys, info, true));
  EXPECT_EQ(EACCES, p.stat(proc, info, true));
  EXPECT_EQ(0, p.stat("/sys/bus/pci/devices/0000:03:00.0/vendor", info, true));
  uint8_t b[4] = {};
  size_t got = 0;
  // Only stat reports the refusal; reading the same bytes through the interface's sysfs path still
  // works.
  ASSERT_EQ(0, p.read_at("/sys/class/net/eth1/device/config", 0, b, 4, got));
  EXPECT_EQ(4u, got);
  // An error of 0 lifts the refusal.
  host.fail_config_open(adapter.pci, 0);
  EXPECT_EQ(0, p.stat(sys, info, true));
  EXPECT_EQ(0, p.stat(proc, info, true));
}

TEST_F(SysfsTest, ProcListsDevicesAndInterfaces) {
  std::string devices = read("/proc/bus/pci/devices");
  char expected[256];
  // 0300 is bus 03 with device and function 0. The interrupt is in hex, so 10 is the 16 that the
  // irq attribute shows in decimal.
  std::snprintf(expected, sizeof expected, "0300\t1f0a16a1\t10\t%16llx\t%16x\t%16x",
                static_cast<unsigned long long>(adapter.bar0_base | 4), 0, 0);
  EXPECT_EQ(0u, devices.find(expected)) << devices;
  // The size of BAR 0, 0x10000 or 64 KiB, padded to 16 columns.
  EXPECT_NE(std::string::npos, devices.find("\t           10000\t"));
  EXPECT_NE(std::string::npos, devices.find("\tvelkx\n"));

  host.find_interface("eth1")->ipv6 = {{"fe80::1", 64}};
  // After the address come the interface index, the prefix length in hex (0x40 is 64), the
  // link-local scope 20 and the permanent flag 80.
  EXPECT_EQ("fe800000000000000000000000000001 01 40 20 80     eth1\n",
            read("/proc/net/if_inet6"));

  std::string dev = read("/proc/net/dev");
  EXPECT_EQ(0u, dev.find("Inter-|   Receive"));
  EXPECT_NE(std::string::npos, dev.find("\n  eth1:       0       0    0"));
}

TEST_F(SysfsTest, ChangedDriverIsRepublished) {
  adapter.driver_name = "velk";
  adapter.driver_version = "2.0.1";
  // A new driver name or version needs this call before the checks below; carrier and interface
  // flags are seen without it.
  host.refresh_sysfs(adapter);
  EXPECT_EQ("../../../bus/pci/drivers/velk", link("/sys/bus/pci/devices/0000:03:00.0/driver"));
  EXPECT_FALSE(host.exists("/sys/bus/pci/drivers/velkx/0000:03:00.0"));
  EXPECT_EQ("2.0.1\n", read("/sys/class/net/eth1/device/driver/module/version"));
  EXPECT_EQ("0x1003\n", read("/sys/class/net/eth1/flags"));
}

TEST_F(SysfsTest, FunctionWithoutInterfaceHasOnlyItsPciView) {
  // An empty interface name gives a function without a network interface. The nonzero domain shows
  // in the procfs path as 0001:81, whereas domain 0 is left out.
  sim::Adapter storage = standard_adapter("0001:81:00.2", "");
  storage.driver_name = "ardoi";
  host.add_adapter(storage);
  EXPECT_EQ("0x1f0a\n", read("/sys/bus/pci/drivers/ardoi/0001:81:00.2/vendor"));
  EXPECT_EQ("/proc/bus/pci/0001:81/00.2", sim::sysfs::proc_config_path(storage.pci));
  EXPECT_TRUE(host.exists("/proc/bus/pci/0001:81/00.2"));
  std::vector<std::string> names;
  ASSERT_EQ(0, p.list_dir("/sys/class/net", names));
  EXPECT_EQ(std::vector<std::string>{"eth1"}, names);
}

}  // namespace
