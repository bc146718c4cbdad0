// Version texts, the comparisons that allow or refuse an upload, the
// boot-agent slot comparison and the version of a firmware file.
#include <gtest/gtest.h>

#include <cstring>

#include "tcl_diag/diag/cfg483xx/w8_nvm.h"
#include "tcl_diag/diag/cfg483xx/w8_store.h"
#include "tcl_diag/diag/cfg483xx/w8_versions.h"
#include "tests/support/nvm46020_engine_fixture.h"
#include "tests/support/w8_engine_fixture.h"

namespace {

using w8test::put_word;

// The tests lay version texts into an emulated NVM, list them in its directory, and run the
// engine's version code on an upload or a buffer. In the upload checks 0 lets the image through
// and -1 refuses it, with the reason on the console. The first half covers those comparisons, from
// single images through a whole bundle to the boot agent's slots; the second half covers how a
// version is read out of an NVM, a bundle, a file or a buffer. A second fixture builds 10G line
// NVMs for the MBI version.
class W8Versions : public w8test::W8EngineTest {
 protected:
  // g_uba_versions is global and outlives a test, so slots left by one boot-agent check could
  // otherwise enter the next one.
  void SetUp() override {
    W8EngineTest::SetUp();
    memset(&g_uba_versions, 0, sizeof g_uba_versions);
  }
  // check_versions of a single image of the type against the NVM's copy.
  int check(uint32_t type, const std::vector<uint8_t>& data, bool validate) {
    // The directory is read anew on every call, so a put() or put_dir() made just before counts.
    // The buffer belongs to the caller, hence the free after the check.
    uint8_t* dir = nullptr;
    alloc_and_get_nvm_dir(&dir, nullptr, nullptr);
    std::vector<uint8_t> header = w8test::sub_image(type, data);
    // Cuts the sub-image down to its 32 header bytes; the image data reaches check_versions only
    // through its own pointer and size.
    header.resize(32);
    const int rc = check_versions(header.data(), data.data(), uint32_t(data.size()), dir, validate);
    os_if_free(dir);
    return rc;
  }
};

TEST_F(W8Versions, TimVersionsCompareByComponent) {
  put(0x8000, w8test::text_image("TIM 8.40.1.0"));
  // A TIM1 upload is checked against the other copy, TIM2.
  put_dir(0, 3, {{2, 0x8000, 64}});
  EXPECT_EQ(check(1, w8test::text_image("TIM 8.40.2.0"), true), 0);
  EXPECT_NE(capture.console().find("Upgrading TIM1 image from version TIM 8.40.1.0 to version "
                                   "TIM 8.40.2.0."),
            std::string::npos)
      << capture.console();
  put(0x8000, w8test::text_image("TIM 8.40.2.0"));
  // The second component decides: 9 is less than 40, so the upload is older. A plain text
  // comparison would put "9" after "4" and let it through.
  EXPECT_EQ(check(1, w8test::text_image("TIM 8.9.9.9"), true), -1);
  EXPECT_NE(capture.console().find("Upgrading TIM1 image aborted! Given version TIM 8.9.9.9 is "
                                   "not newer than NVM version TIM 8.40.2.0!"),
            std::string::npos);
  // The same older version passes once validate is false.
  EXPECT_EQ(check(1, w8test::text_image("TIM 8.9.9.9"), false), 0);
}

// The bundle carries type 1, yet the message names TIM2: the type is changed before the version
// check. TIM2 is then compared with the stored TIM1, and an equal version counts as not newer.
TEST_F(W8Versions, ASameTimInABundleIsRefusedUnderItsRewrittenName) {
  put(0x8000, w8test::text_image("TIM 8.40.1.0"));
  put_dir(0, 3, {{1, 0x8000, 64}});
  set_toe("ACTIVE_BUNDLE", "0");
  set_toe("RUNNING_MFW_VER", "1");
  std::vector<uint8_t> b = w8test::bundle({w8test::sub_image(1, w8test::text_image("TIM 8.40.1.0"))});
  EXPECT_EQ(secure_nvm_upgrade(interp, b.data(), b.data(), uint32_t(b.size()), kUpgradeMfwBundle,
                               true),
            -1);
  EXPECT_NE(capture.console().find("Upgrading TIM2 image aborted!"), std::string::npos);
}

TEST(W8VersionCompare, FormsByType) {
  struct Case {
    uint32_t type;
    const char *nvm, *fresh;
    int expect;
  } cases[] = {
      {3, "MIM 1.2.3.4", "MIM 1.2.3.5", 0},   {3, "MIM 1.2.3.5", "MIM 1.2.3.5", -1},
      {17, "LIM 2.0.0.0", "LIM 1.9.9.9", -1}, {37, "RCVR 1.0.0.0", "RCVR 1.0.0.1", 0},
      {29, "ISCSI_CFG 1.2", "ISCSI_CFG 1.3", 0}, {31, "FCOE_CFG 2.0", "FCOE_CFG 1.9", -1},
      {13, "x", "y", 0},                      {20, "KCF 1", "KCF 2", -1},
      {1, "TIM 255.255.255.255", "TIM 1.0.0.0", -1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(validate_image_version(c.type, c.nvm, c.fresh), c.expect) << c.type << " " << c.nvm;
}

TEST_F(W8Versions, BootAgentSlotsThatAreAllTheSameAreRefused) {
  // The version word 0x1234 prints as 1.2.52: one hex digit each for 1 and 2, then the low byte
  // 0x34, which is 52.
  const std::vector<uint8_t> rom = w8test::rom_image(0, 3, 0x1234, true);
  put(0x8000, rom);
  put_dir(0, 3, {{5, 0x8000, uint32_t(rom.size())}});
  EXPECT_EQ(check(5, rom, true), -1);
  const std::string console = capture.console();
  EXPECT_NE(console.find("Given version (1.2.52) is same as NVRAM version(1.2.52). Upgrade "
                         "aborted for image PCI30 UBA."),
            std::string::npos)
      << console;
  EXPECT_NE(console.find("Please use \"-F\" option to force upgrade."), std::string::npos);
  // 0x1235 is 1.2.53, so the only slot now differs and the upload is allowed.
  EXPECT_EQ(check(5, w8test::rom_image(0, 3, 0x1235, true), true), 0);
}

TEST_F(W8Versions, ABootAgentWithoutTheNvmFcodeIsARemoval) {
  // The stored chain has two ROM images, the second being the FCODE; the last argument is true
  // only on the image that ends the chain.
  const std::vector<uint8_t> stored = w8test::join(
      {w8test::rom_image(0, 3, 0x1234, false), w8test::rom_image(1, 3, 0x0500, true)});
  put(0x8000, stored);
  put_dir(0, 3, {{5, 0x8000, uint32_t(stored.size())}});
  // The uploaded image is itself newer, 1.3.0 over 1.2.52, but the chain has no FCODE, and losing
  // that slot is enough for a refusal.
  EXPECT_EQ(check(5, w8test::rom_image(0, 3, 0x1300, true), true), -1);
  EXPECT_NE(capture.console().find("This \"nvm upgrade\" operation involves removal of FCODE."),
            std::string::npos);
  EXPECT_NE(capture.console().find("Please use \"-F\" option to force downgrade."),
            std::string::npos);
}

// The code is the exponent of the length rounded up to a power of two, less 10 and at least 1:
// 65536 is 2^16 and gives 6, 2049 rounds up to 2^12 and gives 2. The last row, one past 2^24,
// expects 25 instead of following this pattern.
TEST_F(W8Versions, BootAgentSizeCodes) {
  struct Case {
    uint32_t length, code;
  } cases[] = {{65536, 6}, {2048, 1}, {2049, 2}, {1, 1}, {(1u << 24) + 1, 25}};
  const std::vector<uint8_t> rom = w8test::rom_image(0, 3, 1, true);
  for (const Case& c : cases) {
    std::vector<uint8_t> header = w8test::sub_image(5, {});
    // Only the length word in the header changes; the ROM buffer and the size argument stay the
    // same, so the code must come from the header.
    put_word(header, 24, c.length);
    // Without a directory there is nothing to compare with, and the check returns 0 even though
    // validate is true.
    ASSERT_EQ(check_versions(header.data(), rom.data(), uint32_t(rom.size()), nullptr, true), 0);
    EXPECT_EQ(g_uba_versions.size_code, c.code) << c.length;
  }
}

TEST_F(W8Versions, TimVersionOfNvmAndOfABundle) {
  put(0x8000, w8test::text_image("TIM 8.28.1.0"));
  put_dir(0, 3, {{1, 0x8000, 64}});
  uint8_t* dir = nullptr;
  ASSERT_EQ(alloc_and_get_nvm_dir(&dir, nullptr, nullptr), 0);
  uint32_t v = 0;
  // The second argument is an index counted from 0, not an image type: index 0 finds the type 1
  // entry, and 1 means that no version was found.
  EXPECT_EQ(get_tim_version(dir, 2, &v), 1);
  EXPECT_EQ(get_tim_version(dir, 1, &v), 1);
  ASSERT_EQ(get_tim_version(dir, 0, &v), 0);
  EXPECT_EQ(v, 0x08280100u);  // hexadecimal fields
  os_if_free(dir);
  // The TIM comes second, so the search has to step over the MIM image first.
  std::vector<uint8_t> b = w8test::bundle({w8test::sub_image(3, w8test::text_image("MIM 1.1.1.1")),
                                           w8test::sub_image(1, w8test::text_image("TIM 8.28.1.0"))});
  ASSERT_EQ(get_tim_version_from_mfw(b.data(), uint32_t(b.size()), &v), 0);
  // Here the fields are decimal: 28 becomes 0x1C and the value is 0x081C0100, against 0x08280100
  // from the NVM for the same text. Values from the two functions must not be compared with each
  // other.
  EXPECT_EQ(v, (8u << 24) + (28u << 16) + (1u << 8));
  // The last sub-image is no longer whole, which has to end in an error and not in a read past the
  // buffer.
  b.resize(b.size() - 70);
  EXPECT_EQ(get_tim_version_from_mfw(b.data(), uint32_t(b.size()), &v), -1);
}

TEST_F(W8Versions, FirmwareFileVersions) {
  std::vector<uint8_t> kcf(64, 0);
  kcf[36] = 1;
  kcf[37] = 2;
  kcf[38] = 3;
  char text[256] = "untouched";
  EXPECT_EQ(fw_file_version(kcf.data(), 64, 14, text), 1);
  EXPECT_STREQ(text, "v1.2.3");
  strcpy(text, "untouched");
  // Kind 15 returns 1 without writing the text, so a caller has to set its buffer beforehand.
  EXPECT_EQ(fw_file_version(kcf.data(), 64, 15, text), 1);
  EXPECT_STREQ(text, "untouched");
  EXPECT_EQ(fw_file_version(kcf.data(), 64, 7, text), 0);
  // Files shorter than the offsets read carry no version.
  for (uint32_t kind : {0u, 1u, 2u, 5u, 8u, 14u})
    EXPECT_EQ(fw_file_version(kcf.data(), 20, kind, text), 0) << kind;
  const std::string path = capture.write("kcf.bin", std::string(kcf.begin(), kcf.end()));
  EXPECT_EQ(getFwFileVerStr(rec, path.c_str(), 14, text), 1);
  // A file that cannot be opened gives 0, the same answer as a file without a version.
  EXPECT_EQ(getFwFileVerStr(rec, capture.path("none").c_str(), 14, text), 0);
}

TEST_F(W8Versions, VersionTextsOfBufferImages) {
  struct Case {
    uint32_t type;
    std::vector<uint8_t> image;
    const char* text;
  };
  std::vector<uint8_t> iscsi(8, 0), pldm(16, 0), phy(8, 0), init(16, 0);
  // The low two bytes are the version: 0x0203 reads as 2.3.
  put_word(iscsi, 0, 0x0203);
  put_word(pldm, 8, 0x01020304);
  phy[0] = 9, phy[1] = 8, phy[2] = 7, phy[3] = 6;
  put_word(init, 0, 4);
  init[8] = 1, init[9] = 2, init[10] = 3, init[11] = 4;
  const Case cases[] = {
      {29, iscsi, "ISCSI_CFG 2.3"}, {38, pldm, "PLDM 1.2.3.4"}, {32, phy, "9.8.7.6"},
      {25, init, "1.2.3.4"},        {20, w8test::text_image("KCF 1.0", 16), "KCF 1.0"},
      {9, phy, ""},
  };
  for (const Case& c : cases) {
    // Left uninitialised on purpose of the last case: type 9 has no version text, so
    // read_fw_version must write the empty string itself.
    char text[256];
    read_fw_version(ImageSource{true, 0, c.image.data(), uint32_t(c.image.size())}, c.type, text);
    EXPECT_STREQ(text, c.text) << c.type;
  }
}

// The MBI version of a 10G line NVM lives in its extended shared image.
class MbiVersion46020 : public testsupport::Nvm46020Engine {
 protected:
  // The version is at byte 72 and the date at byte 76 of the shared image, so 80 bytes is the
  // smallest payload that holds both. A payload of 0 leaves the image out.
  static testsupport::NvmBytes nvm_with_shared(uint32_t payload, bool damaged_dir = false) {
    testsupport::Nvm46020Builder b(testsupport::NvmGen::W7, 32768);
    // This image is added in each variant, so without the shared image there is still an extended
    // directory to search.
    b.add_ext_image(0xA0000001, 0x01000000, testsupport::nvm_payload(256, "", 0, 5));
    if (payload) {
      testsupport::NvmBytes p = testsupport::nvm_payload(payload, "", 0, 6);
      if (payload >= 80) {
        testsupport::nvm_put_be32(p, 72, 0x07100400);
        testsupport::nvm_put_be32(p, 76, 0x20261226);
      }
      b.add_ext_image(0xE0000003, 0x01000000, p);
    }
    testsupport::NvmBytes nvm = b.build();
    if (damaged_dir) testsupport::nvm_put_be32(nvm, b.ext_dir_offset(), 65);
    return nvm;
  }
};

// From 0x01020304 a W7 chip shows the upper three bytes, 1.2.3, and a W6 chip the lower three,
// 2.3.4. The function returns the buffer it was given, and null for a null buffer.
TEST_F(MbiVersion46020, FormattedVersionTakesTheHighBytesOnW7Chips) {
  struct Case {
    testsupport::NvmGen gen;
    const char* text;
  };
  for (const Case& c : {Case{testsupport::NvmGen::W7, "1.2.3"}, Case{testsupport::NvmGen::W6, "2.3.4"}}) {
    use_nvm(nvm_with_shared(0), c.gen);
    char text[16] = "untouched";
    EXPECT_EQ(in_engine([&] { return get_formated_nvm_mbi_version(0x01020304, text); }), text);
    EXPECT_STREQ(text, c.text);
  }
  EXPECT_EQ(in_engine([] { return get_formated_nvm_mbi_version(0xFFFFFFFF, nullptr); }), nullptr);
}

// A return of 0 does not mean that a version was found: a short image sets both outputs to 0, and
// an absent one leaves them as they were. Callers therefore have to initialise them.
TEST_F(MbiVersion46020, VersionAndDateComeFromTheExtendedSharedImage) {
  struct Case {
    const char* name;
    uint32_t payload;
    bool damaged;
    int rc;
    uint32_t version, date;
  };
  const Case cases[] = {
      {"present", 80, false, 0, 0x07100400, 0x20261226},
      {"too short for the words", 40, false, 0, 0, 0},
      {"absent: outputs left alone", 0, false, 0, 0xAAAA, 0xBBBB},
      {"damaged extended directory", 80, true, -1, 0xAAAA, 0xBBBB},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    use_nvm(nvm_with_shared(c.payload, c.damaged), testsupport::NvmGen::W7);
    uint32_t version = 0xAAAA, date = 0xBBBB;
    EXPECT_EQ(in_engine([&] { return get_mbi_version(&version, &date); }), c.rc);
    EXPECT_EQ(version, c.version);
    EXPECT_EQ(date, c.date);
  }
}

}  // namespace
