// The engine's directory, bootstrap and extended-directory operations on
// W6 and W7 NVMs through the callback record and the engine bridge; the
// independent validator checks the NVM after every change.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "foundation/crc32.h"
#include "tcl_diag/diag/nvm46020/nvm46020_access.h"
#include "tcl_diag/diag/nvm46020/nvm46020_versions.h"
#include "tests/support/nvm46020_engine_fixture.h"
#include "tests/support/package_builder.h"

namespace {

using testsupport::NvmBytes;
using testsupport::NvmGen;
using testsupport::nvm_be32;
using testsupport::nvm_payload;
using testsupport::RomImage;

constexpr uint32_t kSize = 64 * 1024;
// Types with zero low digits sit in the 16-entry directory, the others in the extended directory,
// so kUba and kFebCfg differ only in the last digit. Type 0 is a real image (BC2), which means a
// zero type can't mark an entry as empty.
constexpr uint32_t kUba = 0x10000000, kNcsi = 0x20000000, kBc2 = 0;
constexpr uint32_t kVpd = 0xA0000001, kKcf = 0x90800003, kSwim1 = 0xE0000001;
constexpr uint32_t kMfw1 = 0x20000003, kFcoe = 0x20000001, kFebCfg = 0x10000001;

// The order of the calls fixes the rows that the tests count on. In the directory BC2, UBA and
// NCSI take entries 0 to 2 and entry 3 is the first free one. In the extended directory VPD, KCF,
// SWIM1, MFW1 and FCOE take rows 0 to 4. kFebCfg is left out, so that lookups have a type to miss.
NvmBytes standard_nvm(NvmGen gen) {
  testsupport::Nvm46020Builder b(gen, kSize);
  b.set_bc1(nvm_payload(256, "BC1 7.12.0", 0x070C0000));
  b.add_dir_image(kBc2, 0x02000000, nvm_payload(512, "BC2 7.12.0", 0x070C0000), 0x8000);
  b.add_dir_image(kUba, 0x01000000, nvm_payload(1024, "", 0, 3));
  b.add_dir_image(kNcsi, 0x02000000, nvm_payload(512, "NCSIx 1.2.3", 0, 4));
  b.add_ext_image(kVpd, 0x01000000, nvm_payload(256, "", 0, 5));
  b.add_ext_image(kKcf, 0x01000000, nvm_payload(128, "", 0, 6));
  b.add_ext_image(kSwim1, 0x02000000, nvm_payload(512, "SWIM1 7.12.5", 0, 7));
  b.add_ext_image(kMfw1, 0x02000000, nvm_payload(512, "MFW1 7.12.5.1", 0, 8));
  b.add_ext_image(kFcoe, 0x01000000, nvm_payload(256, "", 0, 9));
  return b.build();
}

class Directory : public testsupport::Nvm46020Engine,
                  public ::testing::WithParamInterface<NvmGen> {
 protected:
  // Starts each test from an NVM the validator accepts, so a fault found later comes from the
  // operation under test.
  void SetUp() override {
    Nvm46020Engine::SetUp();
    use_nvm(standard_nvm(GetParam()), GetParam());
    ASSERT_EQ(faults(), std::vector<std::string>{});
  }
};

TEST_P(Directory, FindsDirectoryAndExtendedDirectoryEntriesThroughTheFacade) {
  uint32_t index = 99;
  EXPECT_EQ(gFwUpgVm2.nvm_find_dir_entry_46020(rec_, kSwim1, &index), 0);
  EXPECT_EQ(index, 2u);
  EXPECT_EQ(gFwUpgVm2.nvm_find_dir_entry_46020(rec_, kFebCfg, &index), -1);
  // A miss in the extended directory overwrites the index with UINT32_MAX; the caller's old value
  // does not survive.
  EXPECT_EQ(index, UINT32_MAX);
  in_engine([&] {
    uint32_t start = 0;
    EXPECT_EQ(common_nvm_nvm_find_dir_entry(kUba, &index, &start), 0);
    EXPECT_EQ(index, 1u);
    // The directory starts at 20 with 12 bytes an entry: load address, length with type, start.
    // Entry 1 thus has its start at 20 + 12 + 8 = 40.
    EXPECT_EQ(nvm_be32(nvm(), 20 + 12 + 8), start);
    // BC1 is never in the directory; the bootstrap gives its start.
    EXPECT_EQ(common_nvm_nvm_find_dir_entry(0xF0000000, &index, &start), -1);
    EXPECT_EQ(start, nvm_be32(nvm(), 12));
    uint32_t off = 0, len = 0, row = 0;
    EXPECT_EQ(common_nvm_get_image_in_extended_dir_info("SWIM1", &off, &len, &row), 0);
    // This row is not the index that the lookup above gave: the same SWIM1 image is index 2 there
    // and row 33 here.
    EXPECT_EQ(row, 33u);
    // The length includes the checksum: 512 bytes of payload and 4 of CRC.
    EXPECT_EQ(len, 516u);
  });
}

TEST_P(Directory, AnEntryWithATypeButNoBytesIsSkipped) {
  in_engine([&] {
    uint32_t start = 0, cnt = 0, sram = 0, type = 0, env = 0;
    ASSERT_EQ(common_nvm_nvm_get_dir_info(1, &start, &cnt, &sram, &type, &env), 0);
    // Only the length becomes 0; start, type and load address are written back as they were read.
    ASSERT_EQ(common_nvm_update_dir_entry(1, start, 0, sram, type, env), 0);
    uint32_t index = 0;
    EXPECT_EQ(common_nvm_nvm_find_dir_entry(kUba, &index, nullptr), -1);
    // A miss in the directory gives 16, one past the last entry, unlike the UINT32_MAX of the
    // extended directory.
    EXPECT_EQ(index, 16u);
    EXPECT_EQ(common_nvm_find_empty_entry(&index), 0);
    // The emptied entry 1 now comes before entry 3, the free one of the standard NVM, so it is the
    // next to be reused.
    EXPECT_EQ(index, 1u);
  });
  EXPECT_EQ(faults(), std::vector<std::string>{});
}

TEST_P(Directory, AddsUpdatesAndDeletesDirectoryEntriesKeepingTheNvmValid) {
  in_engine([&] {
    uint32_t free_slot = 0;
    ASSERT_EQ(common_nvm_find_empty_entry(&free_slot), 0);
    EXPECT_EQ(free_slot, 3u);
    // Add: an image already in the NVM's free area gets an entry.
    NvmBytes img = nvm_payload(124, "L2T", 0, 11);
    // 0xFC00, well behind the images of the standard NVM, so the new entry overlaps none of them.
    const uint32_t at = kSize - 1024;
    NvmBytes sealed = img;
    sealed.resize(128);
    // The last 4 of the 128 bytes take the checksum over the 124 payload bytes.
    testsupport::nvm_seal(sealed, 0, 128);
    std::vector<uint32_t> words(32);
    // The write turns host words into big-endian NVM words, so the sealed bytes are first read as
    // big-endian to land unchanged.
    for (uint32_t i = 0; i < 32; ++i) words[i] = nvm_be32(sealed, 4 * i);
    // The image goes in before its entry, so the directory never names bytes that are not there
    // yet.
    ASSERT_EQ(common_nvm_write_nvram(at, words.data(), 128, true), 0);
    ASSERT_EQ(common_nvm_update_dir_entry(free_slot, at, 128, 0x1000, 0x70000000, 0x03000000), 0);
    EXPECT_EQ(faults(), std::vector<std::string>{});
    uint32_t index = 0, start = 0;
    EXPECT_EQ(common_nvm_nvm_find_dir_entry(0x70000000, &index, &start), 0);
    EXPECT_EQ(start, at);
    // Update: the same entry moves its load address.
    ASSERT_EQ(common_nvm_update_dir_entry(free_slot, at, 128, 0x2000, 0x70000000, 0x03000000), 0);
    EXPECT_EQ(nvm_be32(nvm(), 20 + 12 * free_slot), 0x2000u);
    EXPECT_EQ(faults(), std::vector<std::string>{});
    // Delete BC2 and NCSI together with the bootstrap record.
    EXPECT_EQ(common_nvm_delete_bc_and_ncsi_images(), 0);
    EXPECT_EQ(common_nvm_nvm_find_dir_entry(kBc2, &index, nullptr), -1);
    EXPECT_EQ(common_nvm_nvm_find_dir_entry(kNcsi, &index, nullptr), -1);
    EXPECT_EQ(nvm_be32(nvm(), 0), 0u);  // cleared bootstrap, valid CRC
  });
  EXPECT_EQ(faults(), std::vector<std::string>{});
}

// Each request breaks one rule. The first range starts 8 bytes into SWIM1, the second ends at
// kSize + 32, and the third has a free range but names entry 16, where the last is 15. A refusal
// must come before the first write, which the write count proves.
TEST_P(Directory, AnEntryOverlappingAnImageOrPastTheEndIsNotWritten) {
  const NvmBytes before = nvm();
  in_engine([&] {
    uint32_t swim = 0, len = 0, row = 0;
    ASSERT_EQ(common_nvm_get_image_in_extended_dir_info("SWIM1", &swim, &len, &row), 0);
    EXPECT_EQ(common_nvm_update_dir_entry(3, swim + 8, 64, 0, 0x70000000, 0x03000000), -1);
    EXPECT_EQ(common_nvm_update_dir_entry(3, kSize - 32, 64, 0, 0x70000000, 0x03000000), -1);
    EXPECT_EQ(common_nvm_update_dir_entry(16, kSize - 512, 64, 0, 0x70000000, 0x03000000), -1);
  });
  EXPECT_EQ(writes_, 0u);
  EXPECT_EQ(nvm(), before);
}

TEST_P(Directory, DeletesExtendedDirectoryEntriesByMovingTheLastIntoThePlace) {
  in_engine([&] {
    extended_dir_image_t dir;
    uint32_t s = 0, n = 0;
    // Entry 15 of the directory describes the extended directory itself; its start and length are
    // what the parser needs.
    ASSERT_EQ(common_nvm_nvm_get_dir_info(15, &s, &n, nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(common_nvm_nvm_parse_extended_dir_image(s, n, &dir), 0);
    ASSERT_EQ(dir.num_images, 5u);
    // Taken before the deletion, which changes `dir` as well as the NVM.
    const uint32_t last = dir.entries[4].code_word;
    // Row 1 is KCF. FCOE, the last row, takes its place, so the order becomes VPD, FCOE, SWIM1,
    // MFW1. Row numbers held from before a deletion may therefore name another image afterwards.
    ASSERT_EQ(common_nvm_nvm_delete_extended_dir_entry(&dir, 1, s), 0);
    EXPECT_EQ(dir.num_images, 4u);
    EXPECT_EQ(dir.entries[1].code_word, last);
    EXPECT_EQ(dir.entries[0].type(), kVpd);
    EXPECT_EQ(dir.entries[2].type(), kSwim1);
    extended_dir_image_t again;
    ASSERT_EQ(common_nvm_nvm_parse_extended_dir_image(s, n, &again), 0);
    // Parsing the NVM again shows that the copy in memory was updated exactly as the stored one.
    EXPECT_EQ(memcmp(&again, &dir, sizeof dir), 0);
    EXPECT_EQ(common_nvm_delete_vpd_image(), 0);
    // The two deletions treat an absent image differently: for VPD it is an error, for KCF a
    // success.
    EXPECT_EQ(common_nvm_delete_vpd_image(), -1);  // absent now
    EXPECT_EQ(common_nvm_delete_kcf_image(), 0);   // already gone: still 0
  });
  EXPECT_EQ(faults(), std::vector<std::string>{});
}

// When the last row goes, directory entry 15 is cleared in place of storing an extended directory
// with no rows.
TEST_P(Directory, RemovingTheOnlyExtendedEntryClearsDirectoryEntry15) {
  testsupport::Nvm46020Builder b(GetParam(), kSize);
  b.add_ext_image(kVpd, 0x01000000, nvm_payload(256));
  use_nvm(b.build(), GetParam());
  in_engine([&] {
    extended_dir_image_t dir;
    uint32_t s = 0, n = 0;
    ASSERT_EQ(common_nvm_nvm_get_dir_info(15, &s, &n, nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(common_nvm_nvm_parse_extended_dir_image(s, n, &dir), 0);
    EXPECT_EQ(common_nvm_nvm_delete_extended_dir_entry(&dir, 0, s), 0);
    // In this case the caller's copy keeps its count of 1 and no longer matches the NVM, so it
    // must not be used after the call.
    EXPECT_EQ(dir.num_images, 1u);
    uint32_t present = 7, start = 0, cnt = 0;
    int32_t index = 0;
    // The result only says that the search ran. Absence is reported through `present`, which
    // therefore starts at 7 to show that it was set.
    EXPECT_EQ(common_nvm_nvm_find_image_in_extended_dir(&present, kVpd, &start, &cnt, &index), 0);
    EXPECT_EQ(present, 0u);
  });
  // The length word of entry 15, at 20 + 180 + 4 = 204.
  EXPECT_EQ(nvm_be32(nvm(), 20 + 12 * 15 + 4), 0u);
  EXPECT_EQ(faults(), std::vector<std::string>{});
}

TEST_P(Directory, TheTotalIsRepairedOnlyByTheRepairOperation) {
  NvmBytes image = standard_nvm(GetParam());
  const uint32_t ext = nvm_be32(image, 20 + 12 * 15 + 8);
  testsupport::nvm_put_be32(image, ext + 4, 12);
  // Sealing again makes the checksum right, so the wrong total is the single fault. The extended
  // directory is 780 bytes: 8 of header, 64 rows of 12 and 4 of checksum.
  testsupport::nvm_seal(image, ext, 780);
  use_nvm(image, GetParam());
  ASSERT_EQ(faults().size(), 1u);
  in_engine([&] {
    extended_dir_image_t dir;
    EXPECT_EQ(common_nvm_nvm_parse_extended_dir_image(ext, 780, &dir), 0);
    // Parsing accepts the wrong total and hands it on as stored; it neither corrects nor rejects
    // it.
    EXPECT_EQ(dir.byte_cnt, 12u);
    EXPECT_EQ(common_nvm_validate_extended_dir_byte_cnt(), 0);
  });
  EXPECT_EQ(faults(), std::vector<std::string>{});
}

TEST_P(Directory, TheNvmOrderDumpReturnsTheStoredBytesAndTheHostDumpTheirWords) {
  std::vector<uint8_t> nvm_order(kSize), host(kSize);
  uint32_t count = 0;
  in_engine([&] {
    // The second argument picks the view: 1 gives the bytes as stored, 0 gives host words, in
    // which the four bytes of each word are reversed.
    EXPECT_EQ(common_nvm_dump_nvm_into_buf(nvm_order.data(), 1, kSize, 0, &count), 0);
    EXPECT_EQ(common_nvm_dump_nvm_into_buf(host.data(), 0, kSize, 0, &count), 0);
  });
  EXPECT_EQ(count, kSize);
  EXPECT_EQ(nvm_order, nvm());
  EXPECT_EQ(host, testsupport::nvm_swap_words(nvm()));
  EXPECT_EQ(testsupport::validate_nvm46020(host, GetParam(), true), std::vector<std::string>{});
  // Written back from the host view the NVM is the same, byte for byte.
  const NvmBytes before = nvm();
  in_engine([&] {
    std::vector<uint32_t> words(kSize / 4);
    // Copied into a word vector because the write takes words; it swaps them back on the way to
    // the NVM.
    memcpy(words.data(), host.data(), kSize);
    EXPECT_EQ(common_nvm_write_nvram(0, words.data(), kSize, true), 0);
  });
  EXPECT_EQ(nvm(), before);
}

// After a write of one word the caller's value is intact, but after a longer one the buffer is
// left byte-swapped: 0x01020304 becomes 0x04030201. A caller that needs the words again must keep
// a copy, or swap them back.
TEST_P(Directory, WritesLeaveTheCallersWordsAsTheRecordLeavesThem) {
  in_engine([&] {
    uint32_t one = 0x11223344;
    EXPECT_EQ(common_nvm_write_nvram(kSize - 8, &one, 4, true), 0);
    EXPECT_EQ(one, 0x11223344u);
    uint32_t two[2] = {0x01020304, 0x05060708};
    EXPECT_EQ(common_nvm_write_nvram(kSize - 8, two, 8, true), 0);
    EXPECT_EQ(two[0], 0x04030201u);
    uint32_t back = 0;
    // The read turns the stored word into host order again, so it returns the value first given,
    // not the swapped one in the buffer.
    EXPECT_EQ(common_nvm_read_nvram(kSize - 8, &back, 4, true), 0);
    EXPECT_EQ(back, 0x01020304u);
  });
  EXPECT_EQ(nvm_be32(nvm(), kSize - 4), 0x05060708u);
}

TEST_P(Directory, AFailedWriteIsReportedAndLeavesTheCallersWordsAsASuccessfulOne) {
  const NvmBytes before = nvm();
  in_engine([&] {
    // Arms the very next write to fail. It is set again before the second attempt, because the
    // count has moved on by then.
    fail_write_ = writes_ + 1;
    uint32_t one = 0x11223344;
    EXPECT_EQ(common_nvm_write_nvram(kSize - 8, &one, 4, true), -1);
    EXPECT_EQ(one, 0x11223344u);
    fail_write_ = writes_ + 1;
    uint32_t two[2] = {0x01020304, 0x05060708};
    EXPECT_EQ(common_nvm_write_nvram(kSize - 8, two, 8, true), -1);
    // The swapping does not depend on the result, so a caller that retries with the same buffer
    // after a failure would write swapped words.
    EXPECT_EQ(two[0], 0x04030201u);
    EXPECT_EQ(two[1], 0x08070605u);
  });
  EXPECT_EQ(nvm(), before);
}

TEST_P(Directory, BlockChecksumsOfTheEngineMatchTheStoredOnes) {
  in_engine([&] {
    uint32_t computed = 0, stored = 1;
    // The length includes the stored checksum: 232 bytes are summed and the last 4 of the 236 are
    // compared. The second block, 848 bytes from 256, ends at 1104 in the same way.
    EXPECT_EQ(common_nvm_compute_image_crc(20, 236, &computed, &stored), 0);
    EXPECT_EQ(computed, stored);
    EXPECT_EQ(common_nvm_compute_image_crc(256, 848, &computed, &stored), 0);
    EXPECT_EQ(computed, stored);
    // 235 is not a whole number of words and is refused.
    EXPECT_EQ(common_nvm_compute_image_crc(20, 235, &computed, &stored), -1);
    // The register update over host words, most significant byte first.
    uint32_t words[59];
    EXPECT_EQ(common_nvm_read_nvram(20, words, 236, true), 0);
    uint32_t reg = 0xFFFFFFFF;
    common_nvm_compute_crc(words, 232, false, &reg);
    // The register starts at all ones. Its complement, byte-swapped, is the stored word, which is
    // word 58 because 232 / 4 = 58.
    EXPECT_EQ(~SwapByteU32(reg), words[58]);
  });
}

INSTANTIATE_TEST_SUITE_P(W6AndW7, Directory, ::testing::Values(NvmGen::W6, NvmGen::W7));

// Corrupt directories: the engine refuses to change them and writes nothing.
struct Corruption {
  const char* name;
  void (*spoil)(NvmBytes& nvm);
};

// Entry 1 is the boot agent, 1028 bytes with its checksum, which can't fit in the 16 bytes left.
void entry_past_end(NvmBytes& n) {
  testsupport::nvm_put_be32(n, 20 + 12 * 1 + 8, kSize - 16);
  testsupport::nvm_seal(n, 20, 236);
}
// Entry 2 is made to start 8 bytes into the image of entry 1.
void overlapping(NvmBytes& n) {
  testsupport::nvm_put_be32(n, 20 + 12 * 2 + 8, nvm_be32(n, 20 + 12 * 1 + 8) + 8);
  testsupport::nvm_seal(n, 20, 236);
}
// Byte 100 lies in the block of 20 to 255, so one flipped bit breaks that block's checksum.
void dir_crc(NvmBytes& n) { n[100] ^= 0x40; }
void ext_count(NvmBytes& n) {
  const uint32_t ext = nvm_be32(n, 20 + 12 * 15 + 8);
  // One more than the 64 rows the block has space for.
  testsupport::nvm_put_be32(n, ext, 65);
  testsupport::nvm_seal(n, ext, 780);
}
// The extended directory itself stays intact; only the length that entry 15 gives for it is wrong,
// 256 where the block has 780 bytes.
void ext_length_lies(NvmBytes& n) {
  testsupport::nvm_put_be32(n, 20 + 12 * 15 + 4, 0xE1000100);  // 256 bytes
  testsupport::nvm_seal(n, 20, 236);
}
void ext_crc(NvmBytes& n) {
  const uint32_t ext = nvm_be32(n, 20 + 12 * 15 + 8);
  // The first byte of row 1, at 8 + 12 = 20 within the block.
  n[ext + 20] ^= 1;
}
void ext_entry_past_end(NvmBytes& n) {
  const uint32_t ext = nvm_be32(n, 20 + 12 * 15 + 8);
  // The start of row 2, SWIM1. Its 516 bytes would run past the end from there.
  testsupport::nvm_put_be32(n, ext + 8 + 12 * 2 + 8, kSize - 4);
  testsupport::nvm_seal(n, ext, 780);
}

class CorruptDirectory : public testsupport::Nvm46020Engine,
                         public ::testing::WithParamInterface<Corruption> {};

TEST_P(CorruptDirectory, IsRefusedAndNothingIsWritten) {
  NvmBytes image = standard_nvm(NvmGen::W7);
  GetParam().spoil(image);
  use_nvm(image, NvmGen::W7);
  // Confirms that the independent validator sees the damage too, so a refusal below has a cause.
  ASSERT_FALSE(faults().empty());
  in_engine([&] {
    EXPECT_FALSE(common_nvm_directory_is_sound());
    // The request itself is valid: entry 3 is free and the range lies inside the NVM. Only the
    // state of the directories can make it fail.
    EXPECT_EQ(common_nvm_update_dir_entry(3, kSize - 512, 64, 0, 0x70000000, 0x03000000), -1);
    EXPECT_EQ(common_nvm_delete_vpd_image(), -1);
    // Its result is not judged; what counts for this call is that the checks below find no write.
    common_nvm_delete_bc_and_ncsi_images();
  });
  EXPECT_EQ(writes_, 0u);
  EXPECT_EQ(nvm(), image);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CorruptDirectory,
    ::testing::Values(Corruption{"EntryPastTheNvmEnd", entry_past_end},
                      Corruption{"OverlappingEntries", overlapping},
                      Corruption{"DirectoryCrc", dir_crc},
                      Corruption{"ExtendedCountAbove64", ext_count},
                      Corruption{"ExtendedLengthFieldLies", ext_length_lies},
                      Corruption{"ExtendedCrc", ext_crc},
                      Corruption{"ExtendedEntryPastTheEnd", ext_entry_past_end}),
    [](const ::testing::TestParamInfo<Corruption>& i) { return std::string(i.param.name); });

// Fault plan: each write of a run fails in turn; the NVM is then the old or
// the new one, and the failure is reported.
class WriteFaults : public testsupport::Nvm46020Engine {};

TEST_F(WriteFaults, EveryFailedWriteIsReportedAndLeavesOldOrNew) {
  NvmBytes start = standard_nvm(NvmGen::W7);
  // The image the new entry describes is already in place.
  std::fill(start.begin() + kSize - 512, start.begin() + kSize - 448, 0x5A);
  // The filled area is 64 bytes long, and its last 4 bytes become the checksum.
  testsupport::nvm_seal(start, kSize - 512, 64);
  // One clean run to count the writes and keep the result.
  use_nvm(start, NvmGen::W7);
  // Three operations in a row, stopping at the first failure so that its result is returned. The
  // bootstrap gets its own BC1 start back, read from offset 12, so that BC1 stays where it is.
  auto run = [&] {
    return in_engine([&] {
      int rc = common_nvm_update_dir_entry(3, kSize - 512, 64, 0, 0x70000000, 0x03000000);
      if (rc == 0) rc = common_nvm_delete_vpd_image();
      if (rc == 0) rc = common_nvm_update_bootstrap(0x9000, 256, nvm_be32(nvm(), 12));
      return rc;
    });
  };
  ASSERT_EQ(run(), 0);
  const uint32_t total = writes_;
  // At least one write for each of the three operations; fewer would mean that one of them did
  // nothing.
  ASSERT_GE(total, 3u);
  for (uint32_t n = 1; n <= total; ++n) {
    use_nvm(start, NvmGen::W7);
    // The count restarts with each round, so that `n` means the nth write of this run.
    writes_ = 0;
    fail_write_ = n;
    EXPECT_NE(run(), 0) << "write " << n;
    // Each step writes its block whole: what stands is a sound NVM, the
    // steps before the failed one done, the rest not.
    EXPECT_EQ(faults(), std::vector<std::string>{}) << "write " << n;
  }
  fail_write_ = 0;
}

}  // namespace

namespace {

// Presence comparisons of the NVM against a whole-NVM image in memory
// (host-order words), through the facade.
class Presence : public testsupport::Nvm46020Engine {};

// A match is 1 when the NVM and the image agree on whether a kind is present. The contents may
// differ: NCSI matches in the second case although its payload there is 64 bytes and 512 in the
// NVM.
TEST_F(Presence, NvmAndImageAgreeOrNotPerKind) {
  use_nvm(standard_nvm(NvmGen::W7), NvmGen::W7);
  testsupport::Nvm46020Builder no_uba(NvmGen::W7, kSize);
  no_uba.add_dir_image(kNcsi, 0x02000000, nvm_payload(64));
  no_uba.add_ext_image(kFcoe, 0x01000000, nvm_payload(64));
  // Present in this image only. It is why the second case expects no FCoE match although both
  // sides hold kFcoe.
  no_uba.add_ext_image(kFebCfg, 0x01000000, nvm_payload(64));
  struct Case {
    const char* name;
    NvmBytes image;
    uint32_t size;
    int uba, ncsi, fcoe, kcf;
  };
  const NvmBytes same = testsupport::nvm_swap_words(standard_nvm(NvmGen::W7));
  const NvmBytes other = testsupport::nvm_swap_words(no_uba.build());
  const Case cases[] = {
      {"Same", same, kSize, 1, 1, 1, 1},
      {"WithoutUbaAndKcf", other, kSize, 0, 1, 0, 0},
      // Cut before the directory's end: the image names nothing.
      {"Truncated", same, 30, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    // The facade takes a pointer to non-const bytes.
    uint8_t* img = const_cast<uint8_t*>(c.image.data());
    EXPECT_EQ(gFwUpgVm2.dg_doUBAMatch(rec_, img, c.size), c.uba) << c.name;
    EXPECT_EQ(gFwUpgVm2.dg_doNCSIMatch(rec_, img, c.size), c.ncsi) << c.name;
    EXPECT_EQ(gFwUpgVm2.dg_doFCOEMatch(rec_, img, c.size), c.fcoe) << c.name;
    EXPECT_EQ(gFwUpgVm2.dg_doImageTypeMatch(rec_, img, c.size, kKcf), c.kcf) << c.name;
    // 0 even for the identical image: VPD is not a type this comparison answers for, so 0 does not
    // always mean a difference.
    EXPECT_EQ(gFwUpgVm2.dg_doImageTypeMatch(rec_, img, c.size, kVpd), 0) << c.name;
  }
}

TEST_F(Presence, AnExtendedDirectoryOffsetPastTheImageIsNotFollowed) {
  NvmBytes image = standard_nvm(NvmGen::W7);
  // Close to the top of the 32-bit range: adding the 780 bytes of the directory wraps around to
  // 0x20C, which a plain comparison of the sum with the image size would let through.
  testsupport::nvm_put_be32(image, 20 + 12 * 15 + 8, 0xFFFFFF00);
  const NvmBytes host = testsupport::nvm_swap_words(image);
  in_engine([&] {
    EXPECT_EQ(isDirEntryThereInFile(host.data(), uint32_t(host.size()), kKcf), 0);
    // Directory entries are still found; only the rows behind the bad offset are out of reach.
    EXPECT_EQ(isDirEntryThereInFile(host.data(), uint32_t(host.size()), kUba), 1);
  });
}

}  // namespace

namespace {

// The readers of the running management firmware, the MFW1 version and
// the boot agent's versions for reports.
class Readers : public testsupport::Nvm46020Engine {};

TEST_F(Readers, RunningVersionAndVersionWordOfAnImage) {
  testsupport::Nvm46020Builder b(NvmGen::W7, kSize);
  const uint32_t at = b.add_dir_image(kUba, 0x01000000, nvm_payload(256, "", 0x070C0500));
  use_nvm(b.build(), NvmGen::W7);
  // The version is reached in two steps: this register holds a base address, and the version word
  // lies 8 bytes behind it, at 0x20008.
  api_.registers[0xA2B4] = 0x20000;
  api_.registers[0x20008] = 0x070C0501;
  in_engine([&] {
    uint32_t v = 0;
    EXPECT_EQ(common_nvm_get_bc_ver(&v), 0u);
    // The running version ends in 01 and the stored image's in 00, so the two readers can't be
    // mistaken for each other.
    EXPECT_EQ(v, 0x070C0501u);
    EXPECT_EQ(common_nvm_fw_ver_code(at), 0x070C0500u);
    // An offset at the end of the NVM gives all ones in place of a version; the function has no
    // separate error result.
    EXPECT_EQ(common_nvm_fw_ver_code(kSize), 0xFFFFFFFFu);
  });
}

TEST_F(Readers, MfwVersionComesFromTheExtendedDirectory) {
  use_nvm(standard_nvm(NvmGen::W7), NvmGen::W7);
  char text[32] = "x";
  in_engine([&] { EXPECT_EQ(common_nvm_read_mfw_version(text, sizeof text), 0); });
  EXPECT_STREQ(text, "7.12.5.1");
  testsupport::Nvm46020Builder b(NvmGen::W7, kSize);
  b.add_ext_image(kVpd, 0x01000000, nvm_payload(64));
  use_nvm(b.build(), NvmGen::W7);
  in_engine([&] { EXPECT_EQ(common_nvm_read_mfw_version(text, sizeof text), -1); });
  // On failure the text is emptied, so the version from the call before can't be taken for a
  // current one.
  EXPECT_STREQ(text, "");
}

TEST_F(Readers, BootAgentAndEfiVersionsReportTheLastPresentSlot) {
  RomImage legacy;
  legacy.code_type = 0;
  legacy.pcir_revision = 0;
  // Read as 7, 10, 3: the digits 7 and A of the high byte, then the low byte.
  legacy.code_revision = 0x7A03;
  RomImage arm;
  arm.code_type = 3;
  arm.machine = 0xAA64;
  arm.code_revision = 0x7A04;
  arm.efi_image = testsupport::pe_image(1, 0x7A05);
  arm.last = true;
  const std::vector<uint8_t> rom = testsupport::rom_chain({legacy, arm});
  // The ROM as the engine stores a host-order image: words big-endian.
  testsupport::Nvm46020Builder b(NvmGen::W7, kSize);
  // The legacy image comes first in the chain and the arm64 one last. The reader must pass the
  // second one without putting its 0x7A04 into either text.
  b.add_dir_image(kUba, 0x01000000, testsupport::nvm_swap_words(rom));
  use_nvm(b.build(), NvmGen::W7);
  char uba[32] = "x", efi_text[32] = "x";
  in_engine([&] { EXPECT_EQ(common_nvm_read_uba_efi_versions(uba, efi_text, 32), 0); });
  EXPECT_STREQ(uba, "7.10.3");
  EXPECT_STREQ(efi_text, "");  // arm64 drivers are not reported
  use_nvm(testsupport::Nvm46020Builder(NvmGen::W7, kSize).build(), NvmGen::W7);
  // Without a boot agent the call fails, and the version left from the first call is cleared.
  in_engine([&] { EXPECT_EQ(common_nvm_read_uba_efi_versions(uba, efi_text, 32), -1); });
  EXPECT_STREQ(uba, "");
}

}  // namespace
