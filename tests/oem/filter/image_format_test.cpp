/*
 * Feeds in-memory byte vectors straight to the image classifiers, the Atmel filler strip and the
 * scoped word swap, with no adapter or file involved. Small builders lay out records, option ROMs
 * and filled dumps at fixed byte offsets, and the tests then cut, join or patch the results. Most
 * tests walk a table of named inputs with expected results. The strip and the swap rewrite the
 * buffer they are given, so their tests compare bytes as well as lengths.
 */
#include "oem/filter/image_format.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "host/adapter.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Writing at or past the end grows the buffer, zero-filled, so passing the current size appends a
// word; inside the buffer it overwrites.
void put_le32(Bytes& b, size_t at, uint32_t v) {
  if (b.size() < at + 4) b.resize(at + 4);
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// One upgrade-file record: header and data.
Bytes record(const char tag[4], uint32_t info, uint32_t data_len, uint32_t format = 1) {
  Bytes b(FwupgVm2::kImageHeaderSize + data_len, 0);
  put_le32(b, 0, FwupgVm2::kUpgradeFileMagic);
  put_le32(b, 4, format);
  // Copies exactly four bytes, not a C string, so tags may begin with a zero byte, as "\0bc1"
  // does.
  memcpy(&b[8], tag, 4);
  put_le32(b, 12, info);
  // The length counts the data alone: a record of 8 data bytes takes 28 bytes in the file.
  put_le32(b, 16, data_len);
  return b;
}

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

constexpr uint32_t kChipMask = 0x00010000;

TEST(ImageFormat, NcsiChains) {
  const Bytes common = record("nccm", kChipMask, 8);
  const Bytes libx = record("nclx", kChipMask, 4);
  const Bytes libe = record("ncle", kChipMask, 4);
  const Bytes unmasked_lib = record("nclx", 0, 4);
  Bytes wrap = record("nccm", kChipMask, 0);
  // A walk that added in 32 bits would stay on this record forever; the valid library behind it
  // must not rescue the file.
  put_le32(wrap, 16, 0xFFFFFFEC);  // 20 + length wraps to 0 in 32 bits
  Bytes odd = cat({common, libx});
  // Both needed images are present, yet the file is refused: bytes after the last record must
  // themselves start a record.
  odd.resize(odd.size() + 3);  // zero tail, as past the end of a short file
  const struct {
    const char* name;
    Bytes file;
    bool valid;
  } cases[] = {
      {"common and library X", cat({common, libx}), true},
      {"common and library E", cat({libe, common}), true},
      {"common alone", common, false},
      {"library without chip mask does not count", cat({common, unmasked_lib}), false},
      {"record header past the end", Bytes(common.begin(), common.begin() + 12), false},
      {"data past the end", cat({common, Bytes(libx.begin(), libx.end() - 1)}), false},
      {"length that wraps in 32 bits", cat({wrap, libx}), false},
      {"zero bytes where the next magic stands", odd, false},
      {"empty", Bytes(), false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.valid, FwupgVm2::IsNCSIImage(c.file.data(), c.file.size())) << c.name;
}

Bytes format2_common(const char* banner, uint32_t word136, uint32_t word140) {
  // The record is 144 bytes in all, so it ends right after the word at 140.
  Bytes b = record("nccm", kChipMask, 144 - FwupgVm2::kImageHeaderSize);
  char text[12] = {};
  // At most 12 characters are taken and no terminator is needed; a shorter banner leaves zeros
  // behind it.
  memcpy(text, banner, strnlen(banner, 12));
  // "NCSI" is stored as "ISCN" at 124, and the major digit, character 5 of the text, lands at 130.
  for (int w = 0; w < 3; ++w)  // each word stored byte-reversed
    for (int i = 0; i < 4; ++i) b[124 + w * 4 + 3 - i] = static_cast<uint8_t>(text[w * 4 + i]);
  put_le32(b, 136, word136);
  put_le32(b, 140, word140);
  return b;
}

TEST(ImageFormat, NcsiFormat2ReadsTheVersionWordTheBannerNames) {
  // The two version words always differ, so reading the wrong offset flips the result. The last
  // row also holds the limit: 0x01000605 fails where 0x01000606 passes.
  const struct {
    const char* name;
    Bytes file;
    bool format2;
  } cases[] = {
      {"banner 6 reads offset 140", format2_common("NCSI 6.0.1", 0, 0x01000606), true},
      {"banner 6 ignores offset 136", format2_common("NCSI 6.0.1", 0x01000606, 0), false},
      {"banner 5 reads offset 136", format2_common("NCSI 5.2.1", 0x01000606, 0), true},
      {"no banner reads offset 136", format2_common("", 0x01000605, 0x02000000), false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.format2, FwupgVm2::IsNCSIFormat2(c.file.data(), c.file.size())) << c.name;
  // Format 2 needs the common image alone.
  Bytes alone = format2_common("NCSI 6.1.0", 0, 0x01000700);
  EXPECT_TRUE(FwupgVm2::IsNCSIImage(alone.data(), alone.size()));
  // One byte short of the end of the word at 140.
  Bytes short_file(143, 0);
  EXPECT_FALSE(FwupgVm2::IsNCSIFormat2(short_file.data(), short_file.size()));
}

Bytes option_rom(uint16_t vendor, uint16_t device, uint8_t code_type) {
  Bytes b(64, 0);
  b[0] = 0x55;
  b[1] = 0xAA;
  // Offset of the PCI data structure; its high byte, at 25, stays zero.
  b[24] = 0x20;
  memcpy(&b[0x20], "PCIR", 4);
  b[0x24] = vendor & 0xFF;
  b[0x25] = vendor >> 8;
  b[0x26] = device & 0xFF;
  b[0x27] = device >> 8;
  b[0x20 + 20] = code_type;
  return b;
}

TEST(ImageFormat, BootAgentOptionRoms) {
  Bytes truncated = option_rom(kEarlierVendorId, 0x46A0, 0);
  // Leaves 52 bytes, so the code type at index 52 is the first one missing.
  truncated.resize(0x20 + 20);
  Bytes far_pcir = option_rom(kEarlierVendorId, 0x46A0, 0);
  far_pcir[24] = 0xF0;
  // Code type decides how far the ids count: 0 takes several devices, 1 takes 0x46A0 but not
  // 0x46A4, and 3 ignores the device yet still checks the vendor.
  const struct {
    const char* name;
    Bytes rom;
    bool valid;
  } cases[] = {
      {"PC image of a served chip", option_rom(kEarlierVendorId, 0x46A0, 0), true},
      {"PC image of the maker", option_rom(kOrvaneVendorId, 0x3414, 0), true},
      {"PC image of another chip", option_rom(kEarlierVendorId, 0x1234, 0), false},
      {"open firmware of chip 46020", option_rom(kEarlierVendorId, 0x46A0, 1), true},
      {"open firmware of another chip", option_rom(kEarlierVendorId, 0x46A4, 1), false},
      {"EFI image, any device id", option_rom(kEarlierVendorId, 0x9999, 3), true},
      {"EFI image of another vendor", option_rom(0x1F5C, 0x46A0, 3), false},
      {"unknown code type", option_rom(kEarlierVendorId, 0x46A0, 2), false},
      {"code type past the end", truncated, false},
      {"PCI data structure past the end", far_pcir, false},
      {"no signature", Bytes(64, 0), false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.valid, FwupgVm2::IsUBAImage(c.rom.data(), c.rom.size())) << c.name;
}

TEST(ImageFormat, HeaderKinds) {
  Bytes l2t = record("\0l2t", 0, 4);
  Bytes v3 = record("\0bc1", 0, 4, 3);
  EXPECT_TRUE(FwupgVm2::IsL2TImage(l2t.data(), l2t.size()));
  // The PHY check accepts a record with another kind's tag, so it cannot tell PHY files from other
  // records.
  EXPECT_TRUE(FwupgVm2::IsPhyImage(l2t.data(), l2t.size()));
  EXPECT_TRUE(FwupgVm2::IsW6orW7Image(l2t.data(), l2t.size()));
  EXPECT_FALSE(FwupgVm2::IsL2TImage(v3.data(), v3.size()));
  EXPECT_FALSE(FwupgVm2::IsW6orW7Image(v3.data(), v3.size()));
  // The tag ends at byte 12, so every shorter length cuts it; magic and format need only 8 bytes,
  // hence the inner limit.
  for (size_t n = 0; n < 12; ++n) {  // truncated at every header field
    EXPECT_FALSE(FwupgVm2::IsL2TImage(l2t.data(), n)) << n;
    if (n < 8) {
      EXPECT_FALSE(FwupgVm2::IsW6orW7Image(l2t.data(), n)) << n;
    }
  }
  Bytes five = {0xAA, 0x55, 0x99, 0x66, 0x01};
  EXPECT_TRUE(FwupgVm2::IsPhyImage(five.data(), five.size()));
  EXPECT_FALSE(FwupgVm2::IsW6orW7Image(five.data(), five.size()));
}

Bytes dump_with_filler(size_t blocks, uint32_t filler_a, uint32_t filler_b) {
  Bytes out;
  for (size_t i = 0; i < blocks; ++i) {
    // Each block starts 7 higher than the one before, so a block moved to the wrong place shows in
    // its bytes.
    for (int k = 0; k < 256; ++k) out.push_back(static_cast<uint8_t>(i * 7 + k));
    size_t at = out.size();
    put_le32(out, at, filler_a);
    put_le32(out, at + 4, filler_b);
  }
  return out;
}

TEST(AtmelStrip, FillerAfterEveryBlockIsDropped) {
  Bytes dump = dump_with_filler(2, 0x46304630, 0x46304630);
  ASSERT_EQ(528u, dump.size());
  uint32_t n = 0;
  ASSERT_EQ(1, atmel_8B_strip(dump.data(), dump.size(), &n));
  EXPECT_EQ(512u, n);
  for (int k = 0; k < 256; ++k) {
    EXPECT_EQ(static_cast<uint8_t>(k), dump[k]);
    // The second block began at 264 and has moved down over the first filler.
    EXPECT_EQ(static_cast<uint8_t>(7 + k), dump[256 + k]);
  }
}

TEST(AtmelStrip, EdgeCases) {
  const Bytes one_block = dump_with_filler(1, 0x46304630, 0x46304630);
  const struct {
    const char* name;
    Bytes dump;
    uint32_t stripped;
  } cases[] = {
      {"3414 filler", dump_with_filler(1, 0x34143414, 0x34143414), 256},
      {"mixed filler words are data", dump_with_filler(1, 0x46304630, 0x34143414), 264},
      {"four filler bytes are kept", Bytes(one_block.begin(), one_block.begin() + 260), 260},
      {"short piece unchanged", Bytes(100, 1), 100},
  };
  for (const auto& c : cases) {
    // The strip works in place and the table is const, so each case runs on a copy.
    Bytes d = c.dump;
    uint32_t n = 0;
    ASSERT_EQ(1, atmel_8B_strip(d.data(), d.size(), &n)) << c.name;
    EXPECT_EQ(c.stripped, n) << c.name;
  }
  // 8192 blocks of 264 bytes shrink to 8192 of 256.
  Bytes big = dump_with_filler(8192, 0x46304630, 0x46304630);
  ASSERT_EQ(2162688u, big.size());
  uint32_t n = 0;
  ASSERT_EQ(1, atmel_8B_strip(big.data(), big.size(), &n));
  EXPECT_EQ(2u * 1024 * 1024, n);
}

TEST(SwapBufHelp, SwapsWholeWordsAndRestoresThem) {
  Bytes b = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  const Bytes original = b;
  {
    // The swap happens on construction and is undone when the scope ends; bytes 9 and 10 form no
    // whole word and stay put.
    FwupgVm2::SwapBufHelp swap(b.data(), b.size(), true);
    EXPECT_EQ((Bytes{4, 3, 2, 1, 8, 7, 6, 5, 9, 10}), b);
  }
  EXPECT_EQ(original, b);
  {
    FwupgVm2::SwapBufHelp keep(b.data(), b.size(), false);
    EXPECT_EQ(original, b);
  }
  // With the flag false the destructor must not swap either.
  EXPECT_EQ(original, b);
}

}  // namespace
