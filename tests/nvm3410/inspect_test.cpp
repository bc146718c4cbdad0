// The nvm inspection and raw-access subcommands over an in-memory NVM.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "nvm3410/inspect.h"
#include "nvm3410/layout.h"
#include "tests/support/engine_capture.h"
#include "tests/support/engine_words.h"
#include "tests/support/nvm3410_builder.h"

namespace {

using namespace testsupport;
// Drives the nvm subcommands with word lists, as a command line would, against a byte vector
// standing in for the flash. Most tests build an NVM, run one or more commands through run(), then
// compare the result text, the console capture and the NVM bytes. The rig also counts reads and
// logs writes, which lets tests prove that a refused command touched nothing. Some state outlives
// a single command: the show position and g_uUpgRetCode belong to the process, so the order of
// calls inside a test matters.
int run(Nvm3410Rig& rig, EngineCmd cmd, const std::vector<std::string>& words) {
  return run_engine_cmd(rig, cmd, words);
}

// Boot code lies at 0x600 and one iSCSI boot image at 0x1000. Several tests below rest on these
// two offsets and on there being no other image. seal() comes last, after the contents are in
// place, so the checksums match them.
Bytes sample_nvm() {
  Nvm3410Builder b(0x4000);
  b.boot_code(counting_image(0x100, 9), 0x600)
      .image(0, 0xD0000000, 1, 0x1000, boot_image("iSCSI 2.0.1"))
      .word(0x300, 0x82001100);  // a VPD block is present
  return b.seal().bytes();
}

// The display state belongs to the process and starts at 0 with 4 bytes:
// the first show without arguments runs in a process started afresh (not a
// copy of this one, whose earlier shows moved the state).
TEST(Nvm3410Inspect, FirstShowWithoutArgumentsShowsTheFourBytesAt4) {
  // The style is a process-wide flag, so the old value is kept and put back after the death test.
  const std::string style = GTEST_FLAG_GET(death_test_style);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The exit code carries the verdict out of the child process; the text on stderr is only there
  // to explain a failure.
  EXPECT_EXIT(
      {
        EngineCapture cap;
        Nvm3410Rig rig(sample_nvm());
        const int rc = run(rig, nvm3410::toe_nvm_show_cmd, {"show"});
        const std::string shown = cap.console();
        const bool ok = rc == 0 && shown == "00000004: 08000000\n\n";
        if (!ok) fprintf(stderr, "show gave %d: %s\n", rc, shown.c_str());
        _exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  GTEST_FLAG_SET(death_test_style, style);
}

TEST(Nvm3410Inspect, ShowIsCappedAt0x1980Bytes) {
  EngineCapture cap;
  Nvm3410Rig rig(sample_nvm());
  rig.set("NVM_SIZE", 0x4000u);
  // Only the reads made by the show command itself should count, so the total so far is subtracted
  // below.
  const int reads = rig.reads;
  ASSERT_EQ(run(rig, nvm3410::toe_nvm_show_cmd, {"show", "0x100", "7000"}), 0);
  EXPECT_EQ(cap.console().find("Bytecount exceeded, only 0x1980 bytes will be displayed\n"), 0u);
  // 7000 bytes are cut to 0x1980, which is 6528 bytes or 1632 words.
  EXPECT_EQ(rig.reads - reads, 6528 / 4) << "one read per word shown";
  // The next range follows on.
  ASSERT_EQ(run(rig, nvm3410::toe_nvm_show_cmd, {"show"}), 0);
  // The first show began at 0x100 and covered 0x1980 bytes, so the next one begins at 0x1a80.
  EXPECT_NE(cap.console().find("00001a80:"), std::string::npos);
}

TEST(Nvm3410Inspect, AtmelDumpOfALinearFlashGetsThePageAddress) {
  EngineCapture cap;
  {
    Nvm3410Rig rig(sample_nvm());
    const std::string f = cap.path("a.bin");
    ASSERT_EQ(run(rig, nvm3410::toe_nvm_dump_cmd, {"_dump", "-a", "0", "0x200", f}), 0) << rig.result();
    const std::string d = cap.read("a.bin");
    ASSERT_EQ(d.size(), 0x200u);
    const Bytes dump(d.begin(), d.end());
    // The header word at 12 holds the boot code's offset, 0x600 or 1536. In pages of 264 bytes
    // that is page 5, byte 216; with the page number shifted left by 9 this gives 0xA00 + 0xD8 =
    // 0xAD8.
    EXPECT_EQ(get_be32(dump, 12), 0xAD8u);
    // Changing that word would break the header's checksum, so the dump must carry a recomputed
    // one.
    EXPECT_TRUE(block_ok(dump, 0, 0x14));
    struct stat st;
    ASSERT_EQ(stat(f.c_str(), &st), 0);
    // The dump is readable and writable by its owner only.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // A dump never writes over a file that is there.
    EXPECT_EQ(run(rig, nvm3410::toe_nvm_dump_cmd, {"_dump", "0", "4", f}), 1);
    EXPECT_EQ(g_uUpgRetCode, 11u);
    EXPECT_EQ(rig.result(), "Can't write to file, already exists?");
    EXPECT_EQ(cap.read("a.bin"), d);
  }
  // The same -a option on this chip leaves the bytes as they are, so the boot code's offset stays
  // 0x600.
  Nvm3410Rig rig(sample_nvm(), 3414);
  ASSERT_EQ(run(rig, nvm3410::toe_nvm_dump_cmd, {"_dump", "-a", "0", "0x200", cap.path("b.bin")}), 0);
  const std::string d = cap.read("b.bin");
  EXPECT_EQ(Bytes(d.begin(), d.end()), Bytes(rig.nvm.begin(), rig.nvm.begin() + 0x200));
}

TEST(Nvm3410Inspect, DumpOfOneFileNameIsTheWholeNvm) {
  EngineCapture cap;
  Nvm3410Rig rig(sample_nvm());
  // With a file name and no offset or length, the dump covers everything.
  ASSERT_EQ(run(rig, nvm3410::toe_nvm_dump_cmd, {"_dump", cap.path("all.bin")}), 0);
  EXPECT_EQ(cap.read("all.bin"), std::string(rig.nvm.begin(), rig.nvm.end()));
}

TEST(Nvm3410Inspect, DirDeletesTheBootCodeAndNamesMissingEntries) {
  EngineCapture cap;
  Nvm3410Rig rig(sample_nvm());
  ASSERT_EQ(run(rig, nvm3410::toe_nvm_dir_cmd, {"dir", "-delete", "BC1"}), 0);
  // Deleting the boot code zeroes the four header words before the checksum at 0x10, which is then
  // made to match the zeros.
  for (uint32_t at = 0; at < 0x10; at += 4) EXPECT_EQ(get_be32(rig.nvm, at), 0u) << at;
  EXPECT_TRUE(block_ok(rig.nvm, 0, 0x14));
  // The sample has no such image, so the delete fails with a message instead of passing silently.
  EXPECT_EQ(run(rig, nvm3410::toe_nvm_dir_cmd, {"dir", "-delete", "UBA"}), 0);
  EXPECT_EQ(rig.result(), "No entry to delete from NVM.");
}

TEST(Nvm3410Inspect, DirEntryByPartOfItsName) {
  EngineCapture cap;
  Nvm3410Rig rig(sample_nvm());
  // Part of the name is enough and case doesn't matter: "isc" finds ISCSI_B.
  ASSERT_EQ(run(rig, nvm3410::toe_nvm_dir_cmd, {"dir", "isc"}), 0);
  EXPECT_EQ(rig.result().rfind("ISCSI_B 0x00000000 0x00001000 ", 0), 0u) << rig.result();
  ASSERT_EQ(run(rig, nvm3410::toe_nvm_dir_cmd, {"dir"}), 0);
  EXPECT_NE(cap.console().find("ipv4 iSCSI 2.0.1"), std::string::npos) << cap.console();
}

TEST(Nvm3410Inspect, CrcAllNeverRepairsAndAGoodBlockIsLeftAlone) {
  EngineCapture cap;
  Bytes nvm = sample_nvm();
  nvm[0x1100] ^= 1;  // the iSCSI image's CRC no longer holds
  Nvm3410Rig rig(nvm);
  // The broken image is in reach of "all", yet -fix must not write; only naming a single block
  // repairs it.
  ASSERT_EQ(run(rig, nvm3410::toe_nvm_crc_cmd, {"_crc", "-fix", "all"}), 0);
  EXPECT_EQ(rig.nvm, nvm);
  EXPECT_TRUE(rig.writes.empty());
  // This block's checksum still holds, so -fix reports OK and makes no write.
  ASSERT_EQ(run(rig, nvm3410::toe_nvm_crc_cmd, {"_crc", "-fix", "hw"}), 0);
  EXPECT_EQ(rig.result().rfind("OK 0x", 0), 0u) << rig.result();
  EXPECT_TRUE(rig.writes.empty());
  ASSERT_EQ(run(rig, nvm3410::toe_nvm_crc_cmd, {"_crc", "-fix", "iscsi"}), 0);
  EXPECT_EQ(rig.result().rfind("Fixed 0x", 0), 0u) << rig.result();
  // validate_nvm returns a list of problems, so an empty list means the repair left the NVM
  // consistent.
  EXPECT_EQ(validate_nvm(rig.nvm), std::vector<std::string>{});
}

TEST(Nvm3410Inspect, CrcReportOnABlankVpdProgramsTheDefaultOne) {
  EngineCapture cap;
  Nvm3410Builder b(0x4000);
  b.boot_code(counting_image(0x100, 9), 0x600);
  // All 64 words from 0x300 to 0x3FF are set to ones, which the command takes as a blank VPD.
  for (uint32_t at = 0x300; at < 0x400; at += 4) b.word(at, 0xFFFFFFFF);
  Nvm3410Rig rig(b.seal().bytes());
  g_uUpgRetCode = 0;
  ASSERT_EQ(run(rig, nvm3410::toe_nvm_crc_cmd, {"_crc"}), 0);
  EXPECT_EQ(rig.result(), "Default VPD info programmed to NVM");
  EXPECT_NE(get_be32(rig.nvm, 0x300), 0xFFFFFFFFu);
  EXPECT_NE(cap.console().find("BOOTSTRAP"), std::string::npos);
}

TEST(Nvm3410Inspect, CrcCheckNamesAMismatch) {
  EngineCapture cap;
  Bytes nvm = sample_nvm();
  // One flipped bit is enough to break the checksum of the block around 0x120.
  nvm[0x120] ^= 1;
  Nvm3410Rig rig(nvm);
  EXPECT_EQ(nvm3410::toe_nvm_crc_check(rig.rec()), 1);
  EXPECT_EQ(g_uUpgRetCode, 21u);
  EXPECT_NE(cap.console().find("Mismatch"), std::string::npos);
}

TEST(Nvm3410Inspect, WriteListChangesOnlyItsBytesAndReadGivesThemBack) {
  EngineCapture cap;
  Nvm3410Rig rig(sample_nvm());
  const Bytes before = rig.nvm;
  // The start is not on a word boundary and the three bytes span two words, so the neighbours in
  // both must survive. Only the low byte of 0x1033 is stored, which is 0x33.
  ASSERT_EQ(run(rig, nvm3410::toe_nvm_write_cmd, {"write", "0x102", "0x11 0x22 0x1033"}), 0);
  EXPECT_EQ(rig.result(), "1");
  for (uint32_t at = 0x100; at < 0x108; ++at) {
    const uint8_t want = at == 0x102 ? 0x11 : at == 0x103 ? 0x22 : at == 0x104 ? 0x33 : before[at];
    EXPECT_EQ(rig.nvm[at], want) << at;
  }
  ASSERT_EQ(run(rig, nvm3410::toe_nvm_read_cmd, {"read", "0x101", "3"}), 0);
  char want[64];
  // The result leads with the address in decimal: 0x101 is 257.
  snprintf(want, sizeof want, "257: 0x%02x 0x11 0x22", before[0x101]);
  EXPECT_EQ(rig.result(), want);
  // The read's list written back changes nothing.
  const Bytes now = rig.nvm;
  // The list still begins with "257:", so write has to accept that prefix without storing it as a
  // byte.
  ASSERT_EQ(run(rig, nvm3410::toe_nvm_write_cmd, {"write", "0x101", rig.result()}), 0);
  EXPECT_EQ(rig.nvm, now);
}

TEST(Nvm3410Inspect, FillWritesItsPattern) {
  EngineCapture cap;
  Nvm3410Rig rig(sample_nvm());
  // Bytes 0x2002 to 0x2007 touch the words at 0x2000 and 0x2004. The fill works on those whole
  // words, and inc numbers them 0 and 1.
  ASSERT_EQ(run(rig, nvm3410::toe_nvm_fill_cmd, {"fill", "0x2002", "6", "inc"}), 0) << rig.result();
  EXPECT_EQ(rig.result(), "done");
  EXPECT_EQ(get_be32(rig.nvm, 0x2000), 0u);
  EXPECT_EQ(get_be32(rig.nvm, 0x2004), 1u);
  EXPECT_EQ(run(rig, nvm3410::toe_nvm_fill_cmd, {"fill", "0x2000", "4", "zz"}), 1);
  EXPECT_EQ(rig.result(), ": Bad value or pattern");
}

// Counts past the end of the NVM are refused before anything is read,
// allocated or written.
TEST(Nvm3410Inspect, FillAndReadStayInsideTheNvm) {
  EngineCapture cap;
  Nvm3410Rig rig(sample_nvm());  // 0x4000 bytes
  const Bytes before = rig.nvm;
  struct Case {
    EngineCmd cmd;
    std::vector<std::string> words;
    const char* result;
  };
  // The second case ends at 0x4004, four bytes past the end. In the third, address plus count no
  // longer fits in 32 bits. The last starts on the final byte and asks for one more.
  const Case cases[] = {
      {nvm3410::toe_nvm_fill_cmd, {"fill", "0", "0x1000000", "inc"}, ": Bad byte_cnt"},
      {nvm3410::toe_nvm_fill_cmd, {"fill", "0x3ffc", "8", "0"}, ": Bad byte_cnt"},
      {nvm3410::toe_nvm_fill_cmd, {"fill", "0xfffffffc", "0xffffffff", "0"}, ": Bad byte_cnt"},
      {nvm3410::toe_nvm_read_cmd, {"read", "0", "0x1000000"}, "Bad device or address"},
      {nvm3410::toe_nvm_read_cmd, {"read", "0x3fff", "2"}, "Bad device or address"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words[0] + " " + c.words[1] + " " + c.words[2]);
    // The count is cleared before each case so that a single read by a refused command shows up.
    rig.reads = 0;
    EXPECT_EQ(run(rig, c.cmd, c.words), 1);
    EXPECT_EQ(rig.result(), c.result);
    EXPECT_EQ(rig.reads, 0);
  }
  EXPECT_TRUE(rig.writes.empty());
  EXPECT_EQ(rig.nvm, before);
  // The last bytes of the NVM are still within reach.
  ASSERT_EQ(run(rig, nvm3410::toe_nvm_read_cmd, {"read", "0x3ffe", "2"}), 0) << rig.result();
  ASSERT_EQ(run(rig, nvm3410::toe_nvm_fill_cmd, {"fill", "0x3ffc", "4", "0x5a5a5a5a"}), 0)
      << rig.result();
  EXPECT_EQ(get_be32(rig.nvm, 0x3ffc), 0x5a5a5a5au);
}

TEST(Nvm3410Inspect, PageFormStripsAndAppendsItsFillers) {
  Nvm3410Rig rig(sample_nvm());
  Bytes plain = counting_image(512, 3);
  Bytes buf = plain;
  // Two pages of 256 data bytes each gain 8 filler bytes, so 512 becomes 528; the buffer has to
  // hold the grown form because the work is done in place.
  buf.resize(528 + 8);
  uint32_t n = 512;
  ASSERT_EQ(nvm3410::Append8bytes(rig.rec(), buf.data(), uint32_t(buf.size()), &n), 0);
  EXPECT_EQ(n, 528u);
  // The first filler starts right after the first page's 256 data bytes.
  EXPECT_EQ(get_le32(buf, 256), 0x34143414u);
  uint32_t out = 0;
  ASSERT_EQ(nvm3410::Strip8bytes(rig.rec(), buf.data(), 528, &out), 0);
  EXPECT_EQ(out, 512u);
  EXPECT_EQ(Bytes(buf.begin(), buf.begin() + 512), plain);
}

}  // namespace
