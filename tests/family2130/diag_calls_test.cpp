// The management API's self-test, driver-control and management-processor
// calls on the simulated 1G line: a lynt port, whose driver runs its own
// self-test, and a port of the old private driver, whose tests are the
// family's diagnostics. Each call goes through the exported entry point,
// diagnostic mode included.
#include <gtest/gtest.h>

#include <linux/ethtool.h>
#include <linux/sockios.h>
#include <net/if.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "family2130/ape.h"
#include "family2130/family2130_ids.h"
#include "family2130/nvram_bytes.h"
#include "family2130/selftest/loopback_asf.h"
#include "mgmtapi/diag.h"
#include "ovmapi.h"
#include "ovmapi_enable_device.h"
#include "ovmapi_mgmt_cpu.h"
#include "ovmapi_selftest.h"
#include "sim/family2130/loopback_wire.h"
#include "tests/family2130/tsx_fixture.h"
#include "tests/support/diag_holder.h"
#include "tests/support/host_fixtures.h"
#include "tests/support/nvram2130_image.h"
#include "tests/support/write_faults.h"

namespace {

using Bytes = std::vector<uint8_t>;
using sim::lynt::TsxDriver;

constexpr uint32_t kDorvik = 0x2147000;   // management processor
constexpr uint32_t kSolvane = 0x2167000;  // management processor, branded management
// The longest image is 256 bytes, so these offsets keep the three apart and inside the 0x4000
// bytes of the NVRAM.
constexpr uint32_t kApeCfgAt = 0xC00, kDataAt = 0x1000, kWebAt = 0x1400;

// Rising bytes, so data read from a wrong offset does not match. Values wrap after 0xFF: with a
// first value of 0x90, index 112 is 0.
Bytes ramp(size_t n, uint8_t first) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(first + i);
  return b;
}

// Directory NVRAM with the images, management enabled on port 0.
Bytes nvram_with(std::vector<nvram2130::Image> images) {
  nvram2130::Layout l;
  l.size = 0x4000;
  l.primary = std::move(images);
  Bytes n = nvram2130::build(l);
  // Bit 7 of this word is the enable bit for management. It is the top bit of the byte at 0xC7,
  // which is 0xC0 here and so has it set.
  f2130::put_be32(&n[0xC4], 0xDFC00FC0u);
  // The word lies inside the block at 0x74, so its CRC has to be renewed or the full check would
  // refuse the NVRAM.
  f2130::put_le32(&n[0xFC], nvram2130::reference_crc(&n[0x74], 136));
  return n;
}

// The management processor's configuration, data and web-data images.
Bytes management_nvram() {
  return nvram_with({nvram2130::Image{12, kApeCfgAt, ramp(64, 0x10)},
                     nvram2130::Image{17, kDataAt, ramp(128, 0x70)},
                     nvram2130::Image{18, kWebAt, ramp(256, 0x90)}});
}

// ---- A lynt port ----

class LyntCalls : public lynttest::LyntHost {
 protected:
  // Starts a lynt port with the given chip and NVRAM. The default NVRAM is empty, which will do
  // for tests that never reach an image.
  void begin_lynt(uint32_t chip = kDorvik, Bytes nvm = {}) {
    sim::lynt::ChipSetup s;
    s.chip_rev_id = chip;
    // Only these two codes get a simulated management processor. A chip such as 0xA000 has code 10
    // and none, so chip_.ape must not be used there.
    s.ape = (chip >> 12) == f2130::kAsicDorvik || (chip >> 12) == f2130::kAsicGravin;
    s.ape_gravin_layout = (chip >> 12) == f2130::kAsicGravin;
    s.nvm = std::move(nvm);
    begin(s);
    // The key comes from the MAC address in the live record, so it can be worked out only after
    // begin().
    key_ = mgmttest::diag_key(rec_->adapter.permanent_mac_addr);
    // Registered for cleanup, so that a test that fails while holding the port does not leave the
    // set behind for later tests.
    janitor_.watch_key(key_);
  }
  sim::lynt::LyntDriver& drv() { return *chip_.driver; }
  // -1 in the record means that this process does not hold the port. It says nothing about other
  // processes, for which there is set_exists.
  bool held() const { return rec_->hMutex != -1; }
  // Whether any process holds a diagnostic-mode set of the port.
  bool set_exists() const { return mgmttest::existing_set(key_) != -1; }
  int32_t key_ = -1;
};

TEST_F(LyntCalls, SelfTestsRunTheDriversOwnTestAtTheDriversSlots) {
  begin_lynt();
  EXPECT_EQ(OVmapiTestControlRegistersEx(h()), 79u) << "diagnostic mode comes first";
  ASSERT_EQ(OVmapiInitDiag(h()), 0u);
  EXPECT_EQ(OVmapiTestControlRegistersEx(h()), 0u);
  EXPECT_EQ(OVmapiTestMIIRegistersEx(h()), 0u);
  EXPECT_EQ(OVmapiTestInternalMemoryEx(h()), 0u);
  EXPECT_EQ(OVmapiTestInterruptEx(h()), 0u);
  EXPECT_EQ(OVmapiTestEEPROMEx(h()), 0u);
  EXPECT_EQ(OVmapiTestLoopBackEx(h(), OVMAPI_LOOPBACK_MAC), 0u);
  EXPECT_EQ(OVmapiTestLoopBackEx(h(), OVMAPI_LOOPBACK_PHY), 0u);
  EXPECT_EQ(OVmapiTestLEDsEx(h(), 0), 0u);
  const uint32_t off = ETH_TEST_FL_OFFLINE;
  // One entry per ethtool self-test, in call order: registers and memory offline, interrupt and
  // NVRAM online, both loopbacks offline. The MII test leaves no entry because it does not use the
  // driver's self-test.
  EXPECT_EQ(drv().test_flags, (std::vector<uint32_t>{off, off, 0, 0, off, off}));
  // The LED call goes through a blink request and not the self-test. An argument of 0 arrives
  // there as 2.
  EXPECT_EQ(drv().blinks, std::vector<uint32_t>{2});

  // What the driver's own test does not offer.
  EXPECT_EQ(OVmapiTestLoopBackEx(h(), OVMAPI_LOOPBACK_EXTERNAL), 36u);
  EXPECT_EQ(OVmapiTestCPUEx(h()), 36u);
  EXPECT_EQ(OVmapiTestExternalMemoryEx(h(), 8192), 36u);
  EXPECT_EQ(OVmapiTestASF(h()), 36u);
  // Still six, so the refused calls were turned away before they reached the driver.
  EXPECT_EQ(drv().test_flags.size(), 6u);

  EXPECT_EQ(OVmapiUnInitDiag(h()), 0u);
  EXPECT_FALSE(held());
  EXPECT_FALSE(set_exists());
  // Leaving diagnostic mode brings back the refusal from the start of the test.
  EXPECT_EQ(OVmapiTestEEPROMEx(h()), 79u);
}

TEST_F(LyntCalls, EachFaultTheDriverReportsGivesTheCallsCode) {
  // inject changes only the simulated driver, and call takes the handle, so a case can name an
  // exported function directly when its signature fits.
  struct Case {
    const char* what;
    std::function<void(sim::lynt::LyntDriver&)> inject;
    std::function<uint32_t(uint32_t)> call;
    uint32_t code;
  };
  auto regs = [](uint32_t h) { return OVmapiTestControlRegistersEx(h); };
  auto mac = [](uint32_t h) { return OVmapiTestLoopBackEx(h, OVMAPI_LOOPBACK_MAC); };
  auto phy = [](uint32_t h) { return OVmapiTestLoopBackEx(h, OVMAPI_LOOPBACK_PHY); };
  // Builds an injector that sets one result slot. i and v are captured by value because the
  // returned function is called after this one has ended.
  auto slot = [](size_t i, uint64_t v) {
    return [i, v](sim::lynt::LyntDriver& d) { d.test_results[i] = v; };
  };
  // Slots used here: 0 NVRAM, 2 registers, 3 memory, 4 loopback, 5 interrupt. Slot 4 is a bit mask
  // with bit 0 for MAC and bit 1 for PHY, and each call looks only at its own bit. A value of 3
  // therefore fails a MAC request, while 2 lets it pass.
  const std::vector<Case> cases = {
      {"registers", slot(2, 1), regs, 65},
      {"memory", slot(3, 1), OVmapiTestInternalMemoryEx, 67},
      {"interrupt", slot(5, 1), OVmapiTestInterruptEx, 68},
      {"NVRAM", slot(0, 1), OVmapiTestEEPROMEx, 59},
      {"MAC loopback", slot(4, 1), mac, 78},
      {"both loopbacks, MAC asked", slot(4, 3), mac, 78},
      {"PHY loopback only, MAC asked", slot(4, 2), mac, 0},
      {"PHY loopback", slot(4, 2), phy, 78},
      {"MAC loopback only, PHY asked", slot(4, 1), phy, 0},
      {"self-test request refused", [](sim::lynt::LyntDriver& d) { d.test_errno = EIO; }, regs,
       65},
      {"PHY held in reset", [](sim::lynt::LyntDriver& d) { d.mii_regs[0] = 0x8000; },
       OVmapiTestMIIRegistersEx, 66},
      {"blink refused", [](sim::lynt::LyntDriver& d) { d.blink_errno = EIO; },
       [](uint32_t h) { return OVmapiTestLEDsEx(h, 3); }, 205},
  };
  begin_lynt();
  ASSERT_EQ(OVmapiInitDiag(h()), 0u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // All cases share one port, so results, errors and the PHY control register go back to good
    // values before the next fault is set. Otherwise one case would fail because of the one
    // before.
    drv().test_results.assign(6, 0);
    drv().test_errno = drv().blink_errno = 0;
    // A control value with the reset bit clear. The PHY case sets 0x8000, the reset bit itself.
    drv().mii_regs[0] = 0x1140;
    c.inject(drv());
    EXPECT_EQ(c.call(h()), c.code);
    EXPECT_TRUE(held()) << "the caller's hold stays";
  }
  EXPECT_EQ(OVmapiUnInitDiag(h()), 0u);
}

TEST_F(LyntCalls, SuspendStopsTheManagementProcessorAndResumeStartsIt) {
  begin_lynt();
  ASSERT_EQ(OVmapiInitDiag(h()), 0u);
  EXPECT_EQ(OVmapiSuspendDriverEx(h()), 0u);
  // Suspending has to stop the management processor too, and does it with a single event.
  EXPECT_FALSE(chip_.ape->running());
  ASSERT_EQ(chip_.ape->events.size(), 1u);
  EXPECT_EQ(chip_.ape->events[0].word, 0x80000112u) << "the shutdown event";
  EXPECT_EQ(OVmapiResumeDriverEx(h()), 0u);
  EXPECT_TRUE(chip_.ape->running());

  // Without the window to the processor it can be neither stopped nor
  // started; the start is tried twice.
  host_.fail_physical_memory(EACCES);
  EXPECT_EQ(OVmapiSuspendDriverEx(h()), 61u);
  // Counts the mapping attempts so far. A higher count afterwards shows that the resume really
  // tried to reach the processor before it gave up with 92.
  const uint64_t maps = host_.physical_maps();
  EXPECT_EQ(OVmapiResumeDriverEx(h()), 92u);
  EXPECT_GT(host_.physical_maps(), maps);
  // An error number of 0 removes the fault, so that diagnostic mode can be left normally.
  host_.fail_physical_memory(0);
  EXPECT_EQ(OVmapiUnInitDiag(h()), 0u);
}

// Only a record of the family code reaches the family's diagnostics; the
// record discovery builds for a lynt port, an old lynt driver and drivers
// of others stay refused.
TEST_F(LyntCalls, RefusalsStayForRecordsAndDriversTheFamilyDoesNotServe) {
  begin_lynt();
  struct Case {
    const char* what;
    std::function<void(ADAPTER_INFO&)> change;
    // The expected codes for entering diagnostic mode and for bringing the interface up. They
    // differ for the old lynt driver, which cannot be tested but whose interface can still be
    // switched.
    uint32_t init, enable;
  };
  const std::vector<Case> cases = {
      {"the family code discovery gives", [](ADAPTER_INFO& r) { r.adapter.nic_type = 0; }, 131,
       131},
      {"lynt before ethtool access", [](ADAPTER_INFO& r) { r.drv_ver_minor = 36; }, 131, 0},
      {"a driver of another maker", [](ADAPTER_INFO& r) { CopyText(r.driver_name, "nicx"); }, 131,
       131},
  };
  // The cases change the live record in the registry, which the exported calls look up by handle,
  // so a good copy is kept and put back before each case and at the end.
  const ADAPTER_INFO sound = *rec_;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    *rec_ = sound;
    c.change(*rec_);
    EXPECT_EQ(OVmapiInitDiag(h()), c.init);
    EXPECT_FALSE(held());
    EXPECT_FALSE(set_exists());
    uint32_t word = 0;
    // With no family set, this call answers 36 by itself. With one set, it goes on to enter
    // diagnostic mode and passes on the code from there.
    EXPECT_EQ(OVmapiGetMgmtSharedMem(h(), 0, &word, 4), rec_->adapter.nic_type ? c.init : 36u);
    EXPECT_EQ(OVmapiEnableDevice(h(), OVMAPI_DEVICE_UP), c.enable);
  }
  *rec_ = sound;
}

TEST_F(LyntCalls, TheInterfaceOfALyntPortGoesDownAndUp) {
  begin_lynt();
  // Needs no diagnostic mode: the call works on the interface flags alone.
  EXPECT_EQ(OVmapiEnableDevice(h(), OVMAPI_DEVICE_DOWN), 0u);
  EXPECT_FALSE(host_.find_interface("eth3")->flags & IFF_UP);
  EXPECT_EQ(OVmapiEnableDevice(h(), OVMAPI_DEVICE_UP), 0u);
  EXPECT_TRUE(host_.find_interface("eth3")->flags & IFF_UP);
}

// A chip that runs ASF firmware on its own processor: the configuration is
// written as given and the driver is cycled, through the interface, so
// that the boot code reads it.
TEST_F(LyntCalls, AsfConfigurationIsWrittenAndTheInterfaceCycled) {
  constexpr uint32_t kAsfCfgAt = 0x1800;
  // Code 10 has no management processor here. The type 4 image holds the ASF configuration.
  begin_lynt(0xA000, nvram_with({nvram2130::Image{4, kAsfCfgAt, ramp(64, 0x40)}}));
  uint32_t bits = 0, len = 0, state = 0;
  EXPECT_EQ(OVmapiGetMgmtProcessors(h(), &bits), 0u);
  EXPECT_EQ(bits, 1u) << "ASF only";
  EXPECT_EQ(OVmapiGetMgmtConfigLength(h(), &len), 0u);
  EXPECT_EQ(len, 64u);

  // Forgets the requests made so far, so that the flag changes counted below come from this write
  // only.
  host_.clear_net_requests();
  Bytes mine = ramp(10, 0xE0);
  // Ten bytes into a 64-byte image: the first ten change and the other 54 keep their old values.
  // The management processor's configuration is instead filled up with 0xFF.
  EXPECT_EQ(OVmapiSetMgmtConfig(h(), mine.data(), 10), 0u);
  Bytes cfg = ramp(64, 0x40);
  std::copy(mine.begin(), mine.end(), cfg.begin());
  EXPECT_EQ(Bytes(nvm().begin() + kAsfCfgAt, nvm().begin() + kAsfCfgAt + 64), cfg);
  size_t flag_sets = 0;
  // The comparison adds 1 for each request that sets interface flags.
  for (const auto& q : host_.net_requests()) flag_sets += q.request == SIOCSIFFLAGS;
  EXPECT_EQ(flag_sets, 2u) << "down, then up";
  EXPECT_TRUE(host_.find_interface("eth3")->flags & IFF_UP);
  EXPECT_EQ(OVmapiGetMgmtEnableState(h(), &state), 0u);
  EXPECT_EQ(state, 1u);

  // An interface that cannot be taken down: the boot code will read the
  // new configuration only after a reboot.
  host_.fail_request("eth3", SIOCSIFFLAGS, EIO);
  EXPECT_EQ(OVmapiSetMgmtConfig(h(), mine.data(), 10), 201u);
  host_.clear_request_faults();
  EXPECT_FALSE(held());

  ASSERT_EQ(OVmapiInitDiag(h()), 0u);
  // The chip can run ASF, but on a lynt port the tests come from the driver, which offers none for
  // it.
  EXPECT_EQ(OVmapiTestASF(h()), 36u) << "the driver's own test has none";
  EXPECT_EQ(OVmapiUnInitDiag(h()), 0u);
}

// ---- Management-processor calls on a lynt port ----

class LyntManagement : public LyntCalls {
 protected:
  // Each test starts with all three images in place and management enabled. The two words at 0xC0
  // and 0xC4 of the second register window are what the key call must return.
  void SetUp() override {
    LyntCalls::SetUp();
    begin_lynt(kSolvane, management_nvram());
    sim::MemRegion& bar2 = *chip_.adapter->bar2;
    bar2.set_reg32(0xC0, 0x1234ABCDu);
    bar2.set_reg32(0xC4, 0x5678EF01u);
  }
  // A copy of n bytes of the NVRAM. The range must lie inside it, as nothing is checked here.
  Bytes at(size_t off, size_t n) { return Bytes(nvm().begin() + off, nvm().begin() + off + n); }
};

TEST_F(LyntManagement, EveryCallWorksOnTheChipAndLeavesDiagnosticMode) {
  uint32_t bits = 0, len = 0, k1 = 0, k2 = 0, state = 0;
  EXPECT_EQ(OVmapiGetMgmtProcessors(h(), &bits), 0u);
  // Bit 0 stands for ASF, as in the test above, and the management processor adds 4.
  EXPECT_EQ(bits, 5u) << "ASF and the management processor";
  EXPECT_EQ(OVmapiGetMgmtOTPKeys(h(), &k1, &k2), 0u);
  EXPECT_EQ(k1, 0x1234ABCDu);
  EXPECT_EQ(k2, 0x5678EF01u);

  EXPECT_EQ(OVmapiGetMgmtDataLength(h(), &len), 0u);
  EXPECT_EQ(len, 128u);
  EXPECT_EQ(OVmapiGetMgmtWebDataLength(h(), &len), 0u);
  EXPECT_EQ(len, 256u);
  Bytes buf(256, 0);
  EXPECT_EQ(OVmapiGetMgmtWebData(h(), 0, buf.data(), 256), 0u);
  EXPECT_EQ(buf, ramp(256, 0x90));

  // A write then a read gives the bytes back; nothing else changes.
  const Bytes before = nvm();
  Bytes mine = ramp(10, 0xE0);
  EXPECT_EQ(OVmapiSetMgmtData(h(), 8, mine.data(), 10), 0u);
  Bytes back(10, 0);
  EXPECT_EQ(OVmapiGetMgmtData(h(), 8, back.data(), 10), 0u);
  EXPECT_EQ(back, mine);
  Bytes expected = before;
  // The call's offset counts from the start of the image, so 8 lands at 0x1008 in the NVRAM.
  std::copy(mine.begin(), mine.end(), expected.begin() + kDataAt + 8);
  // The whole NVRAM is compared, so a stray write anywhere else would be caught too.
  EXPECT_EQ(nvm(), expected);

  Bytes shared(16, 0);
  EXPECT_EQ(OVmapiGetMgmtSharedMem(h(), 0, shared.data(), 16), 0u);
  EXPECT_EQ(f2130::le32(shared.data()), 0x41504521u) << "the firmware signature";

  uint8_t msg[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(OVmapiAssertMgmtEvent(h(), 3, 4, 5, msg, 8), 0u);
  ASSERT_FALSE(chip_.ape->events.empty());
  // The arguments 3, 4 and 5 go into the second, third and top byte of the word, above a fixed low
  // byte of 0x12. Bit 31 is set as well, which turns the top byte from 0x05 into 0x85.
  EXPECT_EQ(chip_.ape->events.back().word, 0x85040312u);
  EXPECT_EQ(chip_.ape->events.back().data, Bytes(msg, msg + 8));

  EXPECT_EQ(OVmapiGetMgmtConfigLength(h(), &len), 0u);
  EXPECT_EQ(len, 64u);
  EXPECT_EQ(OVmapiGetMgmtConfig(h(), buf.data(), 64), 0u);
  EXPECT_EQ(Bytes(buf.begin(), buf.begin() + 64), ramp(64, 0x10));
  EXPECT_EQ(OVmapiSetMgmtConfig(h(), mine.data(), 10), 0u);
  Bytes cfg = mine;
  // The management processor's configuration is replaced as a whole: bytes the caller does not
  // give become 0xFF and do not keep their old values.
  cfg.resize(64, 0xFF);
  EXPECT_EQ(at(kApeCfgAt, 64), cfg);

  EXPECT_EQ(OVmapiGetMgmtEnableState(h(), &state), 0u);
  EXPECT_EQ(state, 1u);
  EXPECT_EQ(OVmapiSetMgmtEnableState(h(), 0), 0u);
  // The top bit of this byte is the enable bit, bit 7 of the big-endian word at 0xC4.
  EXPECT_EQ(nvm()[0xC7] & 0x80, 0u);
  EXPECT_EQ(OVmapiGetMgmtEnableState(h(), &state), 0u);
  EXPECT_EQ(state, 0u);

  // Replaces the 128-byte data image with one of 64 bytes, so the directory entry and its checksum
  // have to change, and the validation below covers both.
  EXPECT_EQ(OVmapiCreateMgmtData(h(), 64), 0u);
  EXPECT_EQ(OVmapiGetMgmtDataLength(h(), &len), 0u);
  EXPECT_EQ(len, 64u);
  EXPECT_TRUE(nvram2130::validate(nvm(), 0x200).empty());

  // None of the calls above was preceded by an explicit entry into diagnostic mode: those that
  // need it enter it themselves and must leave it again.
  EXPECT_FALSE(held());
  EXPECT_FALSE(set_exists());
}

TEST_F(LyntManagement, EachFaultGivesItsCodeAndDiagnosticModeIsLeft) {
  struct Case {
    const char* what;
    std::function<void()> inject;
    std::function<uint32_t(uint32_t)> call;
    uint32_t code;
  };
  // Static, so the lambdas can use it without a capture.
  static uint8_t msg[132] = {};
  auto event = [](uint32_t h) { return OVmapiAssertMgmtEvent(h, 1, 2, 3, msg, 8); };
  auto data_len = [](uint32_t h) {
    uint32_t n = 0;
    return OVmapiGetMgmtDataLength(h, &n);
  };
  auto web_len = [](uint32_t h) {
    uint32_t n = 0;
    return OVmapiGetMgmtWebDataLength(h, &n);
  };
  auto set_data = [](uint32_t h) { return OVmapiSetMgmtData(h, 0, msg, 16); };
  const std::vector<Case> cases = {
      {"an event stays pending",
       [this] {
         // Both are needed: the register shows an event as pending, and the stuck flag keeps the
         // simulated firmware from clearing it, so the wait has to run out.
         chip_.ape->event_stuck = true;
         chip_.adapter->bar2->set_reg32(f2130::kApeEvent, f2130::kApeEventPending);
       },
       event, 232},
      {"a message larger than the shared buffer", [] {},
       [](uint32_t h) { return OVmapiAssertMgmtEvent(h, 1, 2, 3, msg, 132); }, 233},
      {"firmware halted", [this] { chip_.ape->set_running(false); }, event, 236},
      {"bad bootstrap magic", [this] { nvm()[0] ^= 1; }, data_len, 58},
      {"interface down",
       [this] { host_.fail_request("", SIOCGIFADDR, EIO); }, web_len, 255},
      {"the NVRAM write fails",
       [this] { chip_.adapter->fail_nvm_write(1, EIO); }, set_data, 28},
      {"the NVRAM read fails", [this] { host_.fail_ethtool("eth3", ETHTOOL_GEEPROM, EIO); },
       data_len, 28},
  };
  // Some cases damage the NVRAM, so each one starts from this copy.
  const Bytes sound = nvm();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    nvm() = sound;
    c.inject();
    EXPECT_EQ(c.call(h()), c.code);
    // An error must not leave the port held, or later calls from any process would be refused with
    // 63.
    EXPECT_FALSE(held());
    EXPECT_FALSE(set_exists());
    // Undoes everything a case may have changed in the simulation, whichever case it was, so that
    // the next one meets only its own fault.
    chip_.ape->event_stuck = false;
    chip_.adapter->bar2->set_reg32(f2130::kApeEvent, 0);
    chip_.ape->set_running(true);
    host_.clear_request_faults();
  }
  EXPECT_EQ(OVmapiSetMgmtData(h(), 0, msg, 16), 0u) << "sound again";
}

// The n-th NVRAM write of a writing call fails, whole or torn, for every n
// of its run: the failure is reported, diagnostic mode is left, the NVRAM
// stays sound and the call's region holds the old or the new bytes (torn:
// the new ones up to the tear, as one request of the part leaves them). A new
// data image that failed may leave the directory's checksum stale, which the
// next one puts right.
TEST_F(LyntManagement, FaultPlanOverTheWritingCalls) {
  struct Case {
    const char* what;
    std::function<uint32_t(uint32_t)> call;
    // The region of the NVRAM that the call may change. A length of 0 marks the call that has no
    // fixed region because it also rewrites the directory. The enable state covers 140 bytes from
    // 0x74: the block of 136 and its CRC.
    size_t at, len;
  };
  static uint8_t mine[16] = {0xE0, 0xE1, 0xE2, 0xE3, 0xE4, 0xE5, 0xE6, 0xE7,
                             0xE8, 0xE9, 0xEA, 0xEB, 0xEC, 0xED, 0xEE, 0xEF};
  const std::vector<Case> cases = {
      {"data", [](uint32_t h) { return OVmapiSetMgmtData(h, 4, mine, 16); }, kDataAt, 128},
      {"web data", [](uint32_t h) { return OVmapiSetMgmtWebData(h, 0, mine, 16); }, kWebAt, 256},
      {"configuration", [](uint32_t h) { return OVmapiSetMgmtConfig(h, mine, 16); }, kApeCfgAt,
       64},
      {"enable state", [](uint32_t h) { return OVmapiSetMgmtEnableState(h, 0); }, 0x74, 140},
      {"new data image", [](uint32_t h) { return OVmapiCreateMgmtData(h, 64); }, 0, 0},
  };
  const Bytes sound = nvm();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    nvm() = sound;
    // A run without faults gives the number of writes and the final bytes. The loops below then
    // break each of those writes in turn, so a call that later needs more writes is still covered
    // in full.
    const uint64_t first = chip_.adapter->nvm_writes();
    ASSERT_EQ(c.call(h()), 0u);
    const Bytes good = nvm();
    const uint64_t writes = chip_.adapter->nvm_writes() - first;
    ASSERT_GE(writes, 1u);
    for (const testsupport::WriteFault& f : testsupport::kWriteFaults) {
      for (uint64_t n = 1; n <= writes; ++n) {
        SCOPED_TRACE(std::string(f.name) + " write " + std::to_string(n));
        nvm() = sound;
        chip_.adapter->fail_nvm_write(static_cast<unsigned>(n), EIO, f.partial);
        // Only failure is required here, not a particular code, since the code may depend on which
        // write was hit.
        EXPECT_NE(c.call(h()), 0u);
        EXPECT_FALSE(held());
        // Read right after the failed call and before any repair, so it shows what a caller would
        // really find in the NVRAM.
        const std::vector<std::string> problems = nvram2130::validate(nvm(), 0x200);
        if (c.len) {
          EXPECT_TRUE(problems.empty()) << ::testing::PrintToString(problems);
          const Bytes now = at(c.at, c.len);
          const Bytes old_bytes(sound.begin() + c.at, sound.begin() + c.at + c.len),
              new_bytes(good.begin() + c.at, good.begin() + c.at + c.len);
          // The region is one request: torn, it holds the new bytes up to
          // the tear and the old ones after it, until the caller's retry.
          if (f.partial)
            EXPECT_TRUE(testsupport::torn_between(now, old_bytes, new_bytes));
          else
            EXPECT_TRUE(now == old_bytes || now == new_bytes);
        } else {
          // As every directory update: the directory's checksum may be stale,
          // or after a torn checksum write the block holding it, and the
          // next update puts it right.
          const bool stale = problems == std::vector<std::string>{"directory checksum"} ||
                             (f.partial && problems == std::vector<std::string>{"manufacturing CRC"});
          EXPECT_TRUE(problems.empty() || stale) << ::testing::PrintToString(problems);
          // Running the call once more must succeed and leave no problem behind. This is what
          // makes the stale checksum allowed above acceptable.
          ASSERT_EQ(c.call(h()), 0u);
          EXPECT_TRUE(nvram2130::validate(nvm(), 0x200).empty());
          uint32_t len = 0;
          ASSERT_EQ(OVmapiGetMgmtDataLength(h(), &len), 0u);
          EXPECT_EQ(len, 64u);
        }
      }
    }
  }
}

// Another process holding the port: each call that enters diagnostic mode
// fails at once with 63 and changes nothing; the calls that need no
// diagnostic mode still answer.
TEST_F(LyntManagement, APortHeldByAnotherProcessIsRefusedAtOnce) {
  // Stands for a second process that holds the port. It has to be released before the test ends,
  // which also proves that the refusals came from the hold.
  testsupport::DiagHolder other;
  ASSERT_EQ(other.hold(h()), 0u);
  const Bytes before = nvm();
  uint32_t len = 0, bits = 0;
  uint8_t data[16] = {};
  EXPECT_EQ(OVmapiGetMgmtDataLength(h(), &len), 63u);
  EXPECT_EQ(OVmapiSetMgmtData(h(), 0, data, 16), 63u);
  EXPECT_EQ(OVmapiAssertMgmtEvent(h(), 1, 2, 3, data, 16), 63u);
  EXPECT_EQ(OVmapiInitDiag(h()), 63u);
  // Needs no diagnostic mode, so the other process's hold does not matter.
  EXPECT_EQ(OVmapiGetMgmtProcessors(h(), &bits), 0u);
  EXPECT_EQ(nvm(), before);
  EXPECT_TRUE(chip_.ape->events.empty());
  // A hold elsewhere must not be taken for our own: the record still says that this process does
  // not hold the port.
  EXPECT_FALSE(held());
  other.release();
  EXPECT_EQ(OVmapiGetMgmtDataLength(h(), &len), 0u);
  EXPECT_FALSE(set_exists());
}

// The library can be taken down and brought up again after the calls, and
// the port is then free to be held once more.
TEST_F(LyntManagement, TheManagementApiStaysSoundAcrossTheCalls) {
  ASSERT_EQ(OVmapiInitDiag(h()), 0u);
  EXPECT_EQ(OVmapiTestControlRegistersEx(h()), 0u);
  uint32_t len = 0;
  // The call finds diagnostic mode already entered, works under that hold and leaves it in place.
  // Leaving it would break the caller's remaining tests.
  EXPECT_EQ(OVmapiGetMgmtDataLength(h(), &len), 0u);
  EXPECT_TRUE(held()) << "the caller's hold is not left by a call";
  EXPECT_EQ(OVmapiInitDiag(h()), 63u) << "held once only";
  EXPECT_TRUE(held());

  // Taking the library down while the port is held gives the port back.
  const uint32_t handle = h();
  EXPECT_EQ(OVmapiUninitialize(), 0u);
  EXPECT_FALSE(set_exists());
  // The old handle is refused with 39 as long as the library is down, and no record is reached.
  EXPECT_EQ(OVmapiTestControlRegistersEx(handle), 39u);
  EXPECT_EQ(OVmapiGetMgmtDataLength(handle, &len), 39u);
  start();
  // The registry was built anew, so the old pointer is no longer valid and the record has to be
  // looked up again. The handle stays the same.
  rec_ = live("eth3");
  ASSERT_NE(rec_, nullptr);
  EXPECT_EQ(rec_->handle, handle);
  EXPECT_EQ(OVmapiInitDiag(handle), 131u) << "a new registry: the record is as discovery built it";
  // Discovery leaves a record that diagnostic mode refuses with 131. Once the family and chip
  // revision are filled in, the same handle is accepted.
  rec_->adapter.nic_type = OVMAPI_NIC_2130;
  rec_->chip_rev_id = kSolvane;
  EXPECT_EQ(OVmapiInitDiag(handle), 0u);
  EXPECT_EQ(OVmapiTestControlRegistersEx(handle), 0u);
  EXPECT_EQ(OVmapiUnInitDiag(handle), 0u);
  EXPECT_FALSE(set_exists());
}

// ---- A port of the old private driver ----

class TsxCalls : public tsxtest::TsxHost {
 protected:
  // Starts a port with the old driver and may be called again within a test for another chip. It
  // must come before any fault is injected, because it sets up the chip, the wire and the NVRAM
  // that the faults act on.
  void begin_port(uint32_t rev = tsxtest::kChip2138) {
    begin_tsx(rev);
    // The wire takes the frames sent on the interface and feeds them back through the chip. It is
    // shared with the host, so tests can still read what was sent or make it lose frames.
    wire_ = std::make_shared<sim::lynt::LoopbackWire>(chip());
    host_.set_packet_peer(chip_.adapter->ifname, wire_);
    // A sound NVRAM for the NVRAM test.
    nvm() = management_nvram();
    // Grows the NVRAM to 0x20000 bytes, with 0xFF in everything behind the images.
    nvm().resize(0x20000, 0xFF);
    // The key is made from the details file and one character of the service name, not from the
    // MAC address as on a lynt port. The file must therefore exist at this point.
    ASSERT_EQ(host_.file_key(details(), rec_->service_name[3], key_), 0);
    janitor_.watch_key(key_);
  }
  std::string details() const { return "/proc/net/nicinfo/" + chip_.adapter->ifname + ".info"; }
  std::shared_ptr<sim::lynt::LoopbackWire> wire_;
  int32_t key_ = -1;
};

TEST_F(TsxCalls, DiagnosticModeIsKeyedByTheDriversDetailsFile) {
  begin_port();
  ASSERT_EQ(OVmapiInitDiag(h()), 0u);
  EXPECT_NE(mgmttest::existing_set(key_), -1);
  EXPECT_EQ(OVmapiInitDiag(h()), 63u) << "the same key, held";
  EXPECT_EQ(OVmapiUnInitDiag(h()), 0u);
  EXPECT_EQ(mgmttest::existing_set(key_), -1);

  hostfix::LogCapture log(host_);
  // Without the file no key can be made. The code is again 63, the same as for a held port, so
  // only the log line tells the two apart.
  host_.remove_tree(details());
  EXPECT_EQ(OVmapiInitDiag(h()), 63u);
  EXPECT_TRUE(log.contains("InitDiag() ftok() failed(No such file or directory)"));
  // The failed entry must leave the record as not held.
  EXPECT_EQ(rec_->hMutex, -1);
}

// Every process finds the same key for the port, so a hold in one keeps
// the others out.
TEST_F(TsxCalls, AHoldInAnotherProcessKeepsThisOneOut) {
  begin_port();
  testsupport::DiagHolder other;
  ASSERT_EQ(other.hold(h()), 0u);
  EXPECT_EQ(OVmapiInitDiag(h()), 63u);
  // Having been refused entry, this process is not in diagnostic mode, so the test answers 79 and
  // does not run under the other's hold.
  EXPECT_EQ(OVmapiTestControlRegistersEx(h()), 79u);
  other.release();
  ASSERT_EQ(OVmapiInitDiag(h()), 0u);
  EXPECT_EQ(OVmapiTestControlRegistersEx(h()), 0u);
  EXPECT_EQ(OVmapiUnInitDiag(h()), 0u);
  EXPECT_EQ(mgmttest::existing_set(key_), -1);

  // Held again without being given back, so that the release has to come from taking the library
  // down.
  ASSERT_EQ(OVmapiInitDiag(h()), 0u);
  mgmttest::reset_library();
  EXPECT_EQ(mgmttest::existing_set(key_), -1) << "taking the library down gives the port back";
}

TEST_F(TsxCalls, DetailsTheDriverCannotGiveEndDiagnosticModeAtOnce) {
  begin_port();
  sim::FileFault fault;
  // The file is still there, so the key can be made, but reading it fails. The result is 28 and
  // not 63, which places the failure after the key step.
  fault.read_errno = EIO;
  host_.fault_file(details(), fault);
  EXPECT_EQ(OVmapiInitDiag(h()), 28u);
  EXPECT_EQ(rec_->hMutex, -1);
  // Everything taken on the way in has to be undone: the hold, the socket and the semaphore set.
  // Otherwise the port would stay blocked.
  EXPECT_EQ(rec_->diag_socket, -1);
  EXPECT_EQ(mgmttest::existing_set(key_), -1);
}

TEST_F(TsxCalls, EveryDiagnosticPassesThroughItsCallOnASoundChip) {
  // Each pass sets up a fresh port and wire, so the frame count below starts from zero for both
  // chips.
  for (uint32_t rev : {tsxtest::kChip2138, tsxtest::kChip2146}) {
    SCOPED_TRACE(rev);
    begin_port(rev);
    ASSERT_EQ(OVmapiInitDiag(h()), 0u);
    EXPECT_EQ(OVmapiTestControlRegistersEx(h()), 0u);
    EXPECT_EQ(OVmapiTestMIIRegistersEx(h()), 0u);
    EXPECT_EQ(OVmapiTestInternalMemoryEx(h()), 0u);
    EXPECT_EQ(OVmapiTestExternalMemoryEx(h(), 8192), 0u);
    EXPECT_EQ(OVmapiTestInterruptEx(h()), 0u);
    EXPECT_EQ(OVmapiTestEEPROMEx(h()), 0u);
    EXPECT_EQ(OVmapiTestCPUEx(h()), 0u);
    EXPECT_EQ(OVmapiTestLEDsEx(h(), 1), 0u);
    EXPECT_EQ(OVmapiTestLoopBackEx(h(), OVMAPI_LOOPBACK_MAC), 0u);
    EXPECT_EQ(OVmapiTestLoopBackEx(h(), OVMAPI_LOOPBACK_PHY), 0u);
    EXPECT_EQ(OVmapiTestASF(h()), 0u);
    // Diagnostic mode already has the driver stopped, and asking for it again is not an error. The
    // resume then brings it back before the mode is left.
    EXPECT_EQ(OVmapiSuspendDriverEx(h()), 0u);
    EXPECT_EQ(OVmapiResumeDriverEx(h()), 0u);
    // One frame for each of the two loopback calls.
    EXPECT_EQ(wire_->sent_frames.size(), 2u);
    EXPECT_TRUE(drv_->test_flags.empty()) << "no ethtool self-test";
    EXPECT_EQ(OVmapiUnInitDiag(h()), 0u);
    EXPECT_EQ(mgmttest::existing_set(key_), -1);
  }
}

TEST_F(TsxCalls, EachInjectedFaultComesBackThroughItsCall) {
  struct Case {
    const char* what;
    std::function<void()> inject;
    std::function<uint32_t(uint32_t)> call;
    uint32_t code;
    // Most cases use this chip. The SMBus case names another, because here the ASF test would
    // answer 36 before it ever reached the bus.
    uint32_t rev = tsxtest::kChip2130;
  };
  auto regs = [](uint32_t h) { return OVmapiTestControlRegistersEx(h); };
  // Addresses are chosen so that the test under check must reach them. 0x21FFC is the last word of
  // 8192 bytes counted from 0x20000, so a memory test that stops early would miss it. Byte 0x80 of
  // the NVRAM lies inside the block covered by the CRC at 0xFC.
  const std::vector<Case> cases = {
      {"driver running", [this] { chip().suspended = false; }, regs, 64},
      {"register bit stuck", [this] { chip().stuck_ones[0x414] = 0x10; }, regs, 65},
      {"PHY bit stuck", [this] { chip().stuck_mii_ones[0x04] = 0x02; },
       OVmapiTestMIIRegistersEx, 66},
      {"memory bit stuck", [this] { chip().stuck_mem_ones[0x2100] = 0x8000; },
       OVmapiTestInternalMemoryEx, 67},
      {"external memory bit stuck", [this] { chip().stuck_mem_ones[0x21FFC] = 1; },
       [](uint32_t h) { return OVmapiTestExternalMemoryEx(h, 8192); }, 67},
      {"interrupt not seen", [this] { chip().interrupt_answer = 0; },
       OVmapiTestInterruptEx, 68},
      {"NVRAM check value", [this] { nvm()[0x80] ^= 1; }, OVmapiTestEEPROMEx, 58},
      {"program breakpoint", [this] { chip().rx.result = 0x00AA0001u; },
       OVmapiTestCPUEx, 72},
      {"LED write fails", [this] { chip().faults.push_back({kPrivRegWrite, 0x40C, 2, 1}); },
       [](uint32_t h) { return OVmapiTestLEDsEx(h, 2); }, 28},
      {"no frame comes back", [this] { wire_->lose = 5; },
       [](uint32_t h) { return OVmapiTestLoopBackEx(h, OVMAPI_LOOPBACK_PHY); }, 78},
      {"loopback type 2", [] {},
       [](uint32_t h) { return OVmapiTestLoopBackEx(h, 2); }, 5},
      {"SMBus never resets", [this] { chip().smbus.reset_sticks = true; },
       OVmapiTestASF, 81, tsxtest::kChip2138},
      {"driver refuses to stop", [this] { chip().refuse_suspend = true; },
       OVmapiSuspendDriverEx, 61},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    begin_port(c.rev);
    ASSERT_EQ(OVmapiInitDiag(h()), 0u);
    // The fault comes after diagnostic mode is entered. The first case depends on it: entering
    // leaves the driver suspended, and the case then marks it as running to get 64. A fault set
    // earlier could also disturb the entry itself.
    c.inject();
    EXPECT_EQ(c.call(h()), c.code);
    // Leaving must work after each fault, even when the driver refused to stop, and must remove
    // the semaphore set so that the next case can enter.
    EXPECT_EQ(OVmapiUnInitDiag(h()), 0u);
    EXPECT_EQ(mgmttest::existing_set(key_), -1);
  }
}

TEST_F(TsxCalls, AsfTestOnlyOnChipsThatCanRunAsf) {
  begin_port(tsxtest::kChip2130);  // no ASF firmware on this chip
  ASSERT_EQ(OVmapiInitDiag(h()), 0u);
  // Entering diagnostic mode has already touched registers, so the count is taken afterwards. No
  // change below means that the chip was refused without any access to it.
  const size_t touched = chip().registers_touched.size();
  EXPECT_EQ(OVmapiTestASF(h()), 36u);
  EXPECT_EQ(chip().registers_touched.size(), touched);
  EXPECT_EQ(OVmapiUnInitDiag(h()), 0u);
}

}  // namespace
