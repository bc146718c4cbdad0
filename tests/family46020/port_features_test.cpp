/*
 * Runs the getters and setters for boot agent, resource mode, function-level reset, DCB and SR-IOV
 * settings against simulated adapters and checks the bytes they leave in NVM. A test picks a
 * generation and perhaps an edit, then calls run(), which builds the image, starts the adapters
 * and copies eth0's record. From there it can put another image straight into the adapter, call a
 * setter, and compare single words, block checksums and return codes with before_, the starting
 * image. The later tests make single NVM writes fail and check that each block is still wholly old
 * or wholly new.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "family46020/chip_map.h"
#include "family46020/family46020.h"
#include "host/family46020_products.h"
#include "ov_res_cfg.h"
#include "ov_uba_params.h"
#include "ovmapi_dcb.h"
#include "sim/family46020/velkx_chip.h"
#include "tests/support/family46020_sim.h"
#include "tests/support/nvm46020_cfg.h"

namespace {

using sim::family46020::ChipSetup;
using testsupport::NvmBytes;
using testsupport::NvmGen;
using testsupport::kFeatAt;
using testsupport::kHwAt;
using testsupport::port_feature_at;
using testsupport::put_fixed_word;

// gen_ and edit_ have to be set before run(): edit_ is applied there, and expect_sound() validates
// by gen_, not by the generation handed to run(). A test on W5 or W7 that left gen_ alone would be
// validated as W6.
class PortFeatures : public testsupport::Family46020Sim {
 protected:
  PortFeatures() { tag_ = 0xB1; }
  void run(ChipSetup chip, NvmGen gen, unsigned functions = 2) {
    before_ = testsupport::fixture_nvm46020(gen);
    // The edit goes into before_ itself, so a later comparison with before_ means "unchanged since
    // the start", damage included.
    if (edit_) edit_(before_);
    fns_ = add(chip, functions, before_);
    // A management firmware that allows SR-IOV.
    for (sim::Adapter* a : fns_) a->registers->set_reg32(sim::family46020::kShmemAt + 8, 0x07040000);
    start();
    rec_ = *live("eth0");
  }
  void run_w6() { run(sim::family46020::w6_chip(), NvmGen::W6); }
  // The NVM copy of the function the test works through.
  const NvmBytes& nvm() const { return fns_[via_]->nvm_owner().nvm; }
  uint32_t word(uint32_t at) const { return testsupport::nvm_be32(nvm(), at); }
  void expect_sound() const { EXPECT_TRUE(testsupport::validate_nvm46020(nvm(), gen_).empty()); }

  // Index into fns_ that nvm() and word() read through; it stays 0 unless a test works through
  // another function, as VfCount does.
  unsigned via_ = 0;

  NvmGen gen_ = NvmGen::W6;
  std::function<void(NvmBytes&)> edit_;
  NvmBytes before_;
  std::vector<sim::Adapter*> fns_;
  ADAPTER_INFO rec_{};
};

// eth0 of the W6 fixture: path 0, port 0.
constexpr uint32_t kWord0 = 1108, kWord2 = 1116, kWord4 = 1124;

// A record with every boot agent field filled, some wider than their NVM field: delay_time 0x1B
// reads back as 0xB and vlan_value 0x12345 as 0x2345. The argument last lands in prevent_iscsi,
// where 0x669955AA changes how the UEFI mode is handled.
OV_UBA_PARAMS uba(uint32_t boot_prot, uint32_t last = 0) {
  OV_UBA_PARAMS p{};
  p.version = 3;
  p.uba_enable = 1;
  p.boot_prot = boot_prot;
  p.boot_type = 2;
  p.hide_setup_prompt = 1;
  p.delay_time = 0x1B;  // low 4 bits kept
  p.setup_hot_key = 1;
  p.magic_packet_wol = 1;
  p.vlan_enable = 1;
  p.vlan_value = 0x12345;
  p.boot_retry = 5;
  p.prevent_iscsi = last;
  return p;
}

struct ProtocolCase {
  uint32_t boot_prot, last;
  uint32_t code;      // NVM bits 0-2 written
  int uefi;           // UEFI mode written, -1 unchanged
  uint32_t read_back; // boot_prot the getter gives
};

// With boot_prot 4 or 5 the value 0x669955AA in the last field keeps the stored UEFI mode, while 1
// and 9 write mode 0 with or without it. Values above 5 fall back to code 0, so 6 reads back as 1;
// boot_prot 0 is stored as code 7.
TEST_F(PortFeatures, BootAgentProtocolsWriteTheirCodesAndUefiModes) {
  run_w6();
  const ProtocolCase cases[] = {
      {0, 0, 7, -1, 0},          {1, 0, 0, 0, 1},          {1, 0x669955AA, 0, 0, 1},
      {2, 0, 1, -1, 2},          {3, 0, 2, -1, 3},         {4, 0, 3, 2, 4},
      {4, 0x669955AA, 3, -1, 4}, {5, 0, 4, 1, 5},          {5, 0x669955AA, 4, -1, 5},
      {6, 0, 0, 0, 1},           {9, 0x669955AA, 0, 0, 1},
  };
  for (const ProtocolCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "boot_prot " << c.boot_prot << " last " << std::hex << c.last);
    // Every case starts again from before_, so a field written by the previous case cannot make
    // this one pass.
    NvmBytes nvm = before_;
    put_fixed_word(nvm, kWord4, 5u << 20);  // an out-of-table UEFI mode shows "unchanged"
    fns_[0]->nvm = nvm;
    OV_UBA_PARAMS p = uba(c.boot_prot, c.last);
    ASSERT_EQ(Set46020UbaCfg(&rec_, &p), 0u);
    expect_sound();
    EXPECT_EQ(word(kWord2) & 7, c.code);
    // Bits 20-22 hold the UEFI mode. The 5 planted above must survive when the table says -1,
    // which tells "not written" apart from "written as 0".
    EXPECT_EQ((word(kWord4) >> 20) & 7, c.uefi < 0 ? 5u : uint32_t(c.uefi));
    OV_UBA_PARAMS got{};
    got.version = 3;
    ASSERT_EQ(Get46020UbaCfg(&rec_, &got), 0u);
    EXPECT_EQ(got.boot_prot, c.read_back);
    EXPECT_EQ(got.uba_enable, 1u);
    EXPECT_EQ(got.magic_packet_wol, 1u);
    EXPECT_EQ(got.boot_type, 2u);
    EXPECT_EQ(got.hide_setup_prompt, 1u);
    EXPECT_EQ(got.delay_time, 0xBu);
    EXPECT_EQ(got.setup_hot_key, 1u);
    EXPECT_EQ(got.boot_retry, 5u);
    EXPECT_EQ(got.vlan_enable, 1u);
    EXPECT_EQ(got.vlan_value, 0x2345u);
    EXPECT_EQ(got.link_speed, 0u) << "not an SFP port";
  }
  // Only eth0's port section and its path's checksum changed.
  EXPECT_TRUE(std::equal(before_.begin() + port_feature_at(0, 1), before_.begin() + kFeatAt[0] + 236,
                         fns_[0]->nvm.begin() + port_feature_at(0, 1)));
  // Path 1's block is compared over its full 240 bytes. The comparison for path 0 stops at 236,
  // since the last four bytes are the checksum that has to follow the change.
  EXPECT_TRUE(std::equal(before_.begin() + kFeatAt[1], before_.begin() + kFeatAt[1] + 240,
                         fns_[0]->nvm.begin() + kFeatAt[1]));
}

TEST_F(PortFeatures, StoredProtocolCodesReadAsTheirRecordValues) {
  run_w6();
  // Codes 0 to 4 read as 1 to 5, and the three codes above them all read as 0, not only the 7 that
  // the setter stores for "none".
  const uint32_t read[8] = {1, 2, 3, 4, 5, 0, 0, 0};
  for (uint32_t code = 0; code < 8; ++code) {
    NvmBytes nvm = before_;
    // The shift binds before the OR, so this is the code in bits 0-2 plus boot type 3 in bits
    // 24-25.
    put_fixed_word(nvm, kWord2, code | 3u << 24);
    fns_[0]->nvm = nvm;
    OV_UBA_PARAMS got{};
    got.version = 1;
    got.prevent_fcoe = 0xEE;
    ASSERT_EQ(Get46020UbaCfg(&rec_, &got), 0u);
    EXPECT_EQ(got.boot_prot, read[code]) << code;
    EXPECT_EQ(got.boot_type, 3u);
    EXPECT_EQ(got.prevent_fcoe, 0xEEu) << "version 1 leaves it";
  }
}

// Holds two independent checks: write must end up as code, and separately stored must read as
// read. In the row 9, 8, 7, 8 the setter turns 9 into code 8, then a planted code 7 reads as 8.
struct SpeedCase {
  uint32_t ext_phy, ext_phy2;
  uint32_t write, code;  // record value written, NVM code stored
  uint32_t stored, read;  // NVM code stored, record value read
};

class LinkSpeed : public PortFeatures, public testing::WithParamInterface<SpeedCase> {};

TEST_P(LinkSpeed, MapsOnlyOnASinglePhySfpPort) {
  const SpeedCase& c = GetParam();
  ChipSetup chip = sim::family46020::w6_chip();
  chip.ports[0][0].ext_phy = c.ext_phy;
  chip.ports[0][0].ext_phy2 = c.ext_phy2;
  run(chip, NvmGen::W6);
  OV_UBA_PARAMS p = uba(1);
  p.link_speed = c.write;
  ASSERT_EQ(Set46020UbaCfg(&rec_, &p), 0u);
  // The speed code sits in bits 26-29 of the same word as the protocol and boot type.
  EXPECT_EQ((word(kWord2) >> 26) & 0xF, c.code);
  NvmBytes nvm = fns_[0]->nvm;
  // Replaces the whole word, so the reading half does not depend on what the setter just stored.
  put_fixed_word(nvm, kWord2, c.stored << 26);
  fns_[0]->nvm = nvm;
  OV_UBA_PARAMS got{};
  got.version = 2;
  ASSERT_EQ(Get46020UbaCfg(&rec_, &got), 0u);
  EXPECT_EQ(got.link_speed, c.read);
}

// On a single SFP PHY the code is the record value less one, as in 6 to 5 and 9 to 8. Write value
// 3 and stored code 3 have no counterpart and become 0. With a second PHY, or a type that is not
// SFP, both directions give 0 whatever the value.
INSTANTIATE_TEST_SUITE_P(
    Ports, LinkSpeed,
    testing::Values(SpeedCase{0x0900, 0, 6, 5, 5, 6}, SpeedCase{0x0900, 0, 8, 7, 0, 8},
                    SpeedCase{0x0900, 0, 9, 8, 7, 8}, SpeedCase{0x0A00, 0, 3, 0, 8, 9},
                    SpeedCase{0x0F00, 0, 8, 7, 3, 0},
                    SpeedCase{0x0900, 0x0500, 6, 0, 5, 0},  // two PHYs
                    SpeedCase{0x0500, 0, 9, 0, 8, 0}));     // not SFP

TEST_F(PortFeatures, BootAgentRecordVersionsOutsideOneToThreeAreRefused) {
  run_w6();
  for (uint32_t v : {0u, 4u}) {
    OV_UBA_PARAMS p = uba(1);
    p.version = v;
    EXPECT_EQ(Set46020UbaCfg(&rec_, &p), 54u);
    EXPECT_EQ(Get46020UbaCfg(&rec_, &p), 54u);
  }
  // Both refused versions must leave the image byte for byte as it was.
  EXPECT_EQ(fns_[0]->nvm, before_);
}

TEST_F(PortFeatures, ResourceModeChangesOnlyWhenItDiffersAndNoPreventFlagIsSet) {
  run_w6();
  _OV_RES_CFG cfg{};
  cfg.version = 2;
  cfg.resource_mode = 77;
  EXPECT_EQ(Get46020ResCfg(&rec_, &cfg, nullptr), 0u);
  EXPECT_EQ(cfg.resource_mode, 77u) << "version 2 is left as it was";

  // The write counter is sampled first because an equal image would not reveal a rewrite with the
  // same contents.
  const uint64_t writes = fns_[0]->nvm_writes();
  cfg = {};
  cfg.version = 3;
  EXPECT_EQ(Set46020ResCfg(&rec_, &cfg), 0u) << "mode 0 is stored";
  EXPECT_EQ(fns_[0]->nvm_writes(), writes);
  cfg.resource_mode = 6;  // masked to 2
  // 201 reports that NVM was changed, against 0 for a request that was already stored. The masked
  // mode is also put back into the caller's record: 6 & 3 = 2.
  EXPECT_EQ(Set46020ResCfg(&rec_, &cfg), 201u);
  EXPECT_EQ(cfg.resource_mode, 2u);
  expect_sound();
  _OV_RES_CFG got{};
  got.version = 3;
  ASSERT_EQ(Get46020ResCfg(&rec_, &got, nullptr), 0u);
  EXPECT_EQ(got.resource_mode, 2u);
  EXPECT_EQ((word(kWord0) >> 10) & 3, 2u);

  // Bit 12 reads back as prevent_fcoe and bit 14 as prevent_iscsi. With either set, a change to
  // mode 1 is refused with 5 and nothing is written, but mode 0 still gives 0 because it is what
  // the image already holds.
  for (uint32_t prevent : {12u, 14u}) {
    NvmBytes nvm = before_;
    put_fixed_word(nvm, kFeatAt[0], testsupport::nvm_be32(nvm, kFeatAt[0]) | 1u << prevent);
    fns_[0]->nvm = nvm;
    cfg.resource_mode = 1;
    EXPECT_EQ(Set46020ResCfg(&rec_, &cfg), 5u);
    EXPECT_EQ(fns_[0]->nvm, nvm);
    cfg.resource_mode = 0;
    EXPECT_EQ(Set46020ResCfg(&rec_, &cfg), 0u);
    got = {};
    got.version = 3;
    ASSERT_EQ(Get46020ResCfg(&rec_, &got, nullptr), 0u);
    EXPECT_EQ(got.prevent_fcoe, prevent == 12 ? 1u : 0u);
    EXPECT_EQ(got.prevent_iscsi, prevent == 14 ? 1u : 0u);
  }
}

TEST_F(PortFeatures, FunctionLevelResetFollowsPathZero) {
  run_w6();
  uint32_t flr = 9;
  ASSERT_EQ(Get46020FLRCfg(&rec_, &flr), 0u);
  EXPECT_EQ(flr, 0u);
  // Any nonzero request counts as on: 5 sets bit 13 (0x2000) in both paths and reads back as 1.
  EXPECT_EQ(Set46020FLRCfg(&rec_, 5), 201u);
  expect_sound();
  EXPECT_EQ(word(kFeatAt[0]), 0x2100u);
  EXPECT_EQ(word(kFeatAt[1]), 0x2101u);
  ASSERT_EQ(Get46020FLRCfg(&rec_, &flr), 0u);
  EXPECT_EQ(flr, 1u);

  // Path 1 differs, path 0 already holds the request: nothing is written.
  NvmBytes nvm = before_;
  // Bit 13 is now on in path 1 only. A request of 0 agrees with path 0, so the call returns 0 and
  // leaves path 1 differing.
  put_fixed_word(nvm, kFeatAt[1], 0x2101);
  fns_[0]->nvm = nvm;
  EXPECT_EQ(Set46020FLRCfg(&rec_, 0), 0u);
  EXPECT_EQ(fns_[0]->nvm, nvm);
}

TEST_F(PortFeatures, DcbSwitchIsStoredAndReadBack) {
  run_w6();
  _OV_DCB_NVRAM_CFG cfg{1, 1};
  EXPECT_EQ(SetDcbNvramCfg(&rec_, &cfg), 201u);
  expect_sound();
  EXPECT_EQ((word(kWord0) >> 8) & 1, 1u);
  // The 7 is a filler that the getter must overwrite with the stored 1.
  _OV_DCB_NVRAM_CFG got{1, 7};
  ASSERT_EQ(GetDcbNvramCfg(&rec_, &got), 0u);
  EXPECT_EQ(got.value, 1u);
  cfg.value = 0;
  // Unlike the resource mode and reset setters, this one answers 201 even when the value is
  // already stored, so callers cannot read 201 as proof of a difference.
  EXPECT_EQ(SetDcbNvramCfg(&rec_, &cfg), 201u) << "also when only restating";
  EXPECT_EQ(SetDcbNvramCfg(&rec_, &cfg), 201u);
  EXPECT_EQ(fns_[0]->nvm, before_);
  _OV_DCB_NVRAM_CFG v2{2, 1};
  EXPECT_EQ(SetDcbNvramCfg(&rec_, &v2), 54u);
  EXPECT_EQ(GetDcbNvramCfg(&rec_, &v2), 54u);
}

// On a W5 the reset and DCB calls answer 36 in both directions, while the boot agent setter still
// works there.
TEST_F(PortFeatures, FirstGenerationChipsHaveNoResetOrDcbSetting) {
  gen_ = NvmGen::W5;
  run(sim::family46020::w5_chip(), NvmGen::W5);
  uint32_t flr = 0;
  _OV_DCB_NVRAM_CFG dcb{1, 1};
  EXPECT_EQ(Get46020FLRCfg(&rec_, &flr), 36u);
  EXPECT_EQ(Set46020FLRCfg(&rec_, 1), 36u);
  EXPECT_EQ(GetDcbNvramCfg(&rec_, &dcb), 36u);
  EXPECT_EQ(SetDcbNvramCfg(&rec_, &dcb), 36u);
  OV_UBA_PARAMS p = uba(2);
  EXPECT_EQ(Set46020UbaCfg(&rec_, &p), 0u) << "the boot agent has one path";
  expect_sound();
}

TEST_F(PortFeatures, ADamagedFeatureBlockIsNeitherReadNorRewritten) {
  // Flips one bit without mending the checksum. run() applies it before the adapters are added, so
  // before_ carries the same damage and the final comparison shows that no setter repaired or
  // rewrote the block.
  edit_ = [](NvmBytes& nvm) { nvm[1200] ^= 1; };
  run_w6();
  OV_UBA_PARAMS p = uba(2);
  _OV_RES_CFG res{};
  res.version = 3;
  res.resource_mode = 1;
  _OV_DCB_NVRAM_CFG dcb{1, 1};
  EXPECT_EQ(Set46020UbaCfg(&rec_, &p), 58u);
  EXPECT_EQ(Set46020ResCfg(&rec_, &res), 58u);
  EXPECT_EQ(SetDcbNvramCfg(&rec_, &dcb), 58u);
  EXPECT_EQ(Set46020FLRCfg(&rec_, 1), 58u);
  EXPECT_EQ(Get46020UbaCfg(&rec_, &p), 58u);
  EXPECT_EQ(fns_[0]->nvm, before_);
}

// The first three numbers belong to the read test and the last two to the request test. fn picks
// the NVM location: fn 2 is path 0, port 1, and fn 1 is path 1, port 0.
struct VfCase {
  uint16_t chip;
  bool four_port;
  unsigned fn;  // PCI function: path fn & 1, port (fn >> 1) & 1 within it
  uint32_t stored, read, get_rc;
  uint32_t request, set_rc;
};

class VfCount : public PortFeatures, public testing::WithParamInterface<VfCase> {
 protected:
  // Sets gen_ and edit_ ahead of run(), then takes the record of the function under test into r_,
  // since rec_ is always eth0's. All four functions are added so that fn 2 exists.
  void run_case(std::function<void(NvmBytes&)> edit) {
    const VfCase& c = GetParam();
    ChipSetup chip = sim::family46020::w7_chip();
    chip.chip = c.chip;
    chip.four_port = c.four_port;
    gen_ = NvmGen::W7;
    edit_ = std::move(edit);
    run(chip, NvmGen::W7, 4);
    r_ = *live("eth" + std::to_string(c.fn));
    via_ = c.fn;
  }
  unsigned path() const { return GetParam().fn & 1; }
  unsigned port() const { return (GetParam().fn >> 1) & 1; }
  ADAPTER_INFO r_{};
};

TEST_P(VfCount, StoredCountIsClampedByChip) {
  const VfCase& c = GetParam();
  run_case([&](NvmBytes& nvm) {
    // The count is the low byte of a word in the port's section, 400 bytes apart per port. The
    // 0xAB above it must not leak into the result: 0xAB30 has to read as 48.
    put_fixed_word(nvm, kHwAt[path()] + 384 + 400 * port(), 0xAB00 | c.stored);
    // The enable switch is bit 30 and is planted in path 0 only, also for the fn 1 case, whose
    // count lies in path 1.
    put_fixed_word(nvm, kHwAt[0] + 20, 1u << 30);
  });
  uint32_t enabled = 0, count = 0;
  ASSERT_EQ(GetSRIOVforSF(&r_, &enabled, &count), c.get_rc);
  if (c.get_rc) return;
  EXPECT_EQ(enabled, 1u);
  EXPECT_EQ(count, c.read);
}

TEST_P(VfCount, RequestIsCheckedBeforeAnythingIsWritten) {
  const VfCase& c = GetParam();
  run_case(nullptr);
  EXPECT_EQ(SetSRIOVforSF(&r_, 1, c.request), c.set_rc);
  // Every code but 201 is a refusal here, and a refusal has to come before the first write, so the
  // whole image is compared.
  if (c.set_rc != 201) {
    EXPECT_EQ(nvm(), before_);
    return;
  }
  expect_sound();
  EXPECT_EQ(word(kHwAt[path()] + 384 + 400 * port()) & 0xFF, c.request);
  // Enabling goes into both paths, although the count is written only for the port that asked.
  for (unsigned h = 0; h < 2; ++h) EXPECT_EQ(word(kHwAt[h] + 20) >> 30 & 1, 1u);
  uint32_t enabled = 0, count = 99;
  ASSERT_EQ(GetSRIOVforSF(&r_, &enabled, &count), 0u);
  EXPECT_EQ(enabled, 1u);
  EXPECT_EQ(count, c.request);
}

using namespace family46020;
// A stored count the chip cannot use is replaced on reading, but the same count is refused with 5
// as a request: 72 on the two-port chip reads as 64, and 40 in four-port mode reads as 32. On the
// mixed-speed chip the second port takes only 0. The last chip has no support and answers 36 both
// ways.
INSTANTIATE_TEST_SUITE_P(
    Chips, VfCount,
    testing::Values(VfCase{kSriovTwoPortChip, false, 0, 12, 64, 0, 12, 5},
                    VfCase{kSriovTwoPortChip, false, 0, 48, 48, 0, 72, 5},
                    VfCase{kSriovTwoPortChip, false, 0, 72, 64, 0, 64, 201},
                    VfCase{kSriovMixedSpeedChip, false, 0, 16, 16, 0, 64, 201},
                    VfCase{kSriovMixedSpeedChip, false, 2, 16, 0, 0, 8, 5},
                    VfCase{kSriovMixedSpeedChip, false, 2, 0, 0, 0, 0, 201},
                    VfCase{kChip46046, true, 0, 40, 32, 0, 40, 5},
                    VfCase{kChip46046B, true, 1, 24, 24, 0, 32, 201},
                    VfCase{kChip46046C, false, 0, 40, 40, 0, 64, 201},
                    VfCase{kChip46046, false, 2, 72, 64, 0, 72, 5},
                    VfCase{kChip46041, false, 0, 8, 0, 36, 8, 36}));

TEST_F(PortFeatures, SriovCallsNeedSupport) {
  run_w6();
  // One below the 0x07040000 that run() writes, so this is the highest value still without
  // support. It has to be set after run(), which would overwrite it.
  for (sim::Adapter* a : fns_) a->registers->set_reg32(sim::family46020::kShmemAt + 8, 0x0703FFFF);
  uint32_t e = 0, n = 0;
  EXPECT_EQ(GetSRIOVforSF(&rec_, &e, &n), 36u);
  EXPECT_EQ(SetSRIOVforSF(&rec_, 1, 8), 36u);
  EXPECT_EQ(fns_[0]->nvm, before_);
}

// Whole blocks are written, so a failed write leaves each block old or new
// with a valid checksum. The reset switch writes path 1 before path 0: a
// failure between them leaves path 1 new and path 0 old, and because path 0
// decides, the next call rewrites both.
TEST_F(PortFeatures, EveryFailedWriteIsReportedAndLeavesWholeBlocks) {
  run_w6();
  auto blocks_old_or_new = [&](const NvmBytes& after) {
    // The image is captured by value because the returned check outlives the argument it came
    // from; capturing it by reference would leave the check reading a dead name.
    return [&, after](const NvmBytes& nvm, unsigned) {
      EXPECT_TRUE(testsupport::validate_nvm46020(nvm, NvmGen::W6).empty());
      for (auto [at, n] : {std::pair{kHwAt[0], 848u}, {kHwAt[1], 848u}, {kFeatAt[0], 240u},
                           {kFeatAt[1], 240u}}) {
        const bool old = std::equal(before_.begin() + at, before_.begin() + at + n, nvm.begin() + at);
        const bool fresh = std::equal(after.begin() + at, after.begin() + at + n, nvm.begin() + at);
        EXPECT_TRUE(old || fresh) << "block at " << at;
      }
    };
  };
  struct Road {
    const char* name;
    std::function<uint32_t()> call;
  };
  OV_UBA_PARAMS p = uba(4);
  _OV_DCB_NVRAM_CFG dcb{1, 1};
  _OV_RES_CFG res{};
  res.version = 3;
  // The uba and res entries set up their record on each call, so a repeated call makes the same
  // request even though Set46020ResCfg writes into the record it is given.
  const Road roads[] = {
      {"uba", [&] { OV_UBA_PARAMS q = p; return Set46020UbaCfg(&rec_, &q); }},
      {"dcb", [&] { return SetDcbNvramCfg(&rec_, &dcb); }},
      {"res", [&] { res.resource_mode = 3; return Set46020ResCfg(&rec_, &res); }},
      {"flr", [&] { return Set46020FLRCfg(&rec_, 1); }},
  };
  for (const Road& road : roads) {
    SCOPED_TRACE(road.name);
    fns_[0]->nvm = before_;
    // The success code differs by road, 0 for uba and 201 for the others, so this only rules out
    // the refusal code 5. The image left behind serves as the "new" state.
    ASSERT_NE(road.call(), 5u);
    const NvmBytes after = fns_[0]->nvm;
    const unsigned writes = testsupport::fault_plan(*fns_[0], before_, road.call, blocks_old_or_new(after));
    // The reset switch lives in both paths' feature blocks and takes two writes; the others change
    // a single block.
    EXPECT_EQ(writes, std::string(road.name) == "flr" ? 2u : 1u);
  }
  fns_[0]->nvm = before_;
  // Writes count from 1, so path 1's block goes through and path 0's fails. The fault does not hit
  // the retry, which finds path 0 still off and returns 201.
  fns_[0]->fail_nvm_write(2, EIO);
  EXPECT_EQ(Set46020FLRCfg(&rec_, 1), 28u);
  EXPECT_EQ(word(kFeatAt[1]) >> 13 & 1, 1u);
  EXPECT_EQ(word(kFeatAt[0]) >> 13 & 1, 0u);
  EXPECT_EQ(Set46020FLRCfg(&rec_, 1), 201u);
  EXPECT_EQ(word(kFeatAt[0]) >> 13 & 1, 1u);
}

TEST_F(PortFeatures, EveryFailedVirtualFunctionWriteIsReported) {
  ChipSetup chip = sim::family46020::w7_chip();
  chip.chip = family46020::kSriovTwoPortChip;
  chip.four_port = false;
  gen_ = NvmGen::W7;
  run(chip, NvmGen::W7);
  // Puts the starting image back so that the trial call and the fault runs begin from the same
  // bytes.
  fns_[0]->nvm = before_;
  ASSERT_EQ(SetSRIOVforSF(&rec_, 1, 16), 201u);
  const NvmBytes after = fns_[0]->nvm;
  // The order is the reverse of the reset switch: path 0 is written first, then path 1. If write 1
  // fails both blocks are old; if write 2 fails path 0 is new and path 1 old.
  const unsigned writes = testsupport::fault_plan(
      *fns_[0], before_, [&] { return SetSRIOVforSF(&rec_, 1, 16); },
      [&](const NvmBytes& nvm, unsigned failed) {
        EXPECT_TRUE(testsupport::validate_nvm46020(nvm, NvmGen::W7).empty());
        // Path 0's block is new once its write went through.
        const bool path0_new = failed > 1;
        EXPECT_TRUE(std::equal(nvm.begin() + kHwAt[0], nvm.begin() + kHwAt[0] + 848,
                               (path0_new ? after : before_).begin() + kHwAt[0]));
        // Path 1 is the last write, so whichever write fails, its block must still be the old one.
        EXPECT_TRUE(std::equal(nvm.begin() + kHwAt[1], nvm.begin() + kHwAt[1] + 848,
                               before_.begin() + kHwAt[1]));
      });
  EXPECT_EQ(writes, 2u);
}

}  // namespace
