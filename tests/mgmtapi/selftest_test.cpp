/*
 * Runs the management API's self-test calls against simulated drivers, checking both the status
 * each call returns and the requests that reached the driver. A test first loads the simulated
 * driver with the result words it will hand back, then calls through a handle and compares the
 * status, the recorded flags, the blinks or the log. SetUp adds the ports and their NVM images
 * before start() and puts all four in diagnostic mode last, because the calls refuse to run
 * outside it. The two velkx functions share one chip description, which set_mf_mode edits and
 * installs again on both. The tests at the end replace the network handler and call the
 * lower-level helpers on a copied adapter record, without a handle.
 */
#include <gtest/gtest.h>
#include <linux/ethtool.h>
#include <linux/mii.h>
#include <linux/sockios.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "family2130/ape.h"
#include "family2130/family2130.h"
#include "family46020/family46020.h"
#include "host/access.h"
#include "host/mgmt_common.h"
#include "mgmtapi/selftest_calls.h"
#include "ovmapi_selftest.h"
#include "sim/family2130/ape.h"
#include "stats_fixture.h"
#include "tests/support/host_fixtures.h"
#include "sim/family46020/fixtures.h"
#include "sim/family46020/velkx_chip.h"
#include "tests/support/nvm46020_fixtures.h"

namespace {

using Call = std::function<uint32_t(uint32_t handle)>;

// eth0 velkx and eth3 velkx are functions 0 and 1 of one W6 chip (03:00)
// whose firmware's shared memory tells the multi-function mode, eth1 velk,
// eth2 ardoe; all held in diagnostic mode by this process.
class SelfTestTest : public statstest::StatsHost {
 protected:
  // port_bar0_size_ applies to the ports added after it, so it is switched between the add_port
  // calls and the order of these lines matters.
  void SetUp() override {
    StatsHost::SetUp();
    port_bar0_size_ = sim::family46020::kWindowSize;
    add_port("0000:03:00.0", "eth0", "velkx");
    port_bar0_size_ = 0x10000;
    add_port("0000:04:00.0", "eth1", "velk");
    add_port("0000:05:00.0", "eth2", "ardoe");
    port_bar0_size_ = sim::family46020::kWindowSize;
    add_port("0000:03:00.1", "eth3", "velkx");
    port_bar0_size_ = 0x10000;
    chip_ = sim::family46020::w6_chip();
    // set_mf_mode looks up eth0 and eth3 with at(), which throws for a missing name, so both ports
    // must have been added by now.
    set_mf_mode(0);
    // A single-function port's address comes from its NVM.
    const testsupport::NvmBytes nvm = testsupport::fixture_nvm46020(testsupport::NvmGen::W6);
    for (const char* n : {"eth0", "eth3"}) adapters_.at(n)->nvm = nvm;
    start();
    // The diagnostic-mode calls need the handles that start() makes available.
    for (const char* n : {"eth0", "eth1", "eth2", "eth3"}) ASSERT_EQ(OVmapiInitDiag(handle(n)), 0u);
    // Forgets the requests made during start-up, so that a test counting requests sees its own
    // calls.
    host_.clear_net_requests();
  }

  sim::mgmt::StatsDriver& drv(const char* name) { return *drivers_.at(name); }

  // The chip's multi-function mode in its shared memory: single function,
  // or switch dependent with an outer tag for every function.
  void set_mf_mode(uint32_t mode) {
    // Both words change together: mode 0 gives 0x100 with 0xFFFF in mf[3], and any other value
    // gives 0x000 with the tag 0x0064, which is 100. The tag goes into each function of the chip.
    chip_.feature_word = mode ? 0x000 : 0x100;
    for (auto& f : chip_.functions) f.mf[3] = mode ? 0x0064 : 0xFFFF;
    // The simulated registers get their contents from install, so changing chip_ alone would leave
    // the old mode visible. The last argument is the function number on the shared chip.
    sim::family46020::install(*adapters_.at("eth0"), chip_, 0);
    sim::family46020::install(*adapters_.at("eth3"), chip_, 1);
  }
  // Neither the register window nor the configuration space of the
  // velkx functions can be reached: their mode cannot be read.
  void unreachable_shared_memory() {
    host_.fail_physical_memory(EACCES);
    for (const char* n : {"eth0", "eth3"}) host_.fail_config_open(adapters_.at(n)->pci, EACCES);
  }

  // Kept between calls so that the mode can be changed during a test without losing the rest of
  // the chip's description.
  sim::family46020::ChipSetup chip_;
};

// One call and what must come of it. The index in results is the driver's slot number, and its
// length is the number of tests the driver offers, which is how a row with four entries shows a
// driver with too few.
struct TestCase {
  const char* what;
  const char* ifname;
  uint32_t mf_mode;
  Call call;
  std::vector<uint64_t> results;
  uint32_t expected;
  int flags;  // of the one self-test request; -1: no self-test request
};

// A passing row puts zero in the slot under test and failures in the others, so reading a wrong
// slot changes the status. For example, velk memory with {1, 0, 1, 1, 1, 1} returns 0 if slot 1 is
// read and 67 if another is. The failing rows turn this round.
TEST_F(SelfTestTest, EachTestReadsItsDriversSlotAndBecomesItsStatus) {
  auto regs = [](uint32_t h) { return OVmapiTestControlRegistersEx(h); };
  auto mem = [](uint32_t h) { return OVmapiTestInternalMemoryEx(h); };
  auto irq = [](uint32_t h) { return OVmapiTestInterruptEx(h); };
  auto nvram = [](uint32_t h) { return OVmapiTestEEPROMEx(h); };
  auto mac = [](uint32_t h) { return OVmapiTestLoopBackEx(h, OVMAPI_LOOPBACK_MAC); };
  auto phy = [](uint32_t h) { return OVmapiTestLoopBackEx(h, OVMAPI_LOOPBACK_PHY); };
  const int off = ETH_TEST_FL_OFFLINE;
  // The failure status names the kind of test: 65 registers, 67 memory, 59 NVRAM, 78 loopback; 36
  // means ethtool offers no such test. Velk's loopback slot holds two bits, 1 for MAC and 2 for
  // PHY, so a 2 passes the MAC test, a 1 passes the PHY test and a 3 fails the MAC test through
  // its low bit.
  const std::vector<TestCase> cases = {
      {"velk registers, slot 0 offline", "eth1", 0, regs, {0, 1, 1, 1, 1, 1}, 0, off},
      {"velk registers failing", "eth1", 0, regs, {1, 0, 0, 0, 0, 0}, 65, off},
      {"ardoe registers, slot 3 online", "eth2", 0, regs, {1, 1, 1, 0, 1, 1}, 0, 0},
      {"velk memory, slot 1", "eth1", 0, mem, {1, 0, 1, 1, 1, 1}, 0, off},
      {"ardoe memory, slot 2 online", "eth2", 0, mem, {1, 1, 0, 1, 1, 1}, 0, 0},
      {"ardoe memory failing", "eth2", 0, mem, {0, 0, 7, 0, 0, 0}, 67, 0},
      {"velk interrupt, slot 5", "eth1", 0, irq, {1, 1, 1, 1, 1, 0}, 0, 0},
      {"ardoe interrupt, slot 1", "eth2", 0, irq, {1, 0, 1, 1, 1, 1}, 0, 0},
      {"velk NVRAM, slot 4", "eth1", 0, nvram, {1, 1, 1, 1, 0, 1}, 0, 0},
      {"velk NVRAM with 4 tests does not run", "eth1", 0, nvram, {0, 0, 0, 0}, 59, 0},
      {"ardoe NVRAM, slot 5", "eth2", 0, nvram, {1, 1, 1, 1, 1, 0}, 0, 0},
      {"velk MAC loopback passes on a PHY failure", "eth1", 0, mac, {1, 1, 2, 1, 1, 1}, 0, off},
      {"velk MAC loopback failing", "eth1", 0, mac, {0, 0, 1, 0, 0, 0}, 78, off},
      {"velk both loopbacks failing", "eth1", 0, mac, {0, 0, 3, 0, 0, 0}, 78, off},
      {"velk PHY loopback passes on a MAC failure", "eth1", 0, phy, {1, 1, 1, 1, 1, 1}, 0, off},
      {"velk PHY loopback failing", "eth1", 0, phy, {0, 0, 2, 0, 0, 0}, 78, off},
      {"ardoe loopback, slot 0 offline", "eth2", 0, mac, {0, 1, 1, 1, 1, 1}, 0, off},
      {"velkx alone: the velk slots", "eth0", 0, regs, {0, 1, 1, 1, 1, 1}, 0, off},
      {"velkx in MF mode: no offline registers test", "eth0", 1, regs, {0, 0, 0, 0, 0, 0}, 65, -1},
      {"velkx in MF mode: no offline memory test", "eth0", 1, mem, {0, 0, 0, 0, 0, 0}, 67, -1},
      {"velkx in MF mode: no loopback", "eth0", 1, mac, {0, 0, 0, 0, 0, 0}, 78, -1},
      {"velkx in MF mode: NVRAM at slot 0", "eth0", 1, nvram, {0, 1, 1, 1, 1, 1}, 0, 0},
      {"velkx in MF mode: interrupt at slot 1", "eth0", 1, irq, {1, 0, 1, 1, 1, 1}, 0, 0},
      {"loopback kind 3 is not an ethtool test",
       "eth1",
       0,
       [](uint32_t h) { return OVmapiTestLoopBackEx(h, OVMAPI_LOOPBACK_EXTERNAL); },
       {0, 0, 0, 0, 0, 0},
       36,
       -1},
      {"loopback kind 2 neither",
       "eth1",
       0,
       [](uint32_t h) { return OVmapiTestLoopBackEx(h, 2); },
       {0, 0, 0, 0, 0, 0},
       36,
       -1},
      {"no CPU test through ethtool",
       "eth1",
       0,
       [](uint32_t h) { return OVmapiTestCPUEx(h); },
       {0, 0, 0, 0, 0, 0},
       36,
       -1},
      {"no external memory test through ethtool",
       "eth2",
       0,
       [](uint32_t h) { return OVmapiTestExternalMemoryEx(h, 4096); },
       {0, 0, 0, 0, 0, 0},
       36,
       -1},
      {"no ASF test through ethtool",
       "eth0",
       0,
       [](uint32_t h) { return OVmapiTestASF(h); },
       {0, 0, 0, 0, 0, 0},
       36,
       -1},
  };
  for (const TestCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Set again for each row, since the rows share one chip and an MF row would otherwise affect
    // the velkx rows after it.
    set_mf_mode(c.mf_mode);
    sim::mgmt::StatsDriver& d = drv(c.ifname);
    d.test_results = c.results;
    // The driver adds one entry for each test request, so entries of the previous row must go.
    d.test_flags.clear();
    EXPECT_EQ(c.call(handle(c.ifname)), c.expected);
    // Zero is a real value here, an online request, which is why a negative number stands for no
    // request. Comparing with a vector of one element also catches a test that was asked for
    // twice.
    if (c.flags < 0)
      EXPECT_TRUE(d.test_flags.empty());
    else
      EXPECT_EQ(d.test_flags, std::vector<uint32_t>{static_cast<uint32_t>(c.flags)});
  }
}

// The slot and the mode, offline or online, in which a driver runs one kind of test.
struct SlotCase {
  const char* driver;
  uint32_t kind;
  uint32_t slot;
  bool offline;
};

// Every slot of the table: all other slots hold 3, a failure for every kind.
TEST_F(SelfTestTest, TheSlotTableOfEveryDriver) {
  const std::vector<SlotCase> cases = {
      {"lynt", kTestControlRegisters, 2, true},   {"lynt", kTestNvram, 0, false},
      {"lynt", kTestInternalMemory, 3, true},     {"lynt", kTestInterrupt, 5, false},
      {"lynt", kTestMacLoopback, 4, true},        {"lynt", kTestPhyLoopback, 4, true},
      {"ardoe", kTestControlRegisters, 3, false}, {"ardoe", kTestNvram, 5, false},
      {"ardoe", kTestInternalMemory, 2, false},   {"ardoe", kTestInterrupt, 1, false},
      {"ardoe", kTestMacLoopback, 0, true},       {"ardoe", kTestPhyLoopback, 0, true},
      {"velk", kTestControlRegisters, 0, true},   {"velk", kTestNvram, 4, false},
      {"velk", kTestInternalMemory, 1, true},     {"velk", kTestInterrupt, 5, false},
      {"velk", kTestMacLoopback, 2, true},        {"velk", kTestPhyLoopback, 2, true},
  };
  // Eth1's simulated driver answers for all three driver names; the name in the adapter record
  // selects the slot.
  sim::mgmt::StatsDriver& d = drv("eth1");
  for (const SlotCase& c : cases) {
    SCOPED_TRACE(std::string(c.driver) + " kind " + std::to_string(c.kind));
    // The name is changed in a copy, so the library's own record of eth1 keeps its real driver.
    ADAPTER_INFO copy = *live("eth1");
    CopyText(copy.driver_name, c.driver);
    d.test_results.assign(6, 3);
    d.test_results[c.slot] = 0;
    d.test_flags.clear();
    // Starts at a value that is neither pass nor fail, so the zero expected below must have been
    // stored by the call.
    uint64_t word = 7;
    // The return value 1 says that the test was run; the outcome is in word. The lynt checks below
    // return 1 as well, although the test itself fails.
    EXPECT_EQ(PerformEthtoolTest(&copy, c.kind, 0, &word), 1);
    EXPECT_EQ(word, 0u);
    EXPECT_EQ(d.test_flags, std::vector<uint32_t>{c.offline ? uint32_t{ETH_TEST_FL_OFFLINE} : 0u});
  }
  // A PHY loopback on lynt fails when its slot shows 2 or 3.
  ADAPTER_INFO copy = *live("eth1");
  // Lynt has its loopback result in slot 4. Both 2 and 3 have the PHY bit set and come back as 1,
  // so word receives a plain failure mark and not the slot's value.
  CopyText(copy.driver_name, "lynt");
  for (uint64_t v : {2u, 3u}) {
    d.test_results = {0, 0, 0, 0, v, 0};
    uint64_t word = 0;
    EXPECT_EQ(PerformEthtoolTest(&copy, kTestPhyLoopback, 0, &word), 1);
    EXPECT_EQ(word, 1u);
  }
}

TEST_F(SelfTestTest, MiiTestChecksTheResetBitAndIsNotRunOnArdoe) {
  // The two values differ in bit 15, the reset bit of BMCR: 0x1140 + 0x8000 = 0x9140. A PHY that
  // still shows the reset bit fails with 66.
  drv("eth1").mii_regs[MII_BMCR] = 0x1140;
  EXPECT_EQ(OVmapiTestMIIRegistersEx(handle("eth1")), 0u);
  drv("eth1").mii_regs[MII_BMCR] = 0x9140;
  EXPECT_EQ(OVmapiTestMIIRegistersEx(handle("eth1")), 66u);

  host_.clear_net_requests();
  EXPECT_EQ(OVmapiTestMIIRegistersEx(handle("eth2")), 66u);
  std::vector<unsigned long> sent;
  // Interface flag and configuration requests are left out because they don't address the PHY or
  // the driver's tests. What remains must be a single ethtool request, so a MII read on ardoe
  // would show up here.
  for (const auto& r : host_.net_requests())
    if (r.request != SIOCGIFFLAGS && r.request != SIOCGIFCONF) sent.push_back(r.request);
  EXPECT_EQ(sent, std::vector<unsigned long>{SIOCETHTOOL}) << "only the driver information";
  EXPECT_EQ(count_ethtool(ETHTOOL_GDRVINFO), 1u);

  // Puts the passing value back first, so that the 66 below can come only from the failed read.
  drv("eth1").mii_regs[MII_BMCR] = 0x1140;
  host_.fail_request("eth1", SIOCGMIIREG, EIO);
  EXPECT_EQ(OVmapiTestMIIRegistersEx(handle("eth1")), 66u);
}

TEST_F(SelfTestTest, LedTestBlinksForTwoSecondsWhenAskedForNone) {
  // A duration of 0 reaches the driver as 2, while 7 is passed on unchanged.
  EXPECT_EQ(OVmapiTestLEDsEx(handle("eth1"), 0), 0u);
  EXPECT_EQ(OVmapiTestLEDsEx(handle("eth1"), 7), 0u);
  EXPECT_EQ(drv("eth1").blinks, (std::vector<uint32_t>{2, 7}));
  // A driver that refuses to blink gives the LED test's own failure status, 205.
  drv("eth1").blink_errno = EIO;
  EXPECT_EQ(OVmapiTestLEDsEx(handle("eth1"), 1), 205u);
}

TEST_F(SelfTestTest, LedTestInMfModeBlinksTheFirstFunctionOfThePortThatCan) {
  set_mf_mode(1);
  // Both functions belong to port 0, as the port identification finds.
  live("eth3")->function_id = 0;
  // Eth0 refuses, so the call goes on to eth3 on the same port and succeeds there. A refused
  // request leaves no entry in blinks.
  drv("eth0").blink_errno = EIO;
  EXPECT_EQ(OVmapiTestLEDsEx(handle("eth0"), 4), 0u);
  EXPECT_TRUE(drv("eth0").blinks.empty());
  EXPECT_EQ(drv("eth3").blinks, std::vector<uint32_t>{4});
  EXPECT_TRUE(drv("eth1").blinks.empty()) << "another port";

  // Eth0's error is still set, so now no function of the port can blink and the call fails.
  drv("eth3").blink_errno = EIO;
  EXPECT_EQ(OVmapiTestLEDsEx(handle("eth3"), 4), 205u);
}

TEST_F(SelfTestTest, ATestThatCannotBeAskedReportsTheTestsFailure) {
  // The results would pass, so the 65 comes from the failed driver information request, after
  // which no test request is sent.
  drv("eth1").test_results = {0, 0, 0, 0, 0, 0};
  host_.fail_ethtool("eth1", ETHTOOL_GDRVINFO, EIO, 1);
  EXPECT_EQ(OVmapiTestControlRegistersEx(handle("eth1")), 65u);
  EXPECT_EQ(count_ethtool(ETHTOOL_TEST), 0u);

  // Here the test request itself fails, and the status is again that of the kind of test, 68 for
  // the interrupt.
  drv("eth1").test_errno = EBUSY;
  EXPECT_EQ(OVmapiTestInterruptEx(handle("eth1")), 68u);
  drv("eth1").test_errno = 0;

  // An answer holding more results than there are tests is not believed
  // (and, written whole as the kernel writes it, lands inside the block).
  drv("eth1").before_request = [](sim::mgmt::StatsDriver& d, uint32_t cmd) {
    // The hook runs just before the driver answers the test request, after the library has learned
    // of six tests. The forty zeros would pass the NVRAM test at slot 4, so 59 shows that the
    // answer was refused for its length.
    if (cmd == ETHTOOL_TEST) d.test_results.resize(40, 0);
  };
  EXPECT_EQ(OVmapiTestEEPROMEx(handle("eth1")), 59u);
  drv("eth1").before_request = nullptr;

  // velkx whose multi-function mode cannot be learned: no request at all.
  unreachable_shared_memory();
  // The checks above have already asked for driver information, which would spoil the count of
  // zero below.
  host_.clear_net_requests();
  drv("eth0").test_results = {0, 0, 0, 0, 0, 0};
  EXPECT_EQ(OVmapiTestEEPROMEx(handle("eth0")), 59u);
  EXPECT_EQ(count_ethtool(ETHTOOL_GDRVINFO), 0u);
}

TEST_F(SelfTestTest, ADriverReachedOnItsPNameIsTestedThere) {
  drv("eth1").test_results = {0, 0, 0, 0, 0, 0};
  // Names the driver information, test and LED requests, which the two calls below depend on.
  only_p_name("eth1", {ETHTOOL_GDRVINFO, ETHTOOL_TEST, ETHTOOL_PHYS_ID});
  EXPECT_EQ(OVmapiTestControlRegistersEx(handle("eth1")), 0u);
  EXPECT_EQ(OVmapiTestLEDsEx(handle("eth1"), 3), 0u);
  EXPECT_EQ(drv("eth1").blinks, std::vector<uint32_t>{3});
}

TEST_F(SelfTestTest, VnteRefusesOnlyTheMacLoopback) {
  // The results are all zero, so the refusal with 36 comes from the chip and not from a failed
  // test. The PHY loopback on the same chip and results still passes.
  live("eth1")->adapter.nic_type = OVMAPI_NIC_2130;
  live("eth1")->chip_rev_id = 0x8000;  // the VNTE chip
  drv("eth1").test_results = {0, 0, 0, 0, 0, 0};
  EXPECT_EQ(OVmapiTestLoopBackEx(handle("eth1"), OVMAPI_LOOPBACK_MAC), 36u);
  EXPECT_TRUE(drv("eth1").test_flags.empty());
  EXPECT_EQ(OVmapiTestLoopBackEx(handle("eth1"), OVMAPI_LOOPBACK_PHY), 0u);
}

TEST_F(SelfTestTest, SuspendAndResumeTouchOnlyTheManagementProcessorOfThe1GLine) {
  // On a port outside the 1G line both calls succeed with nothing to do, and no ethtool request is
  // sent.
  EXPECT_EQ(OVmapiSuspendDriverEx(handle("eth0")), 0u);
  EXPECT_EQ(OVmapiResumeDriverEx(handle("eth0")), 0u);
  EXPECT_TRUE(ethtool_commands().empty());

  live("eth1")->adapter.nic_type = OVMAPI_NIC_2130;
  live("eth1")->chip_rev_id = 0x2147000;  // a chip with the management processor
  // No BAR to reach the processor through: it can be neither stopped nor
  // started, and the start is tried twice.
  EXPECT_EQ(OVmapiSuspendDriverEx(handle("eth1")), 61u);
  // Taken after the suspend, so the higher count below is due to the mapping attempts of the
  // resume alone.
  const uint64_t maps = host_.physical_maps();
  EXPECT_EQ(OVmapiResumeDriverEx(handle("eth1")), 92u);
  EXPECT_GT(host_.physical_maps(), maps);
}

TEST_F(SelfTestTest, SuspendStopsTheManagementProcessorAndResumeStartsIt) {
  // Must be set before add_port, because this port needs the second window through which the
  // processor is reached.
  port_bar2_size_ = 0x10000;
  add_port("0000:07:00.0", "eth5", "velk");
  sim::Adapter& a = *adapters_.at("eth5");
  auto ape = sim::lynt::attach_ape(a);
  // SetUp has already started the library with four ports; it has to start again to find eth5. The
  // record changes below follow the restart, since they are made to the record it creates.
  OVmapiUninitialize();
  start();
  live("eth5")->adapter.nic_type = OVMAPI_NIC_2130;
  live("eth5")->chip_rev_id = 0x2147000;
  a.registers->set_reg32(f2130::kApeMgmtWord, 0x80);
  ASSERT_EQ(OVmapiInitDiag(handle("eth5")), 0u);
  EXPECT_EQ(OVmapiSuspendDriverEx(handle("eth5")), 0u);
  EXPECT_FALSE(ape->running());
  EXPECT_EQ(OVmapiResumeDriverEx(handle("eth5")), 0u);
  EXPECT_TRUE(ape->running());
  // One start is enough when the processor answers; the second try belongs to the failing case.
  EXPECT_EQ(ape->starts, 1u);
}

TEST_F(SelfTestTest, EveryCallNeedsDiagnosticModeAndAKnownHandle) {
  const std::vector<std::pair<const char*, Call>> calls = {
      {"registers", [](uint32_t h) { return OVmapiTestControlRegistersEx(h); }},
      {"mii", [](uint32_t h) { return OVmapiTestMIIRegistersEx(h); }},
      {"memory", [](uint32_t h) { return OVmapiTestInternalMemoryEx(h); }},
      {"external memory", [](uint32_t h) { return OVmapiTestExternalMemoryEx(h, 1); }},
      {"interrupt", [](uint32_t h) { return OVmapiTestInterruptEx(h); }},
      {"loopback", [](uint32_t h) { return OVmapiTestLoopBackEx(h, 0); }},
      {"leds", [](uint32_t h) { return OVmapiTestLEDsEx(h, 0); }},
      {"eeprom", [](uint32_t h) { return OVmapiTestEEPROMEx(h); }},
      {"cpu", [](uint32_t h) { return OVmapiTestCPUEx(h); }},
      {"asf", [](uint32_t h) { return OVmapiTestASF(h); }},
      {"suspend", [](uint32_t h) { return OVmapiSuspendDriverEx(h); }},
      {"resume", [](uint32_t h) { return OVmapiResumeDriverEx(h); }},
  };
  // Eth1 leaves diagnostic mode but keeps a valid handle, which separates status 79 from the 4 of
  // an unknown handle. Calls that ethtool cannot serve, such as the CPU test, also answer 79 here,
  // so the mode is checked before the kind of test.
  ASSERT_EQ(OVmapiUnInitDiag(handle("eth1")), 0u);
  host_.clear_net_requests();
  for (const auto& c : calls) {
    SCOPED_TRACE(c.first);
    EXPECT_EQ(c.second(handle("eth1")), 79u);
    EXPECT_EQ(c.second(0xFFFF), 4u);
  }
  EXPECT_TRUE(ethtool_commands().empty());
  mgmttest::reset_library();
  // With the library reset, its state is checked before the handle, so any number will do.
  for (const auto& c : calls) EXPECT_EQ(c.second(1), 39u) << c.first;
}

TEST_F(SelfTestTest, CallsLogTheirEntryTheTestAndTheirResult) {
  hostfix::LogCapture log(host_);
  drv("eth1").test_results = {0, 0, 0, 0, 0, 0};
  EXPECT_EQ(OVmapiTestControlRegistersEx(handle("eth1")), 0u);
  // A result of 5 is logged as 0x5 but fails like any other nonzero result of the registers test.
  drv("eth1").test_results = {5, 0, 0, 0, 0, 0};
  EXPECT_EQ(OVmapiTestControlRegistersEx(handle("eth1")), 65u);
  set_mf_mode(1);
  EXPECT_EQ(OVmapiTestInternalMemoryEx(handle("eth0")), 67u);
  for (const char* line :
       {"Enter OVmapiTestControlRegistersEx()", "OVmapiTestControlRegistersEx() return OVMAPI_OK",
        "PerformEthtoolTest: ioctl() eth1 num_tests = 6 type: 1",
        "PerformEthtoolTest: TestType = 0x1, uData = 0x5",
        "OVmapiTestControlRegistersEx() return 65",
        "PerformEthtoolTest: Offline diagnostic test is not supported for VM2 10G NIC in MF mode",
        "OVmapiTestInternalMemoryEx() return 67"})
    EXPECT_TRUE(log.contains(line)) << line;
}

// ---- The old private driver interface ----

struct Private {
  // The parts of a private request the tests look at: the command word from byte 16 and the eight
  // data bytes from byte 24.
  uint32_t command = 0;
  uint8_t data[8] = {};
};

// Replaces the host's network handler, so the simulated drivers' results play no part in these
// tests. Requests collect in seen_ across several answer() calls, in the order sent.
class PrivateRequestTest : public SelfTestTest {
 protected:
  // Answers the private request; word at 24 := answer_word.
  void answer(int err, uint32_t answer_word) {
    host_.set_net_handler([this, err, answer_word](const char*, unsigned long request, void* arg) {
      // Any other request is refused, so a helper that used another interface would fail.
      if (request != kPrivateDriverRequest) return EOPNOTSUPP;
      auto* bytes = static_cast<uint8_t*>(arg);
      Private p;
      memcpy(&p.command, bytes + 16, 4);
      memcpy(p.data, bytes + 24, 8);
      // Recorded before the error is returned, so failed requests count too; and copied before the
      // answer overwrites the first data word.
      seen_.push_back(p);
      if (err) return err;
      memcpy(bytes + 24, &answer_word, 4);
      return 0;
    });
  }
  // A copy of eth1's record that carries the old driver's name, which the suspend and resume
  // helpers look for.
  ADAPTER_INFO legacy() {
    ADAPTER_INFO r = *live("eth1");
    CopyText(r.driver_name, "tsx2130");
    return r;
  }
  std::vector<Private> seen_;
};

TEST_F(PrivateRequestTest, InterruptTestPassesOnlyWhenTheDriverAnswersOne) {
  ADAPTER_INFO r = legacy();
  answer(0, 1);
  EXPECT_EQ(TestDrvInt(&r), 0u);
  answer(0, 0);
  EXPECT_EQ(TestDrvInt(&r), 68u);
  // The answer word is 1, yet a failed request gives 28. That differs from 68, where the driver
  // was reached but reported no interrupt.
  answer(EIO, 1);
  EXPECT_EQ(TestDrvInt(&r), 28u);
  ASSERT_EQ(seen_.size(), 3u);
  EXPECT_EQ(seen_[0].command, 16u);
  EXPECT_EQ(seen_[0].data[0], 0u);
}

TEST_F(PrivateRequestTest, LoopbackAndModeRequestsCarryTheirArguments) {
  ADAPTER_INFO r = legacy();
  answer(0, 0);
  EXPECT_EQ(DoNicLpbkTest(&r, 1, 9), 0u);
  // Command 20 carries the value in the first four data bytes; command 21 with the same argument
  // sends zero there.
  EXPECT_EQ(SetLoopback(&r, 20, 0x1234), 0u);
  EXPECT_EQ(SetLoopback(&r, 21, 0x1234), 0u);
  ASSERT_EQ(seen_.size(), 3u);
  EXPECT_EQ(seen_[0].command, 37u);
  EXPECT_EQ(seen_[0].data[0], 1u);
  EXPECT_EQ(seen_[0].data[1], 9u);
  EXPECT_EQ(seen_[1].command, 20u);
  uint32_t mode;
  memcpy(&mode, seen_[1].data, 4);
  EXPECT_EQ(mode, 0x1234u);
  memcpy(&mode, seen_[2].data, 4);
  EXPECT_EQ(mode, 0u) << "other mode commands carry no value";
  answer(EIO, 0);
  EXPECT_EQ(DoNicLpbkTest(&r, 0, 0), 28u);
}

TEST_F(PrivateRequestTest, SuspendAndResumeRequestsGoOnlyToTheOldDriver) {
  ADAPTER_INFO r = legacy();
  answer(0, 0);
  // These two helpers return 1 for success and 0 for failure, unlike the status codes of the
  // others.
  EXPECT_EQ(SuspendDrv(&r), 1);
  EXPECT_EQ(ResumeDrv(&r), 1);
  // Under its ethtool driver's name the suspend reports success without sending anything, so seen_
  // stays at two entries.
  ADAPTER_INFO ethtool = *live("eth1");
  EXPECT_EQ(SuspendDrv(&ethtool), 1);
  ASSERT_EQ(seen_.size(), 2u);
  EXPECT_EQ(seen_[0].command, 6u);
  EXPECT_EQ(seen_[1].command, 7u);
  answer(EIO, 0);
  EXPECT_EQ(ResumeDrv(&r), 0);
}

}  // namespace
