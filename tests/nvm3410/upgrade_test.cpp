// The nvm upgrade command over an in-memory NVM and real upgrade files.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "nvm3410/iscsi_cfg.h"
#include "nvm3410/layout.h"
#include "nvm3410/upgrade.h"
#include "tests/support/engine_capture.h"
#include "tests/support/engine_words.h"
#include "tests/support/nvm3410_builder.h"

namespace {

using namespace testsupport;

// Packs four characters into a record tag with the first in the lowest byte and a dot standing for
// a zero byte: ".bc1" becomes 0x31636200. The array reference makes a text of any other length
// fail to compile.
constexpr uint32_t tag(const char (&t)[5]) {
  uint32_t w = 0;
  for (int i = 0; i < 4; ++i) w |= uint32_t(t[i] == '.' ? 0 : uint8_t(t[i])) << (8 * i);
  return w;
}

std::string text_of(const Bytes& b) { return std::string(b.begin(), b.end()); }
// Nothing is put between the parts, so joined records lie back to back as the upgrade walk expects
// them.
Bytes join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// An NVM with a boot code and room for more.
Nvm3410Builder base_nvm(uint32_t size = 0x20000) {
  Nvm3410Builder b(size);
  // The boot code lies at 0x600, while tests that add images of their own start them at 0x1000 or
  // higher, so nothing overlaps. This is also the address in the "boot code CRC at 0x600" text
  // expected further down.
  b.boot_code(counting_image(0x100, 9), 0x600);
  return b;
}

class UpgradeTest : public ::testing::Test {
 protected:
  // Puts the command's own name in front, so tests list just the options and the file. The words
  // are taken by value because of that insertion.
  int upgrade(Nvm3410Rig& rig, std::vector<std::string> words) {
    words.insert(words.begin(), "upgrade");
    return run_engine_cmd(rig, nvm3410::toe_nvm_upgrade_cmd, words);
  }
  // The counter gives each call a new name, so several files of one test do not overwrite each
  // other. The path is returned for use as a command word.
  std::string file(const Bytes& content) {
    return cap_.write("fw" + std::to_string(++files_) + ".bin", text_of(content));
  }
  // Tells whether the directory has an entry of this type, with its address and byte count on
  // request. The count is four bytes more than the image data, as the iSCSI sizes below show.
  bool has(const Bytes& nvm, uint32_t type, uint32_t* at = nullptr, uint32_t* count = nullptr) {
    uint32_t a = 0, c = 0;
    bool found = find_entry(nvm, type, &a, &c);
    if (at) *at = a;
    if (count) *count = c;
    return found;
  }

  EngineCapture cap_;
  int files_ = 0;
};

TEST_F(UpgradeTest, ForcedBootCodeRecordsAreAllProgrammed) {
  Nvm3410Rig rig(base_nvm().seal().bytes());
  const Bytes f = join({upgrade_record(2, tag(".bc1"), counting_image(0x80, 1)),
                        upgrade_record(2, tag(".bc2"), counting_image(0x40, 2))});
  ASSERT_EQ(upgrade(rig, {"-F", "-bc", file(f)}), 0) << rig.result();
  EXPECT_TRUE(has(rig.nvm, 0x00000000));
  // The length is kept in words: 0x80 bytes are 32, and one more follows the data, giving 33.
  EXPECT_EQ(get_be32(rig.nvm, 0x08), 0x80u / 4 + 1) << "the bootstrap names the new boot code";
  EXPECT_EQ(validate_nvm(rig.nvm), std::vector<std::string>{});
}

// An option that expects records refuses a file without a record header and leaves the NVM as it
// was, whereas -rxp takes the whole file as the image.
TEST_F(UpgradeTest, RawFileIsRefusedForRecordOptionsAndTakenByItsOwn) {
  const Bytes raw = counting_image(0x100, 3);
  {
    Nvm3410Rig rig(base_nvm().seal().bytes());
    const Bytes before = rig.nvm;
    EXPECT_EQ(upgrade(rig, {"-F", "-bc", file(raw)}), 1);
    EXPECT_EQ(rig.result(), "Improper file format, Not intended for 8-bc option.");
    EXPECT_EQ(g_uUpgRetCode, 26u);
    EXPECT_EQ(rig.nvm, before);
  }
  Nvm3410Rig rig(base_nvm().seal().bytes());
  ASSERT_EQ(upgrade(rig, {"-F", "-rxp", file(raw)}), 0) << rig.result();
  uint32_t at = 0, count = 0;
  ASSERT_TRUE(has(rig.nvm, 0x20000000, &at, &count));
  // NVM words are in the opposite byte order to the file's, so the stored image is turned back
  // before comparing.
  EXPECT_EQ(file_form(rig.nvm, at, 0x100), raw);
}

// The unsuitable record comes first. With -bc the second record would be acceptable by itself, so
// an unchanged NVM shows that the walk ends at the first refusal instead of skipping over it.
TEST_F(UpgradeTest, RecordNotMeantForTheOptionStopsTheWalk) {
  struct Case {
    const char* option;
    uint32_t tag;
    const char* text;
  } cases[] = {
      {"-bc", tag(".feb"), "Improper file format, Not intended for 1-bc option."},
      {"-omx", tag(".bc1"), "Improper file format, Not intended for 3-omx option."},
      {"-kcf", tag(".imd"), "Improper file format, Not intended for 9-kcf option."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.option);
    Nvm3410Rig rig(base_nvm().seal().bytes());
    const Bytes before = rig.nvm;
    const Bytes f = join({upgrade_record(2, c.tag, counting_image(0x40, 1)),
                          upgrade_record(2, tag(".bc2"), counting_image(0x40, 2))});
    EXPECT_EQ(upgrade(rig, {"-F", c.option, file(f)}), 1);
    EXPECT_EQ(rig.result(), c.text);
    EXPECT_EQ(g_uUpgRetCode, 26u);
    EXPECT_EQ(rig.nvm, before) << "nothing after it is programmed";
  }
}

TEST_F(UpgradeTest, RecordPastTheEndOfTheFileIsRefused) {
  Bytes f = upgrade_record(2, tag(".bc2"), counting_image(0x40, 2));
  // Offset 16 is the byte count of a version 2 header. It now claims 0x400 bytes where 0x40
  // follow.
  put_le32(f, 16, 0x400);  // byte count beyond the file
  Nvm3410Rig rig(base_nvm().seal().bytes());
  const Bytes before = rig.nvm;
  EXPECT_EQ(upgrade(rig, {"-F", "-bc", file(f)}), 1);
  EXPECT_EQ(g_uUpgRetCode, 26u);
  EXPECT_EQ(rig.nvm, before);
}

// Records of format versions 1 and 2 only; a record of another version,
// 0 included, stops the walk before anything is programmed.
TEST_F(UpgradeTest, RecordOfAnUnknownFormatVersionIsRefused) {
  for (uint32_t version : {0u, 3u}) {
    SCOPED_TRACE(version);
    Nvm3410Rig rig(base_nvm().seal().bytes());
    const Bytes before = rig.nvm;
    EXPECT_EQ(upgrade(rig, {"-F", "-bc", file(upgrade_record(version, tag(".bc2"), counting_image(0x40, 2)))}), 1);
    EXPECT_EQ(rig.result(), "Improper file format, incorrect format version.");
    EXPECT_EQ(g_uUpgRetCode, 26u);
    EXPECT_EQ(rig.nvm, before);
  }
}

// Both runs program the boot image of type 0x20000001. The configuration record in the same file
// replaces the stored block only with -c; otherwise the old bytes must survive unchanged.
TEST_F(UpgradeTest, FcoeConfigInNvmIsKeptUnlessReplacementIsAsked) {
  const Bytes old_cfg = counting_image(0x7C, 5), new_cfg = counting_image(0x7C, 6);
  // Builds a new NVM for each run, so the second does not start from what the first stored.
  auto nvm = [&] {
    Nvm3410Builder b = base_nvm();
    b.image(0, 0x10000001, 1, 0x1000, old_cfg);
    return b.seal().bytes();
  };
  const Bytes f = join({upgrade_record(2, tag(".feb"), counting_image(0x100, 7)),
                        upgrade_record(2, tag("febc"), new_cfg)});
  for (bool replace : {false, true}) {
    SCOPED_TRACE(replace);
    Nvm3410Rig rig(nvm());
    std::vector<std::string> words = {"-F", "-feb"};
    if (replace) words.push_back("-c");
    words.push_back(file(f));
    ASSERT_EQ(upgrade(rig, words), 0) << rig.result();
    uint32_t at = 0;
    ASSERT_TRUE(has(rig.nvm, 0x10000001, &at));
    EXPECT_EQ(file_form(rig.nvm, at, 0x7C), replace ? new_cfg : old_cfg);
    EXPECT_TRUE(has(rig.nvm, 0x20000001));
  }
}

// A version-2 iSCSI block with the IPv6 option bit as given.
Bytes v2_block(bool ipv6) {
  // Leaves out the last four bytes, which are added when the block is stored. The top half of the
  // first word is the format version, 0x0200 here, and bit 0x100 of the second word is the IPv6
  // option.
  Bytes b(nvm3410::kIscsiV2Size - 4, 0);
  put_le32(b, 0, 0x02000000 | 0x1234);
  put_le32(b, 4, ipv6 ? 0x100 : 0);
  return b;
}
Bytes v1_block() {
  Bytes b(nvm3410::kIscsiV1Size - 4, 0);
  put_le32(b, 0, 0x01000000 | 0x1234);
  return b;
}
// Puts the mark, low byte first, at bytes 12 and 13 of the boot image. The upgrade picks the
// configuration format by it: 0x86DD gives version 2 with IPv6, 0x0800 version 2 without it and 0
// version 1.
Bytes boot_with_mark(uint16_t mark) {
  Bytes b = boot_image("iSCSI 3.1.0", 0x100, 0x40);
  b[12] = uint8_t(mark);
  b[13] = uint8_t(mark >> 8);
  return b;
}

// The block already in the NVM is converted to what the new boot image needs, in either direction,
// and its stored size changes with the version. It is not simply replaced by the file's block.
TEST_F(UpgradeTest, IscsiBlocksMigrateToTheBootImagesFormat) {
  struct Case {
    const char* what;
    std::string option;
    uint32_t boot_tag, cfg_tag;
    uint16_t mark;
    Bytes in_nvm;
    uint32_t version_after;
    bool ipv6_after;
  } cases[] = {
      {"v1 to v2 IPv6", "-ib_ipv6", tag(".ib6"), tag("ibc6"), 0x86DD, v1_block(), 0x0200, true},
      {"v2 to v1", "-ib", tag("..ib"), tag(".ibc"), 0, v2_block(false), 0x0100, false},
      {"v2 IPv6 to IPv4", "-ib", tag("..ib"), tag("ibc6"), 0x0800, v2_block(true), 0x0200, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Nvm3410Builder b = base_nvm();
    b.image(0, 0xC0000000, 1, 0x2000, c.in_nvm);
    Nvm3410Rig rig(b.seal().bytes());
    // The file's block is version 2 without IPv6 in all three cases, yet the first case must end
    // with IPv6 on and the second in version 1, so the outcome follows the boot image's mark.
    const Bytes own = v2_block(false);
    const Bytes f = join({upgrade_record(2, c.boot_tag, boot_with_mark(c.mark)),
                          upgrade_record(2, c.cfg_tag, own)});
    ASSERT_EQ(upgrade(rig, {"-F", c.option, file(f)}), 0) << rig.result();
    uint32_t at = 0, count = 0;
    ASSERT_TRUE(has(rig.nvm, 0xC0000000, &at, &count));
    const uint32_t first = get_be32(rig.nvm, at);
    EXPECT_EQ(first >> 16, c.version_after);
    EXPECT_EQ((get_be32(rig.nvm, at + 4) & 0x100) != 0, c.ipv6_after);
    EXPECT_EQ(count, c.version_after == 0x0200 ? nvm3410::kIscsiV2Size : nvm3410::kIscsiV1Size);
    EXPECT_EQ(validate_nvm(rig.nvm), std::vector<std::string>{});
  }
}

TEST_F(UpgradeTest, SecondPortOfADualPortBoardGetsItsOwnIscsiBlock) {
  Nvm3410Rig rig(base_nvm().seal().bytes(), 3414);
  // With PORT0 at 0 the command runs for the second port, whose block has type 0xE0000000 instead
  // of 0xC0000000. No block exists beforehand, so the one in the file is stored.
  rig.set("PORT0", 0u);
  const Bytes cfg = v1_block();
  const Bytes f = join({upgrade_record(2, tag("..ib"), boot_with_mark(0)),
                        upgrade_record(2, tag(".ibc"), cfg)});
  ASSERT_EQ(upgrade(rig, {"-F", "-ib", file(f)}), 0) << rig.result();
  uint32_t at = 0;
  ASSERT_TRUE(has(rig.nvm, 0xE0000000, &at));
  EXPECT_EQ(get_be32(rig.nvm, at) >> 16, 0x0100u);
}

// The two versions lie on either side of the limit: 0x01000605 leaves the entry of type 0x50000000
// in place and 0x01000606 removes it.
TEST_F(UpgradeTest, NcsiCommonImageFromVersion606DropsTheExtraLibrary) {
  for (uint32_t version : {0x01000605u, 0x01000606u}) {
    SCOPED_TRACE(version);
    Nvm3410Builder b = base_nvm();
    b.image(0, 0x50000000, 7, 0x3000, counting_image(0x40, 4));
    Nvm3410Rig rig(b.seal().bytes());
    Bytes cmn = counting_image(0x100, 8);
    // The record header takes 20 bytes, so byte 116 of the image is byte 136 of the record.
    put_le32(cmn, 116, version);  // record byte 136
    ASSERT_EQ(upgrade(rig, {"-F", "-ncsi", file(upgrade_record(2, tag("nccm"), cmn))}), 0)
        << rig.result();
    EXPECT_TRUE(has(rig.nvm, 0x40000000));
    EXPECT_EQ(has(rig.nvm, 0x50000000), version == 0x01000605u);
  }
}

TEST_F(UpgradeTest, IpmiUpgradeCreatesTheConfigurationImage) {
  Nvm3410Rig rig(base_nvm().seal().bytes());
  // The file carries a single record, yet two new entries must exist afterwards; the command makes
  // the configuration image itself.
  const Bytes f = upgrade_record(2, tag(".ipi"), counting_image(0x100, 3));
  ASSERT_EQ(upgrade(rig, {"-F", "-ipmi", file(f)}), 0) << rig.result();
  EXPECT_TRUE(has(rig.nvm, 0x80000000));
  EXPECT_TRUE(has(rig.nvm, 0x70000000));
  EXPECT_NE(cap_.console().find("IPMI config image created.\n"), std::string::npos);
}

// A missing file name, an unknown option and a function number that is not a number all give code
// 2, while a file that cannot be opened gives 13.
TEST_F(UpgradeTest, UsageErrors) {
  Nvm3410Rig rig(base_nvm().seal().bytes());
  EXPECT_EQ(upgrade(rig, {"-bc"}), 1);
  EXPECT_EQ(g_uUpgRetCode, 2u);
  rig.reset_result();
  EXPECT_EQ(upgrade(rig, {"-zz", "f"}), 1);
  EXPECT_EQ(g_uUpgRetCode, 2u);
  EXPECT_NE(rig.result().find("-feb[-c|-p|-cp]|-kcf|-ipmi|-ncsi filename"), std::string::npos);
  // Cleared so that the 2 left by the call before cannot satisfy the next check.
  g_uUpgRetCode = 0;
  EXPECT_EQ(upgrade(rig, {"-uba", "-p", "x", "f"}), 1);
  EXPECT_EQ(g_uUpgRetCode, 2u);
  EXPECT_EQ(upgrade(rig, {"-F", "-bc", cap_.path("missing.bin")}), 1);
  EXPECT_EQ(g_uUpgRetCode, 13u);
}

// A boot agent for the adapter's ids: x86 image of the family's chip.
Bytes uba_chain(uint16_t device) {
  RomSpec x86;
  x86.revision = 0x1203;
  Bytes b = rom_chain({x86});
  b[2] = 1;       // one 512-byte unit for the checksum
  b[8] = 0x40;    // the boot agent's own header
  // The ids follow the four-byte signature of the structure at 0x1C: vendor in the low half,
  // device in the high half, so the device's low byte is at 0x22.
  put_le32(b, 0x1C + 4, uint32_t(device) << 16 | 0x1F5B);
  return b;
}

// The NVM word at 0x104 holds the vendor above the device. The agent arrives with device 0x3410
// and must be stored with 0x3412, the function number 3 at header + 32 and its flag set in the
// header's first byte. These changes alter the byte sum, so the checksum has to be made last.
TEST_F(UpgradeTest, BootAgentGetsTheAdaptersIdsAndFunctionNumber) {
  Nvm3410Builder b = base_nvm();
  b.word(0x104, 0x1F5B3412);
  Nvm3410Rig rig(b.seal().bytes());
  Bytes agent = uba_chain(0x3410);
  agent[7] = 0x5A;  // the old checksum byte: not summed into the new one
  ASSERT_EQ(upgrade(rig, {"-F", "-uba", "-p", "3", file(agent)}), 0) << rig.result();
  uint32_t at = 0;
  ASSERT_TRUE(has(rig.nvm, 0x10000000, &at));
  const Bytes rom = file_form(rig.nvm, at, 512);
  EXPECT_EQ(rom[0x1C + 6] | rom[0x1C + 7] << 8, 0x3412);
  EXPECT_EQ(rom[0x40] & 4, 4) << "function number flag";
  EXPECT_EQ(rom[0x40 + 32], 3);
  uint8_t sum = 0;
  // The sum wraps at 256, and a valid image adds up to 0 over its 512 bytes.
  for (int i = 0; i < 512; ++i) sum = uint8_t(sum + rom[i]);
  EXPECT_EQ(sum, 0) << "the x86 image's checksum is recomputed";
}

// The function number goes into the two bytes at header + 32: a header
// whose field ends past the image refuses the image before anything is
// written.
TEST_F(UpgradeTest, BootAgentWhoseFunctionNumberFieldLeavesTheImageIsRefused) {
  const struct {
    uint16_t header;
    bool taken;
  } cases[] = {{512 - 34, true}, {512 - 33, false}, {512 - 32, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.header);
    Nvm3410Builder b = base_nvm();
    b.word(0x104, 0x1F5B3410);
    Nvm3410Rig rig(b.seal().bytes());
    Bytes agent = uba_chain(0x3410);
    // The cases are worked out from 512, so a chain of another size would make them meaningless.
    ASSERT_EQ(agent.size(), 512u);
    agent[8] = uint8_t(c.header), agent[9] = uint8_t(c.header >> 8);
    const std::string f = file(agent);
    rig.reset_result();
    EXPECT_EQ(upgrade(rig, {"-F", "-uba", "-p", "3", f}), c.taken ? 0 : 1) << rig.result();
    if (c.taken) {
      uint32_t at = 0;
      ASSERT_TRUE(has(rig.nvm, 0x10000000, &at));
      EXPECT_EQ(file_form(rig.nvm, at, 512)[c.header + 32], 3);
    } else {
      EXPECT_NE(rig.result().find("Not intended for -uba option."), std::string::npos)
          << rig.result();
      EXPECT_TRUE(rig.writes.empty());
    }
  }
}

// Matching ids mean nothing to rewrite, so neither the bytes nor the console may change. A device
// of another family and a buffer without a ROM signature both give -1.
TEST_F(UpgradeTest, BootAgentWithTheAdaptersIdsIsLeftAsItIs) {
  Bytes rom = uba_chain(0x3412);
  const Bytes before = rom;
  EXPECT_EQ(nvm3410::update_uba_hdr(rom.data(), uint32_t(rom.size()), 0x1F5B, 0x3412), 0);
  EXPECT_EQ(rom, before);
  EXPECT_EQ(cap_.console(), "");
  Bytes foreign = uba_chain(0x9999);
  EXPECT_EQ(nvm3410::update_uba_hdr(foreign.data(), uint32_t(foreign.size()), 0x1F5B, 0x3412), -1);
  Bytes not_rom(512, 0);
  EXPECT_EQ(nvm3410::update_uba_hdr(not_rom.data(), 512, 0x1F5B, 0x3412), -1);
}

}  // namespace

namespace {

// Every write of an upgrade failing in turn: the failure is reported. The
// boot code is written in place and a directory entry before its CRC, so a
// failure there leaves that one block broken (the hardware gives no old or
// new there); the same upgrade run again repairs it.
TEST_F(UpgradeTest, EveryFailedWriteIsReportedAndLeavesWholeImages) {
  // The NVM already holds a second boot image, so the upgrade replaces one as well as the boot
  // code.
  const Bytes start = [] {
    Nvm3410Builder b = base_nvm();
    b.image(0, 0x00000000, 7, 0x1000, counting_image(0x40, 1));
    return b.seal().bytes();
  }();
  const Bytes f = join({upgrade_record(2, tag(".bc1"), counting_image(0x80, 2)),
                        upgrade_record(2, tag(".bc2"), counting_image(0x60, 3))});
  const std::string path = file(f);
  int writes = 0;
  {
    Nvm3410Rig rig(start);
    ASSERT_EQ(upgrade(rig, {"-F", "-bc", path}), 0) << rig.result();
    // The undisturbed run gives the number of writes, and with it the range of the loop below,
    // which makes each of them fail once.
    writes = int(rig.writes.size());
  }
  // Guards against a loop that would run hardly at all and prove nothing.
  ASSERT_GT(writes, 1);
  for (int n = 1; n <= writes; ++n) {
    SCOPED_TRACE(n);
    Nvm3410Rig rig(start);
    rig.fail_write_at = n;
    EXPECT_EQ(upgrade(rig, {"-F", "-bc", path}), 1);
    // Damage is tolerated in two places, the boot code and the directory; any other image must
    // still check out after the failure.
    for (const std::string& problem : validate_nvm(rig.nvm))
      EXPECT_TRUE(problem == "boot code CRC at 0x600" || problem == "directory CRC") << problem;
    // The failure is switched off but the NVM stays as the broken run left it, so the second
    // upgrade has to succeed from that state.
    rig.fail_write_at = 0;
    rig.reset_result();
    EXPECT_EQ(upgrade(rig, {"-F", "-bc", path}), 0) << rig.result();
    EXPECT_EQ(validate_nvm(rig.nvm), std::vector<std::string>{});
  }
}

}  // namespace

#include "nvm3410/inspect.h"

namespace {

// Carries a version 1 block through the migration and then reads the result back with the check
// and listing commands, which must agree with what the upgrade stored.
TEST_F(UpgradeTest, Ipv6UpgradeLeavesAnNvmThatChecksAndListsIpv6) {
  Nvm3410Builder b = base_nvm();
  b.image(0, 0xC0000000, 1, 0x2000, v1_block());
  Nvm3410Rig rig(b.seal().bytes());
  const Bytes f = join({upgrade_record(2, tag(".ib6"), boot_with_mark(0x86DD)),
                        upgrade_record(2, tag("ibc6"), v2_block(false))});
  ASSERT_EQ(upgrade(rig, {"-F", "-ib_ipv6", file(f)}), 0) << rig.result();
  // Drops the upgrade's own output and code, so that what follows comes from the check.
  cap_.clear();
  g_uUpgRetCode = 0;
  EXPECT_EQ(nvm3410::toe_nvm_crc_check(rig.rec()), 0);
  EXPECT_EQ(g_uUpgRetCode, 0u);
  EXPECT_EQ(cap_.console().find("Mismatch"), std::string::npos) << cap_.console();
  ASSERT_EQ(run_engine_cmd(rig, nvm3410::toe_nvm_dir_cmd, {"dir"}), 0);
  EXPECT_NE(cap_.console().find("ipv6 iSCSI 3.1.0"), std::string::npos) << cap_.console();
}

TEST_F(UpgradeTest, OmxFileMustNameItself) {
  // A firmware file's name window lies at 92 (after its 76-byte section table).
  auto omx_file = [](const char* name) {
    Bytes nvm_form(0x100, 0);
    memcpy(&nvm_form[92], name, strlen(name));
    // The name was placed in NVM byte order, so the image is swapped into file order before it is
    // wrapped in a record.
    return upgrade_record(2, tag(".imd"), file_form(nvm_form, 0, 0x100));
  };
  Nvm3410Rig rig(base_nvm().seal().bytes());
  EXPECT_EQ(upgrade(rig, {"-F", "-omx", file(omx_file("MGMT 1.0"))}), 1);
  EXPECT_EQ(rig.result(), "Improper file format, Not intended for -omx option.");
  EXPECT_FALSE(has(rig.nvm, 0x30000000));
  ASSERT_EQ(upgrade(rig, {"-F", "-omx", file(omx_file("OMX 1.0"))}), 0) << rig.result();
  EXPECT_TRUE(has(rig.nvm, 0x30000000));
}

// The flag in the agent's header announces the embedded utility, and the stored entry of type
// 0x40000001 then has to go, with a message saying so.
TEST_F(UpgradeTest, BootAgentWithEmbeddedUtilityRemovesTheStandaloneOne) {
  Nvm3410Builder b = base_nvm();
  b.word(0x104, 0x1F5B3410);
  b.image(0, 0x40000001, 1, 0x3000, counting_image(0x40, 1));
  Nvm3410Rig rig(b.seal().bytes());
  Bytes rom = uba_chain(0x3410);
  rom[0x40] = 0x00, rom[0x41] = 0x01;           // embedded utility
  // The two bytes at header + 34 give an offset counted from the header: 0x40 + 0x30 is 0x70,
  // where the count of 1 is written next.
  rom[0x40 + 34] = 0x30, rom[0x40 + 35] = 0;    // directory count at header + 0x30
  rom[0x70] = 1;
  ASSERT_EQ(upgrade(rig, {"-F", "-uba", file(rom)}), 0) << rig.result();
  EXPECT_FALSE(has(rig.nvm, 0x40000001));
  EXPECT_NE(cap_.console().find("UBA has an embedded KCF, removing existing one from NVRAM.\n"),
            std::string::npos);
}

}  // namespace
