/*
 * Checks how a board's NVRAM kind, page size and total size are worked out from the strap register
 * at 0x7014, the chip revision and the NVRAM itself. The first two tests need no simulated chip;
 * the others start one through begin_chip and hand a copied ADAPTER_INFO to the calls. IsFlashNVRM
 * and Nvram_AT_BufferedFlash store their answers in nvram_type of that record, so a changed strap
 * shows only in an answer not stored yet, or after a fresh copy().
 */
#include <gtest/gtest.h>

#include "family2130/chip.h"
#include "lynt_fixture.h"

namespace {

using sim::lynt::NvramForm;

TEST(StrapEncoders, BitsOneTwentyFourAndTwentyTwoGive21And5) {
  const uint32_t v = 1u << 1 | 1u << 24 | 1u << 22;
  EXPECT_EQ(CorranNvEnc(v), 0x15u);
  EXPECT_EQ(StirrowNvEnc(v), 5u);
  // Round trip over the six-bit code range. The later tests set the register through
  // strap_for_code, so it has to agree with the decoder.
  for (uint32_t code = 0; code < 64; ++code)
    EXPECT_EQ(CorranNvEnc(sim::lynt::strap_for_code(code)), code);
}

TEST(PageAddresses, Only264BytePagesAreTranslated) {
  ADAPTER_INFO r = lynttest::chip_record(0x2173000);  // not one of the page-size chips
  EXPECT_EQ(nvram_BufferedFlashPageSize(&r), 264u);
  // A physical address holds the page number from bit 9 up and the byte offset below it. 0x0600 is
  // page 3, offset 0, so 3 * 264 = 792; offset 5 gives 797.
  EXPECT_EQ(FlashPhysicalToLogicalAddress(&r, 0x0600), 792u);
  EXPECT_EQ(FlashPhysicalToLogicalAddress(&r, 0x0605), 797u);
  EXPECT_EQ(FlashLogicalToPhysicalAddress(&r, 797), 0x0605u);
}

class NvramTypeTest : public lynttest::LyntHost {
 protected:
  void begin_chip(uint32_t rev, NvramForm form, uint32_t pages = sim::lynt::kPages264) {
    sim::lynt::ChipSetup s;
    s.chip_rev_id = rev;
    s.form = form;
    s.page_size_code = pages;
    begin(s);
  }
};

TEST_F(NvramTypeTest, DorvikCode20IsBufferedFlashAndCode10AnEepromNeverBuffered) {
  begin_chip(0x2147000, NvramForm::buffered_flash, 0);
  ADAPTER_INFO r = copy();
  EXPECT_EQ(CorranNvEnc(regs().reg32(0x7014)), 20u);
  EXPECT_TRUE(IsFlashNVRM(&r));
  EXPECT_TRUE(Nvram_AT_BufferedFlash(&r));
  EXPECT_EQ(nvram_BufferedFlashPageSize(&r), 256u);
  EXPECT_EQ(FlashPhysicalToLogicalAddress(&r, 0x0600), 0x0600u) << "256-byte pages: unchanged";
  EXPECT_EQ(r.nvram_type, (1u << 29) | (1u << 30));

  regs().set_reg32(0x7014, sim::lynt::strap_for_code(10));
  // The old record would still answer from its cached bits.
  r = copy();
  EXPECT_FALSE(IsFlashNVRM(&r));
  EXPECT_FALSE(Nvram_AT_BufferedFlash(&r));
  EXPECT_EQ(r.nvram_type, 1u << 28);
}

TEST_F(NvramTypeTest, AnswersAreCachedAndUndecidedOnesAreNot) {
  begin_chip(0x2147000, NvramForm::unbuffered_flash);
  ADAPTER_INFO r = copy();
  EXPECT_TRUE(IsFlashNVRM(&r));
  EXPECT_FALSE(Nvram_AT_BufferedFlash(&r));
  regs().set_reg32(0x7014, sim::lynt::strap_for_code(10));  // the cache wins
  host_.fail_physical_memory(EACCES);
  EXPECT_TRUE(IsFlashNVRM(&r));
  EXPECT_FALSE(Nvram_AT_BufferedFlash(&r));

  // A code outside the chip's table, and a failed read: not flash, not cached.
  host_.fail_physical_memory(0);
  regs().set_reg32(0x7014, sim::lynt::strap_for_code(12));
  r = copy();
  EXPECT_FALSE(IsFlashNVRM(&r));
  EXPECT_EQ(r.nvram_type & 0xF0000000u, 0u);
  host_.fail_physical_memory(EACCES);
  EXPECT_FALSE(IsFlashNVRM(&r));
  EXPECT_FALSE(Nvram_AT_BufferedFlash(&r));
  // The page size has no error result: with the register unreadable it is 264.
  EXPECT_EQ(nvram_BufferedFlashPageSize(&r), 264u);
  EXPECT_EQ(r.nvram_type & 0xF0000000u, 0u);
}

TEST_F(NvramTypeTest, ChipsWithoutStrapsAndChipsWithoutATable) {
  begin_chip(0x7000, NvramForm::unbuffered_flash);
  ADAPTER_INFO r = copy();
  EXPECT_FALSE(IsFlashNVRM(&r)) << "code 7 boards carry an EEPROM";
  EXPECT_FALSE(Nvram_AT_BufferedFlash(&r));
  EXPECT_EQ(r.nvram_type, (1u << 28));
  r = copy();
  r.chip_rev_id = 0x9000;  // Is2146: always flash; buffered by the short code 11
  EXPECT_TRUE(IsFlashNVRM(&r));
  // Bits 1, 24 and 25 make 8 + 4 + 1 = 13, not 11.
  regs().set_reg32(0x7014, 1u << 1 | 1u << 24 | 1u << 25);  // short code 13
  EXPECT_FALSE(Nvram_AT_BufferedFlash(&r));
  r = copy();
  r.chip_rev_id = 0x4000;  // no table: register bit 0
  regs().set_reg32(0x7014, 1);
  EXPECT_TRUE(IsFlashNVRM(&r));
}

TEST_F(NvramTypeTest, SizeFromTheManufacturingBlockAndTheOtpStrap) {
  begin_chip(0x21920000, NvramForm::unbuffered_flash);
  // The size is in KB, low byte first, at 0xF2: 0x0080 is 128, and 128 * 1024 = 131072.
  nvm()[0xF0] = 0x00, nvm()[0xF1] = 0x00, nvm()[0xF2] = 0x80, nvm()[0xF3] = 0x00;
  ADAPTER_INFO r = copy();
  uint32_t size = 0;
  EXPECT_EQ(GetNvramSize(&r, &size), 0u);
  EXPECT_EQ(size, 131072u);
  EXPECT_EQ(NicUseNVRAM(&r), 1) << "flash strap";
  regs().set_reg32(0x7014, 0);
  EXPECT_EQ(NicUseNVRAM(&r), 0) << "one-time-programmable memory";
  host_.fail_ethtool(rec_->service_name, ETHTOOL_GEEPROM, EIO);
  EXPECT_EQ(GetNvramSize(&r, &size), 28u);
  // The strap still reads 0 here, yet this revision answers 1.
  r.chip_rev_id = 0x21925000;
  EXPECT_EQ(NicUseNVRAM(&r), 1) << "only the Tovin chip is examined";
}

}  // namespace
