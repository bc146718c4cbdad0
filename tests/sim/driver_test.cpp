// The simulated driver answers driver requests through the platform seam.
#include <gtest/gtest.h>

#include <cerrno>

#include "sim_fixture.h"

using namespace simtest;

namespace {

// Sends driver requests through the installed platform and checks the errno they return along with
// the state of the simulated adapter behind them. A test starts with its own host and one adapter
// reached as eth1; ScopedPlatform makes that host the current platform, so it has to be declared
// after the host and is destroyed before it. Helpers such as read_nvm and ethtool return 0 or a
// positive errno. Tests change the adapter or host directly between requests, which works because
// the driver answers from their present state. The parameterised suite reuses the same fixture for
// refused EEPROM requests, and a derived driver shows which parts of the generic one can be
// replaced.
class DriverTest : public ::testing::Test {
 protected:
  sim::Host host;
  platform::ScopedPlatform use{host};
  // Must stay a reference to what add_adapter returns: the tests alter the driver's answers and
  // inspect its NVM through it, which a detached copy would not allow.
  sim::Adapter& adapter = host.add_adapter(standard_adapter());
};

TEST_F(DriverTest, DriverInformationReportsTheAdapterIdentity) {
  ethtool_drvinfo info{};
  info.cmd = ETHTOOL_GDRVINFO;
  ASSERT_EQ(0, ethtool("eth1", &info));
  EXPECT_STREQ("velkx", info.driver);
  EXPECT_STREQ("7.12.4", info.version);
  EXPECT_STREQ("bc 7.10.4 PHY:1.2.3", info.fw_version);
  EXPECT_STREQ("0000:03:00.0", info.bus_info);
  // The dump length follows the NVM size; it drops to 0 once the NVM is cleared, as a later test
  // checks.
  EXPECT_EQ(4096u, info.eedump_len);
  EXPECT_EQ(0x1000u, info.regdump_len);
  EXPECT_EQ(12u, info.n_stats);
  EXPECT_EQ(5u, info.testinfo_len);
}

// The firmware field holds 32 bytes, so of 40 characters 31 survive and the last byte is the
// terminator. Building a std::string from the field relies on that terminator being there.
TEST_F(DriverTest, OverlongTextsAreCutToTheFieldWithATerminator) {
  adapter.firmware_version = std::string(40, 'f');
  ethtool_drvinfo info{};
  info.cmd = ETHTOOL_GDRVINFO;
  ASSERT_EQ(0, ethtool("eth1", &info));
  EXPECT_EQ(std::string(31, 'f'), std::string(info.fw_version));
}

TEST_F(DriverTest, LinkFollowsTheAdapterAndTheInterfaceState) {
  // Seeded with 7, which is neither possible answer, so the 1 read back must have been written by
  // the driver.
  ethtool_value v{ETHTOOL_GLINK, 7};
  ASSERT_EQ(0, ethtool("eth1", &v));
  EXPECT_EQ(1u, v.data);
  adapter.link_up = false;
  ASSERT_EQ(0, ethtool("eth1", &v));
  EXPECT_EQ(0u, v.data);
  // The adapter's link is restored first, so that the cleared IFF_UP flag alone explains the 0
  // below.
  adapter.link_up = true;
  host.find_interface("eth1")->flags &= ~IFF_UP;
  ASSERT_EQ(0, ethtool("eth1", &v));
  EXPECT_EQ(0u, v.data);
}

TEST_F(DriverTest, EepromReadReturnsTheNvmBytes) {
  std::vector<uint8_t> got(1000);
  ASSERT_EQ(0, read_nvm("eth1", 3000, got));
  EXPECT_EQ(std::vector<uint8_t>(adapter.nvm.begin() + 3000, adapter.nvm.begin() + 4000), got);
  std::vector<uint8_t> last(1);
  // Offset 4095 with length 1 ends exactly at 4096, the last range that still fits.
  ASSERT_EQ(0, read_nvm("eth1", 4095, last));
  EXPECT_EQ(adapter.nvm[4095], last[0]);
}

TEST_F(DriverTest, EepromWriteChangesExactlyTheAddressedBytes) {
  std::vector<uint8_t> before = adapter.nvm;
  // 1024 bytes is the largest request this adapter accepts; 1025 is refused in the cases below.
  std::vector<uint8_t> data = pattern(1024, 0x55);
  ASSERT_EQ(0, write_nvm("eth1", 16, data));
  // The whole NVM is compared with a patched copy, so a stray change outside bytes 16 to 1039
  // fails the test as surely as a missing one inside.
  std::vector<uint8_t> expected = before;
  std::copy(data.begin(), data.end(), expected.begin() + 16);
  EXPECT_EQ(expected, adapter.nvm);
  // The counter counts requests, not bytes.
  EXPECT_EQ(1u, adapter.nvm_writes());

  std::vector<uint8_t> back(1024);
  ASSERT_EQ(0, read_nvm("eth1", 16, back));
  EXPECT_EQ(data, back);
}

// One request that must be refused. The name becomes the test's suffix, so it has to be unique and
// alphanumeric, and len sets the size of the buffer handed to the driver.
struct EepromCase {
  const char* name;
  uint32_t cmd;
  uint32_t magic;
  uint32_t offset;
  size_t len;
  int expected;
};

class EepromRefusals : public DriverTest, public ::testing::WithParamInterface<EepromCase> {};

// The NVM is compared for reads too, so a refused request of either kind must leave it as it was.
TEST_P(EepromRefusals, AreRefusedAndLeaveTheNvmAlone) {
  const EepromCase& c = GetParam();
  std::vector<uint8_t> before = adapter.nvm;
  std::vector<uint8_t> data(c.len, 0x5a);
  EXPECT_EQ(c.expected, eeprom("eth1", c.cmd, c.magic, c.offset, data));
  EXPECT_EQ(before, adapter.nvm);
}

// Each row breaks one rule. The range cases overrun 4096 bytes: 4090 + 16 gives 4106 and 4095 + 2
// gives 4097. In OffsetWraps, 0xfffffff8 + 16 comes to 8 in 32 bits, so an end computed in that
// width would look valid. Writes need kMagic, while reads pass 0 and are refused for other
// reasons.
INSTANTIATE_TEST_SUITE_P(
    Cases, EepromRefusals,
    ::testing::Values(
        EepromCase{"ReadAboveRequestLimit", ETHTOOL_GEEPROM, 0, 0, 1025, EINVAL},
        EepromCase{"WriteAboveRequestLimit", ETHTOOL_SEEPROM, kMagic, 0, 1025, EINVAL},
        EepromCase{"WrongMagic", ETHTOOL_SEEPROM, kMagic ^ 1, 0, 16, EINVAL},
        EepromCase{"ZeroMagic", ETHTOOL_SEEPROM, 0, 0, 16, EINVAL},
        EepromCase{"ReadPastTheEnd", ETHTOOL_GEEPROM, 0, 4090, 16, EINVAL},
        EepromCase{"WritePastTheEnd", ETHTOOL_SEEPROM, kMagic, 4095, 2, EINVAL},
        EepromCase{"OffsetWraps", ETHTOOL_GEEPROM, 0, 0xfffffff8u, 16, EINVAL},
        EepromCase{"ZeroLengthRead", ETHTOOL_GEEPROM, 0, 0, 0, EINVAL},
        EepromCase{"ZeroLengthWrite", ETHTOOL_SEEPROM, kMagic, 0, 0, EINVAL}),
    [](const ::testing::TestParamInfo<EepromCase>& i) { return std::string(i.param.name); });

TEST_F(DriverTest, UnlimitedAdapterTakesTheWholeNvmInOneRequest) {
  // A limit of 0 means no limit, so 4096 bytes pass in one request where 1025 would otherwise
  // fail.
  adapter.eeprom_request_limit = 0;
  std::vector<uint8_t> all(4096);
  ASSERT_EQ(0, read_nvm("eth1", 0, all));
  EXPECT_EQ(adapter.nvm, all);
}

TEST_F(DriverTest, AdapterWithoutNvmHasNoEepromAccess) {
  adapter.nvm.clear();
  std::vector<uint8_t> got(4);
  // A missing NVM is reported as unsupported, not as the EINVAL that a range past the end gets.
  EXPECT_EQ(EOPNOTSUPP, read_nvm("eth1", 0, got));
  ethtool_drvinfo info{};
  info.cmd = ETHTOOL_GDRVINFO;
  ASSERT_EQ(0, ethtool("eth1", &info));
  EXPECT_EQ(0u, info.eedump_len);
}

TEST_F(DriverTest, UnknownRequestsAreNotSupported) {
  ethtool_cmd settings{};
  settings.cmd = ETHTOOL_GSET;
  EXPECT_EQ(EOPNOTSUPP, ethtool("eth1", &settings));

  ifreq ifr = request_for("eth1");
  EXPECT_EQ(EOPNOTSUPP, platform::current().net_request("eth1", SIOCGMIIPHY, &ifr));
  EXPECT_EQ(EOPNOTSUPP, platform::current().net_request("eth1", SIOCDEVPRIVATE + 7, &ifr));
}

TEST_F(DriverTest, InterfaceWithoutDriverAnswersNotSupported) {
  host.add_interface(sim::Interface::loopback());
  ethtool_drvinfo info{};
  info.cmd = ETHTOOL_GDRVINFO;
  // The interface exists but has no adapter, which must stay distinct from the ENODEV of an
  // unknown name.
  EXPECT_EQ(EOPNOTSUPP, ethtool("lo", &info));
  ifreq ifr = request_for("lo");
  EXPECT_EQ(EOPNOTSUPP, platform::current().net_request("lo", SIOCGMIIREG, &ifr));
}

TEST_F(DriverTest, UnknownInterfaceIsNoDevice) {
  ethtool_drvinfo info{};
  info.cmd = ETHTOOL_GDRVINFO;
  EXPECT_EQ(ENODEV, ethtool("eth9", &info));
  ifreq ifr = request_for("eth9");
  EXPECT_EQ(ENODEV, platform::current().net_request("eth9", SIOCGMIIPHY, &ifr));
}

TEST_F(DriverTest, WithoutPrivilegeOnlyTheOpenCommandsPass) {
  host.set_privileged(false);
  ethtool_drvinfo info{};
  info.cmd = ETHTOOL_GDRVINFO;
  EXPECT_EQ(0, ethtool("eth1", &info));
  std::vector<uint8_t> got(16);
  EXPECT_EQ(EPERM, read_nvm("eth1", 0, got));
  EXPECT_EQ(EPERM, write_nvm("eth1", 0, got));
  ifreq ifr = request_for("eth1");
  // With privilege this request gives EOPNOTSUPP, so EPERM here shows that the permission check
  // comes before the driver's own answer.
  EXPECT_EQ(EPERM, platform::current().net_request("eth1", SIOCGMIIPHY, &ifr));
  EXPECT_EQ(EPERM, platform::current().net_request("eth1", SIOCSIFFLAGS, &ifr));
}

TEST_F(DriverTest, SecondNameForTheSameFunctionReachesTheSameNvm) {
  // A driver that answers only under the "p" name: the plain name refuses.
  sim::Interface p = sim::Interface::ethernet("peth1", adapter.mac);
  // Both names point at one adapter, while the fault below is tied to eth1, so peth1 still gets
  // through to the same bytes.
  p.adapter = &adapter;
  host.add_interface(p);
  host.fail_request("eth1", SIOCETHTOOL, EOPNOTSUPP);
  std::vector<uint8_t> got(8);
  EXPECT_EQ(EOPNOTSUPP, read_nvm("eth1", 8, got));
  ASSERT_EQ(0, read_nvm("peth1", 8, got));
  EXPECT_EQ(std::vector<uint8_t>(adapter.nvm.begin() + 8, adapter.nvm.begin() + 16), got);
}

// A family driver extends the generic one through its hooks.
class RegisterSelectorDriver : public sim::GenericDriver {
 public:
  // Ordinary reads carry magic 0, so this value diverts a read to the registers without disturbing
  // them.
  static constexpr uint32_t kSelector = 0x52454721;
  RegisterSelectorDriver() : GenericDriver(kMagic) {}

 protected:
  // Treats the offset as a register index when the selector matches and hands anything else to the
  // generic driver. Offset 4 reads the register at byte 0x10. The offset is widened before the
  // multiplication because 0x40000000 * 4 would wrap to 0 in 32 bits. The length must be 4, the
  // size of the value copied out.
  int get_eeprom(sim::DriverRequest& rq, ethtool_eeprom& hdr, uint8_t* data) override {
    if (hdr.magic != kSelector) return GenericDriver::get_eeprom(rq, hdr, data);
    if (hdr.len != 4) return EINVAL;
    uint32_t v = rq.adapter->registers->reg32(uint64_t{hdr.offset} * 4);
    std::memcpy(data, &v, 4);
    return 0;
  }
  // Gives fixed answers whatever was asked, where the generic driver returns EOPNOTSUPP, so the
  // test can tell that the override ran.
  int mii(sim::DriverRequest&, mii_ioctl_data& d) override {
    d.phy_id = 1;
    d.val_out = 0x7949;
    return 0;
  }
};

TEST_F(DriverTest, DerivedDriverOverridesOneCommandAndKeepsTheRest) {
  sim::Adapter other = standard_adapter("0000:04:00.0", "eth2");
  other.driver = std::make_shared<RegisterSelectorDriver>();
  // The driver is set before the adapter joins the host, and the registers are then changed
  // through the returned reference, not through the local variable.
  sim::Adapter& a = host.add_adapter(other);
  a.registers->set_reg32(0x10, 0xcafe0001);

  std::vector<uint8_t> word(4);
  ASSERT_EQ(0, eeprom("eth2", ETHTOOL_GEEPROM, RegisterSelectorDriver::kSelector, 4, word));
  // 0xcafe0001 arrives in little-endian byte order.
  EXPECT_EQ((std::vector<uint8_t>{0x01, 0x00, 0xfe, 0xca}), word);
  ASSERT_EQ(0, read_nvm("eth2", 0, word));
  EXPECT_EQ(std::vector<uint8_t>(a.nvm.begin(), a.nvm.begin() + 4), word);

  ifreq ifr = request_for("eth2");
  ASSERT_EQ(0, platform::current().net_request("eth2", SIOCGMIIPHY, &ifr));
  mii_ioctl_data d;
  // The MII data overlays the request's union, so it is copied out instead of read through a cast
  // pointer.
  std::memcpy(&d, &ifr.ifr_ifru, sizeof d);
  EXPECT_EQ(1, d.phy_id);
  EXPECT_EQ(0x7949, d.val_out);
}

}  // namespace
