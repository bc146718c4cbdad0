// Directory copies, the NVM checksum and the image store.
#include <zlib.h>

#include "family483xx/family483xx.h"
#include "family483xx/nvm_cfg1.h"
#include "family483xx/nvm_dir.h"
#include "tests/family483xx/w8_fixture.h"

namespace {

using sim::w8::DirEntry;
using w8test::W8Test;

// Exercises the NVM directory from checksum to upload: which of the two directory copies is
// active, how an image is found by type, and what storing an image leaves behind. Most tests write
// directory copies into the simulated NVM with chosen sequence numbers and then ask the lookup
// functions for the result. An entry is a type, an offset and a length, and the two listed here
// are why the count column below is normally 2.
const std::vector<DirEntry> kEntries = {{12, 0x2000, 4096}, {10, 0x10000, 4240}};

TEST(NvmChecksum, IsTheFoundationCrcOfTheReversedWordsByteSwapped) {
  uint32_t crc = 0;
  ASSERT_EQ(compute_crc_from_buf(reinterpret_cast<const uint8_t*>("abcdefgh"), 8, &crc), 0u);
  EXPECT_EQ(crc, 0x438CC6D7u);
  // The same rule through zlib, on longer buffers: below, at and across
  // the slices the words are reversed in, from an odd address.
  for (size_t n : {size_t{64}, size_t{4092}, size_t{4096}, size_t{4100}, size_t{12300}}) {
    // One spare byte lets the data start at an odd address.
    std::vector<uint8_t> store(n + 1), r(n);
    uint8_t* b = store.data() + 1;
    // i * 7 repeats every 256 bytes, so 4096-byte slices would look alike; adding i >> 9 makes
    // each differ, and a slice read twice or out of order changes the CRC.
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 7 + 1 + (i >> 9));
    // Reverses the bytes within each word: r[4] comes from b[7] and r[5] from b[6], so "abcdefgh"
    // would become "dcbahgfe".
    for (size_t i = 0; i < n; ++i) r[i] = b[(i & ~size_t{3}) + 3 - (i & 3)];
    uint32_t z = static_cast<uint32_t>(crc32(0, r.data(), static_cast<uInt>(r.size())));
    ASSERT_EQ(compute_crc_from_buf(b, static_cast<uint32_t>(n), &crc), 0u);
    EXPECT_EQ(crc, __builtin_bswap32(z)) << n << " bytes";
  }
  EXPECT_NE(compute_crc_from_buf(reinterpret_cast<const uint8_t*>("abcdefgh"), 6, &crc), 0u)
      << "whole words only";
}

TEST_F(W8Test, TheCopyChoiceFollowsSequenceCandidacyAndChecksum) {
  add();
  // The higher sequence number wins if its copy is a candidate with a good checksum. Compared as
  // signed, 0x80000000 is negative and loses to 1; a tie goes to copy 0. If neither copy qualifies
  // the call returns 1.
  struct Case {
    const char* name;
    uint32_t seq0, count0;
    bool bad0;
    uint32_t seq1, count1;
    bool bad1;
    uint32_t rc, copy, next_mfw;
  } cases[] = {
      {"5 and 7", 5, 2, false, 7, 2, false, 0, 1, 1},
      {"copy 0 erased", 0xFFFFFFFF, 2, false, 3, 2, false, 0, 1, 1},
      {"copy 1 marked invalid", 4, 2, false, 0xFFFFFFFE, 2, false, 0, 0, 0},
      {"signed compare", 0x80000000, 2, false, 1, 2, false, 0, 1, 1},
      {"tie", 6, 2, false, 6, 2, false, 0, 0, 0},
      {"newer copy with a bad checksum", 2, 2, false, 9, 2, true, 0, 0, 0},
      {"count 100 is no candidate", 2, 100, false, 9, 100, false, 1, 0, 0},
      {"both bad", 2, 2, true, 3, 2, true, 1, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<DirEntry> e0 = kEntries, e1 = kEntries;
    sim::w8::put_dir(nvm(), 0, c.seq0, e0, c.bad0);
    sim::w8::put_dir(nvm(), 1, c.seq1, e1, c.bad1);
    // The header is rewritten after put_dir, which would otherwise put the true count of 2 back.
    if (c.count0 != 2) sim::w8::put_dir_header(nvm(), 0, c.seq0, c.count0);
    if (c.count1 != 2) sim::w8::put_dir_header(nvm(), 1, c.seq1, c.count1);
    // 99 is no valid copy number, so a successful call has to write both outputs.
    uint32_t copy = 99, next = 99;
    ASSERT_EQ(get_active_dir(ifname(), &copy, &next), c.rc);
    if (c.rc == 0) {
      EXPECT_EQ(copy, c.copy);
      EXPECT_EQ(next, c.next_mfw);
    }
  }
}

// An empty directory can still be the active copy, since the choice does not ask for entries. Copy
// 1 is made bad so that copy 0 is the one left; loading the whole directory then returns 1.
TEST_F(W8Test, ACopyWithNoImagesIsChosenButFailsTheFullRead) {
  add();
  sim::w8::put_dir(nvm(), 0, 8, {});
  sim::w8::put_dir(nvm(), 1, 2, kEntries, true);
  uint32_t copy = 9;
  ASSERT_EQ(get_active_dir(ifname(), &copy, nullptr), 0u);
  EXPECT_EQ(copy, 0u);
  std::vector<uint8_t> dir;
  EXPECT_EQ(alloc_and_get_nvm_dir(ifname(), dir), 1u);
}

TEST_F(W8Test, WithoutAValidCopyTheDefaultDirectoryServes) {
  add();
  sim::w8::put_dir(nvm(), 0, 1, kEntries, true);
  sim::w8::put_dir(nvm(), 1, 2, kEntries, true);
  uint32_t off = 0, len = 0;
  EXPECT_EQ(nvm_find_image(ifname(), 10, &off, &len, nullptr), 1u);
  ASSERT_EQ(nvm_find_image(ifname(), 12, &off, &len, nullptr), 0u);
  EXPECT_EQ(off, 0x2000u);
  // A length of 36 shows that the entry came from the default directory; the entries in the bad
  // copies give 4096 for type 12. Type 10 has no default entry, hence the 1 above.
  EXPECT_EQ(len, 36u);
}

TEST_F(W8Test, TheFirstEntryOfADuplicatedTypeWins) {
  add();
  sim::w8::put_dir(nvm(), 0, 5, {{12, 0x2000, 4096}, {10, 0x20000, 16}, {10, 0x30000, 32}});
  std::vector<uint8_t> dir;
  ASSERT_EQ(alloc_and_get_nvm_dir(ifname(), dir), 0u);
  uint32_t off = 0, len = 0, idx = 0;
  // Searches the directory already loaded into dir. The index counts from 0 over all entries, so
  // the first type 10 entry, after type 12, is number 1.
  ASSERT_EQ(nvm_find_image_and_index(ifname(), 10, &off, &len, &dir, &idx), 0u);
  EXPECT_EQ(off, 0x20000u);
  EXPECT_EQ(len, 16u);
  EXPECT_EQ(idx, 1u);
}

TEST_F(W8Test, StoringByOptionUploadsTheTypeWithARoundedLength) {
  add();
  std::vector<uint8_t> image(4238, 0x5A);
  EXPECT_EQ(nvm_store_cfg(ifname(), "DEFAULT_CFG", image.data(), 4238), 1u) << "names do not count";
  // The unknown option is refused before a command reaches the MCP.
  EXPECT_TRUE(mcp().commands.empty());
  ASSERT_EQ(nvm_store_cfg(ifname(), "-def_cfg", image.data(), 4238), 0u);
  // The header the MCP got: magic, version 3, type 26, length 4240.
  std::vector<uint8_t> h = w8dir::image_header(26, 4238);
  EXPECT_EQ(nvm_cfg1::load_word(h.data(), 24), 4240u);
  ASSERT_EQ(fn_.driver->flashed.size(), 3u);
  const std::string& put = fn_.driver->flashed[1].second;
  // The header sits at byte 28 of the second flashed piece and must match to the last byte.
  EXPECT_EQ(put.substr(28), std::string(h.begin(), h.end()));
  uint32_t off = 0, len = 0;
  ASSERT_EQ(nvm_find_image(ifname(), 26, &off, &len, nullptr), 0u);
  // 4240 bytes of image and 4 of checksum make 4244.
  EXPECT_EQ(len, 4240u + 4) << "the MCP keeps what the header announced and seals it";
  EXPECT_EQ(nvm()[off], 0x5A);
}

}  // namespace
