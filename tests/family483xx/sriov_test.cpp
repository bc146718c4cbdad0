/*
 * Runs the SR-IOV queries and settings against a simulated host. A test first calls add() for the
 * adapter and, where it needs VFs, add_vfs(); the calls then fill raw byte buffers cast to the API
 * structures, and the results are checked at fixed byte offsets. The live queries take their data
 * from sysfs and the ip command, and depend on sriov_numvfs being open to the caller. The settings
 * for the next boot go to the NVM or to the MCP's options instead, so their tests add no VFs and
 * expect a reboot request as success.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "family483xx/family483xx.h"
#include "ovmapi_status.h"
#include "sim/family483xx/w8_sriov.h"
#include "tests/family483xx/w8_fixture.h"

namespace {

class SriovTest : public w8test::W8Test {
 protected:
  // Gives the bus, device and function in the form the PCI tools print, such as 3b:00.1 for bus
  // 0x3b, device 0, function 1. It reads rec_, so call it after add().
  std::string pf() const {
    char t[16];
    snprintf(t, sizeof t, "%02x:%02x.%x", rec_.bus, rec_.device, rec_.function);
    return t;
  }
  // Starts at the highest byte and shifts down to the first, so the bytes 07 00 00 00 00 00 00 00
  // give 7. Reading single bytes also avoids any need for alignment in the row buffers.
  static uint64_t le64(const uint8_t* p) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
    return v;
  }
};

TEST_F(SriovTest, CapabilityLineGivesTotalAndCurrentVfs) {
  add();
  sim::w8::add_vfs(host_, ifname(), pf(), 16, {{"vf0"}, {"vf1"}, {"vf2"}, {"vf3"}});
  std::vector<uint8_t> info(272, 0);
  // Byte 0 is the structure version the caller asks for; the calls expect 1 there.
  info[0] = 1;
  ASSERT_EQ(0u, Get483XXSRIOVSwitchInfo(&rec_, reinterpret_cast<_OV_SRIOV_SWITCH_INFO*>(info.data())));
  // Byte 5 is the total the adapter can offer, 16, and byte 6 the four VFs that exist now.
  EXPECT_EQ(16, info[5]);
  EXPECT_EQ(4, info[6]);
  std::vector<uint8_t> stats(16, 0);
  stats[0] = 1;
  ASSERT_EQ(0u, Get483XXSRIOVSwitchStats(&rec_, reinterpret_cast<OV_SRIOV_SWITCH_STATS*>(stats.data())));
  EXPECT_EQ(4, stats[5]);
  // The same buffer served a moment ago, so only the version can be the cause of the refusal.
  stats[0] = 2;
  EXPECT_EQ(uint32_t(OVMAPI_UNSUPPORTED_VERSION),
            Get483XXSRIOVSwitchStats(&rec_, reinterpret_cast<OV_SRIOV_SWITCH_STATS*>(stats.data())));
}

TEST_F(SriovTest, NoSriovFileGivesNotSupportedFromEveryLiveCall) {
  add();
  std::vector<uint8_t> buf(4 * 2180, 0);
  // One buffer serves all four calls. Its version is valid, so the refusals come from the missing
  // sriov_numvfs file.
  buf[0] = 1;
  uint32_t count = 4;
  EXPECT_EQ(uint32_t(OVMAPI_NOT_SUPPORTED_NIC), Get483XXSRIOVSwitchInfo(&rec_, reinterpret_cast<_OV_SRIOV_SWITCH_INFO*>(buf.data())));
  EXPECT_EQ(uint32_t(OVMAPI_NOT_SUPPORTED_NIC), Get483XXSRIOVSwitchStats(&rec_, reinterpret_cast<OV_SRIOV_SWITCH_STATS*>(buf.data())));
  EXPECT_EQ(uint32_t(OVMAPI_NOT_SUPPORTED_NIC), Get483XXSRIOVVFInfo(&rec_, &count, reinterpret_cast<_OV_SRIOV_VF_INFO*>(buf.data())));
  EXPECT_EQ(uint32_t(OVMAPI_NOT_SUPPORTED_NIC),
            Get483XXSRIOVVFStats(&rec_, reinterpret_cast<OV_SRIOV_SWITCH_STATS*>(buf.data()), 4,
                                 reinterpret_cast<_OV_SRIOV_VF_STATS*>(buf.data())));
}

// SR-IOV is available to the caller who may open sriov_numvfs for reading
// and writing. The kernel's file is root's with mode 0644: root opens it,
// another caller does not, whatever its mode bits show.
TEST_F(SriovTest, AvailabilityIsTheCallersRightToOpenTheFileReadWrite) {
  add();
  sim::w8::add_vfs(host_, ifname(), pf(), 16, {{"vf0"}, {"vf1"}});
  const std::string numvfs = std::string("/sys/class/net/") + ifname() + "/device/sriov_numvfs";
  std::vector<uint8_t> buf(4 * 2180, 0);
  // Collects the results of the four live queries, to be compared as one list with either served
  // or refused. The version is set again on each run because the buffer is reused and a served
  // call writes into it.
  auto live_calls = [&] {
    std::vector<uint32_t> rc;
    buf[0] = 1;
    rc.push_back(Get483XXSRIOVSwitchInfo(&rec_, reinterpret_cast<_OV_SRIOV_SWITCH_INFO*>(buf.data())));
    rc.push_back(Get483XXSRIOVSwitchStats(&rec_, reinterpret_cast<OV_SRIOV_SWITCH_STATS*>(buf.data())));
    uint32_t count = 4;
    rc.push_back(Get483XXSRIOVVFInfo(&rec_, &count, reinterpret_cast<_OV_SRIOV_VF_INFO*>(buf.data())));
    std::vector<uint8_t> stats(16, 0);
    stats[0] = 1;
    rc.push_back(Get483XXSRIOVVFStats(&rec_, reinterpret_cast<OV_SRIOV_SWITCH_STATS*>(stats.data()), 4,
                                      reinterpret_cast<_OV_SRIOV_VF_STATS*>(buf.data())));
    return rc;
  };
  const std::vector<uint32_t> served(4, 0u), refused(4, uint32_t{OVMAPI_NOT_SUPPORTED_NIC});
  // The second and fourth cases hold the point: the same mode 0644 gives 0 to an unprivileged
  // caller, and root too gets 0 when the open itself fails. A check of the mode bits alone would
  // get these wrong.
  struct Case {
    const char* what;
    bool privileged;
    int mode;
    int open_errno;  // an injected refusal of the open, 0: none
    uint32_t status;
  } cases[] = {
      {"root, 0644", true, 0644, 0, 1},
      {"another user, 0644", false, 0644, 0, 0},
      {"another user, 0666", false, 0666, 0, 1},
      {"root, open refused", true, 0644, EACCES, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    host_.set_privileged(c.privileged);
    ::chmod(host_.real_path(numvfs).c_str(), c.mode);
    // Faults outlast a case, so the old one is dropped before a new one is set.
    host_.clear_file_faults();
    if (c.open_errno) host_.fault_file(numvfs, sim::FileFault{0, std::nullopt, c.open_errno, -1});
    // Starts at 7, neither of the two answers, so a call that leaves it unwritten is noticed.
    uint32_t status = 7;
    ASSERT_EQ(InternalCheckSriovStatus(ifname(), &status), 0u);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(live_calls(), c.status ? served : refused);
  }
  EXPECT_EQ(host_.file_content(numvfs), "2\n") << "the probe writes nothing";
  host_.set_privileged(true);
  uint32_t status = 0;
  EXPECT_EQ(InternalCheckSriovStatus(nullptr, &status), 5u);
}

// The VF counters are what ip prints for the VF's interface; a run that
// fails or prints nothing fails the call.
TEST_F(SriovTest, VfCountersComeFromTheIpStatistics) {
  add();
  // The first counter is larger than 32 bits can hold, so a value cut short on its way from the
  // text to the row would show.
  sim::w8::add_vfs(host_, ifname(), pf(), 16, {{"vf0", 123456789012ull, 7, 55, 9}});
  std::vector<uint8_t> stats(16, 0), rows(456, 0);
  auto vf_stats = [&] {
    // Both buffers carry a version, and both are set before each run because the call writes into
    // them.
    stats[0] = rows[0] = 1;
    return Get483XXSRIOVVFStats(&rec_, reinterpret_cast<OV_SRIOV_SWITCH_STATS*>(stats.data()), 1,
                                reinterpret_cast<_OV_SRIOV_VF_STATS*>(rows.data()));
  };
  ASSERT_EQ(vf_stats(), 0u);
  // The four counters lie eight bytes apart from byte 40 on, in the order add_vfs() was given
  // them.
  EXPECT_EQ(le64(&rows[40]), 123456789012ull);
  EXPECT_EQ(le64(&rows[48]), 7u);
  EXPECT_EQ(le64(&rows[56]), 55u);
  EXPECT_EQ(le64(&rows[64]), 9u);
  const std::vector<std::string> ip = {"ip", "-s", "link", "show", "vf0"};
  EXPECT_NE(std::find(host_.commands_run().begin(), host_.commands_run().end(), ip), host_.commands_run().end());
  // The first run ends with status 0 but prints nothing, the second ends with status 1. Either
  // must give 8, not a row of zeros.
  for (const sim::ScriptedCommand& fails : {sim::ScriptedCommand(0, ""), sim::ScriptedCommand(1, "", false)}) {
    host_.script_command(ip, fails);
    EXPECT_EQ(vf_stats(), 8u);
  }
}

TEST_F(SriovTest, VfHeldByVirtualMachineShowsAllOnesAndNoName) {
  add();
  // The second VF has an empty interface name: the host has no network interface for it and so no
  // counters to read.
  sim::w8::add_vfs(host_, ifname(), pf(), 16, {{"vf0", 100, 2, 300, 4}, {""}});
  std::vector<uint8_t> stats(16, 0), rows(2 * 456, 0);
  stats[0] = rows[0] = 1;
  ASSERT_EQ(0u, Get483XXSRIOVVFStats(&rec_, reinterpret_cast<OV_SRIOV_SWITCH_STATS*>(stats.data()), 2,
                                     reinterpret_cast<_OV_SRIOV_VF_STATS*>(rows.data())));
  // Rows follow the host's listing order; find each VF by its function number.
  const uint8_t* held = rows[4] == 1 ? &rows[0] : &rows[456];
  const uint8_t* local = rows[4] == 1 ? &rows[456] : &rows[0];
  EXPECT_EQ(100u, le64(local + 40));
  EXPECT_EQ(4u, le64(local + 64));
  // All ones marks a counter as unknown, which a zero could not do, since an idle VF counts zero
  // as well.
  for (int c = 0; c < 4; ++c) EXPECT_EQ(~0ull, le64(held + 40 + 8 * c));

  // The fill of 0xAA exposes bytes the call leaves alone: the zeros expected below for the unnamed
  // VF must have been written by it. Only the first four bytes are cleared, to hold the version.
  std::vector<uint8_t> info(2 * 2180, 0xAA);
  memset(info.data(), 0, 4);
  info[0] = 1;
  uint32_t count = 2;
  ASSERT_EQ(0u, Get483XXSRIOVVFInfo(&rec_, &count, reinterpret_cast<_OV_SRIOV_VF_INFO*>(info.data())));
  EXPECT_EQ(2u, count);
  // Byte 38 is the function number here, and the row order is again that of the host's listing.
  const uint8_t* named = info[38] == 0 ? &info[0] : &info[2180];
  const uint8_t* unnamed = info[38] == 0 ? &info[2180] : &info[0];
  // Byte 52 counts the characters of "vf0", 3. The name starts at byte 54 with two bytes for each
  // character, so 'v' is followed by a zero.
  EXPECT_EQ(3, named[52]);
  EXPECT_EQ('v', named[54]);
  EXPECT_EQ(0, named[55]);
  EXPECT_EQ(0x82, unnamed[36]);
  EXPECT_EQ(0, unnamed[52]);
  EXPECT_EQ(0, unnamed[54]);
}

TEST_F(SriovTest, ShortArrayGivesThreeAndTheNeededCount) {
  add();
  sim::w8::add_vfs(host_, ifname(), pf(), 16, {{"vf0"}, {"vf1"}, {"vf2"}, {"vf3"}});
  std::vector<uint8_t> stats(16, 0), rows(4 * 2180, 0);
  stats[0] = rows[0] = 1;
  // Four VFs do not fit the two rows announced. The count passed in decides, whatever the real
  // size of the buffer.
  EXPECT_EQ(3u, Get483XXSRIOVVFStats(&rec_, reinterpret_cast<OV_SRIOV_SWITCH_STATS*>(stats.data()), 2,
                                     reinterpret_cast<_OV_SRIOV_VF_STATS*>(rows.data())));
  uint32_t count = 2;
  EXPECT_EQ(3u, Get483XXSRIOVVFInfo(&rec_, &count, reinterpret_cast<_OV_SRIOV_VF_INFO*>(rows.data())));
  // The count is raised from 2 to 4 even though the call fails, so the caller can size its array
  // and ask again.
  EXPECT_EQ(4u, count);
}

TEST_F(SriovTest, NvmVfCountLimitAndRoundTrip) {
  add();
  EXPECT_EQ(uint32_t(OVMAPI_REBOOT_REQUIRED), Set483XXSRIOVforSF(&rec_, 1, 127));
  // Both start at values the read must replace, so a field left unwritten fails the checks.
  uint32_t enable = 9, count = 0;
  ASSERT_EQ(0u, GetSRIOVforSF483XX(&rec_, &enable, &count));
  EXPECT_EQ(1u, enable);
  EXPECT_EQ(127u, count);
  // A copy of the whole NVM. The count 128 is one past the limit of 127, and its refusal must come
  // before a single byte changes.
  const std::vector<uint8_t> before = nvm();
  EXPECT_EQ(5u, Set483XXSRIOVforSF(&rec_, 0, 128));
  EXPECT_EQ(before, nvm());
}

}  // namespace

namespace {

TEST_F(SriovTest, FinchPSetsVfCountThenGlobalEnable) {
  sim::w8::Setup s;
  s.chip = sim::w8::Chip::finchp;
  add(s);
  // The same limit of 127 holds on this chip, where the setting goes through the MCP's options.
  EXPECT_EQ(5u, SetFinchPSRIOVforSF(&rec_, 1, 128));
  ASSERT_EQ(uint32_t(OVMAPI_REBOOT_REQUIRED), SetFinchPSRIOVforSF(&rec_, 1, 9));
  uint32_t enable = 7, count = 0;
  ASSERT_EQ(0u, GetSRIOVforSFFinchP(&rec_, &enable, &count));
  EXPECT_EQ(1u, enable);
  EXPECT_EQ(9u, count);
}

// Where the debugfs option command fails, the option goes as one ethtool
// list row, which carries the function's entity index for the VF count
// and the enable alike.
TEST_F(SriovTest, FinchPFallsBackToAnEthtoolRowOfTheFunction) {
  struct Case {
    unsigned failing_write;  // of the debugfs command: 1 the VF count's, 2 the enable's
    uint32_t option, value;
  } cases[] = {{1, 74, 9}, {2, 70, 1}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.option);
    // Each case needs a fresh host, or the options and flashed files of the first would count in
    // the second.
    reset_host();
    sim::w8::Setup s;
    s.chip = sim::w8::Chip::finchp;
    // Function 1, not 0, so that the entity index looked up below differs from the global entity
    // 0.
    s.pci = "0000:3b:00.1";
    add(s);
    const uint32_t f = w8regs::SHMEM_FUNC(&rec_, 0, rec_.device * 8 | rec_.function);
    // Were this 0, an option stored for the function could not be told from one stored globally.
    ASSERT_NE(f, 0u);
    const auto before = mcp().options;
    mcp().fail_tests_write = k.failing_write;
    ASSERT_EQ(uint32_t(OVMAPI_REBOOT_REQUIRED), SetFinchPSRIOVforSF(&rec_, 1, 9));
    EXPECT_EQ(fn_.driver->flashed.size(), 1u) << "one ethtool upload";
    // Gives an empty vector for an option that was never set, so a missing entry differs from a
    // stored zero.
    auto value = [&](uint32_t option, uint32_t entity) {
      auto it = mcp().options.find(std::make_pair(option, entity));
      return it == mcp().options.end() ? std::vector<uint8_t>() : it->second;
    };
    // The length shows the road taken: the ethtool row stores one byte, while the debugfs command
    // stores a four-byte word.
    EXPECT_EQ(value(k.option, f), std::vector<uint8_t>(1, uint8_t(k.value)));
    // Over debugfs the enable goes to entity 0, but the fallback row names the function, so the
    // global entry must keep its earlier value or stay absent.
    if (k.option == 70) {
      auto it = before.find(std::make_pair(70u, 0u));
      EXPECT_EQ(value(70, 0), it == before.end() ? std::vector<uint8_t>() : it->second)
          << "entity 0 untouched";
    }
    // The other option by the debugfs command: 74 for the function, 70 global.
    const std::vector<uint8_t> word = {uint8_t(k.option == 74 ? 1 : 9), 0, 0, 0};
    // When the count (74) fell back, the enable is the word 1 at entity 0; when the enable (70)
    // fell back, the count is the word 9 at entity f.
    EXPECT_EQ(k.option == 74 ? value(70, 0) : value(74, f), word);
  }
}

}  // namespace
