// Placing one image: fit, compaction, programming, and the directory or
// bootstrap record with its CRC.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "nvm3410/cfg_model.h"
#include "nvm3410/layout.h"
#include "nvm3410/placement.h"
#include "tests/support/engine_capture.h"
#include "tests/support/nvm3410_builder.h"

namespace {

using namespace testsupport;
using namespace nvm3410;

// A fills 0x600 to 0x800 and B fills 0x1000 to 0x1100 of a 0x2000 NVM, each length including its
// 4-byte CRC. That leaves free gaps of 0x800 and 0xF00 bytes, so an image of 0x1000 bytes fits
// only after B has moved.
Bytes two_images() {
  Nvm3410Builder b(0x2000);
  b.image(0, 0x20000000, 5, 0x600, counting_image(0x1FC, 1));  // A: 0x200 bytes
  b.image(1, 0x40000000, 7, 0x1000, counting_image(0xFC, 2));  // B: 0x100 bytes
  return b.seal().bytes();
}

TEST(Nvm3410Placement, CompactionMovesTheNextImageDownAndReturnsTheRoomAfterIt) {
  EngineCapture cap;
  const Bytes before = two_images();
  Nvm3410Rig rig(before);
  uint32_t offset = 0;
  // 0xFFC bytes and a CRC make 0x1000. Moving B down to the end of A at 0x800 puts its end at
  // 0x900, and the 0x1700 bytes from there to the end are then in one piece.
  ASSERT_EQ(find_room(rig.rec(), 0x10000000, 0xFFC, &offset), 0);
  EXPECT_EQ(offset, 0x900u);
  uint32_t at = 0, count = 0;
  ASSERT_TRUE(find_entry(rig.nvm, 0x40000000, &at, &count));
  EXPECT_EQ(at, 0x800u);
  // The image is copied with its CRC word, so the moved copy is valid as it stands. Only the
  // directory, whose offset changed, needs a new CRC.
  EXPECT_EQ(Bytes(rig.nvm.begin() + 0x800, rig.nvm.begin() + 0x900),
            Bytes(before.begin() + 0x1000, before.begin() + 0x1100));
  EXPECT_EQ(validate_nvm(rig.nvm), std::vector<std::string>{});
  EXPECT_EQ(cap.console(),
            "Moving image size 00000100 from offset 00001000 to 00000800\n\n"
            "Reading data from 00001000...\n\n"
            "Writing data to 00000800...\n\n"
            "Updating directory...\n\n");
}

// The image being replaced gives up its own space. It takes 0x1800 of the 0x1A00 bytes after
// 0x600, so a new image of its type may use all 0x1A00, while another type has only the last
// 0x200.
TEST(Nvm3410Placement, AnImageOfTheSameTypeIsNeitherCountedNorMoved) {
  Nvm3410Rig rig(Nvm3410Builder(0x2000).image(0, 0x10000000, 1, 0x600, Bytes(0x17FC, 3)).seal().bytes());
  EXPECT_EQ(enough_room(rig.rec(), 0x10000000, 0x1A00), 1);
  EXPECT_EQ(enough_room(rig.rec(), 0x20000000, 0x1A00), 0);
  uint32_t offset = 0;
  // 0x19FC and a 4-byte CRC fill the NVM exactly to 0x2000. The returned 0x600 is where the old
  // image of this type lies.
  ASSERT_EQ(find_room(rig.rec(), 0x10000000, 0x19FC, &offset), 0);
  EXPECT_EQ(offset, 0x600u);
  EXPECT_EQ(find_room(rig.rec(), 0x20000000, 0x19FC, &offset), 1);
  // Failure replaces the 0x600 from the call before, so a caller that ignores the return value
  // does not get a usable address.
  EXPECT_EQ(offset, 0xFFFFFFFFu);
}

// The copy must succeed before the directory points to it. The target 0x800 to 0x900 does not
// overlap B at 0x1000, so after a failed read or write the old entry still leads to an intact
// image and every CRC holds.
TEST(Nvm3410Placement, AFailedMoveIsNeverRepointed) {
  for (const char* kind : {"read", "write"}) {
    const Bytes before = two_images();
    Nvm3410Rig rig(before);
    if (std::string(kind) == "write") rig.fail_write_at = 1;
    else rig.fail_read_at = 3;  // the layout, then the image
    uint32_t offset = 0;
    EXPECT_EQ(find_room(rig.rec(), 0x10000000, 0xFFC, &offset), 1) << kind;
    uint32_t at = 0;
    ASSERT_TRUE(find_entry(rig.nvm, 0x40000000, &at, nullptr));
    EXPECT_EQ(at, 0x1000u) << kind;
    EXPECT_EQ(validate_nvm(rig.nvm), std::vector<std::string>{}) << kind;
  }
}

TEST(Nvm3410Placement, BootCodeWithAFullDirectoryHasNoEntryLeft) {
  Nvm3410Builder b(0x8000);
  // Sixteen images of 0x100 bytes end at 0x1600, far below 0x8000. Space is plentiful, so only the
  // full directory can cause the refusal, although boot code itself is recorded in the bootstrap
  // record.
  for (uint32_t i = 0; i < 16; ++i) b.image(i, 0xA0000000, 1, 0x600 + 0x100 * i, Bytes(0xFC, 1));
  Nvm3410Rig rig(b.seal().bytes());
  const Bytes bc(0x100, 7);
  EXPECT_EQ(prog_image_by_idx(rig.rec(), bc.data(), 0x100, kRowBc1), 1);
  EXPECT_EQ(g_uUpgRetCode, 25u);
  EXPECT_EQ(rig.result(), "No directory entry left.");
}

TEST(Nvm3410Placement, A64KiBBootAgentSetsTheExpansionRomSizeTo7) {
  Nvm3410Rig rig(Nvm3410Builder(0x20000).seal().bytes());
  const Bytes uba = counting_image(0x10000, 9);
  int fits = 0;
  // NVM_SIZE is what the fit is measured against, and it can be set apart from the real size of
  // the rig's NVM. 0x600 plus the 0x10000 bytes and a 4-byte CRC is the exact limit, and 4 bytes
  // less no longer fits.
  rig.set("NVM_SIZE", 0x600u + 0x10004u);
  ASSERT_EQ(image_fit(rig.rec(), uba.data(), 0x10000, "-uba", nullptr, &fits), 0);
  EXPECT_EQ(fits, 1);
  rig.set("NVM_SIZE", 0x600u + 0x10000u);
  // Not fitting is an answer, not an error: the call returns 0 and the result is in fits.
  ASSERT_EQ(image_fit(rig.rec(), uba.data(), 0x10000, "-uba", nullptr, &fits), 0);
  EXPECT_EQ(fits, 0);
  rig.set("NVM_SIZE", 0x20000u);
  ASSERT_EQ(prog_image_by_idx(rig.rec(), uba.data(), 0x10000, kRowUba), 0) << rig.result();
  // Starts at 1 so that the later 0 must have come from the directory entry.
  uint32_t at = 0, count = 0, sram = 1;
  ASSERT_TRUE(find_entry(rig.nvm, 0x10000000, &at, &count, &sram));
  EXPECT_EQ(at, 0x600u);
  EXPECT_EQ(count, 0x10004u);
  EXPECT_EQ(sram, 0u);
  _nvm_cfg_t cfg{};
  // Programming this row changes the configuration in the NVM as well as the directory, so the
  // field is read back from there. The validation that follows covers the CRCs of both.
  ASSERT_EQ(load_cfg(rig.rec(), &cfg), 0);
  EXPECT_EQ(cfg.exp_rom_size, 7);
  EXPECT_EQ(validate_nvm(rig.nvm), std::vector<std::string>{});
  EXPECT_EQ(file_form(rig.nvm, 0x600, 0x10000), uba);
}

TEST(Nvm3410Placement, BootCodeGoesToTheBootstrapRecord) {
  EngineCapture cap;
  Nvm3410Rig rig(Nvm3410Builder(0x4000).seal().bytes());
  Bytes bc(0x1FC, 0);
  // The version is read from the word at offset 28 of the file, little-endian, and appears in the
  // console text checked below.
  put_le32(bc, 28, 0x01020300);
  ASSERT_EQ(prog_image_by_idx(rig.rec(), bc.data(), 0x1FC, kRowBc1), 0);
  EXPECT_EQ(get_be32(rig.nvm, 0), 0x669955AAu);
  EXPECT_EQ(get_be32(rig.nvm, 4), 0x08000000u);
  // The record counts words: 0x1FC bytes and the CRC make 0x200, which is 0x80 words. The console
  // line gives the same length in bytes, 512.
  EXPECT_EQ(get_be32(rig.nvm, 8), 0x80u);
  EXPECT_EQ(get_be32(rig.nvm, 12), 0x600u);
  EXPECT_EQ(validate_nvm(rig.nvm), std::vector<std::string>{});
  EXPECT_NE(cap.console().find("BC Version: "), std::string::npos);
  EXPECT_NE(cap.console().find("(0x01020300)\n"), std::string::npos);
  EXPECT_NE(cap.console().find("update bootstrap: start=600; byte_cnt=512; crc=0x"), std::string::npos);
}

TEST(Nvm3410Placement, ClearingEntriesAndDeletingTheBootCodeKeepValidCrcs) {
  Nvm3410Rig rig(two_images());
  ASSERT_EQ(update_dir_entry(rig.rec(), 1, 0, 0, 0, 0, 0), 0);
  // Entries are 12 bytes from 0x14, with the attribute as their second word, so the attribute of
  // entry 1 is at 0x18 + 12 = 0x24.
  EXPECT_EQ(get_be32(rig.nvm, 0x18 + 12), 0u);
  // The directory block runs from 0x14 to 0x100, and its last word is the CRC.
  EXPECT_TRUE(block_ok(rig.nvm, 0x14, 0xEC));
  // Deleting the boot code zeroes the record, but the CRC-32 of 16 zero bytes is not zero. The CRC
  // word must therefore still be computed and written.
  ASSERT_EQ(update_bootstrap(rig.rec(), 0, 0, 0), 0);
  EXPECT_EQ(get_be32(rig.nvm, 0), 0u);
  EXPECT_TRUE(block_ok(rig.nvm, 0, 0x14));
  EXPECT_EQ(update_dir_entry(rig.rec(), 16, 0, 0, 0, 0, 0), -1);
  EXPECT_EQ(g_uUpgRetCode, 30u);
}

// The two versions are neighbours, so they pin the switch to exactly 0x01020000. The null record
// shows that the address depends on the version alone.
TEST(Nvm3410Placement, IpmiTableAddressByInitVersion) {
  EXPECT_EQ(ipmi_cfg_table_location(nullptr, 0x0101FFFF), 0x08000000u);
  EXPECT_EQ(ipmi_cfg_table_location(nullptr, 0x01020000), 0x08000010u);
}

TEST(Nvm3410Placement, FitCountsRecordsAndSectionedFilesAndRefusesOverrunningRecords) {
  Nvm3410Rig rig(Nvm3410Builder(0x10000).seal().bytes());
  const Bytes flat = sectioned_file({Bytes(0x100, 1), Bytes(0x40, 2)}, 0x08000000);  // flat 0x140
  Bytes file = upgrade_record(1, 0x646D6900, flat);
  const Bytes uba = upgrade_record(2, 0x61627500, Bytes(0x1000, 3));
  file.insert(file.end(), uba.begin(), uba.end());
  int fits = 0;
  // The limit is the sum over both records: 0x148 for the sectioned one and 0x1004 for the plain
  // one, which is its 0x1000 bytes and a CRC. The sectioned record counts by its flat size, not by
  // its length in the file.
  rig.set("NVM_SIZE", 0x600u + 0x148u + 0x1004u);
  ASSERT_EQ(image_fit(rig.rec(), file.data(), static_cast<uint32_t>(file.size()), "-omx", nullptr, &fits), 0);
  EXPECT_EQ(fits, 1);
  rig.set("NVM_SIZE", 0x600u + 0x148u + 0x1000u);
  ASSERT_EQ(image_fit(rig.rec(), file.data(), static_cast<uint32_t>(file.size()), "-omx", nullptr, &fits), 0);
  EXPECT_EQ(fits, 0);
  // An excluded tag does not count.
  const uint32_t exclude[] = {0x61627500, 0};
  // The list ends with a 0. Leaving out the second record brings the need down to 0x148, so the
  // size that was just too small is now enough.
  ASSERT_EQ(image_fit(rig.rec(), file.data(), static_cast<uint32_t>(file.size()), "-omx", exclude, &fits), 0);
  EXPECT_EQ(fits, 1);
  // A record claiming more bytes than the file holds.
  Bytes cut(file.begin(), file.end() - 8);
  // Dropping 8 bytes leaves the last record's length larger than what follows it. This returns 1
  // with a code, unlike a file that is well formed but does not fit.
  EXPECT_EQ(image_fit(rig.rec(), cut.data(), static_cast<uint32_t>(cut.size()), "-omx", nullptr, &fits), 1);
  EXPECT_EQ(g_uUpgRetCode, 26u);
  // A plain file of an option no row has.
  EXPECT_EQ(image_fit(rig.rec(), flat.data(), static_cast<uint32_t>(flat.size()), "-ncsi", nullptr, &fits), 1);
}

// Each section is copied to its load address minus the lowest one. The third has file offset 0, so
// no bytes are taken for it, but its range still counts: 0x60 flat bytes and a CRC give the 0x64
// checked below.
TEST(Nvm3410Placement, SectionedFilesAreFlattenedFromTheirDescribedSections) {
  Bytes f = sectioned_file({Bytes(0x20, 0x11), Bytes(0x20, 0x22), Bytes(0x20, 0x33)}, 0x08000000);
  put_le32(f, 16 + 12 * 2 + 4, 0x07FFFF00);  // third section below the base: left as zeros
  put_le32(f, 16 + 12 * 2 + 4, 0x08000040);
  put_le32(f, 16 + 12 * 2, 0);               // ... and with file offset 0
  Nvm3410Rig rig(Nvm3410Builder(0x4000).seal().bytes());
  ASSERT_EQ(prog_image_by_idx(rig.rec(), f.data(), static_cast<uint32_t>(f.size()), kRowNcsiCmn), 0) << rig.result();
  uint32_t at = 0, count = 0, sram = 0;
  ASSERT_TRUE(find_entry(rig.nvm, 0x40000000, &at, &count, &sram));
  EXPECT_EQ(sram, 0x08000000u);
  EXPECT_EQ(count, 0x64u);
  const Bytes flat = file_form(rig.nvm, at, 0x60);
  EXPECT_EQ(Bytes(flat.begin(), flat.begin() + 0x20), Bytes(0x20, 0x11));
  EXPECT_EQ(Bytes(flat.begin() + 0x20, flat.begin() + 0x40), Bytes(0x20, 0x22));
  EXPECT_EQ(Bytes(flat.begin() + 0x40, flat.end()), Bytes(0x20, 0));
}

TEST(Nvm3410Placement, EveryFailedWriteOfAProgrammingIsReported) {
  const Bytes before = two_images();
  const Bytes image = counting_image(0xFFC, 4);
  int writes = 0;
  {
    Nvm3410Rig clean(before);
    ASSERT_EQ(prog_image_by_idx(clean.rec(), image.data(), 0xFFC, kRowKcf), 0) << clean.result();
    // The clean run's log gives the number of writes, so the loop reaches each of them without a
    // fixed number that a change in the programming steps would outdate.
    writes = static_cast<int>(clean.writes.size());
    EXPECT_EQ(validate_nvm(clean.nvm), std::vector<std::string>{});
  }
  // Guards the loop: with an empty log it would run zero times and pass without testing anything.
  ASSERT_GT(writes, 3);
  for (int n = 1; n <= writes; ++n) {
    Nvm3410Rig rig(before);
    rig.fail_write_at = n;
    EXPECT_EQ(prog_image_by_idx(rig.rec(), image.data(), 0xFFC, kRowKcf), 1) << n;
    EXPECT_NE(g_uUpgRetCode, 0u) << n;
    // Until the directory entry is written the NVM is the old one with B
    // possibly moved (and repointed only when it landed).
    uint32_t at = 0;
    // Whichever write fails, B must remain reachable, either at its old place or at its new one.
    EXPECT_TRUE(find_entry(rig.nvm, 0x40000000, &at, nullptr)) << n;
  }
}

TEST(Nvm3410Placement, RawDumpInEitherByteOrder) {
  Nvm3410Rig rig(two_images());
  uint8_t buf[16];
  uint32_t count = 0;
  // Six bytes from 0x602 end at 0x608. The start is rounded down to the word at 0x600, so 8 bytes
  // are delivered, and the caller's buffer must have room for more than it asked for.
  ASSERT_EQ(nvm_dump_nvm_internal(rig.rec(), buf, 1, 6, 0x602, &count), 0);
  EXPECT_EQ(count, 8u);
  EXPECT_EQ(Bytes(buf, buf + 8), Bytes(rig.nvm.begin() + 0x600, rig.nvm.begin() + 0x608));
  // With 0 as the order argument each word is stored least significant byte first, so reading it
  // as little-endian gives the value that the NVM holds in big-endian.
  ASSERT_EQ(nvm_dump_nvm_internal(rig.rec(), buf, 0, 4, 0x600, &count), 0);
  EXPECT_EQ(get_le32(Bytes(buf, buf + 4), 0), get_be32(rig.nvm, 0x600));
  rig.fail_read_at = rig.reads + 1;
  EXPECT_EQ(nvm_dump_nvm_internal(rig.rec(), buf, 0, 4, 0x600, &count), 1);
  EXPECT_EQ(rig.result(), "NVM read failed.");
}

TEST(Nvm3410Placement, UserBlockIsAHostImageAtTheTopSramAddress) {
  Nvm3410Rig rig(Nvm3410Builder(0x4000).seal().bytes());
  const Bytes block(0x40, 0x5A);
  ASSERT_EQ(create_user_block(rig.rec(), block.data(), 0x40), 0);
  uint32_t at = 0, count = 0, sram = 0;
  ASSERT_TRUE(find_entry(rig.nvm, 0xA0000000, &at, &count, &sram));
  EXPECT_EQ(sram, 0xFFFFFFFFu);
  EXPECT_EQ(count, 0x44u);
  // In an empty directory the block takes entry 0, whose attribute is at 0x18. The mask picks out
  // the bits between type and length.
  EXPECT_EQ(get_be32(rig.nvm, 0x18) & 0x0F000000, 0x01000000u);
}

}  // namespace
