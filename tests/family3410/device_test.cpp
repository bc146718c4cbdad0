/*
 * Runs the management API and several of its inner functions against simulated 3410-family
 * adapters and compares the results with the raw NVM bytes. device_builder() supplies a default
 * NVM, the fixture attaches it to a port and starts the host, and the tests call by interface
 * name. Settings are checked twice, in the stored words and through the matching read call.
 * Several tests corrupt the NVM or make a chosen write fail, to pin down the error codes and what
 * is left stored afterwards.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "family3410/family3410.h"
#include "host/pci_devices.h"
#include "ov_uba_params.h"
#include "ovmapi_info.h"
#include "ovmapi_nvram_cfg.h"
#include "velk_fixture.h"
#include "tests/support/write_faults.h"

namespace {

using testsupport::Bytes;
using testsupport::get_be32;
using testsupport::Nvm3410Builder;

// Start of each port's settings inside the feature block. Tests add a word offset to it: +0 holds
// the enable and wake bits, +8 the boot settings and +16 the VLAN word, so port 0's VLAN word is
// at 0x224.
constexpr uint32_t kPort0Area = 0x214;
constexpr uint32_t kPort1Area = 0x288;

const uint8_t kMac0[6] = {0x00, 0x10, 0x18, 0x00, 0x00, 0x01};
const uint8_t kMac1[6] = {0x00, 0x10, 0x18, 0x00, 0x00, 0x02};
const uint8_t kIscsi0[6] = {0x00, 0x10, 0x18, 0x00, 0x0A, 0x01};
const uint8_t kIscsi1[6] = {0x00, 0x10, 0x18, 0x00, 0x0A, 0x02};

// The seed differs per port, so a call that picked the other port's block would return the wrong
// bytes.
Bytes iscsi_block(uint8_t seed) {
  Bytes b = testsupport::counting_image(0x7C, seed);
  return b;
}

// Both ports' MACs and iSCSI blocks, sealed blocks.
Nvm3410Builder device_builder() {
  // The builder is returned unsealed so that a test can still change words. seal() has to come
  // after the last change, or the block checksums would not match.
  Nvm3410Builder b;
  b.boot_code(velktest::processor_image("BC 7.2.1", 0x80), 0x600)
      .image(0, 0xC0000000, 1, 0x700, iscsi_block(1))
      .image(1, 0xE0000000, 1, 0x800, iscsi_block(2))
      .mac(0x134, kMac0)
      .mac(0x15C, kIscsi0)
      .mac(0x188, kMac1)
      .mac(0x1B0, kIscsi1);
  return b;
}

// Starts from zero so that a test sets only what it is about. The default version 3 is the highest
// one the calls accept; 0 and 4 are refused.
OV_UBA_PARAMS params(uint32_t version = 3) {
  OV_UBA_PARAMS p;
  memset(&p, 0, sizeof p);
  p.version = version;
  return p;
}

class Device3410Test : public velktest::VelkHost {
 protected:
  // Adds a port without starting the host, so several can be added before start(). adapter_ then
  // points at the port added last.
  sim::Adapter& port(sim::family3410::VelkPort p) {
    // A port given without an NVM gets the default one; a test that brings its own bytes keeps
    // them.
    if (p.nvm.empty()) p.nvm = device_builder().seal().bytes();
    adapter_ = &add_velk(p);
    return *adapter_;
  }
  void start_port(sim::family3410::VelkPort p = {}) {
    port(std::move(p));
    start();
  }
  void start_nvm(const Bytes& nvm) {
    sim::family3410::VelkPort p;
    p.nvm = nvm;
    start_port(p);
  }
  uint32_t word(uint32_t at) const { return get_be32(adapter_->nvm, at); }
  // Returns a copy of eth0's record, so a test can change fields such as the chip revision or NIC
  // type without disturbing the library's own record. The cast is there because this method is
  // const.
  ADAPTER_INFO copy() const {
    ADAPTER_INFO c = *const_cast<Device3410Test*>(this)->live("eth0");
    return c;
  }

  sim::Adapter* adapter_ = nullptr;
};

// Each setting lands on its bits of the port's feature words and reads back.
TEST_F(Device3410Test, BootAgentSettingsMapToTheirBitsBothWays) {
  // A case writes one setting, compares the masked bits of one stored word and checks the value
  // read back. Settings wider than their field are cut: a delay of 0x1B keeps 4 bits and returns
  // as 0xB, and 13 retries keep 3 bits and return as 5.
  struct Case {
    const char* what;
    void (*set)(OV_UBA_PARAMS&);
    uint32_t word;  // offset in the port area
    // Boot protocols 1 to 4 are stored as 0 to 3 in the two low bits. Protocol 0 sets both bits
    // and 0x400000 as well, which is why the mask for these cases is 0x400003.
    uint32_t mask, bits;
    void (*check)(const OV_UBA_PARAMS&);
  } cases[] = {
      {"no boot", [](OV_UBA_PARAMS& p) { p.boot_prot = 0; }, 8, 0x400003, 0x400003,
       [](const OV_UBA_PARAMS& p) { EXPECT_EQ(p.boot_prot, 0u); }},
      {"PXE", [](OV_UBA_PARAMS& p) { p.boot_prot = 1; }, 8, 0x400003, 0,
       [](const OV_UBA_PARAMS& p) { EXPECT_EQ(p.boot_prot, 1u); }},
      {"RPL", [](OV_UBA_PARAMS& p) { p.boot_prot = 2; }, 8, 0x400003, 1,
       [](const OV_UBA_PARAMS& p) { EXPECT_EQ(p.boot_prot, 2u); }},
      {"BOOTP", [](OV_UBA_PARAMS& p) { p.boot_prot = 3; }, 8, 0x400003, 2,
       [](const OV_UBA_PARAMS& p) { EXPECT_EQ(p.boot_prot, 3u); }},
      {"iSCSI", [](OV_UBA_PARAMS& p) { p.boot_prot = 4; }, 8, 0x400003, 3,
       [](const OV_UBA_PARAMS& p) { EXPECT_EQ(p.boot_prot, 4u); }},
      {"int 18h", [](OV_UBA_PARAMS& p) { p.boot_type = 2; }, 8, 0x300000, 0x200000,
       [](const OV_UBA_PARAMS& p) { EXPECT_EQ(p.boot_type, 2u); }},
      {"hidden prompt", [](OV_UBA_PARAMS& p) { p.hide_setup_prompt = 1; }, 8, 0x40, 0x40,
       [](const OV_UBA_PARAMS& p) { EXPECT_EQ(p.hide_setup_prompt, 1u); }},
      {"delay", [](OV_UBA_PARAMS& p) { p.delay_time = 0x1B; }, 8, 0xF0000, 0xB0000,
       [](const OV_UBA_PARAMS& p) { EXPECT_EQ(p.delay_time, 0xBu); }},
      {"Ctrl-B", [](OV_UBA_PARAMS& p) { p.setup_hot_key = 1; }, 8, 0x80, 0x80,
       [](const OV_UBA_PARAMS& p) { EXPECT_EQ(p.setup_hot_key, 1u); }},
      {"100 full", [](OV_UBA_PARAMS& p) { p.link_speed = 4; }, 8, 0x3C, 0x10,
       [](const OV_UBA_PARAMS& p) { EXPECT_EQ(p.link_speed, 4u); }},
      {"retries", [](OV_UBA_PARAMS& p) { p.boot_retry = 13; }, 8, 0x3800000, 5u << 23,
       [](const OV_UBA_PARAMS& p) { EXPECT_EQ(p.boot_retry, 5u); }},
      {"enabled", [](OV_UBA_PARAMS& p) { p.uba_enable = 1; }, 0, 1u << 25, 1u << 25,
       [](const OV_UBA_PARAMS& p) { EXPECT_EQ(p.uba_enable, 1u); }},
      {"wake", [](OV_UBA_PARAMS& p) { p.magic_packet_wol = 1; }, 0, 1u << 24, 1u << 24,
       [](const OV_UBA_PARAMS& p) { EXPECT_EQ(p.magic_packet_wol, 1u); }},
      {"VLAN 0x12345",
       [](OV_UBA_PARAMS& p) {
         // Enabling sets bit 16 and the value takes the 16 bits below it. The word therefore reads
         // 0x12345, while the value comes back as 0x2345.
         p.vlan_enable = 1;
         p.vlan_value = 0x12345;
       },
       16, 0x1FFFF, 0x12345,
       [](const OV_UBA_PARAMS& p) {
         EXPECT_EQ(p.vlan_enable, 1u);
         EXPECT_EQ(p.vlan_value, 0x2345u);
       }},
  };
  Nvm3410Builder b = device_builder();
  b.word(kPort0Area + 16, 0xABC00000);  // bits 31-17 of the VLAN word are kept
  start_nvm(b.seal().bytes());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Every case starts from zeroed parameters but writes over the NVM the previous case left. A
    // call that only set bits and never cleared them would fail, for example at PXE, which follows
    // "no boot" and expects 0 under the mask.
    OV_UBA_PARAMS p = params();
    c.set(p);
    ASSERT_EQ(OVmapiSetUBAParams(handle("eth0"), &p), 0u);
    EXPECT_EQ(word(kPort0Area + c.word) & c.mask, c.bits);
    // Checked in every case, so a call for any other setting must keep the upper VLAN bits too.
    EXPECT_EQ(word(kPort0Area + 16) & 0xFFFE0000u, 0xABC00000u);
    EXPECT_EQ(testsupport::validate_nvm(adapter_->nvm), std::vector<std::string>{})
        << "the feature block's CRC is rewritten";
    OV_UBA_PARAMS back = params();
    ASSERT_EQ(OVmapiGetUBAParams(handle("eth0"), &back), 0u);
    c.check(back);
  }
}

TEST_F(Device3410Test, BootProtocolBitsOutsideTheTableReadAsNone) {
  Nvm3410Builder b = device_builder();
  // The 0x400000 flag stands here with low bits 1, a mix that none of the five protocols is stored
  // as.
  b.word(kPort0Area + 8, 0x400001);
  start_nvm(b.seal().bytes());
  OV_UBA_PARAMS p = params();
  // Preset to a value the call must overwrite, so that a result of 0 really comes from the call.
  p.boot_prot = 7;
  ASSERT_EQ(OVmapiGetUBAParams(handle("eth0"), &p), 0u);
  EXPECT_EQ(p.boot_prot, 0u);
}

TEST_F(Device3410Test, FibrePortStoresOnlyGigabitLinkSpeed) {
  sim::family3410::VelkPort fibre;
  fibre.fibre = true;
  start_port(fibre);
  ASSERT_EQ(live("eth0")->media_type, 4);
  OV_UBA_PARAMS p = params();
  // Speed 3 is dropped and the field stays 0. Speed 6 is kept and lands two bits up, as 6 << 2 =
  // 0x18.
  p.link_speed = 3;
  ASSERT_EQ(OVmapiSetUBAParams(handle("eth0"), &p), 0u);
  EXPECT_EQ(word(kPort0Area + 8) & 0x3C, 0u);
  p.link_speed = 6;
  ASSERT_EQ(OVmapiSetUBAParams(handle("eth0"), &p), 0u);
  EXPECT_EQ(word(kPort0Area + 8) & 0x3C, 0x18u);
}

TEST_F(Device3410Test, SecondFunctionUsesItsOwnArea) {
  sim::family3410::VelkPort second;
  // The function number at the end of the PCI address selects the area; the interface is still
  // called eth0.
  second.pci = "0000:05:00.1";
  start_port(second);
  OV_UBA_PARAMS p = params();
  p.vlan_enable = 1;
  p.vlan_value = 7;
  ASSERT_EQ(OVmapiSetUBAParams(handle("eth0"), &p), 0u);
  EXPECT_EQ(word(kPort1Area + 16), 0x10007u);
  EXPECT_EQ(word(kPort0Area + 16), 0u);
}

TEST_F(Device3410Test, BootAgentCallsCheckEveryFixedBlockAndTheVersion) {
  struct Case {
    const char* what;
    // An offset inside the block named beside it. Flipping one bit there breaks the checksum of
    // that block alone.
    size_t at;
  } cases[] = {{"bootstrap", 0x04}, {"directory", 0x30}, {"hardware", 0x120}, {"feature", 0x240}};
  start_port();
  const Bytes good = adapter_->nvm;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Restored before each case, so that exactly one block is bad at a time.
    adapter_->nvm = good;
    adapter_->nvm[c.at] ^= 0x40;
    OV_UBA_PARAMS p = params();
    EXPECT_EQ(OVmapiGetUBAParams(handle("eth0"), &p), 58u);
    // Taken just before the set call, to show that the checks run before anything is written.
    const uint64_t writes = adapter_->nvm_writes();
    EXPECT_EQ(OVmapiSetUBAParams(handle("eth0"), &p), 58u);
    EXPECT_EQ(adapter_->nvm_writes(), writes);
  }
  // The NVM has to be intact again here, because a bad block would give 58 and hide the version
  // error 54.
  adapter_->nvm = good;
  for (uint32_t v : {0u, 4u}) {
    OV_UBA_PARAMS p = params(v);
    EXPECT_EQ(OVmapiGetUBAParams(handle("eth0"), &p), 54u) << v;
    EXPECT_EQ(OVmapiSetUBAParams(handle("eth0"), &p), 54u) << v;
  }
  EXPECT_EQ(adapter_->nvm, good);
}

// The feature words are written before their CRC. A failed first write,
// whole or torn, leaves the old NVM (the old words go back); after a failed
// CRC write the old words and the old CRC are put back.
// Only when that fails too do new words stand under the old CRC, which every
// later NVM test reports until the block is rewritten.
TEST_F(Device3410Test, EveryFailedBootAgentWriteIsReported) {
  start_port();
  const Bytes old = adapter_->nvm;
  OV_UBA_PARAMS p = params();
  p.vlan_enable = 1;
  for (const testsupport::WriteFault& f : testsupport::kWriteFaults) {
    // Write 1 carries the feature words and write 2 their CRC, so the two rounds cover a failure
    // on either side of the point where the words are already new.
    for (unsigned n = 1; n <= 2; ++n) {
      SCOPED_TRACE(std::string(f.name) + " write " + std::to_string(n));
      adapter_->nvm = old;
      adapter_->fail_nvm_write(n, EIO, f.partial);
      EXPECT_NE(OVmapiSetUBAParams(handle("eth0"), &p), 0u);
      EXPECT_EQ(adapter_->nvm, old);
      // Reading back also checks the CRC, so a result of 0 shows that words and checksum belong
      // together again.
      OV_UBA_PARAMS back = params();
      EXPECT_EQ(OVmapiGetUBAParams(handle("eth0"), &back), 0u);
      EXPECT_EQ(back.vlan_enable, 0u);
    }
  }
  // Failing write 3 as well blocks the first attempt to put the old data back after the CRC write
  // has failed.
  adapter_->fail_nvm_write(2, EIO);
  adapter_->fail_nvm_write(3, EIO);
  EXPECT_NE(OVmapiSetUBAParams(handle("eth0"), &p), 0u);
  // The new word survives: the VLAN enable bit with value 0.
  EXPECT_EQ(word(kPort0Area + 16), 0x10000u);
  OV_UBA_PARAMS back = params();
  EXPECT_EQ(OVmapiGetUBAParams(handle("eth0"), &back), 58u);
}

TEST_F(Device3410Test, IscsiBlockOfEachPortReadsWholeAndIsWrittenUnchanged) {
  sim::Adapter* adapters[2];
  for (int f = 0; f < 2; ++f) {
    sim::family3410::VelkPort p;
    p.pci = f ? "0000:05:00.1" : "0000:05:00.0";
    p.ifname = f ? "eth1" : "eth0";
    // Both adapters are kept here, since adapter_ would remember only the second.
    adapters[f] = &port(p);
  }
  start();
  for (int f = 0; f < 2; ++f) {
    SCOPED_TRACE(f);
    sim::Adapter& a = *adapters[f];
    const char* name = f ? "eth1" : "eth0";
    uint32_t block_at = 0, length = 0;
    ASSERT_TRUE(testsupport::find_entry(a.nvm, f ? 0xE0000000 : 0xC0000000, &block_at, &length));
    // Reads the NVM anew at each use, so the same lambda serves for the bytes before and after the
    // write.
    auto stored = [&] { return Bytes(a.nvm.begin() + block_at, a.nvm.begin() + block_at + length); };
    uint32_t len = 0;
    // A null buffer asks only for the length.
    ASSERT_EQ(OVmapiGetIscsiCfg(handle(name), nullptr, &len), 0u);
    EXPECT_EQ(len, length);
    std::vector<uint8_t> buf(len);
    // One byte too few is refused with code 3 instead of returning a shortened block.
    len = length - 1;
    EXPECT_EQ(OVmapiGetIscsiCfg(handle(name), buf.data(), &len), 3u);
    len = length;
    ASSERT_EQ(OVmapiGetIscsiCfg(handle(name), buf.data(), &len), 0u);
    EXPECT_EQ(Bytes(buf.begin(), buf.end()), stored());

    // Changes every byte, so the comparison after the write cannot succeed on the old contents.
    for (uint8_t& x : buf) x ^= 0x5A;
    const uint64_t writes = a.nvm_writes();
    // The length must match the stored block; four bytes fewer gives code 5.
    EXPECT_EQ(OVmapiSetIscsiCfg(handle(name), buf.data(), length - 4), 5u);
    EXPECT_EQ(a.nvm_writes(), writes) << "nothing is written";
    ASSERT_EQ(OVmapiSetIscsiCfg(handle(name), buf.data(), length), 0u);
    EXPECT_EQ(Bytes(buf.begin(), buf.end()), stored());
  }
}

TEST_F(Device3410Test, MissingIscsiBlockGives235) {
  Nvm3410Builder b;
  b.boot_code(velktest::processor_image("BC"), 0x600);
  start_nvm(b.seal().bytes());
  // Preset to a nonzero value to show that the call sets the length to 0 although it fails.
  uint32_t len = 99;
  EXPECT_EQ(OVmapiGetIscsiCfg(handle("eth0"), nullptr, &len), 235u);
  EXPECT_EQ(len, 0u);
}

TEST_F(Device3410Test, FailedIscsiBlockWriteIsReported) {
  start_port();
  uint32_t at = 0, length = 0;
  ASSERT_TRUE(testsupport::find_entry(adapter_->nvm, 0xC0000000, &at, &length));
  const Bytes old = adapter_->nvm;
  std::vector<uint8_t> data(length, 0x77);
  for (const testsupport::WriteFault& f : testsupport::kWriteFaults) {
    SCOPED_TRACE(f.name);
    adapter_->nvm = old;
    adapter_->fail_nvm_write(1, EIO, f.partial);
    EXPECT_NE(OVmapiSetIscsiCfg(handle("eth0"), data.data(), length), 0u);
    // This holds for the torn write too, so the part that reached the NVM must have been put back.
    EXPECT_EQ(adapter_->nvm, old);
  }
}

TEST_F(Device3410Test, PermanentMacOfEachFunctionFromTheNvmWhenTheDriverCannotTell) {
  struct Case {
    const char* pci;
    const char* mac;
    const uint8_t* iscsi;
  } cases[] = {{"0000:05:00.0", "001018000001", kIscsi0}, {"0000:05:00.1", "001018000002", kIscsi1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pci);
    sim::family3410::VelkPort p;
    p.pci = c.pci;
    // Character 11 of the PCI address is the function digit, so 0000:05:00.1 becomes eth1.
    p.ifname = std::string("eth") + c.pci[11];
    // With the driver giving no answer, the address has to come from the NVM.
    p.answers_perm_addr = false;
    port(p);
  }
  start();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pci);
    ADAPTER_INFO r = *live((std::string("eth") + c.pci[11]).c_str());
    // Cleared first, so that an address already in the record cannot pass for the result.
    memset(r.adapter.permanent_mac_addr, 0, sizeof r.adapter.permanent_mac_addr);
    ASSERT_EQ(GetVelkPermMacAddr(&r), 0u);
    EXPECT_STREQ(r.adapter.permanent_mac_addr, c.mac);
    // The iSCSI address is held as eight bytes, two zeros followed by the six of the address.
    const uint8_t stored[8] = {0, 0, c.iscsi[0], c.iscsi[1], c.iscsi[2], c.iscsi[3], c.iscsi[4], c.iscsi[5]};
    EXPECT_EQ(memcmp(r.iscsi_mac_addr, stored, 8), 0);
  }
}

TEST_F(Device3410Test, PermanentMacFromTheDriverWhenItAnswers) {
  sim::Adapter& a = port(sim::family3410::VelkPort{});
  start();
  ADAPTER_INFO r = copy();
  ASSERT_EQ(GetVelkPermMacAddr(&r), 0u);
  EXPECT_STREQ(r.adapter.permanent_mac_addr, mgmttest::mac_text(a.mac).c_str());
  // The call serves only its own NIC types; this other one gets code 36.
  r.adapter.nic_type = OVMAPI_NIC_46020;
  EXPECT_EQ(GetVelkPermMacAddr(&r), 36u);
}

TEST_F(Device3410Test, LinkFactsAndCapabilityBits) {
  sim::family3410::VelkPort p;
  p.chip_id = 0x34140008;
  p.link_status = 0x0082;  // x8, speed code 2
  // 0x5353 in the upper half of the first shared-memory word marks the base word after it as
  // usable. That base, 0x100000, plus 0x1C8 gives the address of the last register, whose value
  // 0xA000 is 5 << 13.
  p.registers = {{0x40C, 0}, {0x160000, 0x53530000}, {0x160004, 0x100000}, {0x1001C8, 0xA000}};
  port(p);
  start();
  ADAPTER_INFO r = copy();
  // Bits 6-8 start as 7 and must end as 5, so the field is replaced and not merged. Bit 1 lies
  // outside it and must survive.
  r.supported_flag = 0x1C0 | 0x2;
  ASSERT_EQ(Read3410VbdDrvInfo(&r), 0u);
  EXPECT_EQ(r.pcie_link_width, 6u);
  EXPECT_EQ(r.pcie_link_speed, 50u);
  EXPECT_EQ(r.supported_flag, (1u << 30) | (1u << 13) | (5u << 6) | 0x2);

  adapter_->registers->set_reg32(0x40C, 1u << 30);
  // The record still carries both capability bits from the first call, so the second call has to
  // clear them, not merely leave them unset.
  r.chip_rev_id = 0x34140001;
  ASSERT_EQ(Read3410VbdDrvInfo(&r), 0u);
  EXPECT_EQ(r.supported_flag & ((1u << 30) | (1u << 13)), 0u);
}

TEST_F(Device3410Test, SharedMemoryBaseWithoutSignatureNeedsNoSecondRead) {
  start_port();
  unsigned base_reads = 0;
  // The hook goes in after the host has started, so only reads made by the call below are counted.
  // The range covers the two words behind the signature.
  adapter_->registers->on_read = [&](sim::MemRegion&, uint64_t at, unsigned) {
    if (at >= 0x160004 && at < 0x16000C) ++base_reads;
  };
  ADAPTER_INFO r = copy();
  uint32_t base = 0;
  ASSERT_EQ(Get3410ShareMemBaseAddr(&r, &base), 0u);
  EXPECT_EQ(base, 0x167C00u);
  EXPECT_EQ(base_reads, 0u);
}

TEST_F(Device3410Test, BusCodesFromConfigurationSpace) {
  struct Case {
    // With status bit 3 set the kind is 2 and the speed follows the clock nibble. Otherwise the
    // kind is 1 and bit 2 chooses speed 2 over 1. Bit 1 makes the width code 1 instead of 2, as in
    // the first case, 0x0A.
    uint32_t status, clock;
    uint32_t kind, speed, width;
  } cases[] = {
      {0x0A, 0x6, 2, 4, 1}, {0x08, 0x9, 2, 1, 2}, {0x08, 0x3, 2, 5, 2}, {0x08, 0x5, 2, 2, 2},
      {0x08, 0x7, 2, 3, 2}, {0x08, 0x0, 2, 1, 2}, {0x04, 0x0, 1, 2, 2}, {0x00, 0x0, 1, 1, 2},
  };
  sim::family3410::VelkPort p;
  p.chip_id = 0x34100000;
  port(p);
  start();
  ADAPTER_INFO r = copy();
  // The bytes are changed in the device entry this lookup returns, which is where the information
  // call below takes them from. No new scan is needed between cases.
  PCI_DEV_INFO* dev = GetPciCfgInfo(&r);
  ASSERT_NE(dev, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status * 16 + c.clock);
    dev->dev_config[0x6C] = static_cast<uint8_t>(c.status);
    dev->dev_config[0x70] = static_cast<uint8_t>(c.clock);
    OV_TSLY_ADAPTER_INFO_EX info;
    memset(&info, 0, sizeof info);
    ASSERT_EQ(V41GetTSLYNicInfo(&info, &r, 0), 0u);
    EXPECT_EQ(info.bus_kind, c.kind);
    EXPECT_EQ(info.bus_speed, c.speed);
    EXPECT_EQ(info.bus_width, c.width);
  }
}

TEST_F(Device3410Test, NvmTestNamesTheFirstBadBlock) {
  start_port();
  ADAPTER_INFO r = copy();
  uint8_t nvm[0x300];
  EXPECT_EQ(V3410RdTestNVRAM(&r, nvm), 0u);
  EXPECT_EQ(memcmp(nvm, adapter_->nvm.data(), sizeof nvm), 0);
  // Offset 0x250 lies in port 0's part of the feature block, so its checksum no longer fits.
  adapter_->nvm[0x250] ^= 1;
  EXPECT_EQ(V3410RdTestNVRAM(&r, nvm), 58u);
}

}  // namespace
