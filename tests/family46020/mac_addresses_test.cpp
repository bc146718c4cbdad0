/*
 * Checks what Get46020PermMacAddr writes into an adapter record: link speed, storage addresses and
 * the permanent MAC. A test describes a chip, lets run() attach it with an NVM image and start the
 * host, then takes the record with live(), calls the reader and compares. The simulated adapters
 * stay reachable through fns_, so registers and NVM can still be changed after the start. Several
 * fields are preset to marker values, which tells a written zero from an untouched field.
 */
#include <gtest/gtest.h>
#include <linux/ethtool.h>

#include <cstdio>
#include <cstring>
#include <set>

#include "family46020/chip_map.h"
#include "family46020/family46020.h"
#include "host/family46020_products.h"
#include "tests/support/family46020_sim.h"

namespace {

using namespace family46020;
using sim::family46020::ChipSetup;
using testsupport::NvmGen;

class MacAddresses : public testsupport::Family46020Sim {
 protected:
  MacAddresses() { tag_ = 0xA3; }
  void run(const ChipSetup& chip, NvmGen gen, unsigned n = 2) {
    fns_ = add(chip, n, testsupport::fixture_nvm46020(gen));
    start();
  }
  // Scripted before run(), so the answer is in place when the host starts. With this version the
  // reader must not send ETHTOOL_GPERMADDR.
  void old_kernel() { host_.script_command({"uname", "-r"}, {0, "2.6.9-89.EL\n", true}); }
  // Searches the whole request log, so a test interested in one call clears the log first.
  bool asked_perm_addr() const {
    for (const auto& q : host_.net_requests())
      if (q.ethtool_cmd == ETHTOOL_GPERMADDR) return true;
    return false;
  }
  static std::string hex(const uint8_t* b, size_t n) {
    std::string s;
    char t[4];
    for (size_t i = 0; i < n; ++i) snprintf(t, sizeof t, "%02X", b[i]), s += t;
    return s;
  }
  std::vector<sim::Adapter*> fns_;
};

TEST_F(MacAddresses, LinkSpeedFromThePortMailbox) {
  // Bit 0 must be set for a speed to be reported, and the bits above it select the speed. 0x15 is
  // bit 0 plus 10 shifted left by one and gives 10000, while 0x14 has the same selector without
  // bit 0 and gives 0. Selectors 0 and 12 (words 0x01 and 0x19) also give 0.
  const std::pair<uint32_t, uint32_t> cases[] = {
      {0x15, 10000}, {0x14, 0},    {0x03, 10},   {0x05, 10},   {0x07, 100},
      {0x09, 100},   {0x0B, 100},  {0x0D, 1000}, {0x0F, 1000}, {0x11, 2500},
      {0x13, 2500},  {0x17, 20000}, {0x19, 0},   {0x01, 0},    {0x16, 0},
  };
  run(sim::family46020::w6_chip(), NvmGen::W6);
  for (auto [word, mbps] : cases) {
    fns_[0]->registers->set_reg32(sim::family46020::kShmemAt + kShmemMailbox, word);
    ADAPTER_INFO* r = live("eth0");
    r->phy_link_speed_mbps = 0xEE;
    ASSERT_EQ(Get46020PermMacAddr(r), 0u);
    EXPECT_EQ(r->phy_link_speed_mbps, mbps) << std::hex << word;
  }
}

TEST_F(MacAddresses, SingleFunctionStorageAddressesComeFromTheDeviceBlock) {
  // W5 never reads shmem2 and stays single function.
  run(sim::family46020::w5_chip(), NvmGen::W5);
  std::set<uint64_t> reads;
  // Hooked in after the start, so the set holds only the offsets read by the call below.
  fns_[1]->registers->on_read = [&](sim::MemRegion&, uint64_t off, unsigned) { reads.insert(off); };
  ADAPTER_INFO* r = live("eth1");
  r->mf_mode = 5;
  ASSERT_EQ(Get46020PermMacAddr(r), 0u);
  EXPECT_EQ(r->mf_mode, 0u);
  for (uint64_t off : reads) EXPECT_LT(off, sim::family46020::kShmem2At) << off;
  EXPECT_FALSE(reads.count(kRegShmem2Base0) || reads.count(kRegShmem2Base1));
  // Port 1 of path 0: the words of the fixture chip, most significant byte first.
  EXPECT_EQ(hex(r->iscsi_mac_addr, 8), "00000002" "4F560101");
  EXPECT_EQ(hex(r->fcoe_mac_addr, 8), "00000002" "4F560102");
  EXPECT_EQ(hex(r->fcoe_wwn_port_name, 8), "20000002" "4F560103");
  EXPECT_EQ(hex(r->fcoe_wwn_node_name, 8), "10000002" "4F560104");
}

struct SourceCase {
  const char* name;
  uint16_t chip;
  uint32_t feature;
  const char* iscsi;
  const char* fcoe;
  const char* port_name;
};

class StorageSource : public MacAddresses, public testing::WithParamInterface<SourceCase> {};

TEST_P(StorageSource, ByGenerationAndMode) {
  const SourceCase& c = GetParam();
  ChipSetup chip = sim::family46020::w6_chip();
  chip.chip = c.chip;
  chip.feature_word = c.feature;
  // Each address gets its own digit pattern, so the expected strings show which record a value
  // came from: AABB... is the mf record, 1111... to 4444... are the ext record.
  chip.functions[0].mf = {0, 0x0000AABB, 0xCCDDEEFF, 5, 0, 0};
  chip.functions[0].ext = {0, 0x0001, 0x11111111, 0x0002, 0x22222222,
                           0x33, 0x33333333, 0x44, 0x44444444, 0};
  run(chip, c.chip == kChip46022 ? NvmGen::W5 : NvmGen::W6);
  ADAPTER_INFO* r = live("eth0");
  // The 46022 case expects this filler back, which proves that the port name is not written there.
  memset(r->fcoe_wwn_port_name, 0x5A, 8);
  ASSERT_EQ(Get46020PermMacAddr(r), 0u);
  EXPECT_EQ(hex(r->iscsi_mac_addr, 8), c.iscsi);
  EXPECT_EQ(hex(r->fcoe_mac_addr, 8), c.fcoe);
  EXPECT_EQ(hex(r->fcoe_wwn_port_name, 8), c.port_name);
}

// 0x300 on the 46026 takes all three values from the ext record. 0x600 takes iSCSI from the mf
// record and the rest from ext. The 46022 uses the mf MAC for both storage addresses. 0x100
// ignores both records.
INSTANTIATE_TEST_SUITE_P(
    Modes, StorageSource,
    testing::Values(
        SourceCase{"W6SwitchIndependent", kChip46026, 0x300, "0000000111111111", "0000000222222222",
                   "0000003333333333"},
        SourceCase{"W6Yfp", kChip46026, 0x600, "0000AABBCCDDEEFF", "0000000222222222",
                   "0000003333333333"},
        SourceCase{"W5_5MultiFunction", kChip46022, 0x300, "0000AABBCCDDEEFF",
                   "0000AABBCCDDEEFF", "5A5A5A5A5A5A5A5A"},
        SourceCase{"W6SingleFunction", kChip46026, 0x100, "000000024F560001",
                   "000000024F560002", "200000024F560003"}),
    [](const testing::TestParamInfo<SourceCase>& i) { return std::string(i.param.name); });

TEST_F(MacAddresses, PermanentMacFromEthtoolOnNewKernels) {
  run(sim::family46020::w6_chip(), NvmGen::W6);
  ADAPTER_INFO* r = live("eth1");
  ASSERT_EQ(Get46020PermMacAddr(r), 0u);
  EXPECT_TRUE(asked_perm_addr());
  const sim::Mac& m = fns_[1]->mac;
  EXPECT_EQ(std::string(r->adapter.permanent_mac_addr), hex(m.data(), 6));
}

TEST_F(MacAddresses, OldKernelsTakeSharedMemoryOrTheNvm) {
  old_kernel();
  ChipSetup chip = sim::family46020::w6_chip();
  run(chip, NvmGen::W6);
  host_.clear_net_requests();
  // Single function on path 1: the NVM's port_hw_config of path 1 (byte 2086).
  ADAPTER_INFO* r = live("eth1");
  ASSERT_EQ(Get46020PermMacAddr(r), 0u);
  EXPECT_FALSE(asked_perm_addr());
  auto want = testsupport::fixture_mac(0x77, 1, 0);
  EXPECT_EQ(std::string(r->adapter.permanent_mac_addr), hex(want.data(), 6));
  size_t longest = 0;
  // Tracks the furthest end of an EEPROM read; 3112 means that no byte beyond 3111 is requested.
  for (const auto& q : host_.net_requests())
    if (q.ethtool_cmd == ETHTOOL_GEEPROM) longest = std::max<size_t>(longest, q.offset + q.length);
  EXPECT_EQ(longest, 3112u);

  // Multi-function: the function's own record.
  chip.feature_word = 0x300;
  chip.functions[1].mf = {0, 0x0000A1B2, 0xC3D4E5F6, 5, 0, 0};
  // Applies the changed description to the running adapters, so the same record now takes the
  // multi-function route.
  for (auto* a : fns_) sim::family46020::install(*a, chip, a->pci.function);
  ASSERT_EQ(Get46020PermMacAddr(r), 0u);
  EXPECT_EQ(std::string(r->adapter.permanent_mac_addr), "A1B2C3D4E5F6");
}

TEST_F(MacAddresses, NvmSourceRefusesABadSignatureAndOtherFamilies) {
  old_kernel();
  run(sim::family46020::w6_chip(), NvmGen::W6);
  fns_[0]->nvm[0] = 0xAA;
  ADAPTER_INFO* r = live("eth0");
  EXPECT_EQ(Get46020PermMacAddr(r), 58u);
  EXPECT_EQ(r->phy_link_speed_mbps, 10000u) << "what was read before stays";
  // A copy keeps the registry's record intact while the family is changed.
  ADAPTER_INFO other = *r;
  other.adapter.nic_type = OVMAPI_NIC_3410;
  EXPECT_EQ(Get46020PermMacAddr(&other), 36u);
}

}  // namespace
