#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "family2130/directory.h"
#include "family2130/nvram_bytes.h"
#include "lynt_fixture.h"
#include "tests/support/nvram2130_image.h"
#include "tests/support/write_faults.h"

namespace {

using nvram2130::Image;
using nvram2130::Layout;
using Bytes = std::vector<uint8_t>;

constexpr uint32_t kTulip = 0x2173000;   // no region B
constexpr uint32_t kDorvik = 0x2147000;  // region B

Bytes bytes(size_t n, uint8_t seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + i * 13);
  return b;
}

class DirectoryTest : public lynttest::LyntHost {
 protected:
  void begin_with(const Layout& l, uint32_t chip = kTulip) {
    sim::lynt::ChipSetup s;
    s.chip_rev_id = chip;
    s.nvm = nvram2130::build(l);
    begin(s);
    r_ = copy();
  }
  // Another NVRAM (and chip revision) on the same port.
  void reload(const Layout& l, uint32_t chip) {
    nvm() = nvram2130::build(l);
    r_ = copy();
    r_.chip_rev_id = chip;
    host_.clear_net_requests();
  }
  uint32_t area() const { return r_.chip_rev_id == kDorvik ? 0x28C : 0x200; }
  std::vector<std::string> problems() { return nvram2130::validate(nvm(), area()); }
  Bytes at(uint32_t off, size_t n) { return Bytes(nvm().begin() + off, nvm().begin() + off + n); }
  ADAPTER_INFO r_;
};

TEST(DirectoryChecksum, TwosComplementOfTheByteSum) {
  const uint8_t b[] = {0x10, 0x20, 0xF0};
  EXPECT_EQ(util_2s_complement(b, 3, 0), 0x20);
  EXPECT_EQ(util_2s_complement(b, 3, 1), 0xE0);
}

TEST(DirectoryValidator, SeesEachBrokenCheck) {
  Layout l;
  l.primary = {Image{6, 0x400, bytes(32, 1)}};
  const Bytes good = nvram2130::build(l);
  EXPECT_TRUE(nvram2130::validate(good, 0x200).empty());
  struct Case {
    size_t at;
    const char* problem;
  } cases[] = {{3, "bootstrap magic"}, {17, "bootstrap CRC"}, {0x20, "directory checksum"},
               {0x90, "manufacturing CRC"}};
  for (const Case& c : cases) {
    Bytes b = good;
    b[c.at] ^= 1;
    auto p = nvram2130::validate(b, 0x200);
    EXPECT_NE(std::find(p.begin(), p.end(), c.problem), p.end()) << c.problem;
  }
}

TEST_F(DirectoryTest, ChecksumsAreRecomputedFromTheNvram) {
  Layout l;
  l.primary = {Image{6, 0x400, bytes(32, 1)}};
  begin_with(l);
  nvm()[0x14 + 4] = 9;  // change the directory behind the checksums' back
  nvm()[0x80] ^= 0x55;
  ASSERT_FALSE(problems().empty());
  EXPECT_EQ(DirUpdateChecksum(&r_), 0u);
  EXPECT_TRUE(problems().empty());
  uint8_t sum = 0;
  for (uint32_t i = 0x14; i < 0x74; ++i) sum = static_cast<uint8_t>(sum + nvm()[i]);
  EXPECT_EQ(static_cast<uint8_t>(sum + nvm()[0x75]), 0);
  EXPECT_EQ(f2130::le32(&nvm()[0xFC]), nvram2130::reference_crc(&nvm()[0x74], 136));
}

TEST_F(DirectoryTest, FirstImageGoesTo200OrTo28CWithRegionB) {
  begin_with(Layout{});
  for (uint32_t chip : {kTulip, kDorvik}) {
    SCOPED_TRACE(chip);
    Layout l;
    l.boot_start = 0x1000;
    l.region_b = chip == kDorvik;
    reload(l, chip);
    const Bytes img = bytes(40, 3);
    ASSERT_EQ(DirWrite(&r_, 6, img.data(), 40, 0, 0, 0), 0u);
    const auto e = nvram2130::primary_entries(nvm())[0];
    EXPECT_EQ(e.offset, area());
    EXPECT_EQ(e.type, 6u);
    EXPECT_EQ(e.words, 10u);
    EXPECT_EQ(at(e.offset, 40), img);
    EXPECT_TRUE(problems().empty());
  }
}

TEST_F(DirectoryTest, TypeEightEndsTheAreaAndItsLengthIsNotUsedSpace) {
  Layout l;
  l.size = 0x4000;
  l.primary = {Image{8, 0x3000, bytes(0x800, 1)}, Image{6, 0x300, bytes(0x2C00, 2)}};
  begin_with(l);
  const Bytes img = bytes(0x100, 5);
  uint32_t off = 0;
  f2130::DirEntry dir[f2130::kAllEntries] = {};
  int index = 0;
  ASSERT_EQ(DirFindEntry(&r_, dir, 9, &index, true), 0u);
  EXPECT_EQ(index, 2);
  EXPECT_EQ(DirFindNvramSpace(&r_, dir, &off, 0xFC, true), 0u);
  EXPECT_EQ(off, 0x2F00u) << "the last free bytes below the end marker";
  EXPECT_EQ(DirFindNvramSpace(&r_, dir, &off, 0x104, true), 241u)
      << "nothing may pass 0x3000, though the marker's own bytes are not counted as used";
}

TEST_F(DirectoryTest, RewritingATypeReusesItsIndexAndItsSpace) {
  Layout l;
  l.size = 0x1000;
  l.primary = {Image{6, 0x300, bytes(0x400, 1)}, Image{9, 0x700, bytes(0x800, 2)}};
  begin_with(l);
  const Bytes img = bytes(0x400, 9);
  ASSERT_EQ(DirWrite(&r_, 6, img.data(), 0x400, 0, 0, 0), 0u);
  const auto e = nvram2130::primary_entries(nvm());
  EXPECT_EQ(e[0].type, 6u);
  EXPECT_EQ(e[0].offset, 0x300u) << "the old image's bytes were free space";
  EXPECT_EQ(at(0x300, 0x400), img);
  EXPECT_EQ(e[1].offset, 0x700u);
  EXPECT_TRUE(problems().empty());
}

TEST_F(DirectoryTest, Type82CreatesTheExtendedDirectoryAtIndex80) {
  Layout l;
  l.primary = {Image{6, 0x300, bytes(0x40, 1)}};
  begin_with(l);
  const Bytes img = bytes(0x20, 4);
  ASSERT_EQ(DirWrite(&r_, 0x82, img.data(), 0x20, 0, 0, 0), 0u);
  const auto prim = nvram2130::primary_entries(nvm());
  EXPECT_EQ(prim[1].type, 0x10u);
  EXPECT_EQ(prim[1].words, 0x31u);
  const auto ext = nvram2130::extended_entries(nvm());
  ASSERT_EQ(ext.size(), 16u);
  EXPECT_EQ(ext[0].type, 0x82u);
  EXPECT_EQ(ext[0].words, 8u);
  EXPECT_EQ(at(ext[0].offset, 0x20), img);
  EXPECT_TRUE(problems().empty());

  f2130::DirEntry entries[8];
  for (int i = 0; i < 8; ++i) entries[i] = f2130::ReadEntry(&nvm()[0x14 + 12 * i]);
  EXPECT_EQ(DirFind(&r_, 0x82, entries), 0x80);
  EXPECT_EQ(DirFind(&r_, 0x83, entries), -1);
  EXPECT_EQ(DirErase(&r_, 0x82, entries), 0u);
  EXPECT_EQ(DirFind(&r_, 0x82, entries), -1);
  EXPECT_TRUE(problems().empty());
  EXPECT_EQ(DirErase(&r_, 0x82, entries), 247u);
}

TEST_F(DirectoryTest, NoFreeEntryGives239AndNoExtendedDirectoryFindsNothing) {
  Layout l;
  for (uint32_t i = 0; i < 8; ++i) l.primary.push_back(Image{1 + i, 0x300 + 0x40 * i, bytes(0x40, 1)});
  l.primary[7].type = 12;
  begin_with(l);
  f2130::DirEntry entries[8];
  for (int i = 0; i < 8; ++i) entries[i] = f2130::ReadEntry(&nvm()[0x14 + 12 * i]);
  EXPECT_EQ(DirFind(&r_, 0x83, entries), -1);
  const Bytes before = nvm();
  const Bytes img = bytes(16, 1);
  EXPECT_EQ(DirWrite(&r_, 0x83, img.data(), 16, 0, 0, 0), 239u);
  EXPECT_EQ(DirWrite(&r_, 0x14, img.data(), 16, 0, 0, 0), 239u);
  EXPECT_EQ(nvm(), before);
  EXPECT_EQ(eeprom_writes(), 0u);
}

TEST_F(DirectoryTest, BootCodeWithAnExtensionBlockCountsItsLengthAndEight) {
  Layout l;
  begin_with(l);
  f2130::put_be32(&nvm()[0x300], f2130::kBootstrapMagic);
  f2130::put_be32(&nvm()[0x304], 0x24);
  uint32_t start = 0, len = 0, ext = 0;
  ASSERT_EQ(DirNVRAMGetBootStartandLen(&r_, &start, &len, &ext), 0u);
  EXPECT_EQ(start, 0x200u);
  EXPECT_EQ(len, 0x100u + 0x24 + 8);
  EXPECT_EQ(ext, 1u);
}

// Gaps everywhere: the boot code and the images move down in offset order,
// the bootstrap gets the new start and CRC, and the extended directory
// written afterwards carries valid checksums.
TEST_F(DirectoryTest, CompactionMovesTheBootCodeAndTheExtendedDirectoryIsValid) {
  // Four gaps of 0x80 bytes: none holds the 196-byte extended directory.
  Layout l;
  l.size = 0x1000;
  l.boot_start = 0x280;
  l.boot_words = 0x100;  // 0x280..0x680
  l.primary = {Image{6, 0x700, bytes(0x400, 1)}, Image{9, 0xB80, bytes(0x300, 2)},
               Image{1, 0xF00, bytes(0x80, 3)}};
  begin_with(l);
  const Bytes boot = at(0x280, 0x400);
  const Bytes img = bytes(0x40, 7);
  ASSERT_EQ(DirWrite(&r_, 0x82, img.data(), 0x40, 0, 0, 0), 0u);
  EXPECT_TRUE(problems().empty()) << ::testing::PrintToString(problems());
  EXPECT_EQ(f2130::be32(&nvm()[12]), 0x200u) << "the boot code moved down";
  EXPECT_EQ(at(0x200, 0x400), boot);
  const auto prim = nvram2130::primary_entries(nvm());
  EXPECT_EQ(prim[3].type, 0x10u);
  EXPECT_EQ(prim[3].offset, 0x600u) << "in the gap the move joined";
  EXPECT_EQ(at(prim[0].offset, 0x400), bytes(0x400, 1));
  EXPECT_EQ(at(prim[1].offset, 0x300), bytes(0x300, 2));
  EXPECT_EQ(at(prim[2].offset, 0x80), bytes(0x80, 3));
  const auto ext = nvram2130::extended_entries(nvm());
  EXPECT_EQ(ext[0].type, 0x82u);
  EXPECT_EQ(at(ext[0].offset, 0x40), img);
}

TEST_F(DirectoryTest, NotEnoughRoomEvenCompactedIs241AndNothingIsWritten) {
  Layout l;
  l.size = 0x1000;
  l.primary = {Image{6, 0x400, bytes(0x800, 1)}};
  begin_with(l);
  const Bytes before = nvm();
  const Bytes img = bytes(0x800, 2);
  EXPECT_EQ(DirWrite(&r_, 9, img.data(), 0x800, 0, 0, 0), 241u);
  EXPECT_EQ(nvm(), before);
}

TEST_F(DirectoryTest, EntriesPastTheNvramSizeAreRefusedAndNothingIsWritten) {
  begin_with(Layout{});
  for (uint32_t offset : {0x1F00u, 0xFFFFFF00u}) {
    SCOPED_TRACE(offset);
    Layout l;
    l.size = 0x2000;
    l.primary = {Image{6, 0x300, bytes(0x100, 1)}};
    reload(l, kTulip);
    f2130::put_be32(&nvm()[0x14 + 12 + 4], 9u << 24 | 0x100);  // 1 KB at offset
    f2130::put_be32(&nvm()[0x14 + 12 + 8], offset);
    ASSERT_EQ(DirUpdateChecksum(&r_), 0u);
    host_.clear_net_requests();
    const Bytes before = nvm();
    const Bytes img = bytes(0x1800, 2);
    EXPECT_EQ(DirWrite(&r_, 11, img.data(), 0x1800, 0, 0, 0), 58u);
    EXPECT_EQ(nvm(), before);
    EXPECT_EQ(eeprom_writes(), 0u);
  }
}

TEST_F(DirectoryTest, ALengthThatIsNoWholeWordIsPaddedWithoutReadingPastTheCallersBytes) {
  Layout l;
  begin_with(l);
  // Exactly five bytes on the heap: a read of eight shows under the address sanitizer.
  std::unique_ptr<uint8_t[]> five(new uint8_t[5]{1, 2, 3, 4, 5});
  ASSERT_EQ(DirWrite(&r_, 6, five.get(), 5, 0, 0, 0), 0u);
  const auto e = nvram2130::primary_entries(nvm())[0];
  EXPECT_EQ(e.words, 2u);
  EXPECT_EQ(at(e.offset, 8), (Bytes{1, 2, 3, 4, 5, 0, 0, 0}));
  EXPECT_EQ(DirWrite(&r_, 6, five.get(), 0, 0, 0, 0), 5u);
  EXPECT_EQ(DirWrite(&r_, 0x100, five.get(), 5, 0, 0, 0), 5u);
}

// The n-th NVRAM write of a directory update (two images moved, then the
// image, its entry and the checksums) fails, for every n of the run: the
// failure is reported and nothing is written after it; every image the
// directory lists reads back whole (moved images are listed at their new
// place only once they are there); the checksums are valid, or only the
// directory checksum is stale (a move or the entry was recorded, its
// checksum write failed), which the next update puts right. A torn
// checksum write can also leave the manufacturing block that holds the
// directory checksum under its old CRC: one request of 0x8C bytes is all
// the part offers, and the next update rewrites the block whole.
TEST_F(DirectoryTest, FaultPlanOverADirectoryUpdate) {
  Layout l;
  l.size = 0x1000;
  l.boot_start = 0x300;
  l.boot_words = 0x40;  // 0x300..0x400
  l.primary = {Image{6, 0x500, bytes(0x100, 1)}, Image{9, 0x700, bytes(0x100, 2)},
               Image{8, 0x900, bytes(0x40, 3)}};
  begin_with(l);
  const Bytes original = nvm();
  const Bytes boot = at(0x300, 0x100);
  const Bytes img = bytes(0x280, 5);
  chip_.adapter->log_nvm_writes = true;
  ASSERT_EQ(DirWrite(&r_, 11, img.data(), 0x280, 0, 0, 0), 0u);
  chip_.adapter->log_nvm_writes = false;
  ASSERT_TRUE(problems().empty());
  EXPECT_EQ(f2130::be32(&nvm()[12]), 0x200u);
  const auto clean = chip_.adapter->nvm_write_log;
  const uint64_t writes = clean.size();
  ASSERT_GE(writes, 8u) << "two moves with their records, a checksum, image, entry, checksum";

  bool torn = false;
  auto whole = [&](const char* when) {
    SCOPED_TRACE(when);
    const uint32_t start = f2130::be32(&nvm()[12]);
    EXPECT_EQ(at(start, 0x100), boot);
    for (const auto& e : nvram2130::primary_entries(nvm())) {
      if (!e.words || e.type == 8) continue;
      const Bytes want = e.type == 6 ? bytes(0x100, 1) : e.type == 9 ? bytes(0x100, 2) : img;
      EXPECT_EQ(at(e.offset, want.size()), want) << "type " << e.type;
    }
    auto p = problems();
    const std::vector<std::string> stale{"directory checksum"}, torn_block{"manufacturing CRC"},
        both{"directory checksum", "manufacturing CRC"};
    EXPECT_TRUE(p.empty() || p == stale || (torn && (p == torn_block || p == both)))
        << ::testing::PrintToString(p);
  };
  // Whole failures, then torn ones: half of the failing request lands.
  for (const testsupport::WriteFault& f : testsupport::kWriteFaults) {
    torn = f.partial != 0;
    for (uint64_t n = 1; n <= writes; ++n) {
      SCOPED_TRACE(std::string(f.name) + " write " + std::to_string(n));
      nvm() = original;
      const uint64_t base = chip_.adapter->nvm_writes();
      chip_.adapter->fail_nvm_write(static_cast<unsigned>(n), EIO, f.partial);
      ADAPTER_INFO r = copy();
      EXPECT_NE(DirWrite(&r, 11, img.data(), 0x280, 0, 0, 0), 0u);
      EXPECT_EQ(chip_.adapter->nvm_writes() - base, n) << "nothing is written after the failure";
      whole("after the failure");
      ADAPTER_INFO again = copy();
      ASSERT_EQ(DirWrite(&again, 11, img.data(), 0x280, 0, 0, 0), 0u);
      EXPECT_TRUE(problems().empty());
      whole("after the next update");
    }
  }
}

// An image of an extended-directory type: the image, its entry, the
// extended checksum, the directory checksum. Each write fails in turn,
// whole or torn (half of it lands): the failure is reported; once the
// entry may be recorded, a failure erases it again, so no entry names an
// image whose checksums were not sealed; the other images stay whole.
TEST_F(DirectoryTest, FaultPlanOverAnExtendedDirectoryEntry) {
  Layout l;
  l.size = 0x1000;
  l.primary = {Image{6, 0x300, bytes(0x40, 1)}};
  l.ext_offset = 0x400;
  l.extended = {Image{0x82, 0x500, bytes(0x40, 2)}};
  begin_with(l);
  ASSERT_TRUE(problems().empty()) << ::testing::PrintToString(problems());
  const Bytes original = nvm();
  const Bytes img = bytes(0x40, 5);
  chip_.adapter->log_nvm_writes = true;
  chip_.adapter->nvm_write_log.clear();
  ASSERT_EQ(DirWrite(&r_, 0x83, img.data(), 0x40, 0, 0, 0), 0u);
  chip_.adapter->log_nvm_writes = false;
  ASSERT_TRUE(problems().empty());
  const auto clean = chip_.adapter->nvm_write_log;
  ASSERT_GE(clean.size(), 3u) << "image, entry, extended checksum";
  auto listed = [&](uint32_t type) {
    for (const auto& e : nvram2130::extended_entries(nvm()))
      if (e.words && e.type == type) return true;
    return false;
  };
  for (const testsupport::WriteFault& f : testsupport::kWriteFaults) {
    for (size_t n = 1; n <= clean.size(); ++n) {
      SCOPED_TRACE(std::string(f.name) + " write " + std::to_string(n));
      nvm() = original;
      chip_.adapter->fail_nvm_write(static_cast<unsigned>(n), EIO, f.partial);
      ADAPTER_INFO r = copy();
      EXPECT_NE(DirWrite(&r, 0x83, img.data(), 0x40, 0, 0, 0), 0u);
      EXPECT_FALSE(listed(0x83)) << "an entry left without its sealed checksums";
      EXPECT_TRUE(listed(0x82));
      EXPECT_EQ(at(0x500, 0x40), bytes(0x40, 2));
      EXPECT_EQ(at(0x300, 0x40), bytes(0x40, 1));
      EXPECT_TRUE(problems().empty()) << ::testing::PrintToString(problems());
      ADAPTER_INFO again = copy();
      ASSERT_EQ(DirWrite(&again, 0x83, img.data(), 0x40, 0, 0, 0), 0u);
      EXPECT_TRUE(listed(0x83));
      EXPECT_TRUE(problems().empty());
    }
  }
}

}  // namespace
