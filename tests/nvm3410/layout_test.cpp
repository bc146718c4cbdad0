// The family 3410 NVM map: block CRCs, the directory, buffered addresses,
// sectioned files, host files and the virtual NVM buffer.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <fstream>
#include <string>

#include "nvm3410/layout.h"
#include "tests/support/engine_capture.h"
#include "tests/support/nvm3410_builder.h"

namespace {

using namespace testsupport;
using namespace nvm3410;

// Ties three views of one CRC together: the numeric CRC-32 of the 16 record bytes, the
// byte-swapped value compute_image_crc reports, and the four bytes in the NVM. The record reads as
// the big-endian words 0x669955AA, 0x08000000, 0x80 and 0x600.
TEST(Nvm3410Layout, BootstrapExampleCrcIsTheStandardCrcStoredLeastSignificantFirst) {
  const Bytes record = {0x66, 0x99, 0x55, 0xAA, 0x08, 0, 0, 0, 0, 0, 0, 0x80, 0, 0, 0x06, 0};
  Bytes nvm = Nvm3410Builder(0x1000).seal().bytes();
  std::copy(record.begin(), record.end(), nvm.begin());
  Nvm3410Rig rig(nvm);
  uint32_t computed = 0, stored = 0;
  // The count 0x14 covers the CRC word too: 16 bytes are summed and the word at 0x10 is returned
  // as stored. That word still belongs to the builder's own record, because only 16 bytes were
  // copied over it, so just the computed value is checked here.
  ASSERT_EQ(compute_image_crc(rig.rec(), 0, 0x14, &computed, &stored), 0);
  // CRC-32 0x91AF1B73 stored as 73 1B AF 91: the host value of that NVM word.
  EXPECT_EQ(crc32_of(nvm, 0, 16), 0x91AF1B73u);
  EXPECT_EQ(computed, 0x731BAF91u);
  // Least significant byte first: 0x91AF1B73 goes in as 73 1B AF 91, which read as a big-endian
  // word is the computed 0x731BAF91.
  rig.nvm[0x10] = 0x73, rig.nvm[0x11] = 0x1B, rig.nvm[0x12] = 0xAF, rig.nvm[0x13] = 0x91;
  ASSERT_EQ(compute_image_crc(rig.rec(), 0, 0x14, &computed, &stored), 0);
  EXPECT_EQ(computed, stored);
  EXPECT_TRUE(block_ok(rig.nvm, 0, 0x14));
}

TEST(Nvm3410Layout, ImageCrcRefusesCountsThatAreNoWordMultiple) {
  Nvm3410Rig rig(Nvm3410Builder(0x1000).bytes());
  EXPECT_EQ(compute_image_crc(rig.rec(), 0x100, 0x102, nullptr, nullptr), -1);
  // Makes the first read fail. The count 0x100 is a word multiple, so this second -1 comes from
  // the read and not from the count check.
  rig.fail_read_at = 1;
  EXPECT_EQ(compute_image_crc(rig.rec(), 0x100, 0x100, nullptr, nullptr), -1);
}

// The search skips entry 0, which has the right type but no bytes, and stops at entry 3 before it
// reaches entry 5. The extra 0x01000000 in entry 3 shows that these attribute bits take no part in
// the match.
TEST(Nvm3410Layout, DirectorySearchFindsTheFirstNonEmptyEntryOfTheType) {
  Nvm3410Builder b(0x4000);
  b.entry(0, 0, 0x10000000, 0x600);  // byte count 0: empty whatever its type
  b.entry(3, 0, 0x10000000 | 0x01000000 | 0x40, 0);  // found although offset 0
  b.entry(5, 0, 0x10000000 | 0x80, 0x900);
  b.entry(6, 0, 0x20000001 | 0x80, 0xA00);
  Nvm3410Rig rig(b.seal().bytes());
  uint32_t index = 99;
  EXPECT_EQ(nvm_find_dir_entry_internal(rig.rec(), 0x10000000, &index), 0);
  EXPECT_EQ(index, 3u);
  EXPECT_EQ(nvm_find_dir_entry_internal(rig.rec(), 0x20000001, &index), 0);
  EXPECT_EQ(index, 6u);
  // The lowest bit belongs to the type: entry 6 was stored as 0x20000001, so a search for
  // 0x20000000 must not find it. A failed search also overwrites the index with 0xFFFFFFFF, so a
  // caller can't go on with the 6 left from the search before.
  EXPECT_EQ(nvm_find_dir_entry_internal(rig.rec(), 0x20000000, &index), -1);
  EXPECT_EQ(index, 0xFFFFFFFFu);
  // Emptiness depends on the byte count alone. Entry 0 carries a type and the offset 0x600 and
  // still counts as free.
  EXPECT_EQ(find_empty_entry(rig.rec(), &index), 0);
  EXPECT_EQ(index, 0u);
}

TEST(Nvm3410Layout, BootCodeTypeAndAboveAreRefusedWithoutReadingTheNvm) {
  Nvm3410Rig rig(Nvm3410Builder(0x1000).bytes());
  uint32_t index = 0;
  for (uint32_t type : {0xF0000000u, 0xF0000001u, 0xFFFFFFFFu})
    EXPECT_EQ(nvm_find_dir_entry_internal(rig.rec(), type, &index), -1);
  // The refusal has to come before the directory is loaded. A search that read first and compared
  // later would give the same -1 but fail here.
  EXPECT_EQ(rig.reads, 0);
}

TEST(Nvm3410Layout, EmptyDirectoryAnswersNoTypeAndEntryZeroIsFree) {
  Nvm3410Rig rig(Nvm3410Builder(0x1000).seal().bytes());
  uint32_t index = 7;
  for (const ImgRow& r : img_table) {
    // Rows of the refused types would answer -1 whatever the directory held, so they would prove
    // nothing about an empty one.
    if (r.type >= kTypeBootCode) continue;
    EXPECT_EQ(nvm_find_dir_entry_internal(rig.rec(), r.type, &index), -1) << r.name;
  }
  EXPECT_EQ(find_empty_entry(rig.rec(), &index), 0);
  EXPECT_EQ(index, 0u);
}

TEST(Nvm3410Layout, AFullDirectoryHasNoEmptyEntry) {
  Nvm3410Builder b(0x1000);
  // Indexes 0 to 15 are all the directory has. A small nonzero count is enough to make an entry
  // used, and the shared type and offset don't matter to find_empty_entry.
  for (uint32_t i = 0; i < 16; ++i) b.entry(i, 0, 0xA0000000 | 4, 0x600);
  Nvm3410Rig rig(b.bytes());
  uint32_t index = 0;
  EXPECT_EQ(find_empty_entry(rig.rec(), &index), -1);
}

TEST(Nvm3410Layout, DirInfoSplitsTheAttributeAndRefusesBadIndexes) {
  // The attribute is 0x7700022C: the top digit gives the type 0x70000000, the next one 0x07000000,
  // and the low bits the count 0x22C. Each part comes back in place, not shifted down.
  Nvm3410Rig rig(Nvm3410Builder(0x1000).entry(2, 0x08000000, 0x70000000 | 0x07000000 | 0x22C, 0x800).bytes());
  uint32_t offset = 0, count = 0, sram = 0, type = 0, env = 0;
  ASSERT_EQ(nvm_get_dir_info_internal(rig.rec(), 2, &offset, &count, &sram, &type, &env), 0);
  EXPECT_EQ(offset, 0x800u);
  EXPECT_EQ(count, 0x22Cu);
  EXPECT_EQ(sram, 0x08000000u);
  EXPECT_EQ(type, 0x70000000u);
  EXPECT_EQ(env, 0x07000000u);
  // Index 16 is the first one past the end. It gets its own return code and message, so a caller
  // can tell a bad index from the failed read tested below.
  EXPECT_EQ(nvm_get_dir_info_internal(rig.rec(), 16, nullptr, nullptr, nullptr, nullptr, nullptr), -1);
  EXPECT_EQ(g_uUpgRetCode, 30u);
  EXPECT_EQ(rig.result(), "Invalid NVM directory index.");
  // Clears the first message so that the next comparison sees only the text of the read failure.
  rig.reset_result();
  // fail_read_at counts reads from the start of the rig, so the next read is reads + 1 however
  // many were made before.
  rig.fail_read_at = rig.reads + 1;
  EXPECT_EQ(nvm_get_dir_info_internal(rig.rec(), 1, nullptr, nullptr, nullptr, nullptr, nullptr), -1);
  EXPECT_EQ(g_uUpgRetCode, 4u);
  EXPECT_EQ(rig.result(), "NVM read failed.");
}

// Buffered flash holds 264 bytes in each page, but pages start 512 apart in physical addresses.
// Linear to physical is (a / 264) * 512 + a % 264, and the way back uses 512 to split and 264 to
// multiply. On other flash both functions return the address unchanged unless the last argument
// forces the translation.
TEST(Nvm3410Layout, BufferedAddressesTranslateOnlyForBufferedFlashOrWhenForced) {
  Nvm3410Rig rig(Nvm3410Builder(0x1000).bytes());
  EXPECT_EQ(xlate_flash_phy_addr(rig.rec(), 264, 0), 264u);
  EXPECT_EQ(xlate_flash_virt_addr(rig.rec(), 0x307, 0), 0x307u);
  EXPECT_EQ(xlate_flash_phy_addr(rig.rec(), 264, 1), 512u);
  rig.set("NVM_TYPE", "BUFFERED");
  // 0x600 is 1536, which is 5 pages and 216 bytes, so it becomes 5 * 512 + 216 = 2776 = 0xAD8. The
  // pair 263 and 264 sits on both sides of the first page boundary.
  struct Case { uint32_t linear, physical; } cases[] = {{264, 512}, {0x600, 0xAD8}, {0, 0}, {263, 263}};
  for (const Case& c : cases) {
    EXPECT_EQ(xlate_flash_phy_addr(rig.rec(), c.linear, 0), c.physical);
    EXPECT_EQ(xlate_flash_virt_addr(rig.rec(), c.physical, 0), c.linear);
    EXPECT_EQ(linear_to_buffered(c.linear), c.physical);
  }
  // 0x307 is 775, the last used byte of the second page: 775 - 512 = 263, and 264 + 263 = 527.
  EXPECT_EQ(xlate_flash_virt_addr(rig.rec(), 0x307, 0), 527u);
}

// Builds a sectioned file header in little-endian words: the marker, the word that announces a
// sixth descriptor, then descriptors of 12 bytes from offset 16, each holding file offset, load
// address and length. Descriptors not given stay zero and so have length 0.
Bytes sectioned(std::initializer_list<std::array<uint32_t, 3>> sections, uint32_t sixth = 0) {
  Bytes f(0x200, 0);
  put_le32(f, 0, 0x45901011);
  put_le32(f, 4, sixth);
  int s = 0;
  for (const auto& d : sections) {
    for (int k = 0; k < 3; ++k) put_le32(f, 16 + 12 * s + 4 * k, d[k]);
    ++s;
  }
  return f;
}

TEST(Nvm3410Layout, FlatSizeOfASectionedFile) {
  Nvm3410Rig rig(Nvm3410Builder(0x1000).bytes());
  // The flat size is the span of load addresses, not the sum of the lengths. The second section
  // ends at 0x08000240, so the span is 0x240 including the gap from 0x100 to 0x200, while the
  // lengths add up to only 0x140.
  const Bytes f = sectioned({{0x58, 0x08000000, 0x100}, {0x158, 0x08000200, 0x40}});
  EXPECT_EQ(fw_size(rig.rec(), f.data(), static_cast<uint32_t>(f.size())), 0x240u);
  Bytes plain = f;
  plain[0] = 0;
  EXPECT_EQ(fw_size(rig.rec(), plain.data(), static_cast<uint32_t>(plain.size())), 0u);
  // A buffer too short for the header is no sectioned file.
  EXPECT_EQ(fw_size(rig.rec(), f.data(), 40), 0u);
  // The sixth descriptor counts only when word 1 says it is there; else its
  // place holds the first section's bytes.
  Bytes five = f;
  // Five descriptors fill offsets 16 to 75, so the sixth starts at 76. With it, the span ends at
  // 0x08001100 and the size grows from 0x240 to 0x1100.
  put_le32(five, 76 + 4, 0x08001000);
  put_le32(five, 76 + 8, 0x100);
  EXPECT_EQ(fw_size(rig.rec(), five.data(), static_cast<uint32_t>(five.size())), 0x240u);
  put_le32(five, 4, 1);
  EXPECT_EQ(fw_size(rig.rec(), five.data(), static_cast<uint32_t>(five.size())), 0x1100u);
}

// The same two entries give different answers by board number. Boards 3410 and 3412 answer 1 only
// after the 0x90000000 entry is added, while the other three need just the first two.
TEST(Nvm3410Layout, IpmiPresenceNeedsTheServiceImageOnlyOffTheDualPortBoards) {
  Nvm3410Builder b(0x4000);
  b.entry(0, 0, 0x70000000 | 0x22C, 0x600).entry(1, 0, 0x80000000 | 0x100, 0x900);
  for (uint32_t board : {3414u, 3418u, 46052u}) {
    Nvm3410Rig rig(b.bytes(), board);
    EXPECT_EQ(util_hasIPMI(rig.rec()), 1) << board;
  }
  for (uint32_t board : {3410u, 3412u}) {
    Nvm3410Rig rig(b.bytes(), board);
    EXPECT_EQ(util_hasIPMI(rig.rec()), 0) << board;
  }
  b.entry(2, 0, 0x90000000 | 0x100, 0xA00);
  Nvm3410Rig rig(b.bytes(), 3410);
  EXPECT_EQ(util_hasIPMI(rig.rec()), 1);
  EXPECT_EQ(util_hasPXE(rig.rec()), 0);
}

TEST(Nvm3410Layout, WordsFromAndToArraysInEitherOrder) {
  uint8_t b[8] = {};
  u32_to_array(1, b, 0, 0x669955AA);
  EXPECT_EQ(b[0], 0x66);
  EXPECT_EQ(u32_from_array(1, b, 0), 0x669955AAu);
  u32_to_array(0, b, 4, 0x11223344);
  EXPECT_EQ(b[4], 0x44);
  uint32_t w[1] = {0x11223344};
  // The length is in bytes. Taken as a word count, 4 would run past the one-element array.
  swap_bytes(w, 4);
  EXPECT_EQ(w[0], 0x44332211u);
}

TEST(Nvm3410Files, ReadGivesWhatTheFileHoldsUpToTheLengthAndFailsOnNoFile) {
  EngineCapture cap;
  const std::string path = cap.write("image.bin", std::string(10, 'x'));
  Nvm3410Rig rig(Nvm3410Builder(0x1000).bytes());
  uint8_t buf[16] = {};
  // Starts at a value no read here can give, so the checks show that the count was really written.
  uint32_t got = 99;
  EXPECT_EQ(read_bin_file(rig.rec(), path.c_str(), buf, 10, &got), 0);
  EXPECT_EQ(got, 10u);
  EXPECT_EQ(read_bin_file(rig.rec(), path.c_str(), buf, 4, &got), 0);
  EXPECT_EQ(got, 4u);
  // A buffer rounded up past the file: the file is read whole, the rest
  // stays as the caller left it.
  uint8_t padded[12] = {};
  EXPECT_EQ(read_bin_file(rig.rec(), path.c_str(), padded, 12, &got), 0);
  EXPECT_EQ(got, 10u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(padded), 12), std::string(10, 'x') + '\0' + '\0');
  EXPECT_EQ(read_bin_file(rig.rec(), cap.path("missing").c_str(), buf, 16, &got), 1);
  // A length of 0 is an error, not an empty read that succeeds.
  EXPECT_EQ(read_bin_file(rig.rec(), path.c_str(), buf, 0, &got), 1);
  // Opened for reading only: a read-only file can be read.
  ASSERT_EQ(chmod(path.c_str(), 0400), 0);
  EXPECT_EQ(read_bin_file(rig.rec(), path.c_str(), buf, 10, &got), 0);
}

TEST(Nvm3410Files, ACallersLinkIsFollowedButOnlyARegularFileIsRead) {
  EngineCapture cap;
  const std::string target = cap.write("image.bin", "abcd");
  Nvm3410Rig rig(Nvm3410Builder(0x1000).bytes());
  ASSERT_EQ(symlink(target.c_str(), cap.path("link.bin").c_str()), 0);
  // Opening a FIFO for reading normally waits for a writer. None exists here, so a reader that
  // opened it in blocking mode would hang the test instead of returning 1.
  ASSERT_EQ(mkfifo(cap.path("fifo").c_str(), 0600), 0);
  ASSERT_EQ(symlink(cap.path("fifo").c_str(), cap.path("fifo_link").c_str()), 0);
  uint8_t buf[4] = {};
  uint32_t got = 0;
  EXPECT_EQ(read_bin_file(rig.rec(), cap.path("link.bin").c_str(), buf, 4, &got), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 4), "abcd");
  for (const char* name : {"fifo", "fifo_link", ""}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(read_bin_file(rig.rec(), cap.path(name).c_str(), buf, 4, &got), 1);
    // The count is set to 0 on refusal too, so the number of bytes from the earlier good read
    // can't be taken for this one's.
    EXPECT_EQ(got, 0u);
  }
}

TEST(Nvm3410Files, WriteCreatesOrTruncatesAndCountsTheBytes) {
  EngineCapture cap;
  // The old file is longer than the new data. Without truncation 96 of its bytes would remain
  // behind the four written ones.
  const std::string path = cap.write("dump.bin", std::string(100, 'y'));
  Nvm3410Rig rig(Nvm3410Builder(0x1000).bytes());
  const uint8_t data[4] = {1, 2, 3, 4};
  uint32_t put = 0;
  EXPECT_EQ(write_bin_file(rig.rec(), path.c_str(), data, 4, &put), 0);
  EXPECT_EQ(put, 4u);
  EXPECT_EQ(cap.read("dump.bin"), std::string("\x01\x02\x03\x04", 4));
  EXPECT_EQ(write_bin_file(rig.rec(), cap.path("no/such/dir").c_str(), data, 4, &put), 1);
}

// g_buf and g_file_size are globals that outlive a call, so loading and releasing are checked as a
// pair: nvm_vnvm_access_prep must drop the loaded file before the NVM itself is used. The 10 bytes
// are rounded up to the word multiple 12.
TEST(Nvm3410Files, VirtualNvmFileIsLoadedRoundedAndReleasedBeforeNvmAccess) {
  EngineCapture cap;
  const std::string path = cap.write("virt.bin", std::string(10, 'v'));
  Nvm3410Rig rig(Nvm3410Builder(0x1000).bytes());
  ASSERT_EQ(read_from_vnvm_file(rig.rec(), path.c_str()), 0);
  EXPECT_EQ(g_file_size, 12u);
  EXPECT_EQ(nvm_vnvm_access_prep(0), 0);
  EXPECT_EQ(g_file_size, 0u);
  EXPECT_TRUE(g_buf.empty());
  EXPECT_EQ(read_from_vnvm_file(rig.rec(), cap.path("none").c_str()), 1);
  EXPECT_EQ(g_uUpgRetCode, 13u);
  // Writing back returns 0 but only prints a message. The file keeps its 10 bytes and is not
  // padded to 12.
  EXPECT_EQ(write_to_vnvm_file(rig.rec(), path.c_str()), 0);
  EXPECT_EQ(cap.console(), "NVM image file modification is not allowed\n\n");
  EXPECT_EQ(cap.read("virt.bin"), std::string(10, 'v'));
}

TEST(Nvm3410Builder, ValidatorNamesEveryBrokenBlock) {
  Nvm3410Builder b(0x4000);
  b.boot_code(counting_image(0x100, 1), 0x600).image(0, 0x10000000, 1, 0x800, counting_image(0x40, 2));
  Bytes good = b.seal().bytes();
  EXPECT_TRUE(validate_nvm(good).empty());
  Bytes bad = good;
  // One flipped bit is enough, since CRC-32 detects any single-bit change. The first flip falls
  // inside the image at 0x800, the second inside the HW_INFO block, and they are reported in the
  // validator's order, not the order they were made.
  bad[0x801] ^= 1;
  bad[0x150] ^= 1;
  const auto problems = validate_nvm(bad);
  ASSERT_EQ(problems.size(), 2u);
  EXPECT_EQ(problems[0], "HW_INFO CRC");
  EXPECT_EQ(problems[1], "entry 0 image CRC at 0x800");
  // The buffered form keeps the boot code findable at its physical address.
  Bytes buffered = Nvm3410Builder(0x4000).boot_code(counting_image(0x40, 3), 0x600, 0x08000000, true).seal().bytes();
  // Only the start address in the bootstrap record shows the buffered form: linear 0x600 is stored
  // as 0xAD8. The validator must be told so through its second argument to find the boot code.
  EXPECT_EQ(get_be32(buffered, 12), 0xAD8u);
  EXPECT_TRUE(validate_nvm(buffered, true).empty());
}

}  // namespace
