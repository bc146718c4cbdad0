// A whole-NVM image written over a 10G line adapter keeps the adapter's own
// MACs, configuration, VPD EC and SN, iSCSI and FCoE boot blocks and
// partition and NIV data; the carry routines on their own: generations,
// erased pairs, short images, mismatched boot blocks, four-port boards.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "foundation/crc32.h"
#include "formats/vpd_block.h"
#include "engine/common_nvm.h"
#include "tcl_diag/diag/nvm46020/nvm46020_keep.h"
#include "formats/nvm46020_layout.h"
#include "tcl_diag/diag/nvm46020/nvm46020_program.h"
#include "tests/support/nvm46020_board.h"
#include "tests/support/vpd_builder.h"

namespace {

using testsupport::NvmBytes;
using testsupport::NvmGen;
using testsupport::nvm_be32;
using testsupport::nvm_image_bytes;
using testsupport::nvm_payload;

constexpr uint32_t kIbCfg = 0xC0000000, kIbCfg2 = 0x50000000, kIbCfg3 = 0x80000001;
constexpr uint32_t kFebCfg = 0x10000001, kFebCfg2 = 0x30000001, kFebCfg3 = 0x60000001;
constexpr uint32_t kNpar = 0x50000001, kNiv = 0xD0000001, kNivProfiles = 0xD0000003;
constexpr uint32_t kMfg[2] = {256, 2024}, kFeat[2] = {1104, 2872};
// MAC pairs of a port section: port, iSCSI, third, backup.
constexpr uint32_t kPairAt[4] = {16, 24, 32, 392};

uint32_t section(uint32_t path, uint32_t port) { return kMfg[path] + 44 + 400 * port; }
uint32_t mac_lower(uint8_t tag, uint32_t path, uint32_t port, uint32_t pair) {
  return uint32_t(tag) << 24 | path << 16 | port << 8 | pair;
}
uint32_t cfg_word(uint8_t tag, uint32_t path, uint32_t port) {
  return 0xC0000000u | uint32_t(tag) << 8 | path << 4 | port;
}

struct BoardSpec {
  NvmGen gen = NvmGen::W7;
  uint8_t tag = 1;
  std::string pn = "PN-A", ec = "EC-A", sn = "SN-A";
  uint32_t ib_cfg_len = 256, ib_cfg2_len = 256, feb_cfg_len = 256;
  bool four_port_blocks = false;
  bool partitions = true;
  bool erased_backup = false;
};

// A board NVM whose words and blocks carry its tag.
NvmBytes board_nvm(const BoardSpec& s) {
  testsupport::Nvm46020Builder b(s.gen, 96 * 1024);
  const uint32_t paths = s.gen == NvmGen::W5 ? 1 : 2;
  for (uint32_t p = 0; p < paths; ++p) {
    for (uint32_t q = 0; q < 2; ++q) {
      for (uint32_t k = 0; k < 4; ++k) {
        b.set_fixed_word(section(p, q) + kPairAt[k], 0x00000200u | s.tag);
        b.set_fixed_word(section(p, q) + kPairAt[k] + 4, mac_lower(s.tag, p, q, k));
      }
      b.set_fixed_word(section(p, q) + 100, cfg_word(s.tag, p, q));
    }
    b.set_fixed_word(kMfg[p] + 8, 0x5A000000u | s.tag);
    b.set_fixed_word(kFeat[p] + 40, 0xFE000000u | s.tag | p << 8);
  }
  if (s.erased_backup) {
    b.set_fixed_word(section(0, 0) + 392, 0xFFFFFFFF);
    b.set_fixed_word(section(0, 0) + 396, 0xFFFFFFFF);
  }
  b.set_fixed_bytes(1344, testsupport::vpd_block("Adapter", {{"PN", s.pn}, {"EC", s.ec}, {"SN", s.sn}}));
  b.add_dir_image(kIbCfg, 0x01000000, nvm_payload(s.ib_cfg_len, "", 0, uint8_t(s.tag + 10)));
  b.add_dir_image(kIbCfg2, 0x01000000, nvm_payload(s.ib_cfg2_len, "", 0, uint8_t(s.tag + 20)));
  b.add_ext_image(kFebCfg, 0x01000000, nvm_payload(s.feb_cfg_len, "", 0, uint8_t(s.tag + 30)));
  b.add_ext_image(kFebCfg2, 0x01000000, nvm_payload(256, "", 0, uint8_t(s.tag + 40)));
  if (s.four_port_blocks) {
    b.add_ext_image(kIbCfg3, 0x01000000, nvm_payload(128, "", 0, uint8_t(s.tag + 50)));
    b.add_ext_image(kFebCfg3, 0x01000000, nvm_payload(128, "", 0, uint8_t(s.tag + 60)));
  }
  if (s.partitions) {
    b.add_ext_image(kNpar, 0x01000000, nvm_payload(508, "", 0, uint8_t(s.tag + 70)));
    b.add_ext_image(kNiv, 0x01000000, nvm_payload(1124, "", 0, uint8_t(s.tag + 80)));
    b.add_ext_image(kNivProfiles, 0x01000000, nvm_payload(10240, "", 0, uint8_t(s.tag + 90)));
  }
  return b.build();
}

_vpd_info_t vpd_of(const NvmBytes& nvm) {
  _vpd_info_t r{};
  common_nvm_get_vpd_info(&r, nvm.data() + 1344, 0);
  return r;
}

class WholeImage : public testsupport::Nvm46020Board {};

struct WholeCase {
  const char* name;
  bool host_order;  // the file in host-order words, not as a dump
  uint32_t flags;
};

class WholeImageKeeps : public WholeImage, public ::testing::WithParamInterface<WholeCase> {};

TEST_P(WholeImageKeeps, TheAdaptersIdentityAndSettingsSurvive) {
  const WholeCase& c = GetParam();
  const NvmBytes adapter = board_nvm({});
  BoardSpec file_spec;
  file_spec.tag = 2;
  file_spec.pn = "PN-B", file_spec.ec = "EC-B", file_spec.sn = "SN-B";
  file_spec.ib_cfg2_len = 128;  // I_B_CFG2 of another length: the file's own stays
  const NvmBytes file = board_nvm(file_spec);
  use_nvm(adapter, NvmGen::W7);
  const NvmBytes data = c.host_order ? testsupport::nvm_swap_words(file) : file;
  const uint32_t flags = c.flags | (c.host_order ? 0 : kProgNvmOrder);
  uint32_t written = 0;
  ASSERT_EQ(in_engine([&] {
              return common_nvm_program_nvm(data.data(), uint32_t(data.size()), 0, flags, &written);
            }),
            0);
  EXPECT_EQ(written, file.size());
  EXPECT_EQ(faults(), std::vector<std::string>{});
  const bool keep_macs = !(c.flags & kProgNoMacKeep);
  const bool keep_cfg = c.flags & kProgKeepConfig;
  const uint8_t cfg_from = keep_cfg ? 1 : 2;
  for (uint32_t p = 0; p < 2; ++p) {
    for (uint32_t q = 0; q < 2; ++q) {
      SCOPED_TRACE("path " + std::to_string(p) + " port " + std::to_string(q));
      // Port, iSCSI and backup pairs from the adapter when MACs are kept;
      // the backup pair also with the configuration; the third from the file.
      const uint8_t port_from = keep_macs ? 1 : 2, backup_from = keep_macs || keep_cfg ? 1 : 2;
      EXPECT_EQ(nvm_be32(nvm(), section(p, q) + 20), mac_lower(port_from, p, q, 0));
      EXPECT_EQ(nvm_be32(nvm(), section(p, q) + 28), mac_lower(port_from, p, q, 1));
      EXPECT_EQ(nvm_be32(nvm(), section(p, q) + 36), mac_lower(2, p, q, 2));
      EXPECT_EQ(nvm_be32(nvm(), section(p, q) + 396), mac_lower(backup_from, p, q, 3));
      EXPECT_EQ(nvm_be32(nvm(), section(p, q) + 100), cfg_word(cfg_from, p, q));
    }
    EXPECT_EQ(nvm_be32(nvm(), kMfg[p] + 8), 0x5A000000u | cfg_from);
    EXPECT_EQ(nvm_be32(nvm(), kFeat[p] + 40), 0xFE000000u | cfg_from | p << 8);
  }
  const _vpd_info_t vpd = vpd_of(nvm());
  EXPECT_STREQ(vpd.ec_number, "EC-A");
  EXPECT_STREQ(vpd.serial_number, "SN-A");
  EXPECT_STREQ(vpd.part_number, "PN-B");
  // Boot blocks of the same length come from the adapter, in the file's
  // places; I_B_CFG2 differs in length and stays the file's.
  EXPECT_EQ(nvm_image_bytes(nvm(), kIbCfg), nvm_image_bytes(adapter, kIbCfg));
  EXPECT_EQ(nvm_image_bytes(nvm(), kIbCfg2), nvm_image_bytes(file, kIbCfg2));
  EXPECT_EQ(nvm_image_bytes(nvm(), kFebCfg), nvm_image_bytes(adapter, kFebCfg));
  EXPECT_EQ(nvm_image_bytes(nvm(), kFebCfg2), nvm_image_bytes(adapter, kFebCfg2));
  EXPECT_EQ(testsupport::nvm_locate(nvm(), kIbCfg).start, testsupport::nvm_locate(file, kIbCfg).start);
  // With the configuration, the adapter's partition, NIV and profile data
  // are written back.
  for (uint32_t type : {kNpar, kNiv, kNivProfiles})
    EXPECT_EQ(nvm_image_bytes(nvm(), type), nvm_image_bytes(keep_cfg ? adapter : file, type))
        << std::hex << type;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WholeImageKeeps,
    ::testing::Values(WholeCase{"DumpOrder", false, kProgKeepConfig | kProgKeepEc | kProgKeepSn},
                      WholeCase{"HostOrder", true, kProgKeepConfig | kProgKeepEc | kProgKeepSn},
                      WholeCase{"NoMacKeeping", false,
                                kProgKeepConfig | kProgKeepEc | kProgKeepSn | kProgNoMacKeep},
                      WholeCase{"MacsWithoutTheConfiguration", false, kProgKeepEc | kProgKeepSn}),
    [](const ::testing::TestParamInfo<WholeCase>& i) { return i.param.name; });

TEST_F(WholeImage, EmptyKeywordsOfTheAdapterLeaveTheFilesValues) {
  BoardSpec adapter_spec;
  adapter_spec.ec = "", adapter_spec.sn = "";
  use_nvm(board_nvm(adapter_spec), NvmGen::W7);
  BoardSpec file_spec;
  file_spec.tag = 2, file_spec.ec = "EC-B", file_spec.sn = "SN-B";
  const NvmBytes file = board_nvm(file_spec);
  const uint32_t flags = kProgNvmOrder | kProgKeepEc | kProgKeepSn | kProgNoMacKeep |
                         kProgNoIscsiKeep | kProgNoFcoeKeep;
  ASSERT_EQ(in_engine([&] { return common_nvm_program_nvm(file.data(), uint32_t(file.size()), 0, flags, nullptr); }), 0);
  EXPECT_STREQ(vpd_of(nvm()).ec_number, "EC-B");
  EXPECT_STREQ(vpd_of(nvm()).serial_number, "SN-B");
  // Nothing else was carried: outside the rebuilt VPD block the NVM is the file.
  EXPECT_TRUE(std::equal(file.begin(), file.begin() + 1344, nvm().begin()));
  EXPECT_TRUE(std::equal(file.begin() + 1600, file.end(), nvm().begin() + 1600));
}

// An image that ends inside the first hardware block changes part of it;
// the block's checksum word lies beyond the image, so it is sealed from
// what the NVM holds after the write.
TEST_F(WholeImage, ImageEndingInsideTheHardwareBlockSealsItsChecksum) {
  const NvmBytes adapter = board_nvm({});
  BoardSpec f;
  f.tag = 2;
  const NvmBytes file = board_nvm(f);
  const uint32_t size = kMfg[0] + 400;  // past the block's first words, short of its checksum
  use_nvm(adapter, NvmGen::W7);
  const uint32_t flags = kProgNvmOrder | kProgNoIscsiKeep | kProgNoFcoeKeep;
  ASSERT_EQ(in_engine([&] { return common_nvm_program_nvm(file.data(), size, 0, flags, nullptr); }), 0);
  ASSERT_EQ(nvm_be32(nvm(), kMfg[0] + 8), 0x5A000002u);  // the file's word landed
  for (uint32_t p = 0; p < 2; ++p) {
    const uint8_t* word = nvm().data() + kMfg[p] + 844;
    const uint32_t stored = uint32_t(word[0]) | uint32_t(word[1]) << 8 | uint32_t(word[2]) << 16 |
                            uint32_t(word[3]) << 24;
    EXPECT_EQ(stored, ~KQComputeCrc32(nvm().data() + kMfg[p], 844, 0xFFFFFFFF)) << "path " << p;
  }
  // The seal is a write of its own: when it fails, the write fails.
  const uint32_t writes = fault_plan(adapter, NvmGen::W7, [] {}, [&] {
    return common_nvm_program_nvm(file.data(), size, 0, flags, nullptr);
  });
  EXPECT_EQ(writes, 2u) << "the one piece, then the seal";
}

// A kept configuration whose feature block's checksum is stale on the
// adapter is sealed in place; on a single-path chip that is path 0's block,
// and the bytes where a second path's block would lie belong to an image.
TEST_F(WholeImage, AKeptFeatureBlockIsSealedOnItsOwnPath) {
  BoardSpec a;
  a.gen = NvmGen::W5;
  a.partitions = false;
  NvmBytes adapter = board_nvm(a);
  adapter[kFeat[0] + 60] ^= 0x01;
  BoardSpec f = a;
  f.tag = 2;
  const NvmBytes file = board_nvm(f);
  const uint32_t flags = kProgNvmOrder | kProgKeepConfig | kProgNoIscsiKeep | kProgNoFcoeKeep;
  for (uint16_t chip : {family46020::kChip46020, family46020::kChip46022}) {
    SCOPED_TRACE(::testing::Message() << "chip " << std::hex << chip);
    use_nvm(adapter, NvmGen::W5, chip);
    ASSERT_EQ(in_engine([&] {
                return common_nvm_program_nvm(file.data(), uint32_t(file.size()), 0, flags, nullptr);
              }),
              0);
    const uint8_t* word = nvm().data() + kFeat[0] + 236;
    const uint32_t stored = uint32_t(word[0]) | uint32_t(word[1]) << 8 |
                            uint32_t(word[2]) << 16 | uint32_t(word[3]) << 24;
    EXPECT_EQ(stored, ~KQComputeCrc32(nvm().data() + kFeat[0], 236, 0xFFFFFFFF));
    EXPECT_EQ(nvm()[kFeat[0] + 60], adapter[kFeat[0] + 60]) << "the adapter's block is kept";
    EXPECT_TRUE(std::equal(nvm().begin() + kFeat[1], nvm().begin() + kFeat[1] + 240,
                           file.begin() + kFeat[1]));
    EXPECT_EQ(faults(), std::vector<std::string>{});
  }
}

struct CarriedCase {
  const char* name;
  NvmGen gen;
  bool nvm_order;
  uint32_t flags;    // the CRC word, padding to 8
  uint32_t trim;     // bytes short of the whole file
  bool overlapping;  // the file's I_B_CFG2 entry points at I_B_CFG's last 128 bytes
};

class CarriedBlocks : public WholeImage, public ::testing::WithParamInterface<CarriedCase> {};

// The boot blocks a whole image carries land as the carry routine leaves
// them on a whole copy of the file: I_B_CFG across the first 4 KB, the
// blocks past it, a block over another one, the CRC word over them all.
TEST_P(CarriedBlocks, LandAsTheCarryLeavesThemOnAWholeCopy) {
  const CarriedCase& c = GetParam();
  BoardSpec a;
  a.gen = c.gen;
  a.ib_cfg_len = 2048;
  BoardSpec f = a;
  f.tag = 2;
  const NvmBytes adapter = board_nvm(a);
  NvmBytes file = board_nvm(f);
  const testsupport::NvmPlace ib = testsupport::nvm_locate(file, kIbCfg);
  ASSERT_TRUE(ib.start < 4096 && ib.start + ib.len > 4096);
  if (c.overlapping) {
    for (uint32_t n = 0; n < nvm46020::kDirEntries; ++n) {
      const uint32_t e = nvm46020::dir_entry_offset(n);
      if (nvm46020::code_type(nvm_be32(file, e + 4)) != kIbCfg2) continue;
      nvm46020::put_be32(file.data() + e + 8, ib.start + ib.len - 128);
    }
  }
  use_nvm(adapter, c.gen);
  const NvmBytes data = c.nvm_order ? file : testsupport::nvm_swap_words(file);
  const uint32_t size = uint32_t(file.size()) - c.trim;
  const uint32_t align = (c.flags & kProgPad8) ? 8 : 4;
  const uint32_t length = (size + align - 1) / align * align;
  std::vector<uint32_t> whole(length / 4, 0);
  memcpy(whole.data(), data.data(), size);
  ASSERT_EQ(in_engine([&] {
              const int order = c.nvm_order ? 1 : 0;
              const int rc = common_nvm_keep_iscsi_fcoe_boot_config(length, whole.data(), order, 1);
              return rc ? rc : common_nvm_keep_iscsi_fcoe_boot_config(length, whole.data(), order, 0);
            }),
            0);
  NvmBytes want(length);
  memcpy(want.data(), whole.data(), length);
  if (!c.nvm_order) want = testsupport::nvm_swap_words(want);
  ASSERT_NE(std::mismatch(want.begin(), want.end(), file.begin()).first, want.end());

  const uint32_t flags = c.flags | kProgNoMacKeep | (c.nvm_order ? kProgNvmOrder : 0);
  uint32_t written = 0;
  ASSERT_EQ(in_engine([&] { return common_nvm_program_nvm(data.data(), size, 0, flags, &written); }), 0);
  EXPECT_EQ(written, length + ((c.flags & kProgAddCrc) ? 4 : 0));
  EXPECT_TRUE(std::equal(want.begin(), want.end(), nvm().begin()));
  if (!c.overlapping) {
    EXPECT_EQ(nvm_image_bytes(nvm(), kIbCfg), nvm_image_bytes(adapter, kIbCfg));
  }
  if (c.flags & kProgAddCrc) {
    const uint32_t crc = ~KQComputeCrc32(nvm().data(), length, 0xFFFFFFFF);
    const uint8_t* at = nvm().data() + length;
    EXPECT_EQ(uint32_t(at[0]) | uint32_t(at[1]) << 8 | uint32_t(at[2]) << 16 | uint32_t(at[3]) << 24, crc);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CarriedBlocks,
    ::testing::Values(CarriedCase{"W7DumpOrder", NvmGen::W7, true, 0, 0, false},
                      CarriedCase{"W7HostOrderOddLengthWithCrc", NvmGen::W7, false, kProgAddCrc, 6, false},
                      CarriedCase{"W7OverlappingBlocks", NvmGen::W7, true, kProgAddCrc, 8, true},
                      CarriedCase{"W6DumpOrderPaddedWithCrc", NvmGen::W6, true, kProgAddCrc | kProgPad8, 13, false},
                      CarriedCase{"W6HostOrderOverlapping", NvmGen::W6, false, 0, 0, true}),
    [](const ::testing::TestParamInfo<CarriedCase>& i) { return i.param.name; });

// A whole-NVM image is written in place, over the adapter's own images:
// after a failed write the NVM holds the pieces written before it (the
// file's first kilobytes over the adapter's rest, or the carried-back
// partition images half done), the failure is reported, and the upgrade
// command's dump restore is what puts the old NVM back.
TEST_F(WholeImage, EveryFailedWriteIsReported) {
  const NvmBytes adapter = board_nvm({});
  BoardSpec f;
  f.tag = 2;
  const NvmBytes file = board_nvm(f);
  const uint32_t flags = kProgNvmOrder | kProgKeepConfig | kProgKeepEc | kProgKeepSn;
  const uint32_t writes = fault_plan(
      adapter, NvmGen::W7, [] {},
      [&] { return common_nvm_program_nvm(file.data(), uint32_t(file.size()), 0, flags, nullptr); });
  // The pieces, then the partition, NIV and profile images with their
  // extended-directory updates.
  EXPECT_GT(writes, file.size() / 1024 + 3);
}

// The carry routines on a buffer, without writing.
class Carry : public testsupport::Nvm46020Board {
 protected:
  // The file as host-order words, carried over the adapter.
  std::vector<uint32_t> words_of(const NvmBytes& file, uint32_t length) {
    NvmBytes host = testsupport::nvm_swap_words(file);
    std::vector<uint32_t> w(length / 4);
    memcpy(w.data(), host.data(), length);
    return w;
  }
  static uint32_t word(const std::vector<uint32_t>& w, uint32_t at) { return w.at(at / 4); }
};

TEST_F(Carry, FirstGenerationCarriesPathZeroOnly) {
  BoardSpec a;
  a.gen = NvmGen::W5;
  BoardSpec f = a;
  f.tag = 2;
  use_nvm(board_nvm(a), NvmGen::W5);
  const NvmBytes file = board_nvm(f);
  std::vector<uint32_t> w = words_of(file, 4096);
  ASSERT_EQ(in_engine([&] { return common_nvm_keep_nvm_config(4096, w.data(), 0); }), 0);
  EXPECT_EQ(word(w, kFeat[0] + 40), 0xFE000001u);
  EXPECT_EQ(word(w, section(0, 1) + 100), cfg_word(1, 0, 1));
  // What a W6 or W7 chip holds as path 1 blocks is image area here.
  const NvmBytes host = testsupport::nvm_swap_words(file);
  EXPECT_EQ(0, memcmp(w.data() + 2024 / 4, host.data() + 2024, 4096 - 2024));
}

TEST_F(Carry, ErasedPairsBecomeZeros) {
  BoardSpec a;
  a.erased_backup = true;
  use_nvm(board_nvm(a), NvmGen::W7);
  BoardSpec f;
  f.tag = 2;
  std::vector<uint32_t> w = words_of(board_nvm(f), 4096);
  ASSERT_EQ(in_engine([&] { return common_nvm_keep_mac(section(0, 0) + 396, 4096, w.data(), 0); }), 0);
  EXPECT_EQ(word(w, section(0, 0) + 392), 0u);
  EXPECT_EQ(word(w, section(0, 0) + 396), 0u);
  ASSERT_EQ(in_engine([&] { return common_nvm_keep_mac(section(0, 0) + 20, 4096, w.data(), 1); }), 0);
  const uint8_t* b = reinterpret_cast<const uint8_t*>(w.data()) + section(0, 0) + 20;
  EXPECT_EQ(uint32_t(b[0]) << 24 | b[1] << 16 | b[2] << 8 | b[3], mac_lower(1, 0, 0, 0));
}

TEST_F(Carry, ShortImagesCarryOnlyWhatTheyHold) {
  use_nvm(board_nvm({}), NvmGen::W7);
  BoardSpec f;
  f.tag = 2;
  const NvmBytes file = board_nvm(f);
  struct Case {
    uint32_t length;
    bool port_block, feature;
  };
  for (const Case& c : {Case{1000, true, false}, Case{296, false, false}, Case{1344, true, true}}) {
    SCOPED_TRACE(c.length);
    std::vector<uint32_t> w = words_of(file, c.length);
    ASSERT_EQ(in_engine([&] { return common_nvm_keep_nvm_config(c.length, w.data(), 0); }), 0);
    ASSERT_EQ(w.size(), c.length / 4);  // nothing written past the end
    if (c.length > section(0, 0) + 100) {
      EXPECT_EQ(word(w, section(0, 0) + 100), c.port_block ? cfg_word(1, 0, 0) : cfg_word(2, 0, 0));
    }
    if (c.length > kFeat[0] + 40) {
      EXPECT_EQ(word(w, kFeat[0] + 40), c.feature ? 0xFE000001u : 0xFE000002u);
    }
    EXPECT_EQ(word(w, kMfg[0] + 8), c.length > 264 ? 0x5A000001u : 0x5A000002u);
  }
}

TEST_F(Carry, BootBlocksStopAtTheFirstMismatch) {
  use_nvm(board_nvm({}), NvmGen::W7);
  BoardSpec f;
  f.tag = 2;
  f.feb_cfg_len = 128;  // FEB_CFG of function 0 differs: FEB_CFG2 is not looked at
  const NvmBytes file = board_nvm(f);
  std::vector<uint32_t> w = words_of(file, uint32_t(file.size()));
  ASSERT_EQ(in_engine([&] { return common_nvm_keep_iscsi_fcoe_boot_config(uint32_t(file.size()), w.data(), 0, 0); }), 0);
  NvmBytes out(file.size());
  memcpy(out.data(), w.data(), out.size());
  out = testsupport::nvm_swap_words(out);
  EXPECT_TRUE(out == file);
}

TEST_F(Carry, FourPortBoardsVisitFunctionsTwoAndThree) {
  board_registers(true);
  BoardSpec a;
  a.four_port_blocks = true;
  use_nvm(board_nvm(a), NvmGen::W7, family46020::kChip46046);
  BoardSpec f = a;
  f.tag = 2;
  const NvmBytes file = board_nvm(f);
  for (int kind : {1, 0}) {
    std::vector<uint32_t> w = words_of(file, uint32_t(file.size()));
    ASSERT_EQ(in_engine([&] { return common_nvm_keep_iscsi_fcoe_boot_config(uint32_t(file.size()), w.data(), 0, kind); }), 0);
    NvmBytes out(file.size());
    memcpy(out.data(), w.data(), out.size());
    out = testsupport::nvm_swap_words(out);
    const uint32_t third = kind ? kIbCfg3 : kFebCfg3;
    EXPECT_EQ(nvm_image_bytes(out, third), nvm_image_bytes(nvm(), third)) << kind;
  }
}

}  // namespace
