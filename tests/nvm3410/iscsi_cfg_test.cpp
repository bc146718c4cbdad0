// iSCSI boot configuration blocks: the three conversions and the keeping
// of the NVM's iSCSI and FCoE blocks in a whole image.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "nvm3410/iscsi_cfg.h"
#include "tests/support/nvm3410_builder.h"

namespace {

using namespace testsupport;
using namespace nvm3410;

// Converts iSCSI boot blocks between the version 1 layout and both flavours of version 2, then
// checks how the NVM's blocks are carried into a whole image before it is used. The conversion
// tests start from v1_block(), whose fields hold distinct values, and look for them at their new
// offsets. Bit 8 of the word at offset 4 marks the IPv6 flavour, where addresses take 16 bytes and
// IPv4 ones are dropped. The preserve tests use DualPort, whose NVM and image have different fill
// bytes, so a copied block can be told from one left alone.
const uint8_t kIp[5][4] = {{10, 0, 0, 1}, {255, 255, 255, 0}, {10, 0, 0, 2}, {10, 0, 0, 3}, {10, 0, 0, 4}};

// Fills a version 1 block so that each converted part can be recognised. The addresses lie at 168,
// 172, 176, 359 and 363, and the two target records at 424 and 680, 256 bytes apart.
Bytes v1_block() {
  Bytes b(kIscsiV1Size, 0);
  b[0] = 0x69, b[1] = 0x62, b[3] = 0x01;
  // Bit 8 is clear here, so a conversion to IPv6 has to add it: 0x23 becomes 0x123.
  put_le32(b, 4, 0x00000023);
  strcpy(reinterpret_cast<char*>(&b[8]), "general");
  b[41] = 7, b[42] = 9;
  for (int i = 0; i < 40; ++i) b[128 + i] = static_cast<uint8_t>(i + 1);
  const uint32_t at[5] = {168, 172, 176, 359, 363};
  for (int i = 0; i < 5; ++i) memcpy(&b[at[i]], kIp[i], 4);
  strcpy(reinterpret_cast<char*>(&b[180]), "iqn.2026-01.example:initiator");
  strcpy(reinterpret_cast<char*>(&b[309]), "chap-id");
  strcpy(reinterpret_cast<char*>(&b[342]), "secret");
  for (uint32_t t : {424u, 680u}) {
    b[t] = 0x11, b[t + 2] = 0x22;
    memcpy(&b[t + 4], kIp[2], 4);
    b[t + 8] = 0x33;
    strcpy(reinterpret_cast<char*>(&b[t + 10]), "iqn.target");
    strcpy(reinterpret_cast<char*>(&b[t + 43]), "tchap");
    strcpy(reinterpret_cast<char*>(&b[t + 60]), "tsecret");
  }
  return b;
}

// Reads up to the first zero byte, so the field must be terminated within the block.
std::string text_at(const Bytes& b, size_t at) { return reinterpret_cast<const char*>(&b[at]); }

TEST(Nvm3410IscsiCfg, Version1ToIpv6Version2DropsTheAddressesAndKeepsTheTexts) {
  const Bytes v1 = v1_block();
  // The 0xEE fill proves that the zeros checked below are written by the conversion and were not
  // there before.
  Bytes v2(kIscsiV2Size, 0xEE);
  EXPECT_EQ(ib_migrate_cfgblk_v1_to_v2(v1.data(), v2.data(), 1), 0);
  // Read as a little-endian word, the top byte is the version: 0x01 in the source block, 0x02
  // here.
  EXPECT_EQ(get_le32(v2, 0), 0x02006269u);
  EXPECT_EQ(get_le32(v2, 4), 0x123u);
  EXPECT_EQ(v2[184], 64);
  for (size_t a = 168; a < 248; ++a) {
    if (a != 184) {
      EXPECT_EQ(v2[a], 0) << a;
    }
  }
  EXPECT_EQ(Bytes(v2.begin() + 708, v2.begin() + 724), Bytes(16, 0));
  EXPECT_EQ(text_at(v2, 8), "general");
  EXPECT_EQ(text_at(v2, 248), "iqn.2026-01.example:initiator");
  EXPECT_EQ(text_at(v2, 377), "chap-id");
  EXPECT_EQ(text_at(v2, 506), "secret");
  // Target records grow from 256 to 576 bytes and move to 704 and 1280. Inside them the name goes
  // from offset 10 to 22 and the secret from 60 to 168.
  EXPECT_EQ(text_at(v2, 704 + 22), "iqn.target");
  EXPECT_EQ(text_at(v2, 1280 + 168), "tsecret");
  EXPECT_EQ(v2[41], 7);
  EXPECT_EQ(v2[128 + 39], 40);
}

TEST(Nvm3410IscsiCfg, Version1ToIpv4Version2KeepsAddressesInTheFirstFourBytes) {
  Bytes v2(kIscsiV2Size, 0);
  ib_migrate_cfgblk_v1_to_v2(v1_block().data(), v2.data(), 0);
  EXPECT_EQ(get_le32(v2, 4) & 0x100, 0u);
  for (int i = 0; i < 5; ++i) {
    // Slot i starts at 168 + 16 * i. The third address, for example, fills bytes 200 to 203, and
    // the 12 bytes after it stay zero.
    EXPECT_EQ(Bytes(v2.begin() + 168 + 16 * i, v2.begin() + 172 + 16 * i),
              Bytes(kIp[i], kIp[i] + 4)) << i;
    EXPECT_EQ(Bytes(v2.begin() + 172 + 16 * i, v2.begin() + 184 + 16 * i), Bytes(12, 0));
  }
  EXPECT_EQ(Bytes(v2.begin() + 1284, v2.begin() + 1288), Bytes(kIp[2], kIp[2] + 4));
  // The address field before this byte grows from 4 to 16 bytes, which moves it from offset 8 to
  // 20.
  EXPECT_EQ(v2[704 + 20], 0x33);
}

TEST(Nvm3410IscsiCfg, Version2ToVersion1CutsLongTextsTo32Characters) {
  Bytes v2(kIscsiV2Size, 0);
  ib_migrate_cfgblk_v1_to_v2(v1_block().data(), v2.data(), 0);
  // A version 1 text field has 33 bytes, as from 309 to 342, so it holds 32 characters and a
  // terminator. One text is longer than that and one shorter.
  struct Case { std::string text, kept; } cases[] = {
      {std::string(40, 'a'), std::string(32, 'a')}, {std::string(20, 'b'), std::string(20, 'b')}};
  for (const Case& c : cases) {
    // Clears the whole 129-byte field so that nothing of the previous, longer text follows the new
    // one.
    memset(&v2[377], 0, 129);
    memcpy(&v2[377], c.text.data(), c.text.size());
    memset(&v2[704 + 22], 0, 129);
    memcpy(&v2[704 + 22], c.text.data(), c.text.size());
    // With 0xEE in the target, a cut text reads correctly only if the conversion writes its
    // terminator.
    Bytes v1(kIscsiV1Size, 0xEE);
    EXPECT_EQ(ib_migrate_cfgblk_v2_to_v1(v2.data(), v1.data()), 0);
    EXPECT_EQ(text_at(v1, 309), c.kept);
    EXPECT_EQ(text_at(v1, 424 + 10), c.kept);
    EXPECT_EQ(get_le32(v1, 0), 0x01006269u);
    EXPECT_EQ(Bytes(v1.begin() + 168, v1.begin() + 172), Bytes(kIp[0], kIp[0] + 4));
  }
}

TEST(Nvm3410IscsiCfg, Ipv6Version2ToVersion1GivesZeroAddressesAndClearsTheFlavourBit) {
  Bytes v2(kIscsiV2Size, 0), v1(kIscsiV1Size, 0);
  ib_migrate_cfgblk_v1_to_v2(v1_block().data(), v2.data(), 1);
  // A nonzero IPv6 address makes the zero checks below mean something: it can't fit in four bytes
  // and must not be cut to fit.
  memset(&v2[168], 0x5A, 16);  // an IPv6 address
  ib_migrate_cfgblk_v2_to_v1(v2.data(), v1.data());
  EXPECT_EQ(get_le32(v1, 4), 0x23u);
  // These are the five general addresses and the one in each target record, at 424 + 4 and 680 +
  // 4.
  for (uint32_t a : {168u, 172u, 176u, 359u, 363u, 428u, 684u}) EXPECT_EQ(get_le32(v1, a), 0u) << a;
  EXPECT_EQ(text_at(v1, 180), "iqn.2026-01.example:initiator");
}

TEST(Nvm3410IscsiCfg, FlavourChangedTwiceLeavesNoAddressAndBit8Clear) {
  Bytes v2(kIscsiV2Size, 0);
  ib_migrate_cfgblk_v1_to_v2(v1_block().data(), v2.data(), 0);
  // The last argument works the other way round from the version 1 conversion: here 0 sets bit 8
  // and 1 clears it.
  ib_migrate_v2_cfgblk(v2.data(), 0);
  EXPECT_EQ(get_le32(v2, 4) & 0x100, 0x100u);
  EXPECT_EQ(v2[184], 64);
  ib_migrate_v2_cfgblk(v2.data(), 1);
  EXPECT_EQ(get_le32(v2, 4) & 0x100, 0u);
  // Going back does not recover the addresses lost in the first change, and the 64 put in the
  // mask's slot is cleared too.
  EXPECT_EQ(Bytes(v2.begin() + 168, v2.begin() + 248), Bytes(80, 0));
  EXPECT_EQ(Bytes(v2.begin() + 708, v2.begin() + 724), Bytes(16, 0));
  EXPECT_EQ(Bytes(v2.begin() + 1284, v2.begin() + 1300), Bytes(16, 0));
  EXPECT_EQ(text_at(v2, 248), "iqn.2026-01.example:initiator");
}

// An NVM with both ports' iSCSI blocks, and a whole image whose own
// directory has entries of the given sizes at 0x2000 and 0x2800.
struct DualPort {
  Bytes nvm, image;
  // Only the second block's size in the image varies. 0x3FC data bytes and a 4-byte checksum make
  // 0x400 bytes, or 0x100 words, the same as in the NVM; another size gives a mismatch.
  DualPort(uint32_t image_size2) {
    Nvm3410Builder b(0x8000);
    b.image(0, 0xC0000000, 1, 0x1000, Bytes(0x3FC, 0xA1));
    b.image(1, 0xE0000000, 1, 0x1800, Bytes(0x3FC, 0xB2));
    nvm = b.seal().bytes();
    Nvm3410Builder i(0x4000);
    i.image(0, 0xC0000000, 1, 0x2000, Bytes(0x3FC, 0x01));
    i.image(1, 0xE0000000, 1, 0x2800, Bytes(image_size2, 0x02));
    image = i.seal().bytes();
  }
};

TEST(Nvm3410IscsiCfg, DualPortBoardKeepsBothPortsBlocksAndNamesBothDevices) {
  DualPort d(0x3FC);
  Nvm3410Rig rig(d.nvm, 3414);
  rig.set("DEV", 1u);
  EXPECT_EQ(preserve_ib_feb_cfg(rig.rec(), d.image.data(), static_cast<uint32_t>(d.image.size()),
                                5, 1, 1), 0);
  EXPECT_EQ(rig.result(),
            "ISB_CFG preserve 0x100 cfg words on dev 1.\nISB_CFG preserve 0x100 cfg words on dev 2.\n");
  // The compared 0x400 bytes include the checksum, so the block arrives in the image complete.
  EXPECT_EQ(Bytes(d.image.begin() + 0x2000, d.image.begin() + 0x2400),
            Bytes(d.nvm.begin() + 0x1000, d.nvm.begin() + 0x1400));
  EXPECT_EQ(Bytes(d.image.begin() + 0x2800, d.image.begin() + 0x2C00),
            Bytes(d.nvm.begin() + 0x1800, d.nvm.begin() + 0x1C00));
}

TEST(Nvm3410IscsiCfg, ABlockOfAnotherSizeKeepsTheImagesOwn) {
  // With its checksum this image block has 0x800 bytes against 0x400 in the NVM.
  DualPort d(0x7FC);
  const Bytes before = d.image;
  Nvm3410Rig rig(d.nvm, 3414);
  rig.set("PORT0", 0u);
  rig.set("DEV", 3u);
  preserve_ib_feb_cfg(rig.rec(), d.image.data(), static_cast<uint32_t>(d.image.size()), 5, 3, 1);
  // Port 1 first: its block differs; port 0 (device 2) is kept.
  EXPECT_EQ(rig.result(),
            "ISB_CFG for dev3 does not match with NVRAM\nISB_CFG preserve 0x100 cfg words on dev 2.\n");
  // The comparison runs to the end of the image, so a copy that spilled past the block would be
  // caught as well.
  EXPECT_EQ(Bytes(d.image.begin() + 0x2800, d.image.end()), Bytes(before.begin() + 0x2800, before.end()));
}

TEST(Nvm3410IscsiCfg, ABlockMissingFromTheImageIsSaidAndOtherRowsAreRefused) {
  Nvm3410Builder b(0x4000);
  b.image(0, 0x10000001, 1, 0x1000, Bytes(0x1FC, 0xA1));
  Nvm3410Rig rig(b.seal().bytes(), 3410);
  Bytes image = Nvm3410Builder(0x1000).seal().bytes();
  // A block that the image has no place for is reported in the result text but is not an error.
  EXPECT_EQ(preserve_ib_feb_cfg(rig.rec(), image.data(), 0x1000, 17, 0, 1), 0);
  EXPECT_EQ(rig.result(), "FEB_CFG for dev0 is in NVRAM but not in the image file\n");
  rig.reset_result();
  EXPECT_EQ(preserve_ib_feb_cfg(rig.rec(), image.data(), 0x1000, 4, 0, 1), 0);
  EXPECT_EQ(rig.result(), "");
}

TEST(Nvm3410IscsiCfg, FailedNvmReadIsReturnedAndCopiesNothing) {
  DualPort d(0x3FC);
  const Bytes before = d.image;
  Nvm3410Rig rig(d.nvm, 3410);
  // The lookups succeed; the block read fails.
  rig.fail_read_at = 3;
  EXPECT_NE(preserve_ib_feb_cfg(rig.rec(), d.image.data(), static_cast<uint32_t>(d.image.size()), 5, 0, 1), 0);
  // A failed read must leave the image untouched, with no partly filled block in it.
  EXPECT_EQ(d.image, before);
}

}  // namespace
