/*
 * Exercises detection, sizing, checksums and boot settings of self-boot NVRAM, in the software
 * form, the hardware form and the marks in one-time-programmable memory. The plain tests feed
 * single words to the decoders. The SelfbootTest cases put an image into a simulated chip with
 * begin_with, call the library through the copied record r_, and then look at the raw bytes
 * through nvm(). The chip revision in the record and the image in NVRAM are varied separately,
 * because the calls judge both.
 */
#include <gtest/gtest.h>

#include <vector>

#include "family2130/selfboot.h"
#include "lynt_fixture.h"
#include "ov_uba_params.h"
#include "tests/support/nvram2130_image.h"
#include "tests/support/write_faults.h"

namespace {

using Bytes = std::vector<uint8_t>;
using nvram2130::SwImage;

constexpr uint32_t kSwChip = 0xB000;  // loads software images
constexpr uint32_t kHwChip = 0xC000;  // hardware self-boot

// Settings with some values too wide for their fields, so that a round trip shows the cut:
// vlan_value 0x12345 comes back as 0x2345 and delay_time 0x1B as 0xB. Only the boot protocol
// varies between tests.
OV_UBA_PARAMS params(uint32_t prot) {
  OV_UBA_PARAMS p{};
  p.version = 3;
  p.uba_enable = 1;
  p.boot_prot = prot;
  p.boot_type = 2;
  p.hide_setup_prompt = 1;
  p.delay_time = 0x1B;  // only the low four bits count
  p.setup_hot_key = 1;
  p.link_speed = 4;
  p.magic_packet_wol = 1;
  p.vlan_enable = 1;
  p.vlan_value = 0x12345;
  p.boot_retry = 9;
  return p;
}

TEST(SelfbootForms, SignaturesAndTheOtpMarks) {
  EXPECT_TRUE(SB_IsSelfbootImage(0xA5220000));
  // The byte after the 0xA5 signature holds both numbers: 0x22 is 0x20 + 2, so format 1, revision
  // 2. A header size of 0 stands for a revision that is not known.
  EXPECT_EQ(f2130::SbFormat(0xA5220000), 1u);
  EXPECT_EQ(f2130::SbRevision(0xA5220000), 2u);
  EXPECT_EQ(f2130::SbHeaderBytes(2), 20u);
  EXPECT_EQ(f2130::SbHeaderBytes(1), 0u);
  EXPECT_EQ(f2130::SbHeaderBytes(8), 0u);
  EXPECT_FALSE(SB_IsSelfbootImage(0x669955AA));
  EXPECT_TRUE(HW_SB_IsSelfbootImage(0x0000ABCD));
  EXPECT_FALSE(HW_SB_IsSelfbootImage(0xABCD0000));
  EXPECT_TRUE(SB_OTP_IsSelfbootIIImage(0xA7000000));  // raw byte 3 = 0xA7
  EXPECT_FALSE(SB_OTP_IsSelfbootIIImage(0x5A000000));
  // 0x5A and 0xA0 each have a nibble of 0xA, one low and one high; 0x55 has none.
  EXPECT_TRUE(Bir_OTP_IsSelfbootIIImage(0x5A000000));
  EXPECT_TRUE(Bir_OTP_IsSelfbootIIImage(0xA0000000));
  EXPECT_FALSE(Bir_OTP_IsSelfbootIIImage(0x55000000));
}

TEST(SelfbootParity, OddParityPerByte) {
  EXPECT_EQ(parity(0x00000003, 1), 1);
  EXPECT_EQ(parity(0x00000001, 1), 0);
  // Bit n of the result belongs to byte n and is set when that byte has an even number of ones.
  // Bytes 0 and 1 are zero and byte 2 has two ones, so bits 0 to 2 are set; byte 3 already has an
  // odd count, so bit 3 stays clear: 0x7.
  EXPECT_EQ(parity(0x01030000, 4), 0x7) << "byte 2 holds two ones, byte 3 one";
  EXPECT_EQ(parity(0, 4), 0xF);
}

TEST(SelfbootVersionWord, MajorMinorAndLetter) {
  // The version sits in the last word of the 20-byte revision 2 header. In 0x1A05 the low byte is
  // the minor number 5, bits 8 to 10 the major number 2, and the bits from 11 up the letter 3.
  uint32_t w[5] = {0xA5220000, 0, 0, 0, 0x1A05 | 3u << 11};
  EXPECT_EQ(SB_GetVersion(w), (2u << 16) | (5u << 8) | 3u);
  w[0] = 0xA5020000;  // format 0
  EXPECT_EQ(SB_GetVersion(w), 0u);
}

class SelfbootTest : public lynttest::LyntHost {
 protected:
  void begin_with(const Bytes& nvm, uint32_t chip) {
    sim::lynt::ChipSetup s;
    s.chip_rev_id = chip;
    s.nvm = nvm;
    begin(s);
    r_ = copy();
  }
  ADAPTER_INFO r_;
};

TEST_F(SelfbootTest, DetectionNeedsTheChipThatLoadsTheForm) {
  SwImage sw;
  begin_with(nvram2130::sw_selfboot(sw), kSwChip);
  EXPECT_TRUE(SB_NvramIsSelfboot(&r_));
  EXPECT_FALSE(HW_SB_NvramIsSelfboot(&r_));
  // Only the record changes; the NVRAM still holds the valid software image, so the refusal comes
  // from the chip revision alone.
  ADAPTER_INFO dorvik = r_;
  dorvik.chip_rev_id = 0x2147000;
  EXPECT_FALSE(SB_NvramIsSelfboot(&dorvik)) << "capable, but the loader serves the 2175 group only";
  uint32_t w = 0;
  EXPECT_EQ(SB_LoadNvram(&dorvik, &w, 1), 36u);
  nvm() = nvram2130::hw_selfboot({0, 0, 0, 0});
  ADAPTER_INFO hw = r_;
  hw.chip_rev_id = kHwChip;
  EXPECT_TRUE(HW_SB_NvramIsSelfboot(&hw));
  host_.fail_ethtool(rec_->service_name, ETHTOOL_GEEPROM, EIO);
  EXPECT_FALSE(HW_SB_NvramIsSelfboot(&hw)) << "a failed load";
}

TEST_F(SelfbootTest, SelfbootTwoMarksOfTovinAndBirka) {
  Bytes n(0x100, 0);
  // Each chip has its own place for the mark: byte 23 for 0x21920000, byte 35 for 0x21925000.
  // Spoiling byte 35 below makes the second chip answer false although byte 23 is still marked.
  n[23] = 0xA7;
  n[35] = 0x5A;
  begin_with(n, 0x21920000);
  EXPECT_TRUE(SB2_OTPIsSelfbootII(&r_));
  r_.chip_rev_id = 0x21925000;
  EXPECT_TRUE(SB2_OTPIsSelfbootII(&r_));
  nvm()[35] = 0x55;
  EXPECT_FALSE(SB2_OTPIsSelfbootII(&r_));
  r_.chip_rev_id = kSwChip;
  EXPECT_FALSE(SB2_OTPIsSelfbootII(&r_));
}

TEST_F(SelfbootTest, ImageSizeFromBlocksAndPatchesAndOver8kIsZero) {
  SwImage sw;
  sw.revision = 3;  // 24-byte header
  sw.flags = 0x01 | 0x04 | 0x80 | 0x10 | 0x20;
  sw.var_block_word = 0x1C;                 // 0x1C + 4 = 32 bytes
  sw.patch_words = {0x00002010, 0x00000008};  // ((1+1)>>1)*4 + 0x10 + 4 = 24; 12
  begin_with(nvram2130::sw_selfboot(sw), kSwChip);
  uint32_t size = 1;
  ASSERT_EQ(SB_Nvram_Data_Size(&r_, &size), 0u);
  // Header, optional blocks and patches add up to 152 bytes. The first patch word 0x2010 has
  // length 0x10 in its low 13 bits and a count of 1 above them, which adds the extra 4 bytes.
  EXPECT_EQ(size, 24u + 4 + 4 + 52 + 32 + 24 + 12);
  f2130::SbRecord rec;
  ASSERT_EQ(SB_LoadImage(&r_, &rec, 2), 0u);
  EXPECT_EQ(SB_PatchOffset(&rec), 24u + 4 + 4 + 52 + 32);
  EXPECT_EQ(rec.w[f2130::SbRecord::kVarBlock / 4], 0x1Cu);

  // A patch whose length runs past 8 KB: the size is 0, and nothing past
  // 8 KB is read.
  sw.patch_words = {0x00001FFC, 0x00001FFC};
  nvm() = nvram2130::sw_selfboot(sw);
  // Drops the earlier requests, so the loop below judges only the reads of this sizing call.
  host_.clear_net_requests();
  ASSERT_EQ(SB_Nvram_Data_Size(&r_, &size), 0u);
  EXPECT_EQ(size, 0u);
  for (const auto& e : eeprom_requests()) EXPECT_LE(e.offset + e.length, 8192u);
  // A mode-3 load of such an image stops after the optional blocks.
  f2130::SbRecord big;
  ASSERT_EQ(SB_LoadImage(&r_, &big, 3), 0u);
  EXPECT_EQ(big.w[f2130::SbRecord::kRest / 4], 0u);

  nvm()[0] = 0x5A;
  EXPECT_EQ(SB_Nvram_Data_Size(&r_, &size), 36u) << "no signature";
  // The signature is put back first, so that the next refusal can only come from the revision.
  nvm()[0] = 0xA5;
  nvm()[1] = 0x21;  // revision 1
  EXPECT_EQ(SB_Nvram_Data_Size(&r_, &size), 36u);
  EXPECT_EQ(SB_LoadImage(&r_, &big, 3), 36u);
}

TEST_F(SelfbootTest, SoftwareSettingsFormatZeroSavesThePortWordsOnly) {
  SwImage sw;
  sw.format = 0;
  sw.revision = 2;
  sw.header = {0x11111111, 0x22222222, 0x00000000, 0x00000000};
  begin_with(nvram2130::sw_selfboot(sw), kSwChip);
  const Bytes before = nvm();
  OV_UBA_PARAMS p = params(3);
  ASSERT_EQ(Set2130SwSbUbaCfg(&r_, &p), 0u);
  EXPECT_EQ(p.boot_retry, 9u) << "the software form leaves boot_retry";
  const auto w = nvram2130::get_words(nvm(), 0, 6);
  EXPECT_EQ(w[3] & 1, 1u) << "wake-on-LAN in the feature word";
  // Word 4 packs the settings: VLAN id in bits 0 to 15, its enable in 16, protocol minus 1 in 19
  // and 20, delay from 21, boot type from 25 and link speed from 27. Protocol 3 is therefore
  // stored as 2.
  EXPECT_EQ(w[4], 2u << 25 | 1u << 17 | 0xBu << 21 | 1u << 18 | 4u << 27 | 1u << 16 | 0x2345 |
                      2u << 19);
  EXPECT_EQ(Bytes(nvm().begin() + 20, nvm().end()), Bytes(before.begin() + 20, before.end()))
      << "no checksum word for format 0";

  OV_UBA_PARAMS back{};
  back.version = 1;
  back.uba_enable = 7;
  ASSERT_EQ(Get2130SwSbUbaCfg(&r_, &back), 0u);
  EXPECT_EQ(back.boot_prot, 3u);
  EXPECT_EQ(back.boot_type, 2u);
  EXPECT_EQ(back.delay_time, 0xBu);
  EXPECT_EQ(back.link_speed, 4u);
  EXPECT_EQ(back.vlan_value, 0x2345u);
  EXPECT_EQ(back.magic_packet_wol, 1u);
  EXPECT_EQ(back.uba_enable, 7u) << "left as the caller gave it";
}

TEST_F(SelfbootTest, SoftwareSettingsFormatOneRewritesTheChecksum) {
  SwImage sw;
  sw.revision = 2;
  sw.header = {0x01020304, 0x0A0B0C0D, 0x00000001, 0x00000000};
  sw.flags = 0x02;
  begin_with(nvram2130::sw_selfboot(sw), kSwChip);
  // The image must start with a valid sum, or the check after the write would prove nothing.
  ASSERT_EQ(nvram2130::sw_checksum(nvm()), 0);
  OV_UBA_PARAMS p = params(4);
  ASSERT_EQ(Set2130SwSbUbaCfg(&r_, &p), 0u);
  EXPECT_EQ(nvram2130::sw_checksum(nvm()), 0) << "header plus extension word sum to 0";
  EXPECT_EQ((nvram2130::get_words(nvm(), 16, 1)[0] >> 19) & 3, 3u) << "iSCSI";
  EXPECT_EQ(nvm()[21], 0x02) << "the extension word keeps its flags";
}

// The NVRAM self-test's check sums the first 20 bytes (a revision 0 header
// and its extension word).
TEST_F(SelfbootTest, SelfTestChecksumOverTheFirstTwentyBytes) {
  SwImage sw;
  sw.revision = 0;
  sw.header = {0x01020304, 0x0A0B0C0D, 0x00000001};
  begin_with(nvram2130::sw_selfboot(sw), kSwChip);
  EXPECT_EQ(SelfbootChecksum(&r_), 0u);
  // One flipped bit changes the byte sum, which gives 58. The damage stays in place for the next
  // step, where format 0 is accepted without summing.
  nvm()[5] ^= 0x10;
  EXPECT_EQ(SelfbootChecksum(&r_), 58u);
  nvm()[1] = 0x00;  // format 0: nothing to check
  EXPECT_EQ(SelfbootChecksum(&r_), 0u);
}

TEST_F(SelfbootTest, SoftwareBootProtocolZeroIs5AndVersionsAreChecked) {
  SwImage sw;
  begin_with(nvram2130::sw_selfboot(sw), kSwChip);
  const Bytes before = nvm();
  // The protocol is stored minus 1 in two bits, so only 1 to 4 fit; 0 and 5 give 5. Versions 1 to
  // 3 are accepted, and 0 and 4 give 54. A refused call must not write at all.
  for (auto [prot, version, want] : {std::tuple<uint32_t, uint32_t, uint32_t>{0, 3, 5},
                                     {5, 3, 5},
                                     {1, 0, 54},
                                     {1, 4, 54}}) {
    OV_UBA_PARAMS p = params(prot);
    p.version = version;
    EXPECT_EQ(Set2130SwSbUbaCfg(&r_, &p), want);
    EXPECT_EQ(nvm(), before);
    EXPECT_EQ(eeprom_writes(), 0u);
    if (prot == 1) {
      EXPECT_EQ(Get2130SwSbUbaCfg(&r_, &p), 54u);
    }
  }
  SwImage rev0;
  rev0.revision = 0;
  nvm() = nvram2130::sw_selfboot(rev0);
  OV_UBA_PARAMS p = params(1);
  EXPECT_EQ(Set2130SwSbUbaCfg(&r_, &p), 36u) << "revision 0";
  EXPECT_EQ(Get2130SwSbUbaCfg(&r_, &p), 36u);
}

TEST_F(SelfbootTest, HardwareSettingsKeepParityAndBootProtocolZeroIsPxe) {
  begin_with(nvram2130::hw_selfboot({0, 0x5C000000, 0x00123456, 0x00000000, 0x00001234,
                                     0xCAFEBABE, 0x01020304, 0x80808080}),
             kHwChip);
  ASSERT_TRUE(nvram2130::hw_parity_ok(nvm()));
  OV_UBA_PARAMS p = params(0);
  p.link_speed = 5;
  ASSERT_EQ(Set2130HwSbUbaCfg(&r_, &p), 0u);
  EXPECT_TRUE(nvram2130::hw_parity_ok(nvm()));
  const auto w = nvram2130::get_words(nvm(), 0, 8);
  EXPECT_EQ((w[3] >> 19) & 3, 0u) << "PXE";
  EXPECT_EQ((w[3] >> 27) & 0xF, 0u) << "copper: 5 is stored as automatic";
  EXPECT_EQ(w[1] & 1, 1u);
  EXPECT_EQ(w[1] >> 22, 0x5C000000u >> 22) << "the version bits stay";
  EXPECT_EQ(p.boot_retry, 0u);

  r_.media_type = 4;  // fiber
  // The call changes the caller's structure, as the cleared boot_retry shows, so it is filled
  // afresh before the second write.
  p = params(2);
  p.link_speed = 6;
  ASSERT_EQ(Set2130HwSbUbaCfg(&r_, &p), 0u);
  EXPECT_TRUE(nvram2130::hw_parity_ok(nvm()));
  OV_UBA_PARAMS back{};
  back.version = 2;
  ASSERT_EQ(Get2130HwSbUbaCfg(&r_, &back), 0u);
  EXPECT_EQ(back.link_speed, 0u) << "the reader keeps 1 to 4 only";
  EXPECT_EQ((nvram2130::get_words(nvm(), 0, 4)[3] >> 27) & 0xF, 6u) << "fiber: 6 is stored";
  EXPECT_EQ(back.boot_prot, 2u);
  EXPECT_EQ(back.vlan_value, 0x2345u);
  back.version = 4;
  EXPECT_EQ(Get2130HwSbUbaCfg(&r_, &back), 54u);
  // The NVRAM still holds the hardware image; the chip revision alone causes the refusal.
  r_.chip_rev_id = kSwChip;
  EXPECT_EQ(Set2130HwSbUbaCfg(&r_, &p), 36u);
}

// The n-th write of a software self-boot settings change fails, for every
// n: the failure is reported and nothing follows it. The port's words are
// old or new as whole words (a torn request: its words new up to the tear);
// when only the checksum word failed, the header checksum is stale, as the
// NVRAM self-test then reports (58).
TEST_F(SelfbootTest, FaultPlanOverASoftwareSettingsWrite) {
  SwImage sw;
  sw.header = {0x01020304, 0x0A0B0C0D, 0x00000001, 0x00000000};
  begin_with(nvram2130::sw_selfboot(sw), kSwChip);
  const Bytes original = nvm();
  OV_UBA_PARAMS p = params(2);
  // A run without faults comes first. It yields the finished image to compare with and the number
  // of writes, which bounds the loop over n.
  ASSERT_EQ(Set2130SwSbUbaCfg(&r_, &p), 0u);
  const Bytes good = nvm();
  const uint64_t writes = chip_.adapter->nvm_writes();
  ASSERT_EQ(writes, 3u) << "words 0-3, word 4, the checksum word";
  for (const testsupport::WriteFault& f : testsupport::kWriteFaults) {
    for (uint64_t n = 1; n <= writes; ++n) {
      SCOPED_TRACE(std::string(f.name) + " write " + std::to_string(n));
      nvm() = original;
      chip_.adapter->fail_nvm_write(static_cast<unsigned>(n), EIO, f.partial);
      // The count keeps running across passes, so the difference is taken. A difference of exactly
      // n shows that the call stopped at the failed write.
      const uint64_t base = chip_.adapter->nvm_writes();
      ADAPTER_INFO r = copy();
      EXPECT_NE(Set2130SwSbUbaCfg(&r, &p), 0u);
      EXPECT_EQ(chip_.adapter->nvm_writes() - base, n);
      for (size_t w = 0; w < 6; ++w) {
        const Bytes now(nvm().begin() + 4 * w, nvm().begin() + 4 * w + 4),
            old_word(original.begin() + 4 * w, original.begin() + 4 * w + 4),
            new_word(good.begin() + 4 * w, good.begin() + 4 * w + 4);
        // A torn request leaves its word part new, part old.
        EXPECT_TRUE(now == old_word || now == new_word ||
                    (f.partial && testsupport::torn_between(now, old_word, new_word)))
            << "word " << w;
      }
      // Holds in both directions: the sum is valid only for the complete old or the complete new
      // image. If write 2 fails, for example, words 0-3 are new while the checksum is still the
      // old one, and the sum must be off.
      EXPECT_EQ(nvram2130::sw_checksum(nvm()) == 0, nvm() == original || nvm() == good);
    }
  }
}

}  // namespace
