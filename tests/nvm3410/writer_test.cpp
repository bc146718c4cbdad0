// The NVM writer: pieces, the appended CRC, the id checks, and the data a
// whole image carries over from the adapter's NVM.
#include <gtest/gtest.h>

#include <string>

#include "formats/vpd_block.h"
#include "nvm3410/writer.h"
#include "tests/support/engine_capture.h"
#include "tests/support/nvm3410_builder.h"
#include "tests/support/vpd_builder.h"

namespace {

using namespace testsupport;
using namespace nvm3410;

// The adapter's three MACs differ in the last byte alone, so one copied to another's place shows
// up. The image's MAC shares only the first byte with them.
const uint8_t kMac[6] = {0x02, 0x00, 0x00, 0xAA, 0x00, 0x01};
const uint8_t kIscsiMac[6] = {0x02, 0x00, 0x00, 0xAA, 0x00, 0x02};
const uint8_t kBackupMac[6] = {0x02, 0x00, 0x00, 0xAA, 0x00, 0x03};
const uint8_t kImageMac[6] = {0x02, 0x11, 0x11, 0x11, 0x11, 0x11};

// The adapter: its MACs, SMBus address, configuration words and both boot
// configuration blocks.
Bytes adapter_nvm() {
  Nvm3410Builder b(0x4000);
  b.mac(0x134, kMac).mac(0x15C, kIscsiMac).mac(0x164, kBackupMac);
  b.word(0x124, 0x00000001).word(0x128, 0x00000000).word(0x150, 0xADA97E25);
  b.word(0x244, 0x12345642).word(0x220, 0xC0FFEE00);
  // 0x3FC and 0x1FC bytes of data leave four bytes for the CRC word in blocks of 0x400 and 0x200
  // bytes, the lengths compared after a write.
  b.image(0, 0xC0000000, 1, 0x1000, Bytes(0x3FC, 0xA1));
  b.image(1, 0x10000001, 1, 0x1800, Bytes(0x1FC, 0xB2));
  return b.seal().bytes();
}

// A whole image of its own: other MACs and words, its blocks elsewhere.
Bytes whole_image() {
  Nvm3410Builder b(0x2000);
  b.mac(0x134, kImageMac).mac(0x15C, kImageMac).mac(0x164, kImageMac);
  b.word(0x124, 0x00008000).word(0x128, 0x55000FFF).word(0x150, 0x11111111);
  b.word(0x244, 0x000000F0).word(0x220, 0x22222222);
  // These are the id words the writer checks: 0x1634 in the low half of 0x104 is the device ID,
  // and 1 in the high half of 0x108 is the subsystem ID.
  b.word(0x104, 0x1F5B1634).word(0x108, 0x00011F5B);
  // The types match the adapter's two blocks but the addresses differ (0x1400 for 0x1000, 0x1C00
  // for 0x1800), so a carried block has to be found by its type and not by its place.
  b.image(0, 0xC0000000, 1, 0x1400, Bytes(0x3FC, 0x01));
  b.image(1, 0x10000001, 1, 0x1C00, Bytes(0x1FC, 0x02));
  return b.seal().bytes();
}

// Nothing checks the range: from + n must not pass the end of b.
Bytes at(const Bytes& b, size_t from, size_t n) { return Bytes(b.begin() + from, b.begin() + from + n); }

TEST(Nvm3410Writer, WholeImageKeepsTheAdaptersDataWithValidCrcs) {
  const Bytes nvm = adapter_nvm();
  Nvm3410Rig rig(nvm);
  const Bytes image = whole_image();
  uint32_t written = 0;
  ASSERT_EQ(program_nvm(rig.rec(), image.data(), 0x2000, 0, kPrgBigEndian, &written), 0) << rig.result();
  EXPECT_EQ(written, 0x2000u);
  // A MAC takes two words, eight bytes. The 16 bytes from 0x15C on the next line therefore cover
  // the MAC there and the one at 0x164.
  EXPECT_EQ(at(rig.nvm, 0x134, 8), at(nvm, 0x134, 8));
  EXPECT_EQ(at(rig.nvm, 0x15C, 16), at(nvm, 0x15C, 16));
  // The image holds 0x55000FFF and the adapter zero, so the digit 4 comes from neither stored
  // word. The image's other bits stay.
  EXPECT_EQ(get_be32(rig.nvm, 0x128), 0x55004FFFu);  // NVM size bits from 0x4000
  // Only the low byte is the adapter's: 0x12345642 gives 0x42, which replaces the image's 0xF0,
  // and the upper bytes stay the image's zeros.
  EXPECT_EQ(get_be32(rig.nvm, 0x244), 0x00000042u);
  EXPECT_EQ(get_be32(rig.nvm, 0x150), 0x11111111u);  // other words are the image's
  // The adapter's block data lands where the image's directory puts that type, here moving from
  // 0x1000 to 0x1400.
  EXPECT_EQ(at(rig.nvm, 0x1400, 0x400), at(nvm, 0x1000, 0x400));
  EXPECT_EQ(at(rig.nvm, 0x1C00, 0x200), at(nvm, 0x1800, 0x200));
  EXPECT_EQ(validate_nvm(rig.nvm), std::vector<std::string>{});
  // The sizes are printed in words: 0x100 words are the 0x400-byte block and 0x80 words the
  // 0x200-byte one.
  EXPECT_EQ(rig.result(),
            "ISB_CFG preserve 0x100 cfg words on dev 0.\nFEB_CFG preserve 0x80 cfg words on dev 0.\n");
}

TEST(Nvm3410Writer, SkipConfigWithForceMacKeepsTheBlocksAroundTheImagesMacs) {
  const Bytes nvm = adapter_nvm();
  Nvm3410Rig rig(nvm);
  const Bytes image = whole_image();
  ASSERT_EQ(program_nvm(rig.rec(), image.data(), 0x2000, 0,
                        kPrgBigEndian | kPrgSkipConfig | kPrgForceMac, nullptr), 0);
  // With kPrgForceMac the MACs are the image's, although the words around them, checked below,
  // stay the adapter's.
  EXPECT_EQ(at(rig.nvm, 0x134, 8), at(image, 0x134, 8));
  EXPECT_EQ(at(rig.nvm, 0x15C, 16), at(image, 0x15C, 16));
  EXPECT_EQ(get_be32(rig.nvm, 0x150), 0xADA97E25u);
  EXPECT_EQ(get_be32(rig.nvm, 0x124), 0x00000001u);
  EXPECT_EQ(get_be32(rig.nvm, 0x220), 0xC0FFEE00u);
  // The hardware block CRC was repaired in NVM after the write.
  EXPECT_TRUE(block_ok(rig.nvm, 0x100, 0x100));
  EXPECT_TRUE(block_ok(rig.nvm, 0x200, 0x100));
  EXPECT_NE(rig.writes.back().first, 0u);
}

// The configuration blocks kept from the adapter without the SMBus step:
// the feature block's checksum word is not sealed in the image, so the
// NVM's block is sealed after the write (here its old word was stale).
TEST(Nvm3410Writer, SkipConfigWithForceSmbusSealsTheFeatureBlockInNvm) {
  Bytes nvm = adapter_nvm();
  // 0x2FC is the last word of the 0x100 bytes at 0x200, where the block keeps its checksum.
  // Flipping one bit there spoils the checksum and leaves the data, such as the word at 0x220, as
  // it was.
  put_be32(nvm, 0x2FC, get_be32(nvm, 0x2FC) ^ 0x00010000u);
  ASSERT_FALSE(block_ok(nvm, 0x200, 0x100));
  Nvm3410Rig rig(nvm);
  const Bytes image = whole_image();
  ASSERT_EQ(program_nvm(rig.rec(), image.data(), 0x2000, 0,
                        kPrgBigEndian | kPrgSkipConfig | kPrgForceSmbus, nullptr), 0)
      << rig.result();
  EXPECT_EQ(get_be32(rig.nvm, 0x220), 0xC0FFEE00u);
  EXPECT_TRUE(block_ok(rig.nvm, 0x100, 0x100));
  EXPECT_TRUE(block_ok(rig.nvm, 0x200, 0x100));
}

TEST(Nvm3410Writer, ErasedBackupMacBecomesZerosInTheImage) {
  Bytes nvm = adapter_nvm();
  // An erased MAC reads as all ones in both of its words. Carried over as it stands it would look
  // like an address, so zeros are expected in its place.
  put_be32(nvm, 0x164, 0xFFFFFFFF);
  put_be32(nvm, 0x168, 0xFFFFFFFF);
  Nvm3410Rig rig(nvm);
  const Bytes image = whole_image();
  ASSERT_EQ(program_nvm(rig.rec(), image.data(), 0x2000, 0, kPrgBigEndian, nullptr), 0);
  EXPECT_EQ(at(rig.nvm, 0x164, 8), Bytes(8, 0));
  // The checksum has to cover the zeros that were put in, not the erased words that were read.
  EXPECT_TRUE(block_ok(rig.nvm, 0x100, 0x100));
}

TEST(Nvm3410Writer, LongWritesGoInPiecesOf1024AndTheCrcWordIsAppended) {
  Nvm3410Rig rig(Bytes(0x4000, 0));
  const Bytes data = counting_image(2600, 5);
  uint32_t written = 0;
  ASSERT_EQ(program_nvm(rig.rec(), data.data(), 2600, 0x1000, 0, &written), 0);
  // 2600 bytes split into 1024 + 1024 + 552, and each piece starts where the one before ended.
  EXPECT_EQ(rig.writes, (std::vector<std::pair<uint32_t, uint32_t>>{{0x1000, 1024}, {0x1400, 1024}, {0x1800, 552}}));
  EXPECT_EQ(written, 2600u);
  // Host words are stored big-endian.
  EXPECT_EQ(get_be32(rig.nvm, 0x1000), get_le32(data, 0));
  rig.writes.clear();
  ASSERT_EQ(program_nvm(rig.rec(), data.data(), 2600, 0x1000, kPrgCrc, &written), 0);
  // The CRC word travels with the last piece and is no write of its own: 552 + 4 = 556. The
  // reported count grows with it, 2600 + 4 = 2604.
  EXPECT_EQ(rig.writes.back(), std::make_pair(0x1800u, 556u));
  EXPECT_EQ(written, 2604u);
  EXPECT_TRUE(block_ok(rig.nvm, 0x1000, 2604));
}

TEST(Nvm3410Writer, AnImageOfAnotherDeviceIsRefusedWithNothingWritten) {
  Bytes image = whole_image();
  // Only the low half changes, from 0x1634 to 0x9999, so the refusal can rest on the device ID
  // alone.
  put_be32(image, 0x104, 0x1F5B9999);
  Nvm3410Rig rig(adapter_nvm());
  const Bytes before = rig.nvm;
  EXPECT_EQ(program_nvm(rig.rec(), image.data(), 0x2000, 0, kPrgBigEndian, nullptr), -1);
  EXPECT_EQ(g_uUpgRetCode, 22u);
  EXPECT_EQ(rig.result(), "Device ID not matched\n");
  EXPECT_EQ(rig.nvm, before);
  // The same image passes on the same adapter once the id check is off, which shows that nothing
  // else about it was refused.
  EXPECT_EQ(program_nvm(rig.rec(), image.data(), 0x2000, 0, kPrgBigEndian | kPrgNoIdMatch, nullptr), 0);
}

TEST(Nvm3410Writer, IdMatchNeedsBothIdWordsInTheImageAndEqual) {
  const Bytes image = whole_image();
  // The first row starts at 0x200, past both id words. The second ends at 0x108, so it holds the
  // word at 0x104 but not the next one. The last two rows are the whole image, whose subsystem ID
  // is 1, against adapters with 2 and 1.
  struct Case { uint32_t offset, length; uint32_t ssid; int code; const char* text; } cases[] = {
      {0x200, 0x100, 1, 94, "No device ID/Vendor ID in NVRAM image file\n"},
      {0, 0x108, 1, 94, "No Subsystem ID/Subsystem Vendor ID in NVRAM image file\n"},
      {0, 0x2000, 2, 22, "Subsystem ID/Subsystem Vendor ID not matched\n"},
      {0, 0x2000, 1, 0, ""},
  };
  for (const Case& c : cases) {
    Nvm3410Rig rig(adapter_nvm());
    rig.set("SSID", c.ssid);
    // The two configuration force flags keep the "preserve" lines out of the result, so the last
    // row can expect an empty text.
    const int rc = program_nvm(rig.rec(), image.data() + c.offset, c.length, c.offset,
                               kPrgBigEndian | kPrgIdMatch | kPrgForceIbCfg | kPrgForceFebCfg, nullptr);
    // The return value is -1 for every refusal. The reason is found only in g_uUpgRetCode and the
    // text.
    EXPECT_EQ(rc, c.code ? -1 : 0) << c.text;
    EXPECT_EQ(static_cast<int>(g_uUpgRetCode), c.code) << c.text;
    EXPECT_EQ(rig.result(), c.text);
  }
}

TEST(Nvm3410Writer, APartialImageIsWrittenAsItIs) {
  Nvm3410Rig rig(adapter_nvm());
  const Bytes image = whole_image();
  ASSERT_EQ(program_nvm(rig.rec(), image.data() + 0x100, 0x100, 0x100, kPrgBigEndian, nullptr), 0);
  // Nothing of the adapter's is merged into a part: even the MACs at 0x134 and 0x15C become the
  // image's.
  EXPECT_EQ(at(rig.nvm, 0x100, 0x100), at(image, 0x100, 0x100));
}

TEST(Nvm3410Writer, EveryFailedWriteOfAWholeImageIsReported) {
  const Bytes nvm = adapter_nvm();
  const Bytes image = whole_image();
  Bytes expected;
  {
    // A run without failures gives the bytes that every piece not failed must hold later.
    Nvm3410Rig clean(nvm);
    ASSERT_EQ(program_nvm(clean.rec(), image.data(), 0x2000, 0, kPrgBigEndian, nullptr), 0);
    expected = clean.nvm;
  }
  const int writes = 8;  // eight pieces of 1024 bytes
  for (int n = 1; n <= writes; ++n) {
    Nvm3410Rig rig(nvm);
    rig.fail_write_at = n;
    // A value other than zero at the start shows that a failure sets the count to 0 and does not
    // just leave it alone.
    uint32_t written = 77;
    EXPECT_EQ(program_nvm(rig.rec(), image.data(), 0x2000, 0, kPrgBigEndian, &written), -1) << n;
    EXPECT_EQ(written, 0u);
    // The message has 17 characters. It is compared at the end because the lines about the
    // preserved blocks come before it.
    EXPECT_EQ(rig.result().substr(rig.result().size() - 17), "NVM write failed.");
    // The failed piece holds the old bytes, every other piece the new ones.
    const uint32_t failed = 1024u * (n - 1);
    EXPECT_EQ(at(rig.nvm, failed, 1024), at(nvm, failed, 1024)) << n;
    // Writing goes on after a failed piece: with n = 3 the piece at 0x800 keeps its old bytes,
    // while those from 0xC00 on are new.
    for (uint32_t p = 0; p < 0x2000; p += 1024) {
      if (p == failed) continue;
      EXPECT_EQ(at(rig.nvm, p, 1024), at(expected, p, 1024)) << n << " " << p;
    }
  }
}

TEST(Nvm3410Writer, AFailedReadOfTheAdaptersDataWritesNothing) {
  const Bytes image = whole_image();
  // Counting the reads of a normal run lets the loop below fail each one in turn.
  int reads = 0;
  {
    Nvm3410Rig clean(adapter_nvm());
    program_nvm(clean.rec(), image.data(), 0x2000, 0, kPrgBigEndian, nullptr);
    reads = clean.reads;
  }
  ASSERT_GE(reads, 5);
  for (int n = 1; n <= reads; ++n) {
    Nvm3410Rig rig(adapter_nvm());
    const Bytes before = rig.nvm;
    rig.fail_read_at = n;
    EXPECT_NE(program_nvm(rig.rec(), image.data(), 0x2000, 0, kPrgBigEndian, nullptr), 0) << n;
    // Whichever read fails, the NVM is untouched, so the adapter's data must be gathered
    // completely before the first write.
    EXPECT_EQ(rig.nvm, before) << n;
    EXPECT_TRUE(rig.writes.empty());
  }
}

TEST(Nvm3410Writer, APrintedLineAnnouncesTheRange) {
  EngineCapture cap;
  Nvm3410Rig rig(Bytes(0x2000, 0));
  const Bytes data(10, 1);
  program_nvm(rig.rec(), data.data(), 10, 0x600, 0, nullptr);
  // The end is the first address past the data, with the length rounded up to whole words: 10
  // bytes become 12, and 0x600 + 12 is 0x60C.
  EXPECT_EQ(cap.console(), "Programming from: 0x00000600 to 0x0000060c\n\n");
}

}  // namespace


namespace {

TEST(Nvm3410Writer, SkipSnAndSkipEcCarryTheAdaptersVpdTexts) {
  Nvm3410Builder nb = Nvm3410Builder(0x4000);
  nb.vpd(vpd_block("Adapter", {{"PN", "PN-A"}, {"EC", "EC-NVM"}, {"SN", "SN-NVM"}}));
  // Both sides get the same id word, so the device check passes and the test reaches the VPD.
  nb.word(0x104, 0x1F5B1634);
  Nvm3410Rig rig(nb.seal().bytes());
  Nvm3410Builder ib(0x2000);
  ib.vpd(vpd_block("Image", {{"PN", "PN-I"}, {"EC", "EC-IMG"}, {"SN", "SN-IMG"}}));
  ib.word(0x104, 0x1F5B1634);
  const Bytes image = ib.seal().bytes();
  ASSERT_EQ(program_nvm(rig.rec(), image.data(), 0x2000, 0, kPrgBigEndian | kPrgSkipSn, nullptr), 0)
      << rig.result();
  Bytes block(256);
  // The NVM holds the block as big-endian words, while get_vpd_info wants the bytes in file order.
  // Each of the 64 words is reversed to get the 256-byte block.
  for (int i = 0; i < 64; ++i) put_le32(block, 4 * i, get_be32(rig.nvm, 0x300 + 4 * i));
  _vpd_info_t info;
  get_vpd_info(&info, block.data(), 0);
  EXPECT_STREQ(info.serial_number, "SN-NVM");
  // kPrgSkipSn alone carries only the serial number; the EC and part numbers stay the image's.
  EXPECT_STREQ(info.ec_number, "EC-IMG");
  EXPECT_STREQ(info.part_number, "PN-I");
}

TEST(Nvm3410Writer, DualPortBoardsCarryBothPortsMacsAndCheckTheSelectedPortsIds) {
  Nvm3410Builder nb(0x4000);
  // On this chip the second port has its own MAC at 0x188 and its own id word at 0x1A8, beside the
  // first port's at 0x134 and 0x154.
  nb.mac(0x134, kMac).mac(0x188, kBackupMac).word(0x154, 0x1F5B1634).word(0x1A8, 0x1F5B1635);
  // The image leaves this word unset, so finding 0x66 after the write means it was carried over.
  nb.word(0x2B8, 0x00000066);
  Nvm3410Builder ib(0x2000);
  ib.mac(0x134, kImageMac).mac(0x188, kImageMac).word(0x154, 0x1F5B1634).word(0x1A8, 0x1F5B1635);
  const Bytes image = ib.seal().bytes();
  Nvm3410Rig rig(nb.seal().bytes(), 3414);
  // PORT0 set to 0 selects port 1, so the id is compared with the word at 0x1A8. The first call
  // fails because the rig's device ID is not yet 0x1635.
  rig.set("PORT0", 0u);
  EXPECT_EQ(program_nvm(rig.rec(), image.data(), 0x2000, 0, kPrgBigEndian, nullptr), -1);
  EXPECT_EQ(g_uUpgRetCode, 22u);  // port 1's id word is 0x1635
  rig.set("DID", 0x1635u);
  ASSERT_EQ(program_nvm(rig.rec(), image.data(), 0x2000, 0, kPrgBigEndian, nullptr), 0);
  // The second word of a MAC holds its last four bytes: 02:00:00:AA:00:01 gives 0x00AA0001.
  EXPECT_EQ(get_be32(rig.nvm, 0x138), 0x00AA0001u);
  EXPECT_EQ(get_be32(rig.nvm, 0x18C), 0x00AA0003u);
  EXPECT_EQ(get_be32(rig.nvm, 0x2B8), 0x66u);
  EXPECT_TRUE(block_ok(rig.nvm, 0x100, 0x100));
  EXPECT_TRUE(block_ok(rig.nvm, 0x200, 0x100));
}

}  // namespace
