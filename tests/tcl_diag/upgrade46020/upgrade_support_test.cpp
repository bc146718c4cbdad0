// The support routines of the 10G line upgrade road on a simulated NVM:
// the NC-SI and boot-agent file checks, the iSCSI step (boot-image choice,
// configuration block migration and the extra copies of 4-function
// boards), the incoming MFW version, the revision-id control, the presence
// predicates, the VPD V0 writer and keeping VPD across a rewrite.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "nvm3410/iscsi_cfg.h"
#include "tcl_diag/diag/nvm46020/nvm46020_swim.h"
#include "tcl_diag/diag/upgrade46020/upgrade_support.h"
#include "tests/support/engine_capture.h"
#include "tests/support/nvm46020_board.h"
#include "tests/support/vpd_builder.h"

namespace {

using testsupport::NvmBytes;
using testsupport::NvmGen;
using testsupport::nvm_image_bytes;
using testsupport::nvm_locate;
using testsupport::nvm_payload;
using testsupport::nvm_swap_words;

constexpr uint32_t kIscsiBoot = 0xD0000000, kIscsiCfg = 0xC0000000, kIscsiCfg2 = 0x50000000,
                   kIscsiCfg3 = 0x80000001, kIscsiCfg4 = 0x90000001;
constexpr uint32_t kCfgShared = 0xE0000003;

void put_le32(NvmBytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}
uint32_t get_le32(const NvmBytes& b, size_t at) {
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 |
         uint32_t(b[at + 3]) << 24;
}

// An upgrade-file record: 20-byte header and payload.
NvmBytes record(const uint8_t tag[4], const NvmBytes& payload, uint32_t format = 1,
                uint32_t declared = UINT32_MAX) {
  NvmBytes r(20, 0);
  put_le32(r, 0, 0x669955AA);
  put_le32(r, 4, format);
  std::copy(tag, tag + 4, r.begin() + 8);
  put_le32(r, 16, declared == UINT32_MAX ? uint32_t(payload.size()) : declared);
  r.insert(r.end(), payload.begin(), payload.end());
  return r;
}
NvmBytes cat(std::initializer_list<NvmBytes> parts) {
  NvmBytes all;
  for (const NvmBytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

constexpr uint8_t kNcsiCommon[4] = {0x6E, 0x63, 0x63, 0x6D};
constexpr uint8_t kNcsiLib[4] = {0x6E, 0x63, 0x6C, 0x65};
constexpr uint8_t kNcsiOther[4] = {0x6E, 0x63, 0x6C, 0x78};
constexpr uint8_t kTagBootV4[4] = {0x00, 0x00, 0x69, 0x62};
constexpr uint8_t kTagBootV6[4] = {0x00, 0x69, 0x62, 0x36};
constexpr uint8_t kTagCfgV4[4] = {0x00, 0x69, 0x62, 0x63};
constexpr uint8_t kTagLegacy[4] = {0x69, 0x62, 0x70, 0x6C};

// An iSCSI configuration block as a file holds it (the NVM keeps it
// without the last 4 bytes, which its CRC word takes).
NvmBytes cfg_block(uint16_t version, bool ipv6, uint8_t seed) {
  const uint32_t size = version == 0x0100 ? nvm3410::kIscsiV1Size : nvm3410::kIscsiV2Size;
  NvmBytes b(size - 4, 0);
  b[0] = 0x69, b[1] = 0x62;
  b[2] = uint8_t(version), b[3] = uint8_t(version >> 8);
  put_le32(b, 4, ipv6 ? 0x100 : 0);
  const char* name = "iqn.test";
  std::memcpy(&b[version == 0x0100 ? 180 : 248], name, strlen(name));
  b[41] = seed;
  return b;
}

// A boot image whose flavour mark is mark.
NvmBytes boot_image(uint16_t mark) {
  NvmBytes b = nvm_swap_words(nvm_payload(512, "", 0, 9));
  b[12] = uint8_t(mark), b[13] = uint8_t(mark >> 8);
  return b;
}

class Support : public testsupport::Nvm46020Board {
 protected:
  std::string result() { return Tcl_GetStringResult(interp_); }

  // The file bytes of type's image in the adapter's NVM (CRC word dropped).
  NvmBytes image_of(uint32_t type) {
    NvmBytes b = nvm_swap_words(nvm_image_bytes(nvm(), type));
    if (b.size() >= 4) b.resize(b.size() - 4);
    return b;
  }

  int iscsi(const NvmBytes& header_and_payload, uint32_t row, uint8_t* flavour, uint32_t state,
            bool ib, uint8_t* skip, bool validate = false) {
    const uint8_t* h = header_and_payload.data();
    return in_engine([&] {
      return handle_iscsi_upgrade(interp_, h + 20, row, h, uint32_t(header_and_payload.size() - 20),
                                  flavour, state, validate, false, ib, skip);
    });
  }
};

// NC-SI package check.

struct NcsiCase {
  const char* name;
  NvmBytes file;
  int rc;
  const char* result;   // part of the interpreter result
  const char* console;  // part of the console
};

class NcsiFiles : public Support, public testing::WithParamInterface<NcsiCase> {};

TEST_P(NcsiFiles, AreJudgedRecordByRecord) {
  const NcsiCase& c = GetParam();
  use_nvm(testsupport::Nvm46020Builder(NvmGen::W7, 32768).build(), NvmGen::W7);
  testsupport::EngineCapture capture;
  // The file is copied into a buffer of exactly its size, so a record that
  // points past it would be caught by the sanitizer build.
  std::vector<uint8_t> exact(c.file.begin(), c.file.end());
  EXPECT_EQ(in_engine([&] { return verify_NCSI_images(interp_, uint32_t(exact.size()), exact.data()); }), c.rc);
  EXPECT_NE(result().find(c.result), std::string::npos) << result();
  EXPECT_NE(capture.console().find(c.console), std::string::npos) << capture.console();
}

const NvmBytes kPay = nvm_payload(64, "", 0, 3);

INSTANTIATE_TEST_SUITE_P(
    Support, NcsiFiles,
    testing::Values(
        NcsiCase{"OnlyTheLibraryOfThisLineMissesTheCommonImage", record(kNcsiLib, kPay), 1,
                 "NCSI common is missing.cannot burn image on Morvent NVM.\n",
                 "NCSI images found:  morvent lib,  \n"},
        NcsiCase{"CommonLibraryAndOtherLineAreAccepted",
                 cat({record(kNcsiCommon, kPay), record(kNcsiLib, kPay), record(kNcsiOther, kPay)}),
                 0, "", "NCSI images found:  common,  morvent lib,  ostra lib (will be skipped)  \n"},
        NcsiCase{"MissingMagic", [] { NvmBytes r = record(kNcsiCommon, kPay); r[0] = 0; return r; }(), 1,
                 "Improper file format, missing magic value.\n", ""},
        NcsiCase{"FormatThree", record(kNcsiCommon, kPay, 3), 1,
                 "Improper file format, incorrect format version.\n", ""},
        NcsiCase{"ForeignTag", cat({record(kNcsiCommon, kPay), record(kTagBootV4, kPay)}), 1,
                 "Improper file format, incorrect file type.\n", ""},
        NcsiCase{"RecordLengthPastTheFileEnd", record(kNcsiCommon, kPay, 1, 0x7FFFFFF0), 1,
                 "Improper file format, truncated record.\n", ""},
        NcsiCase{"HeaderCutShort", cat({record(kNcsiCommon, kPay), NvmBytes(12, 0xAA)}), 1,
                 "Improper file format, truncated record.\n", ""}),
    [](const testing::TestParamInfo<NcsiCase>& i) { return i.param.name; });

// Boot-agent image check.

NvmBytes uba(uint8_t generations, bool listed) {
  NvmBytes b(64, 0);
  b[0] = 0x55, b[1] = 0xAA;
  b[8] = 32;  // header at 32
  b[32] = generations;
  b[33] = listed ? 1 : 0;
  return b;
}

TEST_F(Support, BootAgentImagesMustListTheChipGenerationWhenTheyListAny) {
  struct Case {
    NvmGen gen;
    uint8_t generations;
    bool listed;
    int rc;
  } cases[] = {
      {NvmGen::W7, 0x10, false, 0},  // no list: every chip
      {NvmGen::W5, 0x10, false, 0},
      {NvmGen::W7, 0x00, true, 0},   // an empty list: every chip
      {NvmGen::W5, 0x00, true, 0},
      {NvmGen::W7, 0x20, true, 0},
      {NvmGen::W7, 0x10, true, 1},
      {NvmGen::W6, 0x10, true, 0},
      {NvmGen::W6, 0x20, true, 1},
      {NvmGen::W5, 0x30, true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.gen) << " " << int(c.generations) << " " << c.listed);
    use_nvm(testsupport::Nvm46020Builder(c.gen, 32768).build(), c.gen);
    Tcl_ResetResult(interp_);
    const NvmBytes image = uba(c.generations, c.listed);
    EXPECT_EQ(in_engine([&] { return verify_uba_image(interp_, image.data(), uint32_t(image.size())); }), c.rc);
    EXPECT_EQ(result(), c.rc ? "This UBA image is not for this device type.\n" : "");
  }
  use_nvm(testsupport::Nvm46020Builder(NvmGen::W7, 32768).build(), NvmGen::W7);
  NvmBytes unsigned_image = uba(0x20, true);
  unsigned_image[1] = 0;
  EXPECT_EQ(in_engine([&] { return verify_uba_image(interp_, unsigned_image.data(), 64); }), 1);
  NvmBytes header_outside = uba(0x20, true);
  header_outside[8] = 63;  // the 2-byte header word would end past the image
  EXPECT_EQ(in_engine([&] { return verify_uba_image(interp_, header_outside.data(), 64); }), 1);
}

// The iSCSI step.

TEST_F(Support, IbOptionTurnsAVersionOneBlockBesideAnIpv6BootImageIntoVersionTwoIpv6) {
  testsupport::Nvm46020Builder b(NvmGen::W7, 65536);
  b.add_dir_image(kIscsiBoot, 0x01000000, nvm_swap_words(boot_image(0x86DD)));
  const NvmBytes old_block = cfg_block(0x0100, false, 0x42);
  b.add_dir_image(kIscsiCfg, 0x01000000, nvm_swap_words(old_block));
  use_nvm(b.build(), NvmGen::W7);
  const NvmBytes incoming = record(kTagCfgV4, cfg_block(0x0100, false, 0x77));
  uint8_t flavour = 0, skip = 0;
  ASSERT_EQ(iscsi(incoming, 12, &flavour, 1, true, &skip), 0);
  EXPECT_EQ(skip, 1);
  EXPECT_EQ(flavour, 1);
  const NvmBytes now = image_of(kIscsiCfg);
  ASSERT_EQ(now.size(), nvm3410::kIscsiV2Size - 4);
  std::vector<uint8_t> v1(old_block), want(nvm3410::kIscsiV2Size);
  v1.resize(nvm3410::kIscsiV1Size);
  nvm3410::ib_migrate_cfgblk_v1_to_v2(v1.data(), want.data(), 1);
  EXPECT_TRUE(std::equal(now.begin(), now.end(), want.begin()));
  EXPECT_EQ(get_le32(now, 0) >> 16, 0x0200u);
  EXPECT_TRUE(get_le32(now, 4) & 0x100);
  EXPECT_EQ(now[41], 0x42) << "the NVM's block is converted, not the incoming one";
  EXPECT_EQ(faults(), std::vector<std::string>{});
}

TEST_F(Support, WithoutTheIpFlavourAVersionTwoBlockGoesBackToVersionOne) {
  testsupport::Nvm46020Builder b(NvmGen::W7, 65536);
  b.add_dir_image(kIscsiCfg, 0x01000000, nvm_swap_words(cfg_block(0x0200, false, 0x42)));
  use_nvm(b.build(), NvmGen::W7);
  uint8_t flavour = 0, skip = 0;
  ASSERT_EQ(iscsi(record(kTagCfgV4, cfg_block(0x0100, false, 1)), 12, &flavour, 1, false, &skip), 0);
  EXPECT_EQ(skip, 1);
  const NvmBytes now = image_of(kIscsiCfg);
  ASSERT_EQ(now.size(), nvm3410::kIscsiV1Size - 4);
  EXPECT_EQ(get_le32(now, 0) >> 16, 0x0100u);
  EXPECT_EQ(now[41], 0x42);
}

TEST_F(Support, ABlockShorterThanItsVersionSaysIsLeftAlone) {
  testsupport::Nvm46020Builder b(NvmGen::W7, 65536);
  NvmBytes short_block = cfg_block(0x0200, false, 0x42);
  short_block.resize(256);
  b.add_dir_image(kIscsiCfg, 0x01000000, nvm_swap_words(short_block));
  use_nvm(b.build(), NvmGen::W7);
  uint8_t flavour = 0, skip = 0;
  EXPECT_EQ(iscsi(record(kTagCfgV4, cfg_block(0x0100, false, 1)), 12, &flavour, 1, false, &skip), 0);
  EXPECT_EQ(image_of(kIscsiCfg), short_block);
}

TEST_F(Support, FourFunctionBoardCopiesANewBlockIntoTheThirdAndFourthSlotsOnce) {
  use_nvm(testsupport::Nvm46020Builder(NvmGen::W7, 65536).build(), NvmGen::W7);
  board_registers(true);
  const NvmBytes block = cfg_block(0x0100, false, 0x55);
  // A tag that is neither configuration tag of the file (a block reaching
  // the step under its row) is written where no block exists.
  const uint8_t other[4] = {0x00, 0x69, 0x62, 0x64};
  record_writes();
  uint8_t flavour = 0, skip = 0;
  ASSERT_EQ(iscsi(record(other, block), 12, &flavour, 1, false, &skip), 0);
  EXPECT_EQ(skip, 1);
  for (uint32_t type : {kIscsiCfg, kIscsiCfg2, kIscsiCfg3, kIscsiCfg4}) {
    SCOPED_TRACE(type);
    EXPECT_EQ(image_of(type), block);
  }
  // Once: the extended slots were written by one call each.
  size_t cfg3_writes = 0;
  const testsupport::NvmPlace p3 = nvm_locate(nvm(), kIscsiCfg3);
  for (const Landed& l : landed_)
    if (l.offset == p3.start) ++cfg3_writes;
  EXPECT_EQ(cfg3_writes, 1u);
  EXPECT_EQ(faults(), std::vector<std::string>{});
}

TEST_F(Support, BootImagesFollowTheIscsiStateAndMarkTheFlavour) {
  use_nvm(testsupport::Nvm46020Builder(NvmGen::W7, 65536).build(), NvmGen::W7);
  struct Case {
    const uint8_t* tag;
    uint32_t state;
    uint16_t mark;
    uint8_t skip, flavour;
  } cases[] = {
      {kTagBootV4, 1, 0x0800, 0, 1},
      {kTagBootV4, 2, 0x0800, 1, 0},
      {kTagBootV6, 2, 0x86DD, 0, 1},
      {kTagBootV6, 1, 0x86DD, 1, 0},
      {kTagBootV4, 1, 0x1234, 0, 0},
  };
  for (const Case& c : cases) {
    uint8_t flavour = 0, skip = 7;
    EXPECT_EQ(iscsi(record(c.tag, boot_image(c.mark)), 11, &flavour, c.state, false, &skip), 0);
    EXPECT_EQ(skip, c.skip) << c.state << " " << c.mark;
    EXPECT_EQ(flavour, c.flavour) << c.state << " " << c.mark;
  }
  uint8_t flavour = 0, skip = 0;
  EXPECT_EQ(iscsi(record(kTagLegacy, kPay), 5, &flavour, 0, false, &skip), 0);
  EXPECT_EQ(skip, 1) << "legacy images on other rows";
  EXPECT_EQ(iscsi(record(kTagBootV4, kPay), 14, &flavour, 0, false, &skip), 0);
  EXPECT_EQ(skip, 0) << "the programming block is never skipped";
}

TEST_F(Support, BootImageNotNewerThanTheNvmCopyIsRefusedWithThirtyFive) {
  testsupport::Nvm46020Builder b(NvmGen::W7, 65536);
  const NvmBytes image = boot_image(0x0800);
  b.add_dir_image(kIscsiBoot, 0x01000000, nvm_swap_words(image));
  use_nvm(b.build(), NvmGen::W7);
  const NvmBytes before = nvm();
  g_uUpgRetCode = 0;
  uint8_t flavour = 0, skip = 0;
  EXPECT_NE(iscsi(record(kTagBootV4, image), 11, &flavour, 1, false, &skip, true), 0);
  EXPECT_EQ(g_uUpgRetCode, 35u);
  EXPECT_TRUE(nvm() == before);
  EXPECT_EQ(iscsi(record(kTagBootV4, image), 11, &flavour, 1, false, &skip, false), 0);
}

TEST_F(Support, UnreadablePciIdentityFailsTheStep) {
  use_nvm(testsupport::Nvm46020Builder(NvmGen::W7, 65536).build(), NvmGen::W7);
  api_.read_status = OVMAPI_E_READ_FAILED;
  uint8_t flavour = 0, skip = 0;
  EXPECT_EQ(iscsi(record(kTagCfgV4, cfg_block(0x0100, false, 1)), 12, &flavour, 1, true, &skip), -1);
}

TEST_F(Support, EveryFailedWriteOfAMigrationIsReported) {
  testsupport::Nvm46020Builder b(NvmGen::W7, 65536);
  b.add_dir_image(kIscsiBoot, 0x01000000, nvm_swap_words(boot_image(0x86DD)));
  b.add_dir_image(kIscsiCfg, 0x01000000, nvm_swap_words(cfg_block(0x0100, false, 0x42)));
  const NvmBytes incoming = record(kTagCfgV4, cfg_block(0x0100, false, 0x77));
  const uint32_t writes = fault_plan(
      b.build(), NvmGen::W7, [this] { board_registers(false); },
      [&] {
        uint8_t flavour = 0, skip = 0;
        const uint8_t* h = incoming.data();
        return handle_iscsi_upgrade(interp_, h + 20, 12, h, uint32_t(incoming.size() - 20),
                                    &flavour, 1, false, false, true, &skip);
      },
      [this](uint32_t) {
        // The block is whole in its old or its new place.
        const NvmBytes now = image_of(kIscsiCfg);
        EXPECT_TRUE(now.size() == nvm3410::kIscsiV1Size - 4 || now.size() == nvm3410::kIscsiV2Size - 4);
      },
      false);
  EXPECT_GT(writes, 1u);
}

// The incoming MFW version.

TEST_F(Support, MfwVersionGlobalsTakeThreeOrFourFields) {
  struct Case {
    const char* text;
    uint32_t major, minor, build, drop;
  } cases[] = {{"MFW1 7.13.2", 7, 13, 2, 0}, {"MFW1 7.13.2.9", 7, 13, 2, 9}};
  for (const Case& c : cases) {
    use_nvm(testsupport::Nvm46020Builder(NvmGen::W7, 32768).build(), NvmGen::W7);
    new_mfw_major = new_mfw_minor = new_mfw_build = new_mfw_drop = 77;
    NvmBytes file = nvm_payload(600, "", 0, 22);
    const NvmBytes text = nvm_swap_words(nvm_payload(32, c.text, 0, 1));
    std::copy(text.begin() + 16, text.begin() + 32, file.begin() + 16);
    const NvmBytes before = nvm();
    in_engine([&] { Initialize_Image_Version_Globals(file.data(), uint32_t(file.size()), 31); return 0; });
    EXPECT_EQ(new_mfw_major, c.major) << c.text;
    EXPECT_EQ(new_mfw_minor, c.minor) << c.text;
    EXPECT_EQ(new_mfw_build, c.build) << c.text;
    EXPECT_EQ(new_mfw_drop, c.drop) << c.text;
    EXPECT_TRUE(nvm() == before) << "the version-only mode writes nothing";
  }
}

// Revision-id control.

NvmBytes nvm_with_cfg_shared(uint32_t features) {
  testsupport::Nvm46020Builder b(NvmGen::W7, 65536);
  NvmBytes shared = nvm_payload(80, "", 0, 6);
  testsupport::nvm_put_be32(shared, 16, features);
  b.add_ext_image(kCfgShared, 0x02000000, shared);
  return b.build();
}

TEST_F(Support, RevisionIdControlFollowsTheFieldMfwAndRegister) {
  struct Case {
    uint32_t field;
    int mfw_present;
    uint32_t reg;
    uint32_t want;
  } cases[] = {
      {1, 0, 0, 3}, {0, 1, 0x10, 2}, {0, 1, 0x13, 3}, {0, 0, 0, 0}, {2, 1, 0, 2}, {3, 1, 0, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.field << " " << c.mfw_present << " " << c.reg);
    const uint32_t features = 0x00000100u | c.field << 12;
    use_nvm(nvm_with_cfg_shared(features), NvmGen::W7);
    board_registers(false);
    api_.registers[0x2008] = c.reg;
    EXPECT_EQ(in_engine([&] { return common_nvm_check_rev_id_ctrl(interp_, c.mfw_present); }), 0);
    const NvmBytes shared = nvm_image_bytes(nvm(), kCfgShared);
    ASSERT_GE(shared.size(), 20u);
    EXPECT_EQ(testsupport::nvm_be32(shared, 16), (features & ~0x3000u) | c.want << 12);
    EXPECT_EQ(faults(), std::vector<std::string>{});
  }
}

TEST_F(Support, RevisionIdControlReportsEveryFailedWrite) {
  const uint32_t writes = fault_plan(
      nvm_with_cfg_shared(0x1100), NvmGen::W7,
      [this] {
        board_registers(false);
        api_.registers[0x2008] = 0;
      },
      [this] { return common_nvm_check_rev_id_ctrl(interp_, 1); }, nullptr, false);
  EXPECT_GT(writes, 1u);
}

// Presence predicates.

TEST_F(Support, PresencePredicatesReadTheDirectories) {
  struct Case {
    std::vector<uint32_t> dir, ext;
    int pxe, ipmi, ncsi, mfw;
  } cases[] = {
      {{}, {}, 0, 0, 0, 0},
      {{0x10000000, 0x40000000}, {}, 1, 1, 0, 0},
      {{0x20000000}, {}, 0, 0, 1, 0},
      {{}, {0x20000003, 0x30000003}, 0, 0, 1, 1},  // NC-SI answered by both MFW images
      {{}, {0x20000003}, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    testsupport::Nvm46020Builder b(NvmGen::W7, 65536);
    uint8_t seed = 1;
    for (uint32_t t : c.dir) b.add_dir_image(t, 0x01000000, nvm_payload(64, "", 0, seed++));
    for (uint32_t t : c.ext) b.add_ext_image(t, 0x02000000, nvm_payload(64, "", 0, seed++));
    use_nvm(b.build(), NvmGen::W7);
    in_engine([&] {
      EXPECT_EQ(util_hasPXE_46020(rec_), c.pxe);
      EXPECT_EQ(util_hasIPMI_46020(rec_), c.ipmi);
      EXPECT_EQ(util_hasNCSI_46020(rec_), c.ncsi);
      EXPECT_EQ(util_hasMFW_46020(rec_), c.mfw);
      EXPECT_EQ(util_hasOMX_46020(rec_), 0);
      return 0;
    });
    // The facade's rows are these predicates.
    EXPECT_EQ(gFwUpgVm2.util_hasPXE_46020(rec_), c.pxe);
    EXPECT_EQ(gFwUpgVm2.util_hasIPMI_46020(rec_), c.ipmi);
    EXPECT_EQ(gFwUpgVm2.util_hasNCSI_46020(rec_), c.ncsi);
    EXPECT_EQ(gFwUpgVm2.util_hasOMX_46020(rec_), 0);
  }
}

// VPD V0 and keeping VPD.

class SupportVpd : public Support {
 protected:
  SupportVpd() : use_(fake_) {}
  _vpd_table_t stored_table() {
    _vpd_table_t t;
    std::string why;
    const testsupport::VpdBytes img = fake_.image();
    EXPECT_EQ(vpd_table_from_image(img.data(), img.size(), &t, why), 0) << why;
    return t;
  }
  std::string keyword(const _vpd_table_t& t, const char* k) {
    for (uint32_t i = 0; i < t.num_keywords; ++i)
      if (t.keywords[i].keyword[0] == k[0] && t.keywords[i].keyword[1] == k[1])
        return std::string(reinterpret_cast<const char*>(t.keywords[i].data), t.keywords[i].length);
    return "<absent>";
  }
  int v0(const char* text) {
    return in_engine([&] {
      uint32_t offset = 0, count = 0;
      if (!is_vpd_image_exist(rec_, &offset, &count)) return -7;
      return prog_extended_vpd_v0(interp_, offset, count, text);
    });
  }
  testsupport::FakeVpdNvm fake_;
  diag::ScopedCommonNvm use_;
};

TEST_F(SupportVpd, V0IsReplacedOrAppendedAndTheImageRewritten) {
  use_nvm(testsupport::Nvm46020Builder(NvmGen::W7, 32768).build(), NvmGen::W7);
  fake_.set_image(testsupport::vpd_image("ADAPTER", {{"PN", "P1"}, {"V0", "OLD"}}, 96, 0x1234));
  EXPECT_EQ(v0("NEWV0"), 0);
  _vpd_table_t t = stored_table();
  EXPECT_EQ(keyword(t, "V0"), "NEWV0");
  EXPECT_EQ(keyword(t, "PN"), "P1");
  EXPECT_EQ(fake_.prog_image_sizes, (std::vector<uint32_t>{100}));
  EXPECT_EQ(get_le32(fake_.image(), 0), 0x1234u) << "the revision word is kept";

  fake_.set_image(testsupport::vpd_image("ADAPTER", {{"PN", "P1"}}, 96));
  EXPECT_EQ(v0("ADDED"), 0);
  t = stored_table();
  EXPECT_EQ(keyword(t, "V0"), "ADDED");
  EXPECT_EQ(fake_.prog_image_sizes.back(), 100u + 4 + 5 + 2 + 4);
}

TEST_F(SupportVpd, V0WriterReportsReadParseAndWriteFailures) {
  use_nvm(testsupport::Nvm46020Builder(NvmGen::W7, 32768).build(), NvmGen::W7);
  EXPECT_EQ(v0("X"), -7) << "no VPD image";
  testsupport::VpdBytes broken = testsupport::vpd_image("ADAPTER", {{"PN", "P1"}}, 96);
  broken[4] = 0;  // no ID tag
  fake_.set_image(broken);
  EXPECT_EQ(v0("X"), 1);
  fake_.set_image(testsupport::vpd_image("ADAPTER", {{"PN", "P1"}}, 96));
  fake_.prog_image_always_fails = true;
  EXPECT_EQ(v0("X"), 1);
  testsupport::EngineCapture capture;
  EXPECT_EQ(in_engine([&] { return prog_extended_vpd_v0(interp_, 0x4000, 0x7FFFFFF0, "X"); }), 1);
  EXPECT_NE(capture.console().find("VPD (V0): failed to allocate memory \n"), std::string::npos);
}

TEST_F(SupportVpd, KeptKeywordsAreWrittenBackAfterARewrite) {
  use_nvm(testsupport::Nvm46020Builder(NvmGen::W7, 32768).build(), NvmGen::W7);
  set_toe("IS_VPD_IMAGE", "1");
  const std::string yb("\x01\x00\xFF\x7F", 4);
  fake_.set_image(testsupport::vpd_image("KEPT", {{"PN", "P1"}, {"SN", "S1"}, {"YB", yb}}, 128));
  char* keep[kVpdKeepSlots] = {};
  _vpd_table_t table;
  uint32_t yb_len = 0;
  ASSERT_EQ(in_engine([&] { return tcl_al_nvm_preserve_vpd(interp_, keep, &table, &yb_len); }), 0);
  ASSERT_NE(keep[0], nullptr);
  EXPECT_STREQ(keep[0], "KEPT");
  EXPECT_EQ(yb_len, 4u);
  // The raw rewrite brings other VPD.
  fake_.set_image(testsupport::vpd_image("OTHER", {{"PN", "Q"}, {"SN", "Q"}, {"YB", "Q"}}, 128));
  ASSERT_EQ(in_engine([&] { return tcl_al_nvm_restore_vpd(interp_, keep, &table, &yb_len); }), 0);
  for (char* k : keep) EXPECT_EQ(k, nullptr) << "copies are released";
  const _vpd_table_t t = stored_table();
  EXPECT_EQ(std::string(t.product_name, t.product_name_len), "KEPT");
  EXPECT_EQ(keyword(t, "PN"), "P1");
  EXPECT_EQ(keyword(t, "SN"), "S1");
  EXPECT_EQ(keyword(t, "YB"), yb);
}

TEST_F(SupportVpd, RestoreRefusesChipsOtherThanW7AndReportsAFailedWrite) {
  use_nvm(testsupport::Nvm46020Builder(NvmGen::W6, 32768).build(), NvmGen::W6);
  char* keep[kVpdKeepSlots] = {};
  keep[0] = strdup("X");
  _vpd_table_t table{};
  uint32_t yb_len = 0;
  g_uUpgRetCode = 0;
  EXPECT_EQ(in_engine([&] { return tcl_al_nvm_restore_vpd(interp_, keep, &table, &yb_len); }), 1);
  EXPECT_EQ(g_uUpgRetCode, 60u);
  EXPECT_EQ(keep[0], nullptr);

  use_nvm(testsupport::Nvm46020Builder(NvmGen::W7, 32768).build(), NvmGen::W7);
  set_toe("IS_VPD_IMAGE", "1");
  fake_.set_image(testsupport::vpd_image("KEPT", {{"PN", "P1"}}, 128));
  ASSERT_EQ(in_engine([&] { return tcl_al_nvm_preserve_vpd(interp_, keep, &table, &yb_len); }), 0);
  fake_.prog_image_always_fails = true;
  testsupport::EngineCapture capture;
  EXPECT_EQ(in_engine([&] { return tcl_al_nvm_restore_vpd(interp_, keep, &table, &yb_len); }), 1);
  EXPECT_NE(capture.messages().find("Failed to program VPD field\n"), std::string::npos);
}

}  // namespace
