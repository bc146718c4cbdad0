// "dir" on 10G line and fourth-generation NVMs: the listings, the special
// rows (boot agent, NC-SI, iSCSI boot), one image shown or deleted, and the
// running and pending marks of the W8 listing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "formats/reg_dump.h"
#include "tcl_diag/diag/commands/dir_cmd.h"
#include "tests/support/nvm46020_builder.h"
#include "tests/support/nvm_tool_fixture.h"
#include "tests/support/package_builder.h"
#include "tests/support/tcl_words.h"
#include "tests/support/w8_engine_fixture.h"

namespace {

using testsupport::NvmBytes;
using testsupport::NvmGen;
using testsupport::nvm_be32;
using testsupport::nvm_payload;

// Builds small simulated NVMs, runs the dir command on them through a Tcl fixture and compares the
// console, the result text and the directory with what is expected. For the older layout,
// dir_nvm() supplies a standard set of images that a Layout varies, and row() picks one line out
// of the listing. The W8 fixture puts images and a directory into its simulated NVM and takes the
// running firmware from toe variables, which have to be set before the command runs. The last
// fixture calls the two SWIM operations directly, without command words.
constexpr uint32_t kSize = 64 * 1024;
constexpr uint32_t kUba = 0x10000000, kNcsiCmn = 0x20000000, kIscsiB = 0xD0000000;
constexpr uint32_t kVpd = 0xA0000001, kKcf = 0x90800003, kMfw1 = 0x20000003;

// Two ROM images in one chain, so that the UBA row has two versions to show. A revision word
// splits into a nibble, a nibble and a byte: 0x7A03 is 7, 10, 3 and 0x7201 is 7, 2, 1. The
// finished chain is word-swapped because the NVM stores its words in the other byte order.
std::vector<uint8_t> boot_agent() {
  testsupport::RomImage legacy;
  legacy.code_revision = 0x7A03;  // 7.10.3
  testsupport::RomImage arm = legacy;
  arm.code_type = 3;
  arm.machine = 0xAA64;
  arm.code_revision = 0x7201;
  arm.efi_image = testsupport::pe_image(1, 0);
  // Set on the final image of the chain; the legacy image before it leaves the mark alone, so a
  // reader goes on to the EFI image.
  arm.last = true;
  return testsupport::nvm_swap_words(testsupport::rom_chain({legacy, arm}));
}

// What a test may vary in dir_nvm(). The defaults are the values behind kListing, so changing one
// of them changes the expected listing too.
struct Layout {
  std::string ncsi = "NCSI 1.0.6";
  uint32_t iscsi_family = 0xC0B0;
  bool mfw1 = false;
};

// Puts UBA, NCSI_CMN and ISCSI_B into the directory and VPD, KCF and the optional MFW1 into the
// extended directory. Tests rely on that split: deleting VPD or KCF works on the extended
// directory, deleting ISCSI_B on the main one.
NvmBytes dir_nvm(const Layout& l = {}) {
  testsupport::Nvm46020Builder b(NvmGen::W7, kSize);
  b.set_bc1(nvm_payload(256, "BC1 7.12.0", 0x070C0000));
  b.add_dir_image(kUba, 0x01000000, boot_agent(), 0x100);
  b.add_dir_image(kNcsiCmn, 0x02000000, nvm_payload(512, l.ncsi, 0, 4), 0x200);
  NvmBytes iscsi = nvm_payload(256, "", 0, 5);
  testsupport::nvm_put_be32(iscsi, 12, l.iscsi_family);
  // The version text is found through the word at 4.
  testsupport::nvm_put_be32(iscsi, 4, 0x40);
  // The length is a whole number of words, as the swap below works on words, and the zeros after
  // the 12 characters end the text. At 0x40 the 52 bytes end at 0x74, well inside the 256-byte
  // payload.
  std::vector<uint8_t> text(52, 0);
  const std::string version = "iSCSI 7.10.2";
  std::copy(version.begin(), version.end(), text.begin());
  const std::vector<uint8_t> stored = testsupport::nvm_swap_words(text);
  std::copy(stored.begin(), stored.end(), iscsi.begin() + 0x40);
  b.add_dir_image(kIscsiB, 0x01000000, iscsi, 0x300);
  b.add_ext_image(kVpd, 0x01000000, nvm_payload(256, "", 7, 6));
  b.add_ext_image(kKcf, 0x01000000, nvm_payload(128, "", 0, 7));
  if (l.mfw1) b.add_ext_image(kMfw1, 0x02000000, nvm_payload(512, "MFW1 7.12.5.1", 0, 9));
  return b.build();
}

class Dir46020 : public testsupport::NvmTool46020 {
 protected:
  int dir(const std::vector<std::string>& args) {
    std::vector<std::string> words{"dir"};
    words.insert(words.end(), args.begin(), args.end());
    return run(&IFwUpgVm2::tcl_al_nvm_dir_cmd, words);
  }
  // Returns the listing line from the blank before the name to the line end, or an empty string
  // when there is no such row. The two blanks after the name matter: they keep "NCSI" from
  // matching the NCSI_CMN row, and "BC1" from matching the version text "BC1 7.12.0", which has a
  // single blank.
  std::string row(const std::string& name) const {
    const std::string text = console();
    const size_t at = text.find(" " + name + "  ");
    if (at == std::string::npos) return "";
    return text.substr(at, text.find('\n', at) - at);
  }
};

// The boot agent lists one version a line; NC-SI 1.0.6 keeps its table name.
const char* const kListing = R"(      Image   SRAM Addr  NVM Offset    Byte Cnt     CPU             Version
------------------------------------------------------------------------------
        BC1  0x00008000  0x00000C28  0x00000104     MCP          BC1 7.12.0
       UBA  0x00000100  0x00000D2C  0x00000604    HOST    PCI30 UBA 7.10.3
                                                           EFI arm64 7.2.1
   NCSI_CMN  0x00000200  0x00001330  0x00000204     MCP          NCSI 1.0.6
    ISCSI_B  0x00000300  0x00001534  0x00000104    HOST  ipv4_ipv6 iSCSI 7.10.2
        VPD  0x00000000  0x00001638  0x00000104    HOST     VPD -1161705265
        KCF  0x00000000  0x0000173C  0x00000084    HOST              v0.0.0

)";

// Compares the whole text, so column widths count as well. Offsets follow from the sizes: each
// byte count is the payload plus four, and the next image starts right behind. BC1 at 0xC28 with
// 0x104 bytes puts UBA at 0xD2C, and its 0x604 bytes put NCSI_CMN at 0x1330.
TEST_F(Dir46020, ListingOfTheDirectoryAndTheExtendedDirectory) {
  use_nvm(dir_nvm(), NvmGen::W7);
  EXPECT_EQ(dir({}), 0);
  EXPECT_EQ(console(), kListing);
}

TEST_F(Dir46020, MbiVersionHeadsTheListing) {
  testsupport::Nvm46020Builder b(NvmGen::W7, kSize);
  NvmBytes shared = nvm_payload(80, "", 0, 3);
  // Version and date are the last two words of this 80-byte image. 0x070D0500 reads bytewise as 7,
  // 13, 5. In the date word 0x0C is month 12, 0x19 is day 25, and E7 07 swapped is 0x07E7, which
  // is 2023.
  testsupport::nvm_put_be32(shared, 72, 0x070D0500);
  testsupport::nvm_put_be32(shared, 76, 0x0C19E707);  // 12/25, year bytes swapped
  b.add_ext_image(0xE0000003, 0x02000000, shared);
  use_nvm(b.build(), NvmGen::W7);
  ASSERT_EQ(dir({}), 0);
  // Searching backwards from position 0 can match at the very start and nowhere else, so this
  // demands that the MBI line comes before the column heading.
  EXPECT_EQ(console().rfind("MBI version: 7.13.5    MBI date: 12/25/2023\n" +
                                std::string(78, '-') + "\n      Image",
                            0),
            0u)
      << console();
}

// The limit applies to the version as a whole: 2.0.0 ends in 0, less than the 7 of 1.0.7, and
// still gets the new name.
TEST_F(Dir46020, NcsiCommonImageIsNamedNcsiFrom107On) {
  struct Case {
    const char* text;
    const char* name;
  };
  for (const Case& c : {Case{"NCSI 1.0.6", "NCSI_CMN"}, Case{"NCSI 1.0.7", "NCSI"},
                        Case{"NCSI 2.0.0", "NCSI"}}) {
    Layout l;
    l.ncsi = c.text;
    use_nvm(dir_nvm(l), NvmGen::W7);
    ASSERT_EQ(dir({}), 0);
    EXPECT_NE(row(c.name), "") << c.text << "\n" << console();
    // The new name has to replace the old row; without this check a listing with both rows would
    // pass.
    if (std::string(c.name) == "NCSI") {
      EXPECT_EQ(row("NCSI_CMN"), "") << c.text;
    }
  }
}

// The word at 12 of the image selects the prefix. 0x86DD and 0x0800 are the EtherTypes of IPv6 and
// IPv4, and 0xC0B0 stands for both protocols. The blank that ends "ipv4 " keeps it from matching
// inside "ipv4_ipv6 ".
TEST_F(Dir46020, IscsiBootVersionCarriesItsProtocol) {
  struct Case {
    uint32_t family;
    const char* prefix;
  };
  for (const Case& c : {Case{0x86DD, "ipv6 "}, Case{0xC0B0, "ipv4_ipv6 "}, Case{0x0800, "ipv4 "}}) {
    Layout l;
    l.iscsi_family = c.family;
    use_nvm(dir_nvm(l), NvmGen::W7);
    ASSERT_EQ(dir({}), 0);
    const std::string r = row("ISCSI_B");
    ASSERT_NE(r, "");
    // The version column is the 18 characters at the end of the row.
    EXPECT_NE(r.find(c.prefix), std::string::npos) << r;
  }
}

// The NVM still holds its BC1 image, as dir_nvm() stores it whatever the Layout says; the listing
// alone leaves the row out.
TEST_F(Dir46020, Mfw1InTheExtendedDirectoryHidesBc1) {
  Layout l;
  l.mfw1 = true;
  use_nvm(dir_nvm(l), NvmGen::W7);
  ASSERT_EQ(dir({}), 0);
  EXPECT_EQ(row("BC1"), "");
  EXPECT_NE(row("MFW1"), "");
}

// Parts are split at semicolons and right-aligned. The first is padded to 20 characters because it
// continues a row whose other columns take 54; later parts have lines of their own and are padded
// to 74, so all versions end in the same column. The return value counts the characters written,
// newlines included.
TEST_F(Dir46020, BootAgentVersionsOnePerLine) {
  char out[512];
  const int n = print_uba_ver_string("legacy UBA 7.10.3;FCODE 1234;EFI arm64 7.2.1", out, sizeof out);
  const std::string expected = std::string(20 - 17, ' ') + "legacy UBA 7.10.3\n" +
                               std::string(74 - 10, ' ') + "FCODE 1234\n" +
                               std::string(74 - 15, ' ') + "EFI arm64 7.2.1\n";
  EXPECT_EQ(out, expected);
  EXPECT_EQ(n, int(expected.size()));
  // At most nine parts, and never past the buffer.
  std::string many;
  for (int i = 0; i < 12; ++i) many += "v" + std::to_string(i) + ";";
  print_uba_ver_string(many.c_str(), out, sizeof out);
  EXPECT_EQ(std::string(out).find("v9"), std::string::npos);
  // The padded first line needs 21 characters with its newline. In eight bytes it is cut, and the
  // result is 7, what was stored and not what was wanted.
  char small[8];
  EXPECT_EQ(print_uba_ver_string("abc", small, sizeof small), 7);
}

// The name is matched in upper case, which also shows in the error text. An image prints as name,
// SRAM address and further numbers without padding, so 0x00008000 of the listing is 0x8000 here.
// Checking at position 0 after a second command needs a console that starts afresh with every
// command.
TEST_F(Dir46020, QueryShowsOneImage) {
  use_nvm(dir_nvm(), NvmGen::W7);
  EXPECT_EQ(dir({"kcf"}), 0);
  EXPECT_EQ(console().rfind("KCF 0x0 0x", 0), 0u) << console();
  EXPECT_EQ(dir({"bc1"}), 0);
  EXPECT_EQ(console().rfind("BC1 0x8000 0x", 0), 0u) << console();
  EXPECT_EQ(dir({"nosuch"}), 1);
  EXPECT_EQ(result(), "Invalid image name: NOSUCH");
  // A row name whose image is not there.
  EXPECT_EQ(dir({"L2T"}), 1);
  EXPECT_EQ(result(), "Invalid image name: L2T");
}

// KCF, the neighbour in the extended directory, must survive the deletion. A second attempt and an
// unknown name give the same message, unlike a query, which names the image it could not find.
TEST_F(Dir46020, DeletingVpdRemovesItAndResetsTheVpdFlag) {
  use_nvm(dir_nvm(), NvmGen::W7);
  set_toe("IS_VPD_IMAGE", "1");
  EXPECT_EQ(dir({"-delete", "vPd"}), 0);
  EXPECT_EQ(interp_.var("::toe", "IS_VPD_IMAGE"), "0");
  EXPECT_EQ(faults(), std::vector<std::string>{});
  uint32_t index = 0;
  EXPECT_EQ(gFwUpgVm2.nvm_find_dir_entry_46020(rec_, kVpd, &index), -1);
  EXPECT_EQ(gFwUpgVm2.nvm_find_dir_entry_46020(rec_, kKcf, &index), 0);
  // Gone now: nothing to delete.
  EXPECT_EQ(dir({"-delete", "VPD"}), 1);
  EXPECT_EQ(result(), "No entry to delete from NVM.");
  EXPECT_EQ(dir({"-delete", "nosuch"}), 1);
  EXPECT_EQ(result(), "No entry to delete from NVM.");
}

// ISCSI_B sits in the main directory, so this takes another path than VPD. A fresh listing shows
// the result, and UBA proves that the other entries stayed.
TEST_F(Dir46020, DeletingADirectoryImageClearsItsEntry) {
  use_nvm(dir_nvm(), NvmGen::W7);
  EXPECT_EQ(dir({"-delete", "ISCSI_B"}), 0);
  EXPECT_EQ(faults(), std::vector<std::string>{});
  ASSERT_EQ(dir({}), 0);
  EXPECT_EQ(row("ISCSI_B"), "");
  EXPECT_NE(row("UBA"), "");
}

// Makes the n-th NVM write of the deletion fail, starting each round from the same image. Success
// has to mean that KCF is gone, but an error may leave it either way. With n = 1 nothing has been
// written yet, so the old entry must still be found.
TEST_F(Dir46020, DeleteFaultPlanGivesTheOldOrTheNewDirectory) {
  const NvmBytes image = dir_nvm();
  for (uint32_t n = 1; n <= 4; ++n) {
    use_nvm(image, NvmGen::W7);
    // The count restarts here so that n is counted from the first write of this deletion and not
    // from earlier rounds.
    writes_ = 0;
    fail_write_ = n;
    const int rc = dir({"-delete", "KCF"});
    // The fault is switched off before the NVM is examined, so that it cannot reach into the
    // checks or the next round.
    fail_write_ = 0;
    // Old or new, never a mix. The last write rewrites entry 15 as it was,
    // so its failure is reported over an NVM that already holds the new
    // extended directory.
    EXPECT_EQ(faults(), std::vector<std::string>{}) << n;
    uint32_t index = 0;
    const bool gone = gFwUpgVm2.nvm_find_dir_entry_46020(rec_, kKcf, &index) != 0;
    if (rc == 0) {
      EXPECT_TRUE(gone) << n;
    }
    if (rc != 0) {
      EXPECT_EQ(result(), "Failed to delete extended dir entry !! \n");
    }
    if (n == 1) {
      EXPECT_FALSE(gone);
    }
  }
}

TEST_F(Dir46020, UsageErrors) {
  use_nvm(dir_nvm(), NvmGen::W7);
  EXPECT_EQ(dir({"-x", "VPD"}), 1);
  EXPECT_EQ(result(), "wrong # args: should be \"dir ?delete? entry?\"");
  EXPECT_EQ(dir({"-delete", "VPD", "x"}), 1);
}

// Fourth generation.

class DirW8 : public testsupport::NvmToolW8 {
 protected:
  int dir(const std::vector<std::string>& args = {}) {
    std::vector<std::string> words{"dir"};
    words.insert(words.end(), args.begin(), args.end());
    return run(tcl_al_nvm_dir_cmd, words);
  }
  // TIM images of both bundles, the directory image and an unnamed type.
  void standard(uint32_t sequence) {
    // Both texts are padded to 64 bytes, the 0x00040 of the listing. Directory entries are given
    // as type, NVM offset and byte count.
    std::vector<uint8_t> tim1 = w8test::version_text("TIM 8.55.7.0");
    tim1.resize(64, 0);
    std::vector<uint8_t> tim2 = w8test::version_text("TIM 8.59.1.0");
    tim2.resize(64, 0);
    put(0x5000, tim1);
    put(0x6000, tim2);
    put_dir(0, sequence,
            {{12, 0x2000, 4096}, {1, 0x5000, 64}, {2, 0x6000, 64}, {0x77, 0x7000, 16}});
  }
};

// The unnamed type 0x77 is not listed.
const char* const kW8Listing = R"(------------------------------------------------------------------------------
       Image   SRAM Addr  SRAM Run Addr  NVM Offset  Byte Cnt   Version
------------------------------------------------------------------------------
       DIR1*  0x00000000    0x00000000   0x00002000  0x01000      N/A
       TIM1*  0x00000000    0x00000000   0x00005000  0x00040   TIM 8.55.7.0
       TIM2!  0x00000000    0x00000000   0x00006000  0x00040   TIM 8.59.1.0
--------------
* Running Image
! Pending till reboot

)";

TEST_F(DirW8, RunningBundleIsMarkedAndTheOtherPendsTillReboot) {
  // Sequence 3: bundle 1 runs after the next reset; bundle 0 runs now.
  standard(3);
  set_toe("RUNNING_MFW_VER", "0x08370700");
  set_toe("ACTIVE_BUNDLE", "0");
  EXPECT_EQ(dir(), 0);
  EXPECT_EQ(capture.console(), kW8Listing);
}

TEST_F(DirW8, MbiVersionFromNvmCfg1HeadsTheListing) {
  std::vector<uint8_t> cfg(4240, 0);
  // Without its top byte the word is 08 37 05, or 8.55.5. The date word is laid out as in the
  // older NVMs.
  w8test::put_word(cfg, 0x7C, 0xAA083705);  // the top byte is not part of it
  w8test::put_word(cfg, 0x80, 0x0C19E707);
  put(0x8000, cfg);
  put_dir(0, 2, {{12, 0x2000, 4096}, {10, 0x8000, 4240}});
  ASSERT_EQ(dir(), 0);
  const std::string text = capture.console();
  // Searched for anywhere in the text: no running firmware is set in this test, and then a message
  // comes ahead of the listing, as the next test shows.
  EXPECT_NE(text.find("MBI version: 8.55.5    MBI date: 12/25/2023\n" + std::string(78, '-')),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("   NVM_CFG1   0x"), std::string::npos) << text;
}

// A running version that cannot be found is not an error: the command returns 0 and still lists
// the images. The star on DIR1 stays, as it does not depend on the running firmware.
TEST_F(DirW8, WithoutTheRunningFirmwareNoBundleIsMarked) {
  standard(2);
  EXPECT_EQ(dir(), 0);
  const std::string text = capture.console();
  EXPECT_EQ(text.rfind("Failed to get_running_mfw!\n", 0), 0u) << text;
  EXPECT_EQ(text.find("!"), text.find("!\n"));  // only the message's own
  EXPECT_EQ(text.find("Pending till reboot"), std::string::npos);
  EXPECT_NE(text.find("       DIR1*"), std::string::npos) << text;
}

// Arguments end in status 2, while a driver without NVM access ends in status 1 and leaves 147 in
// the global return code.
TEST_F(DirW8, QueryAndDeleteAreRefusedAndTheInboxDriverToo) {
  standard(2);
  EXPECT_EQ(dir({"VPD"}), 2);
  EXPECT_EQ(dir({"-delete", "VPD"}), 2);
  gDrvNvmAccess = 0;
  EXPECT_EQ(dir(), 1);
  EXPECT_EQ(g_uUpgRetCode, 147u);
}

}  // namespace

namespace {

// The two SWIM-group operations of the facade on W7 NVMs.
class SwimGroupOps : public testsupport::NvmTool46020 {
 protected:
  static constexpr uint32_t kShmem = 0x10000;
  static constexpr uint32_t kSwim1 = 0xE0000001, kSwim1B = 0x10800003, kSwim2B = 0x20800003;
  // Stores the given SWIM images next to a VPD image and sets the running firmware version. The
  // register at 0xA2B4 holds the base of shared memory, and the version word lies 8 bytes past it:
  // 07 0A 02 is 7.10.2. A new seed per image gives the payloads different contents.
  void use(const std::vector<std::pair<uint32_t, const char*>>& swims, NvmGen gen = NvmGen::W7) {
    testsupport::Nvm46020Builder b(gen, kSize);
    b.add_ext_image(kVpd, 0x01000000, nvm_payload(128, "", 0, 2));
    uint8_t seed = 10;
    for (const auto& s : swims) b.add_ext_image(s.first, 0x02000000, nvm_payload(256, s.second, 0, seed++));
    use_nvm(b.build(), gen);
    api_.registers[0xA2B4] = kShmem;
    api_.registers[kShmem + 8] = 0x070A0200;  // running 7.10.2
  }
  bool present(uint32_t type) {
    uint32_t index = 0;
    return gFwUpgVm2.nvm_find_dir_entry_46020(rec_, type, &index) == 0;
  }
};

// The active group is the one whose version equals the running 7.10.2, so swapping the two
// versions swaps the answer. These calls do not go through run(), hence the console is cleared by
// hand between them.
TEST_F(SwimGroupOps, ActiveGroupIsShown) {
  use({{kSwim1, "SWIM1 7.10.2"}, {kSwim1B, "SWIM1 7.9.8"}});
  EXPECT_EQ(gFwUpgVm2.show_active_swim_group(rec_), 0);
  EXPECT_EQ(console(), "Active SWIM              : SWIM1\n\n");
  use({{kSwim1, "SWIM1 7.9.8"}, {kSwim1B, "SWIM1 7.10.2"}});
  capture.clear();
  EXPECT_EQ(gFwUpgVm2.show_active_swim_group(rec_), 0);
  EXPECT_EQ(console(), "Active SWIM              : SWIM1B\n\n");
}

// Differing versions are no error: the call returns 0 and deletes nothing. When the versions
// agree, the whole B group goes, including SWIM2B, which has no partner in the first group here.
TEST_F(SwimGroupOps, GroupBGoesOnlyWhenBothGroupsHoldTheRunningVersion) {
  use({{kSwim1, "SWIM1 7.10.2"}, {kSwim1B, "SWIM1 7.9.8"}, {kSwim2B, "SWIM2 7.9.8"}});
  EXPECT_EQ(gFwUpgVm2.delete_same_ver_swimb_group(rec_), 0);
  EXPECT_TRUE(present(kSwim1B));
  use({{kSwim1, "SWIM1 7.10.2"}, {kSwim1B, "SWIM1 7.10.2"}, {kSwim2B, "SWIM2 7.10.2"}});
  EXPECT_EQ(gFwUpgVm2.delete_same_ver_swimb_group(rec_), 0);
  EXPECT_FALSE(present(kSwim1B));
  EXPECT_FALSE(present(kSwim2B));
  EXPECT_TRUE(present(kSwim1));
  EXPECT_EQ(faults(), std::vector<std::string>{});
}

// Both images carry the running version, which on W7 would get group B deleted. Here the calls
// return -1 and the image stays.
TEST_F(SwimGroupOps, SecondGenerationChipsHaveNoGroups) {
  use({{kSwim1, "SWIM1 7.10.2"}, {kSwim1B, "SWIM1 7.10.2"}}, NvmGen::W6);
  EXPECT_EQ(gFwUpgVm2.show_active_swim_group(rec_), -1);
  EXPECT_EQ(gFwUpgVm2.delete_same_ver_swimb_group(rec_), -1);
  EXPECT_TRUE(present(kSwim1B));
}

}  // namespace
