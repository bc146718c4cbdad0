// The management processor of the 1G line on a simulated chip whose APE
// sits in BAR2: events and their data, the event lock, halting, starting
// and resetting, and the BAR accesses behind them.
#include <gtest/gtest.h>

#include <algorithm>
#include <linux/sockios.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "family2130/ape.h"
#include "family2130/family2130_ids.h"
#include "lynt_fixture.h"

namespace {

using namespace f2130;

// The tests start a simulated chip with begin_ape, take an ADAPTER_INFO from copy() and pass it to
// the functions under test. Results are read from the other side: the events, locks and starts the
// simulated APE recorded, and the registers in BAR2. Time is checked through the pauses the host
// records, so retry counts and timeouts become exact numbers. Settings that make the firmware
// misbehave go in after begin_ape and before the call.
class ApeTest : public lynttest::LyntHost {
 protected:
  void begin_ape(uint32_t chip_rev = 0x2147000, uint32_t function = 0) {
    sim::lynt::ChipSetup s;
    s.chip_rev_id = chip_rev;
    s.ape = true;
    // Dropping the low 12 bits leaves the chip number: 0x2147000 becomes 0x2147.
    s.ape_gravin_layout = (chip_rev >> 12) == kAsicGravin;
    s.function_id = function;
    begin(s);
    // Forgets the pauses made during set-up, so a test counts only those of its own calls.
    host_.clear_pauses();
  }
  sim::lynt::Ape& ape() { return *chip_.ape; }
  sim::MemRegion& bar2() { return *chip_.adapter->bar2; }
  // Counts the pauses of exactly this length; it does not add up the time waited.
  uint64_t waited(uint64_t us) const {
    const auto& p = host_.pauses();
    return static_cast<uint64_t>(std::count(p.begin(), p.end(), us));
  }
};

TEST_F(ApeTest, EventWordCarriesTheCallerBytesAndTheLockIsGivenBack) {
  begin_ape();
  ADAPTER_INFO r = copy();
  EXPECT_EQ(SendApeEvent(&r, 5, 6, 7, nullptr, 0), 0u);
  ASSERT_EQ(ape().events.size(), 1u);
  // The arguments 5, 6 and 7 land in bits 8, 16 and 24 upwards, over a low byte of 0x12 and with
  // the top bit set: 0x80000000 + 0x07000000 + 0x00060000 + 0x0500 + 0x12.
  EXPECT_EQ(ape().events[0].word, 0x87060512u);
  EXPECT_TRUE(ape().events[0].data.empty());
  EXPECT_EQ(ape().host_locks, 0u);
  EXPECT_EQ(ape().releases[kApeEventLock], 1u);
}

TEST_F(ApeTest, EventDataGoesIntoTheSharedBuffer) {
  begin_ape();
  ADAPTER_INFO r = copy();
  std::vector<uint8_t> data = {1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(SendApeEvent(&r, 9, 0, 0, data.data(), 8), 0u);
  ASSERT_EQ(ape().events.size(), 1u);
  EXPECT_EQ(ape().events[0].data, data);
}

TEST_F(ApeTest, APendingEventMakesEveryAttemptFail) {
  begin_ape();
  // Keeps the simulated firmware from consuming the event, so the pending bit set next stays for
  // every attempt.
  ape().event_stuck = true;
  bar2().set_reg32(kApeEvent, kApeEventPending);
  ADAPTER_INFO r = copy();
  EXPECT_EQ(SendApeEvent(&r, 1, 0, 0, nullptr, 0), 232u);
  EXPECT_EQ(ape().releases[kApeEventLock], 10u) << "lock 4 given back each time";
  EXPECT_EQ(ape().host_locks, 0u);
  // Ten attempts have nine pauses between them; there is none after the last.
  EXPECT_EQ(waited(250000), 9u);
  EXPECT_EQ(bar2().reg32(kApeEvent), kApeEventPending);
}

TEST_F(ApeTest, DataLargerThanTheSharedBufferRestoresTheEventWord) {
  begin_ape();
  bar2().set_reg32(kApeEvent, 0x00000512u);  // an earlier, consumed event
  ADAPTER_INFO r = copy();
  std::vector<uint8_t> data(200, 0x5A);
  // Oversized data gives 233, distinct from the 232 of an event that could not be sent.
  EXPECT_EQ(SendApeEvent(&r, 5, 0, 0, data.data(), 200), 233u);
  EXPECT_EQ(bar2().reg32(kApeEvent), 0x00000512u);
  EXPECT_EQ(ape().host_locks, 0u);
  EXPECT_TRUE(ape().events.empty());
}

TEST_F(ApeTest, DataThatWouldLeaveTheMappedPageIsNeverWritten) {
  begin_ape();
  // A shared buffer the device places at the page's last word.
  bar2().set_reg32(kApeBufferOffset, 0xFFC);
  // The claimed length has ample room for 64 bytes, so only the page limit can refuse them: from
  // 0x4FFC they would run to 0x503B, past the page end at 0x5000.
  bar2().set_reg32(kApeBufferLength, 0x1000);
  ADAPTER_INFO r = copy();
  std::vector<uint8_t> data(64, 0x77);
  EXPECT_EQ(SendApeEvent(&r, 5, 0, 0, data.data(), 64), 232u);
  EXPECT_EQ(bar2().reg32(0x4FFC), 0u);
  EXPECT_EQ(bar2().reg32(0x5000), 0u);
  EXPECT_EQ(bar2().reg32(kApeEvent), 0u);
  EXPECT_TRUE(ape().events.empty());
}

TEST_F(ApeTest, DataNotInWholeWordsIsRefusedAtOnce) {
  begin_ape();
  ADAPTER_INFO r = copy();
  std::vector<uint8_t> data(8, 0x33);
  for (uint32_t length : {1u, 6u, 7u}) {
    SCOPED_TRACE(length);
    EXPECT_EQ(SendApeEvent(&r, 5, 0, 0, data.data(), length), 5u);
  }
  EXPECT_TRUE(host_.pauses().empty()) << "no retries";
  EXPECT_TRUE(ape().events.empty());
  EXPECT_EQ(bar2().reg32(kApeEvent), 0u);
  EXPECT_EQ(ape().host_locks, 0u);
}

TEST_F(ApeTest, BarAccessRefusals) {
  begin_ape();
  uint8_t buf[16] = {};
  ADAPTER_INFO r = copy();
  // 0x4FF8 plus 16 ends at 0x5008, beyond 0x5000. These BAR calls return 1 for success and 0 for
  // refusal, the reverse of ReadAPE and WriteAPE, where 0 is success.
  EXPECT_EQ(ReadTsxBAR1(&r, 0x4FF8, buf, 16), 0) << "crosses the page";
  EXPECT_EQ(ReadTsxBAR1(&r, 0x4000, buf, 6), 0) << "not whole words";
  EXPECT_EQ(ReadTsxBAR1(&r, 0x4000, buf, 16), 1);
  EXPECT_EQ(WriteTsxBAR1(&r, 0x4FFC, buf, 8), 0);

  const uint64_t maps = host_.physical_maps();
  ADAPTER_INFO no_base = copy();
  // Both base address fields are cleared, so no usable address remains in the record.
  no_base.pci_base_addr2 = 0;
  no_base.mem_base_low2 = 0;
  uint32_t v = 0;
  EXPECT_EQ(ReadAPE(&no_base, kApeSignatureReg, &v), 8u);
  EXPECT_EQ(WriteAPE(&no_base, kApeMode, 0), 8u);
  EXPECT_EQ(host_.physical_maps(), maps) << "physical address 0 is never mapped";
}

TEST_F(ApeTest, ADeviceThatIsDownMapsNothing) {
  begin_ape();
  // No interface list to find it in, and the function is in D3.
  host_.fail_request("", SIOCGIFADDR, EIO);
  chip_.adapter->set_power_state(3);
  const uint64_t maps = host_.physical_maps();
  ADAPTER_INFO r = copy();
  uint32_t v = 0;
  EXPECT_EQ(ReadAPE(&r, kApeSignatureReg, &v), 8u);
  EXPECT_EQ(WriteAPE(&r, kApeMode, 0), 8u);
  EXPECT_EQ(host_.physical_maps(), maps);
}

TEST_F(ApeTest, LowRegistersReadingZeroAreRetriedTenTimes) {
  begin_ape();
  bar2().set_reg32(kApeMode, 0);
  ADAPTER_INFO r = copy();
  uint32_t v = 1;
  uint64_t maps = host_.physical_maps();
  EXPECT_EQ(ReadAPE(&r, kApeMode, &v), 0u);
  EXPECT_EQ(v, 0u);
  // One mapping per attempt makes the map count the number of tries. A zero that persists is still
  // a successful read, and v changing from 1 shows it was stored.
  EXPECT_EQ(host_.physical_maps() - maps, 10u);
  bar2().set_reg32(kApeSignatureReg, 0);
  maps = host_.physical_maps();
  EXPECT_EQ(ReadAPE(&r, kApeSignatureReg, &v), 0u);
  EXPECT_EQ(host_.physical_maps() - maps, 1u);
}

TEST_F(ApeTest, RunningStateByChip) {
  struct Case {
    uint32_t chip_rev;
    bool signature, firmware_status_ok, want;
  } cases[] = {
      {0x2147000, false, false, true},  // the 2147 group looks at the mode only
      {0x2150000, false, true, true},
      {0x2167000, true, true, true},
      {0x2167000, false, true, false},
      {0x2167000, true, false, false},
  };
  begin_ape();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.chip_rev);
    // Undoes the halt that ended the previous case; the signature and status are written
    // afterwards so that the case's values stand.
    ape().set_running(true);
    bar2().set_reg32(kApeSignatureReg, c.signature ? kApeSignature : 0);
    bar2().set_reg32(kApeStatus, c.firmware_status_ok ? 0x100u : 0x200u);
    ADAPTER_INFO r = copy();
    // Only the copy changes chip; the simulated hardware stays the one begin_ape built.
    r.chip_rev_id = c.chip_rev;
    EXPECT_EQ(IsAPERunning(&r), c.want);
    // A halted mode outweighs a good signature and status on each chip listed.
    bar2().set_reg32(kApeMode, kApeModeHalt);
    EXPECT_FALSE(IsAPERunning(&r));
    EXPECT_TRUE(IsAPEHalted(&r));
  }
}

TEST_F(ApeTest, ShutdownPostsTheShutdownEventAndWaitsForTheHalt) {
  begin_ape(0x2167000);
  ADAPTER_INFO r = copy();
  EXPECT_EQ(ShutdownAPE(&r), 0u);
  ASSERT_EQ(ape().events.size(), 1u);
  EXPECT_EQ(ape().events[0].word, 0x80000112u);
  EXPECT_FALSE(ape().running());
}

TEST_F(ApeTest, ShutdownHaltsDirectlyWhenTheFirmwareIgnoresTheEvent) {
  begin_ape(0x2167000);
  ape().halts_on_shutdown = false;
  ADAPTER_INFO r = copy();
  EXPECT_EQ(ShutdownAPE(&r), 0u);
  // 150 pauses of 20 ms give the firmware three seconds before the direct halt.
  EXPECT_EQ(waited(20000), 150u);
  EXPECT_EQ(bar2().reg32(kApeMode) & (kApeModeHalt | kApeModeHaltExtra),
            kApeModeHalt | kApeModeHaltExtra);
}

TEST_F(ApeTest, ShutdownOnTheSecondFunctionDoesNothing) {
  begin_ape(0x2147000, 1);
  ADAPTER_INFO r = copy();
  // Success here means there was nothing to do: neither call posts an event or stops the processor
  // from function 1.
  EXPECT_EQ(ShutdownAPE(&r), 0u);
  EXPECT_EQ(ResetAPE(&r), 0u);
  EXPECT_TRUE(ape().events.empty());
  EXPECT_TRUE(ape().running());
}

TEST_F(ApeTest, HaltOnThe2147GroupReleasesEveryLock) {
  begin_ape(0x2147000);
  ADAPTER_INFO r = copy();
  EXPECT_EQ(HaltAPE(&r), 0u);
  EXPECT_FALSE(ape().running());
  for (unsigned i = 0; i < 8; ++i) EXPECT_EQ(ape().releases[i], 1u) << i;
  // Unlike the direct halt on the 2167 above, this group leaves the extra halt bit clear.
  EXPECT_EQ(bar2().reg32(kApeMode) & kApeModeHaltExtra, 0u);
}

TEST_F(ApeTest, ResetOfAStoppedProcessorHaltsAndStartsIt) {
  begin_ape(0x2167000);
  ape().set_running(false);
  ADAPTER_INFO r = copy();
  EXPECT_EQ(ResetAPE(&r), 0u);
  EXPECT_TRUE(ape().running());
  EXPECT_EQ(ape().starts, 1u);
  EXPECT_TRUE(ape().events.empty());
}

TEST_F(ApeTest, ResetOfARunningProcessorIsAnEvent) {
  begin_ape(0x2167000);
  ADAPTER_INFO r = copy();
  EXPECT_EQ(ResetAPE(&r), 0u);
  ASSERT_EQ(ape().events.size(), 1u);
  // Same layout as the shutdown event, with 2 instead of 1 in the second byte; the firmware
  // restarts itself, so no start is counted.
  EXPECT_EQ(ape().events[0].word, 0x80000212u);
  EXPECT_EQ(ape().starts, 0u);
}

TEST_F(ApeTest, StartOutcomes) {
  begin_ape(0x2167000);
  ape().set_running(false);
  ape().comes_up = false;
  ADAPTER_INFO r = copy();
  EXPECT_EQ(RunAPE(&r), 232u);
  // 150 pauses of 200 ms, 30 seconds in all, before the start is reported as failed.
  EXPECT_EQ(waited(200000), 150u);

  host_.clear_pauses();
  // comes_up is still false, yet RunAPE now succeeds after a single 300 ms pause because it does
  // not wait for the firmware.
  regs().set_reg32(kApeMgmtWord, 0);  // management firmware disabled
  EXPECT_EQ(RunAPE(&r), 0u);
  EXPECT_EQ(waited(300000), 1u);
}

TEST_F(ApeTest, ALockTheFirmwareKeepsIsGivenUpAfterOneSecond) {
  begin_ape(0x2167000);
  ape().firmware_locks = 1u << kApeEventLock;
  ADAPTER_INFO r = copy();
  // This call returns 0 when the lock was not obtained and all ones when it was.
  EXPECT_EQ(OBTAIN_APE_MUTEX(&r, kApeEventLock), 0u);
  EXPECT_EQ(waited(1000), 1000u);
  // Giving up also writes a release, so the unanswered request does not stay behind.
  EXPECT_EQ(ape().releases[kApeEventLock], 1u);
  host_.clear_pauses();
  EXPECT_EQ(OBTAIN_APE_MUTEX(&r, 2), 0xFFFFFFFFu);
  EXPECT_EQ(ape().host_locks, 1u << 2);
  EXPECT_TRUE(host_.pauses().empty());
}

}  // namespace
