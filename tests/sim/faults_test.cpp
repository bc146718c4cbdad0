// Injected faults do what they say, and every request is recorded.
#include <gtest/gtest.h>

#include <cerrno>

#include "sim_fixture.h"
#include "tests/support/child_process.h"

using namespace simtest;

namespace {

// Arms faults on the adapter or the host, issues requests through the platform, and checks which
// calls fail, what a failed write leaves behind and what the host logged. NVM faults are set on
// the adapter by write number, request faults on the host by interface and command, with counts
// that decide when they start and stop. A fault has to be armed before the calls it should hit.
// The fixture installs a fresh host with one adapter, eth1, so neither faults nor logs carry over
// between tests.
class FaultsTest : public ::testing::Test {
 protected:
  sim::Host host;
  platform::ScopedPlatform use{host};
  sim::Adapter& adapter = host.add_adapter(standard_adapter());
};

TEST_F(FaultsTest, NthNvmWriteFailsAndLeavesThePartialWrite) {
  const std::vector<uint8_t> before = adapter.nvm;
  // Picks the second write from here on, and lets 3 of its bytes land before EIO is returned. The
  // writes around it are untouched by the fault.
  adapter.fail_nvm_write(2, EIO, 3);
  std::vector<uint8_t> first = pattern(16, 1), second = pattern(16, 2), third = pattern(16, 3);
  EXPECT_EQ(0, write_nvm("eth1", 0, first));
  EXPECT_EQ(EIO, write_nvm("eth1", 100, second));
  EXPECT_EQ(0, write_nvm("eth1", 200, third));

  std::vector<uint8_t> expected = before;
  std::copy(first.begin(), first.end(), expected.begin());
  // Of the 16 bytes sent to offset 100, those at 100 to 102 are expected to change.
  std::copy(second.begin(), second.begin() + 3, expected.begin() + 100);
  std::copy(third.begin(), third.end(), expected.begin() + 200);
  EXPECT_EQ(expected, adapter.nvm);
  // The failed write counts as well.
  EXPECT_EQ(3u, adapter.nvm_writes());
}

TEST_F(FaultsTest, ATornNvmWriteLandsTheFirstHalfOfTheRequest) {
  std::vector<uint8_t> expected = adapter.nvm;
  // Half of an odd length rounds down: of 15 bytes, 7 land, at offsets 40 to 46.
  adapter.fail_nvm_write(1, EIO, sim::Adapter::kTornHalf);
  const std::vector<uint8_t> data = pattern(15, 4);
  EXPECT_EQ(EIO, write_nvm("eth1", 40, data));
  std::copy(data.begin(), data.begin() + 7, expected.begin() + 40);
  EXPECT_EQ(expected, adapter.nvm);
}

TEST_F(FaultsTest, NvmWriteFailureWithoutPartialChangesNothing) {
  const std::vector<uint8_t> before = adapter.nvm;
  // With no partial length given, the failing write stores nothing.
  adapter.fail_nvm_write(1, ETIMEDOUT);
  EXPECT_EQ(ETIMEDOUT, write_nvm("eth1", 0, pattern(64, 9)));
  EXPECT_EQ(before, adapter.nvm);
}

// Two processes on one part: once shared, what a forked child writes is
// what the parent's driver reads, and nvm takes it when asked.
TEST_F(FaultsTest, ASharedNvmShowsAForkedChildsWritesToItsParent) {
  const std::vector<uint8_t> before = adapter.nvm;
  // Sharing has to be set up before the fork, since ordinary memory is separate in the two
  // processes afterwards.
  ASSERT_TRUE(adapter.share_nvm_over_fork());
  const std::vector<uint8_t> data = pattern(32, 5);
  // The child's return value is the route by which its outcome reaches the parent; here it is the
  // errno of the write.
  ASSERT_EQ(testsupport::run_in_child([&] { return write_nvm("eth1", 64, data); }), 0);
  std::vector<uint8_t> seen(32);
  ASSERT_EQ(0, read_nvm("eth1", 64, seen));
  EXPECT_EQ(seen, data);
  // The driver already reads the shared bytes, but the nvm vector and the write counter belong to
  // this process and stay as they were until load_shared_nvm copies the shared bytes in.
  EXPECT_EQ(adapter.nvm, before) << "the parent's own writes only";
  EXPECT_EQ(adapter.nvm_writes(), 0u);
  ASSERT_TRUE(adapter.load_shared_nvm());
  std::vector<uint8_t> expected = before;
  std::copy(data.begin(), data.end(), expected.begin() + 64);
  EXPECT_EQ(adapter.nvm, expected);
  // The parent's writes reach the child as well.
  ASSERT_EQ(0, write_nvm("eth1", 0, pattern(8, 9)));
  // The comparison is folded into the return value, because a test failure recorded inside the
  // child would be lost with it.
  EXPECT_EQ(testsupport::run_in_child([&] {
              std::vector<uint8_t> got(8);
              return read_nvm("eth1", 0, got) == 0 && got == pattern(8, 9) ? 0 : 1;
            }),
            0);
}

TEST_F(FaultsTest, EthtoolCommandFailsForTheNextCallsOnly) {
  // The count of 2 is used up by EEPROM reads alone: the driver information request in between
  // passes and does not consume it, so the second read still fails and the third succeeds.
  host.fail_ethtool("eth1", ETHTOOL_GEEPROM, EBUSY, 2);
  std::vector<uint8_t> got(4);
  EXPECT_EQ(EBUSY, read_nvm("eth1", 0, got));
  ethtool_drvinfo info{};
  info.cmd = ETHTOOL_GDRVINFO;
  EXPECT_EQ(0, ethtool("eth1", &info));  // other commands pass
  EXPECT_EQ(EBUSY, read_nvm("eth1", 0, got));
  EXPECT_EQ(0, read_nvm("eth1", 0, got));
}

TEST_F(FaultsTest, RequestFaultOnAnyInterfaceAlwaysAndAfterSkipping) {
  host.add_interface(sim::Interface::loopback());
  // No count is given, and the fault holds for lo and eth1 alike until clear_request_faults
  // removes it.
  host.fail_request("", SIOCGIFMTU, EPERM);
  ifreq ifr = request_for("lo");
  EXPECT_EQ(EPERM, platform::current().net_request("lo", SIOCGIFMTU, &ifr));
  ifr = request_for("eth1");
  EXPECT_EQ(EPERM, platform::current().net_request("eth1", SIOCGIFMTU, &ifr));
  host.clear_request_faults();
  EXPECT_EQ(0, platform::current().net_request("eth1", SIOCGIFMTU, &ifr));

  sim::RequestFault f;
  f.ifname = "eth1";
  f.request = SIOCETHTOOL;
  f.err = EIO;
  // With skip 1 and times 1, the first matching request passes, the second fails and the third
  // passes again. This works out per read because a read_nvm of this size is a single request.
  f.skip = 1;
  f.times = 1;
  host.add_request_fault(f);
  std::vector<uint8_t> got(4);
  EXPECT_EQ(0, read_nvm("eth1", 0, got));
  EXPECT_EQ(EIO, read_nvm("eth1", 0, got));
  EXPECT_EQ(0, read_nvm("eth1", 0, got));
}

TEST_F(FaultsTest, RequestsAreRecordedInOrderWithTheirResults) {
  // Starts the log afresh so that the indexes below refer to this test's own requests.
  host.clear_net_requests();
  std::vector<uint8_t> chunk(1024);
  ASSERT_EQ(0, read_nvm("eth1", 0, chunk));
  // The pauses are placed between requests so that their position in the sequence can be checked,
  // not just their length.
  platform::current().sleep_us(1000);
  ASSERT_EQ(0, write_nvm("eth1", 1024, std::vector<uint8_t>(16, 1)));
  platform::current().sleep_us(1000);
  ifreq ifr = request_for("eth9");
  EXPECT_EQ(ENODEV, platform::current().net_request("eth9", SIOCGIFFLAGS, &ifr));
  ifr = request_for("eth1");
  mii_ioctl_data mii{};
  mii.phy_id = 1;
  mii.reg_num = 2;
  std::memcpy(&ifr.ifr_ifru, &mii, sizeof mii);
  EXPECT_EQ(EOPNOTSUPP, platform::current().net_request("eth1", SIOCGMIIREG, &ifr));

  const auto& r = host.net_requests();
  // Asserted, not just expected, because the lines below index up to r[3].
  ASSERT_EQ(4u, r.size());
  EXPECT_EQ("eth1", r[0].ifname);
  EXPECT_EQ(static_cast<unsigned long>(SIOCETHTOOL), r[0].request);
  EXPECT_EQ(static_cast<uint32_t>(ETHTOOL_GEEPROM), r[0].ethtool_cmd);
  EXPECT_EQ(0u, r[0].offset);
  EXPECT_EQ(1024u, r[0].length);
  EXPECT_EQ(0u, r[0].magic);
  EXPECT_EQ(static_cast<uint32_t>(ETHTOOL_SEEPROM), r[1].ethtool_cmd);
  EXPECT_EQ(1024u, r[1].offset);
  EXPECT_EQ(16u, r[1].length);
  EXPECT_EQ(kMagic, r[1].magic);
  EXPECT_EQ("eth9", r[2].ifname);
  // Requests that fail are logged too, even for an interface that does not exist.
  EXPECT_EQ(ENODEV, r[2].result);
  EXPECT_EQ(2, r[3].reg_num);
  EXPECT_EQ(EOPNOTSUPP, r[3].result);

  ASSERT_EQ(2u, host.pause_log().size());
  // A pause notes how many requests came before it: one for the first, two for the second.
  EXPECT_EQ(1u, host.pause_log()[0].after_requests);
  EXPECT_EQ(2u, host.pause_log()[1].after_requests);
  EXPECT_EQ((std::vector<uint64_t>{1000, 1000}), host.pauses());
}

TEST_F(FaultsTest, PhysicalMemoryCanBeMadeUnavailable) {
  int err = 0;
  EXPECT_NE(nullptr, platform::current().map_physical(adapter.bar0_base, 4096, false, err));
  host.fail_physical_memory(ENOENT);
  EXPECT_EQ(nullptr, platform::current().map_physical(adapter.bar0_base, 4096, false, err));
  EXPECT_EQ(ENOENT, err);
  // Passing 0 lifts the fault, so the EACCES below can come from the missing privilege alone.
  host.fail_physical_memory(0);
  host.set_privileged(false);
  EXPECT_EQ(nullptr, platform::current().map_physical(adapter.bar0_base, 4096, false, err));
  EXPECT_EQ(EACCES, err);
}

}  // namespace
