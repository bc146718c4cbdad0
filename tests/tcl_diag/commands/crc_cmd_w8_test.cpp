// "_crc" on fourth-generation NVMs: the listing of the active directory's
// images, one image by its exact name, -fix refused, the inbox driver, and
// the silent check of the four configuration images.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "formats/reg_dump.h"
#include "tcl_diag/diag/commands/crc_cmd.h"
#include "tests/support/nvm_tool_fixture.h"
#include "tests/support/tcl_words.h"
#include "tests/support/w8_engine_fixture.h"

namespace {

using w8test::put_word;

constexpr uint32_t kVpd = 7, kNvmCfg1 = 10, kCrashDump = 27, kDefaultCfg = 26, kMeta = 28;
constexpr uint32_t kBdn = 34, kUnnamed = 0x77;

// An image of length bytes whose last dword is the CRC of the rest.
std::vector<uint8_t> sealed(uint32_t length, uint8_t seed, uint32_t crc_span = 0) {
  std::vector<uint8_t> image(length);
  for (uint32_t i = 0; i < length; ++i) image[i] = uint8_t(seed + i * 13);
  const uint32_t span = crc_span ? crc_span : length;
  uint32_t crc = 0;
  compute_crc_from_buf(image.data(), span - 4, &crc);
  put_word(image, span - 4, crc);
  return image;
}

class W8Crc : public testsupport::NvmToolW8 {
 protected:
  // The standard directory: configuration images, a long BDN image whose
  // CRC covers its first 0x9000 bytes, a crash dump and an unnamed type.
  void standard(std::vector<std::pair<uint32_t, uint32_t>> damage = {}) {
    struct Placed {
      uint32_t type, at, length;
      std::vector<uint8_t> bytes;
    };
    std::vector<Placed> images = {
        {kNvmCfg1, 0x4000, 64, sealed(64, 1)},     {kDefaultCfg, 0x4100, 64, sealed(64, 2)},
        {kVpd, 0x4200, 32, sealed(32, 3)},         {kMeta, 0x4300, 48, sealed(48, 4)},
        {kCrashDump, 0x4400, 64, std::vector<uint8_t>(64, 0xEE)},
        {kUnnamed, 0x4500, 16, sealed(16, 5)},     {kBdn, 0x8000, 0x9800, sealed(0x9800, 6, 0x9000)},
    };
    std::vector<w8test::DirEntry> dir;
    for (Placed& p : images) {
      for (const auto& d : damage)
        if (d.first == p.type) p.bytes[d.second] ^= 0x5A;
      put(p.at, p.bytes);
      dir.push_back({p.type, p.at, p.length});
    }
    put_dir(0, 3, dir);
  }
  int crc(const std::vector<std::string>& args) {
    std::vector<std::string> words{"_crc"};
    words.insert(words.end(), args.begin(), args.end());
    return run(tcl_al_nvm_crc_cmd, words);
  }
};

// The unnamed type is listed without a name; the crash dump gets no CRC.
const char* const kSoundListing = R"(       Image        start       Length         Content      Computed      Result
----------------------------------------------------------------------------------
   NVM_CFG1    0x00004000   0x00000040     0x799B1048     0x799b1048      OK
DEFAULT_CFG    0x00004100   0x00000040     0xC9699544     0xc9699544      OK
        VPD    0x00004200   0x00000020     0x42D5BDC9     0x42d5bdc9      OK
       META    0x00004300   0x00000030     0x3B276D50     0x3b276d50      OK
 CRASH_DUMP    0x00004400   0x00000040     0x00000000     0x00000000      N/A
               0x00004500   0x00000010     0xF9E341B5     0xf9e341b5      OK
        BDN    0x00008000   0x00009800     0x686AFB2E     0x686afb2e      OK

CRC check passed successfully.

)";

TEST_F(W8Crc, ListingOfASoundNvm) {
  standard();
  EXPECT_EQ(crc({}), 0);
  EXPECT_EQ(capture.console(), kSoundListing);
  EXPECT_EQ(interp.result(), "");
}

TEST_F(W8Crc, AMismatchFailsTheListingWithCode21) {
  standard({{kMeta, 5}});
  EXPECT_EQ(crc({}), 21);
  const std::string text = capture.console();
  EXPECT_NE(text.find("       META    0x00004300   0x00000030"), std::string::npos) << text;
  EXPECT_NE(text.find("Mismatch"), std::string::npos);
  EXPECT_NE(text.find("\nCRC mismatch found!!!.\n"), std::string::npos);
  EXPECT_EQ(g_uUpgRetCode, 21u);
  // -no_print says nothing and fails all the same.
  EXPECT_EQ(crc({"-No_Print"}), 21);
  EXPECT_EQ(capture.console(), "");
}

TEST_F(W8Crc, BdnIsCheckedOverItsFirst0x9000BytesAndTheCrashDumpIsNotChecked) {
  // Bytes past 0x9000 of the BDN image and the crash dump's own bytes do
  // not take part.
  standard({{kBdn, 0x9400}, {kCrashDump, 60}});
  EXPECT_EQ(crc({}), 0);
  EXPECT_EQ(crc({"BDN"}), 0);
  EXPECT_EQ(capture.console().rfind("OK 0x", 0), 0u) << capture.console();
}

struct OneCase {
  std::vector<std::string> args;
  int status;
  std::string console_start;
};

class W8CrcOne : public W8Crc, public ::testing::WithParamInterface<OneCase> {};

TEST_P(W8CrcOne, OneImageByItsExactName) {
  standard({{kVpd, 2}});
  EXPECT_EQ(crc(GetParam().args), GetParam().status);
  EXPECT_EQ(capture.console().substr(0, GetParam().console_start.size()),
            GetParam().console_start);
}

INSTANTIATE_TEST_SUITE_P(
    Names, W8CrcOne,
    ::testing::Values(
        OneCase{{"NVM_CFG1"}, 0, "OK 0x"},
        // Names are case-sensitive.
        OneCase{{"nvm_cfg1"}, 30, "couldn't find image named nvm_cfg1\n"},
        OneCase{{"TIM1"}, 30, "couldn't find image named TIM1\n"},
        // A mismatch is said, not followed by the success message.
        OneCase{{"VPD"}, 0, "Mismatch 0x"},
        OneCase{{"-x", "VPD"}, 2, "param can only be '-fix'\n"},
        // The CRC word cannot be written on its own on this family.
        OneCase{{"-fix", "NVM_CFG1"}, 2, "-fix is not supported on this adapter"}));

TEST_F(W8Crc, OneImageMismatchIsNotFollowedBySuccess) {
  standard({{kVpd, 2}});
  ASSERT_EQ(crc({"VPD"}), 0);
  const std::string text = capture.console();
  EXPECT_EQ(text.find("passed successfully"), std::string::npos) << text;
  EXPECT_NE(text.find("CRC mismatch found"), std::string::npos) << text;
}

TEST_F(W8Crc, FixWritesNothing) {
  standard({{kNvmCfg1, 9}});
  const std::vector<uint8_t> before = mgmt.nvm;
  EXPECT_EQ(crc({"-fix", "NVM_CFG1"}), 2);
  EXPECT_EQ(mgmt.nvm, before);
  EXPECT_EQ(mgmt.count("WriteFirmware"), 0u);
}

TEST_F(W8Crc, TooManyWordsAreAUsageError) {
  standard();
  EXPECT_EQ(crc({"-fix", "VPD", "x"}), -1);
  EXPECT_EQ(interp.result(), "wrong # args: should be \"[[specicif image] [-fix]]\"");
}

TEST_F(W8Crc, InboxDriverIsRefusedWithCode147) {
  standard();
  gDrvNvmAccess = 0;
  EXPECT_EQ(crc({}), 1);
  EXPECT_EQ(g_uUpgRetCode, 147u);
  uint32_t result = 99;
  EXPECT_EQ(perform_crc_check(interp, &result), 1);
  EXPECT_EQ(result, 0u);
}

TEST_F(W8Crc, SilentCheckSumsTheMismatchingConfigurationImages) {
  struct Case {
    std::vector<std::pair<uint32_t, uint32_t>> damage;
    uint32_t expected;
  };
  const Case cases[] = {
      {{}, 0},
      {{{kNvmCfg1, 3}, {kMeta, 3}}, 9},
      {{{kDefaultCfg, 3}, {kVpd, 3}, {kBdn, 3}}, 6},
  };
  for (const Case& c : cases) {
    mgmt.nvm.assign(w8test::kNvmBytes, 0xFF);
    standard(c.damage);
    uint32_t result = 99;
    EXPECT_EQ(perform_crc_check(interp, &result), 0);
    EXPECT_EQ(result, c.expected);
  }
  EXPECT_EQ(perform_crc_check(interp, nullptr), 2);
  EXPECT_EQ(capture.console(), "");
}

}  // namespace
