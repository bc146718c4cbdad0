// "_crc" on 10G line NVMs (W5, W6, W7): the region and image report, the
// single-image check and its repair, the default VPD the check writes over
// a blank VPD area, and the fixed report of the engine facade.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tcl_diag/diag/nvm46020/nvm46020_access.h"
#include "tests/support/nvm46020_builder.h"
#include "tests/support/nvm_tool_fixture.h"

namespace {

using testsupport::NvmBytes;
using testsupport::NvmGen;
using testsupport::nvm_be32;
using testsupport::nvm_payload;

// Each test builds a 64 KiB NVM with tool_nvm, damages it where needed, loads it with use_nvm and
// runs the command through crc(). A full listing goes to the console and fails with 21 on a
// mismatch; a check of one image answers in the Tcl result instead. The fixture's write counter
// and its faults() validator show what the command did to the NVM. Offsets in the tests follow the
// layout in kSoundW7, so a change to tool_nvm moves both.
constexpr uint32_t kSize = 64 * 1024;
constexpr uint32_t kUba = 0x10000000, kIbCprg = 0xB0000000, kVpd = 0xA0000001;
constexpr uint32_t kNivProfiles = 0xD0000003, kMdump = 0xD0800003, kSwim1 = 0xE0000001;
constexpr uint32_t kMfw1 = 0x20000003;
// The first byte after FEAT_INFO: 0x450 + 0xF0 = 0x540.
constexpr uint32_t kVpdAt = 0x540;

// The defaults give the NVM that kSoundW7 describes; a test changes only the part it is about.
struct Shape {
  bool ext = true;
  bool mfw1 = false;
  bool bc1 = true;
};

NvmBytes tool_nvm(NvmGen gen, Shape s = {}) {
  testsupport::Nvm46020Builder b(gen, kSize);
  if (s.bc1) b.set_bc1(nvm_payload(256, "BC1 7.12.0", 0x070C0000));
  // The report counts the CRC word with the payload: 1024 + 4 bytes is the length 0x404 of the UBA
  // row.
  b.add_dir_image(kUba, 0x01000000, nvm_payload(1024, "", 0, 3));
  b.add_dir_image(kIbCprg, 0x01000000, nvm_payload(128, "", 0, 4));
  if (s.ext) {
    b.add_ext_image(kVpd, 0x01000000, nvm_payload(256, "", 0, 5));
    b.add_ext_image(kNivProfiles, 0x01000000, nvm_payload(64, "", 0, 6));
    b.add_ext_image(kMdump, 0x01000000, nvm_payload(64, "", 0, 7));
    // SWIM1 is the fourth extended entry, after MDUMP, yet the report lists it before MDUMP: the
    // rows do not follow the directory's order.
    b.add_ext_image(kSwim1, 0x02000000, nvm_payload(512, "SWIM1 7.12.5", 0, 8));
    if (s.mfw1) b.add_ext_image(kMfw1, 0x02000000, nvm_payload(512, "MFW1 7.12.5.1", 0, 9));
  }
  return b.build();
}

// The report of the standard W7 NVM (one console piece, so one closing line feed).
const char* const kSoundW7 = R"(         Region       Start      Length     Content    Computed  Result
-------------------------------------------------------------------------------
      BOOTSTRAP  0x00000000  0x00000014  0x97E5896A  0x97E5896A  OK
      DIRECTORY  0x00000014  0x000000EC  0x2329AF8F  0x2329AF8F  OK
        HW_INFO  0x00000100  0x00000350  0x9421B1AD  0x9421B1AD  OK
      FEAT_INFO  0x00000450  0x000000F0  0x21A52906  0x21A52906  OK
      HW_INFO_2  0x000007E8  0x00000350  0xBED6B796  0xBED6B796  OK
    FEAT_INFO_2  0x00000B38  0x000000F0  0x640754FE  0x640754FE  OK
            BC1  0x00000C28  0x00000104  0x1BD19329  0x1BD19329  OK
            UBA  0x00000D2C  0x00000404  0x660DF259  0x660DF259  OK
       I_B_CPRG  0x00001130  0x00000084  0xA3379C57  0xA3379C57  OK
   EXTENDED_DIR  0x00001544  0x0000030C  0xAAD80F3B  0xAAD80F3B  OK
            VPD  0x000011B4  0x00000104  0x882D69B9  0x882D69B9  OK
    NIVPROFILES  0x000012B8  0x00000044         N/A         N/A  N/A
          SWIM1  0x00001340  0x00000204  0x69638629  0x69638629  OK
          MDUMP  0x000012FC  0x00000044         N/A         N/A  N/A

)";

class Crc46020 : public testsupport::NvmTool46020 {
 protected:
  int crc(const std::vector<std::string>& args) {
    std::vector<std::string> words{"_crc"};
    words.insert(words.end(), args.begin(), args.end());
    return run(&IFwUpgVm2::tcl_al_nvm_crc_cmd, words);
  }
  // The report's rows by their first column.
  std::vector<std::string> rows() const {
    // Only lines with a "0x" count as rows, which drops the heading, the rule and blank lines. The
    // name runs from the first non-blank character to the next space.
    std::vector<std::string> names;
    const std::string text = console();
    size_t at = 0;
    while (at < text.size()) {
      size_t end = text.find('\n', at);
      if (end == std::string::npos) end = text.size();
      const std::string line = text.substr(at, end - at);
      const size_t first = line.find_first_not_of(' ');
      if (first != std::string::npos && line.find("0x") != std::string::npos)
        names.push_back(line.substr(first, line.find(' ', first) - first));
      at = end + 1;
    }
    return names;
  }
};

TEST_F(Crc46020, SoundW7NvmReportsEveryRegionAndImage) {
  use_nvm(tool_nvm(NvmGen::W7), NvmGen::W7);
  EXPECT_EQ(crc({}), 0);
  EXPECT_EQ(console(), kSoundW7);
  // The verdict goes out as a message, apart from the console table, so the two are compared
  // separately.
  EXPECT_EQ(capture.messages(), "\nCRC check passed successfully.\n");
  EXPECT_EQ(g_uUpgRetCode, 0u);
}

// The regions expected ahead of BC1, in report order.
struct GenRows {
  NvmGen gen;
  std::vector<std::string> regions;
};

class Crc46020Gen : public Crc46020, public ::testing::WithParamInterface<GenRows> {};

// The row list is cut to the expected length before the comparison, so a further region would go
// unnoticed there. The check that the next row is BC1 closes that gap: on W5, row 4 must be BC1.
TEST_P(Crc46020Gen, FirstGenerationListsOnlyThePathZeroRegions) {
  use_nvm(tool_nvm(GetParam().gen), GetParam().gen);
  ASSERT_EQ(crc({}), 0);
  std::vector<std::string> names = rows();
  names.resize(GetParam().regions.size());
  EXPECT_EQ(names, GetParam().regions);
  EXPECT_EQ(rows()[GetParam().regions.size()], "BC1");
}

INSTANTIATE_TEST_SUITE_P(
    Generations, Crc46020Gen,
    ::testing::Values(
        GenRows{NvmGen::W5, {"BOOTSTRAP", "DIRECTORY", "HW_INFO", "FEAT_INFO"}},
        GenRows{NvmGen::W6,
                {"BOOTSTRAP", "DIRECTORY", "HW_INFO", "FEAT_INFO", "HW_INFO_2", "FEAT_INFO_2"}},
        GenRows{NvmGen::W7,
                {"BOOTSTRAP", "DIRECTORY", "HW_INFO", "FEAT_INFO", "HW_INFO_2", "FEAT_INFO_2"}}));

TEST_F(Crc46020, DamagedImageIsAMismatchWithResultCode21) {
  NvmBytes image = tool_nvm(NvmGen::W6);
  // One byte of the boot agent's payload changes; its CRC word stays.
  const uint32_t uba = nvm_be32(image, 20 + 8);
  image[uba + 100] ^= 0x40;
  use_nvm(image, NvmGen::W6);
  EXPECT_EQ(crc({}), 21);
  // The same NVM layout as the W7 one: only the boot agent's row differs.
  std::string expected = kSoundW7;
  // Must match the row in kSoundW7 character for character: if find() fails, replace() throws.
  const std::string sound_uba =
      "            UBA  0x00000D2C  0x00000404  0x660DF259  0x660DF259  OK\n";
  // The content column keeps the stored word 0x660DF259; only the computed value moves.
  expected.replace(expected.find(sound_uba), sound_uba.size(),
                   "            UBA  0x00000D2C  0x00000404  0x660DF259  0x208DF151  Mismatch\n");
  EXPECT_EQ(console(), expected);
  EXPECT_EQ(capture.messages(), "\nCRC Mismatch found!!!\n");
  EXPECT_EQ(g_uUpgRetCode, 21u);
}

// The VPD write depends neither on the printing nor on the outcome: the area is blank before the
// run and set after it, although HW_INFO is damaged and the command returns 21.
TEST_F(Crc46020, NoPrintIsSilentButStillFailsAndWritesTheDefaultVpd) {
  NvmBytes image = tool_nvm(NvmGen::W7);
  image[0x100 + 10] ^= 1;  // HW_INFO
  use_nvm(image, NvmGen::W7);
  ASSERT_EQ(nvm_be32(nvm(), kVpdAt), 0u);
  EXPECT_EQ(crc({"-NO_PRINT"}), 21);
  EXPECT_EQ(console(), "");
  EXPECT_NE(nvm_be32(this->nvm(), kVpdAt), 0u);
}

TEST_F(Crc46020, ASetVpdAreaIsLeftAlone) {
  NvmBytes image = tool_nvm(NvmGen::W7);
  // A single nonzero word at the start is enough for the area to count as set.
  testsupport::nvm_put_be32(image, kVpdAt, 0x82001122);
  use_nvm(image, NvmGen::W7);
  ASSERT_EQ(crc({"-no_print"}), 0);
  // Counting writes is stricter than comparing the area, as it would also catch a write of
  // identical bytes.
  EXPECT_EQ(writes_, 0u);
}

TEST_F(Crc46020, NoCrcTypesShowNotApplicableAndNeverMismatch) {
  NvmBytes image = tool_nvm(NvmGen::W7);
  use_nvm(image, NvmGen::W7);
  ASSERT_EQ(crc({}), 0);
  const std::string text = console();
  for (const char* name : {"NIVPROFILES", "MDUMP"}) {
    // The two spaces after the name tie the match to the end of the name column.
    const size_t at = text.find(std::string(name) + "  ");
    ASSERT_NE(at, std::string::npos) << name;
    const std::string line = text.substr(at, text.find('\n', at) - at);
    EXPECT_NE(line.find("N/A"), std::string::npos) << line;
  }
}

// Either condition alone hides the row, so each has its own NVM. The UBA count shows that a report
// was made at all and that BC1 is not missing just because the list is empty.
TEST_F(Crc46020, Mfw1InTheExtendedDirectoryOrAnEmptyBootstrapHidesBc1) {
  Shape with_mfw1;
  with_mfw1.mfw1 = true;
  Shape no_bc1;
  no_bc1.bc1 = false;
  for (const Shape& s : {with_mfw1, no_bc1}) {
    use_nvm(tool_nvm(NvmGen::W7, s), NvmGen::W7);
    ASSERT_EQ(crc({}), 0);
    const std::vector<std::string> names = rows();
    EXPECT_EQ(std::count(names.begin(), names.end(), "BC1"), 0);
    EXPECT_EQ(std::count(names.begin(), names.end(), "UBA"), 1);
  }
}

TEST_F(Crc46020, OneImageNamesResolveInTableOrder) {
  use_nvm(tool_nvm(NvmGen::W7), NvmGen::W7);
  // The expected value comes from the engine's own CRC routine, so these checks pin which start
  // and length a name resolves to. The CRC values themselves are pinned by kSoundW7.
  auto ok_list = [&](uint32_t start, uint32_t length) {
    uint32_t computed = 0, stored = 0;
    in_engine([&] { return common_nvm_compute_image_crc(start, length, &computed, &stored); });
    return "OK " + std::to_string(computed);
  };
  // hw_info is upper-cased and names the first region that contains it.
  EXPECT_EQ(crc({"hw_info"}), 0);
  // 848 is 0x350, the length of HW_INFO in the report.
  EXPECT_EQ(result(), ok_list(0x100, 848));
  // I_B_CPRG is the directory image of row 14.
  const uint32_t at = nvm_be32(nvm(), 20 + 12 + 8);
  EXPECT_EQ(crc({"I_B_CPRG"}), 0);
  EXPECT_EQ(result(), ok_list(at, 128 + 4));
  // An extended image by a part of its name: swim1 is SWIM1, not SWIM10.
  EXPECT_EQ(crc({"swim1"}), 0);
  // The extended directory at 0x1544 has 8 bytes ahead of its entries. Entry 3 is SWIM1, so its
  // offset word is at 0x1544 + 8 + 36 + 8 = 0x1578.
  EXPECT_EQ(result(), ok_list(nvm_be32(nvm(), 0x1544 + 8 + 12 * 3 + 8), 512 + 4));
  // niv names NIV (the first row containing it), which is not there.
  EXPECT_EQ(crc({"niv"}), 1);
  // The search ends at the first row whose name matches, even if its image is absent; it does not
  // go on to NIVPROFILES, which is there.
  EXPECT_EQ(result(), "Failed to access NVM.");
}

// The two messages tell a name that found no entry from a name that found its row but no image to
// read.
TEST_F(Crc46020, MissingImagesAndEntriesAreReportedApart) {
  Shape no_ext;
  no_ext.ext = false;
  use_nvm(tool_nvm(NvmGen::W7, no_ext), NvmGen::W7);
  EXPECT_EQ(crc({"SWIM1"}), 1);
  EXPECT_EQ(result(), "No such entry found.");
  // L2T is a directory row whose image is not there.
  EXPECT_EQ(crc({"L2T"}), 1);
  EXPECT_EQ(result(), "Failed to access NVM.");
}

TEST_F(Crc46020, FixRewritesOnlyTheDamagedCrcWordAndTheValidatorPassesAgain) {
  NvmBytes image = tool_nvm(NvmGen::W7);
  // The last word of the region is its CRC: 0xB38 + 240 - 4 = 0xC24. The data stays intact, so a
  // correct repair brings back the original word.
  const uint32_t word = 0xB38 + 240 - 4;
  image[word] ^= 0xFF;
  use_nvm(image, NvmGen::W7);
  // Shows that the validator sees the damage; without this, the empty list after the repair would
  // prove nothing.
  ASSERT_FALSE(faults().empty());
  EXPECT_EQ(crc({"-fix", "FEAT_INFO_2"}), 0);
  Tcl_Obj* list = Tcl_GetObjResult(interp_);
  int n = 0;
  Tcl_Obj** items = nullptr;
  ASSERT_EQ(Tcl_ListObjGetElements(nullptr, list, &n, &items), TCL_OK);
  ASSERT_EQ(n, 2);
  EXPECT_STREQ(Tcl_GetString(items[0]), "Fixed");
  EXPECT_EQ(faults(), std::vector<std::string>{});
  // A second run finds nothing to fix and writes nothing.
  const uint32_t before = writes_;
  EXPECT_EQ(crc({"-fix", "FEAT_INFO_2"}), 0);
  // A position of 0 means that the result starts with "OK ".
  EXPECT_EQ(result().rfind("OK ", 0), 0u) << result();
  EXPECT_EQ(writes_, before);
}

// A mismatch in one image still returns 0, unlike the full listing with its 21. A caller has to
// look at the result, which holds the computed and the stored CRC in decimal.
TEST_F(Crc46020, OneImageMismatchIsSaidAsAMismatch) {
  NvmBytes image = tool_nvm(NvmGen::W7);
  image[0x450 + 3] ^= 1;
  use_nvm(image, NvmGen::W7);
  EXPECT_EQ(crc({"FEAT_INFO"}), 0);
  uint32_t computed = 0, stored = 0;
  in_engine([&] { return common_nvm_compute_image_crc(0x450, 240, &computed, &stored); });
  EXPECT_EQ(result(), std::to_string(computed) + " " + std::to_string(stored));
  EXPECT_EQ(capture.messages(), "\nCRC Mismatch found!!!\n");
  EXPECT_EQ(faults().size(), 1u);  // no -fix: nothing was repaired
}

TEST_F(Crc46020, SecondPathRegionsAreNotNamedOnFirstGeneration) {
  NvmBytes image = tool_nvm(NvmGen::W5);
  use_nvm(image, NvmGen::W5);
  // On W5 the address of HW_INFO_2 lies in the image area: -fix must not
  // write there.
  EXPECT_EQ(crc({"-fix", "HW_INFO_2"}), 1);
  EXPECT_EQ(result(), "No such entry found.");
  // Had the command written at the W7 address, it would have damaged an image there and the
  // validator would list it.
  EXPECT_EQ(faults(), std::vector<std::string>{});
}

TEST_F(Crc46020, UsageErrors) {
  use_nvm(tool_nvm(NvmGen::W7), NvmGen::W7);
  EXPECT_EQ(crc({"-x", "HW_INFO"}), 1);
  EXPECT_EQ(result(), "wrong # args: should be \"_crc ?\?-fix? entry?\"");
  EXPECT_EQ(crc({"-fix", "HW_INFO", "more"}), 1);
}

// Makes the first, second and third write fail in turn. An error must leave the old, still wrong
// CRC word, and a success must mean a sound NVM; a failed write reported as a success would break
// the second rule.
TEST_F(Crc46020, FixFaultPlanLeavesTheOldOrTheNewWord) {
  NvmBytes image = tool_nvm(NvmGen::W7);
  // Byte 0x44F, the last one of the CRC word of HW_INFO, so the region's data is left intact.
  image[0x100 + 848 - 1] ^= 0xFF;
  for (uint32_t n = 1; n <= 3; ++n) {
    // Loads the damaged NVM again, since an earlier round may have repaired it.
    use_nvm(image, NvmGen::W7);
    // The counter restarts each round so that n counts from the first write of this run.
    writes_ = 0;
    fail_write_ = n;
    const int rc = crc({"-fix", "HW_INFO"});
    const bool repaired = faults().empty();
    if (rc != 0) {
      EXPECT_FALSE(repaired) << n;
      EXPECT_EQ(result(), "Failed to access NVM.");
    } else {
      EXPECT_TRUE(repaired) << n;
    }
  }
  fail_write_ = 0;
}

// The facade takes no words and leaves out what "_crc" adds on the same NVM: the two second-path
// regions and the extended directory with its images.
TEST_F(Crc46020, FacadeReportListsFourRegionsAndDirectoryImages) {
  use_nvm(tool_nvm(NvmGen::W7), NvmGen::W7);
  EXPECT_EQ(gFwUpgVm2.tcl_al_nvm_crc_check(rec_), 0);
  const std::vector<std::string> names = rows();
  EXPECT_EQ(names, (std::vector<std::string>{"BOOTSTRAP", "DIRECTORY", "HW_INFO", "FEAT_INFO",
                                             "BC1", "UBA", "I_B_CPRG"}));
  EXPECT_EQ(result(), "");
}

}  // namespace
