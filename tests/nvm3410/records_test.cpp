// Upgrade-file records and the version rules.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "nvm3410/layout.h"
#include "nvm3410/records.h"
#include "tests/support/engine_capture.h"
#include "tests/support/nvm3410_builder.h"

namespace {

using namespace testsupport;
using namespace nvm3410;

constexpr uint32_t kUbaTag = 0x61627500, kIpmiInitTag = 0x69706900, kIbTag = 0x62690000;

// The code packs the first number into the top byte, the second into the next byte and the third
// into the low 16 bits: v7.10.2 gives 0x070A0002. Numbers too large for their field wrap: 300 is
// 0x12C and leaves 0x2C, 70000 is 0x11170 and leaves 0x1170. Text after the third number is
// ignored, but three numbers and a matching prefix in the same case are required.
TEST(Nvm3410Records, VersionTextsToCodes) {
  struct Case { const char* text; int rc; uint32_t code; } cases[] = {
      {"v7.10.2", 0, 0x070A0002}, {"v1.2", -1, 0}, {"v1.x.3", -1, 0}, {"v1.2.3b", 0, 0x01020003},
      {"V1.2.3", -1, 0}, {"v2.1.5 build", 0, 0x02010005}, {"v1.2.", -1, 0}, {"v300.2.70000", 0, 0x2C021170}};
  for (const Case& c : cases) {
    uint32_t code = 0;
    EXPECT_EQ(ver_str_to_code(c.text, "v", &code), c.rc) << c.text;
    if (c.rc == 0) {
      EXPECT_EQ(code, c.code) << c.text;
    }
  }
}

// Returns 0 for a header that fits, -1 for a refused one and 1 for a tag on the exclude list. The
// excluded case has a medium that would otherwise give code 48, so the list is consulted before
// the medium. An unknown chip is reported with code 16 yet accepted while the info word is 0; with
// 0x10000 the refusal's text is appended and code 22 replaces 16.
TEST(Nvm3410Records, HeaderCheckByBoardAndMedium) {
  struct Case {
    uint32_t board;
    const char* phy;
    uint32_t tag, info;
    int rc;
    uint32_t code;
    const char* text;
  } cases[] = {
      {3412, "COPPER", kUbaTag, 0, 0, 0, ""},
      {3412, "COPPER", kUbaTag, 0x40000, -1, 22, "File image (of type 40000) not for 3412."},
      {3414, "COPPER", kUbaTag, 0x40000, 0, 0, ""},
      {46052, "SERDES", kUbaTag, 0x40200, 0, 0, ""},
      {3410, "SERDES", kIpmiInitTag, 0x00020100, 0, 0, ""},
      {3410, "SERDES", kUbaTag, 0x00020100, -1, 22, "File image (of type 20000) not for 3410."},
      {3410, "COPPER", kUbaTag, 0x200, -1, 22, "File image (of type 200) not for COPPER."},
      {3410, "FIBRE", kUbaTag, 0, -1, 48, "The chip has an unknown medium type (FIBRE)."},
      {9999, "COPPER", kUbaTag, 0, 0, 16, "Unknown chip (9999)."},
      {9999, "COPPER", kUbaTag, 0x10000, -1, 22, "Unknown chip (9999).File image (of type 10000) not for 9999."},
      {3410, "FIBRE", 0x6C706269, 0x40000, 1, 0, ""},
  };
  // No length is passed along, so the closing 0 ends the list.
  const uint32_t exclude[] = {0x6C706269, 0x65706269, 0};
  for (const Case& c : cases) {
    // Messages add up in result(), as the two joined texts of chip 9999 show, so each case needs a
    // rig of its own.
    Nvm3410Rig rig(Bytes(0x1000, 0), c.board);
    rig.set("PHY_TYPE", c.phy);
    const _image_header_t h{0x669955AA, 2, c.tag, c.info, 16};
    EXPECT_EQ(check_file_header(rig.rec(), &h, exclude), c.rc) << c.text;
    EXPECT_EQ(g_uUpgRetCode, c.code) << c.text;
    EXPECT_EQ(rig.result(), c.text);
  }
}

// A version 1 header takes 16 bytes with the byte count at offset 12; version 2 puts the info word
// there and takes 20. The record is accepted only if its header and all its data lie inside the
// given size.
TEST(Nvm3410Records, HeadersAreReadWithinTheFileOnly) {
  const Bytes v1 = upgrade_record(1, kUbaTag, Bytes(8, 1));
  const Bytes v2 = upgrade_record(2, kUbaTag, Bytes(8, 1), 0x100);
  _image_header_t h{};
  uint32_t size = 0;
  ASSERT_TRUE(read_image_header(v1.data(), v1.size(), 0, &h, &size));
  EXPECT_EQ(size, 16u);
  EXPECT_EQ(h.byte_cnt, 8u);
  ASSERT_TRUE(read_image_header(v2.data(), v2.size(), 0, &h, &size));
  EXPECT_EQ(size, 20u);
  EXPECT_EQ(h.image_info, 0x100u);
  // One byte less cuts the data short, while 18 bytes would hold a version 1 header but not the 20
  // bytes of version 2.
  EXPECT_FALSE(read_image_header(v2.data(), v2.size() - 1, 0, &h, &size));
  EXPECT_FALSE(read_image_header(v2.data(), 18, 0, &h, &size));
  Bytes v3 = v1;
  put_le32(v3, 4, 3);
  EXPECT_FALSE(read_image_header(v3.data(), v3.size(), 0, &h, &size));
  Bytes huge = v1;
  // In 32 bits 0xFFFFFFF8 + 16 wraps to 8, which would seem to fit this 24-byte file, so the bound
  // must be checked without that wrap.
  put_le32(huge, 12, 0xFFFFFFF8);
  EXPECT_FALSE(read_image_header(huge.data(), huge.size(), 0, &h, &size));
}

// Builds the 16 bytes that name a processor image: the name from byte 0 and the big-endian version
// word in bytes 12 to 15. A name may have at most 12 characters, because the word is written last
// and would cover the rest.
Bytes processor_window(const char* name, uint32_t version) {
  Bytes w(16, 0);
  memcpy(w.data(), name, strlen(name));
  put_be32(w, 12, version);
  return w;
}

TEST(Nvm3410Records, IpmiVersionTextsFromTheNameWindow) {
  // The digits come from the version word, not from the zeros in the name: 0x01020300 gives 1,
  // then 02, then the third letter, c. A third byte of 0 adds no letter.
  struct Case { uint32_t word; const char* text; } cases[] = {{0x01020300, "IPMI 1.02c"}, {0x01020000, "IPMI 1.02"}};
  for (const Case& c : cases) {
    Bytes nvm = Nvm3410Builder(0x2000).entry(0, 0x08000000, 0x80000000 | 0x07000000 | 0x100, 0x800).seal().bytes();
    const Bytes w = processor_window("IPMI 0000000", c.word);
    // The window starts 0x10 bytes into the image, which lies at 0x800.
    std::copy(w.begin(), w.end(), nvm.begin() + 0x810);
    Nvm3410Rig rig(nvm);
    char text[kVerTextSize];
    fw_ver_string(rig.rec(), nullptr, 0, 0x800, "IPMI_INIT", text);
    EXPECT_STREQ(text, c.text);
    image_ver_str_internal(rig.rec(), "IPMI_INIT", text, sizeof text);
    EXPECT_STREQ(text, c.text);
  }
}

TEST(Nvm3410Records, ProcessorTextOfAFileSkipsTheRecordAndSectionHeaders) {
  Bytes section(64, 0);
  const Bytes w = processor_window("NCSI v1.0.6", 0x01000600);
  // Firmware files hold their words little-endian while the window was built big-endian, so the
  // four words are swapped one by one, starting 16 bytes into the section.
  for (int i = 0; i < 4; ++i) put_le32(section, 16 + 4 * i, get_be32(w, 4 * i));
  const Bytes file = upgrade_record(2, 0x6D63636E, sectioned_file({section}, 0x08000000));
  Nvm3410Rig rig(Bytes(0x1000, 0));
  char text[kVerTextSize];
  fw_ver_string(rig.rec(), file.data(), static_cast<uint32_t>(file.size()), 0, "NCSI_CMN", text);
  EXPECT_STREQ(text, "NCSI v1.0.6");
  // The buffer still holds the text of the call before, so an empty string shows that a file too
  // short clears it.
  fw_ver_string(rig.rec(), file.data(), 60, 0, "NCSI_CMN", text);  // too short
  EXPECT_STREQ(text, "");
}

Bytes uba_nvm(const Bytes& chain) {
  return Nvm3410Builder(0x8000).image(0, 0x10000000, 1, 0x1000, chain).seal().bytes();
}

// The revision has the first number in its top nibble, the second in the next and the third in the
// low byte: 0x7401 reads as 7.4.1. Units are 512 bytes.
RomSpec rom(uint8_t type, uint16_t revision, uint16_t machine = 0, uint16_t units = 1) {
  RomSpec r;
  r.code_type = type;
  r.revision = revision;
  r.machine = machine;
  r.units = units;
  return r;
}

// Filled slots are joined with a semicolon. The same code type 0 is named PCI30 when its structure
// revision is 3 and legacy otherwise, and machine 0x8664 makes a type 3 image EFI x64.
TEST(Nvm3410Records, UbaTextListsTheFilledSlots) {
  RomSpec pci30 = rom(0, 0x7401);
  pci30.struct_revision = 3;
  Nvm3410Rig rig(uba_nvm(rom_chain({pci30, rom(3, 0x3200, 0x8664)})));
  char text[kVerTextSize];
  fw_ver_string(rig.rec(), nullptr, 0, 0x1000, "UBA", text);
  EXPECT_STREQ(text, "PCI30 UBA 7.4.1;EFI x64 3.2.0");
  Nvm3410Rig one(uba_nvm(rom_chain({rom(0, 0x1203)})));
  fw_ver_string(one.rec(), nullptr, 0, 0x1000, "UBA", text);
  EXPECT_STREQ(text, "legacy UBA 1.2.3");
}

// The chain itself is readable, but without a UBA entry in the NVM the call sets code 4 and
// empties the buffer; "stale" is there to make that visible.
TEST(Nvm3410Records, UbaTextOfAFileNeedsTheNvmsUbaEntry) {
  Nvm3410Rig rig(Nvm3410Builder(0x2000).seal().bytes());
  const Bytes chain = rom_chain({rom(0, 0x1203)});
  char text[kVerTextSize] = "stale";
  fw_ver_string(rig.rec(), chain.data(), static_cast<uint32_t>(chain.size()), 0, "UBA", text);
  EXPECT_STREQ(text, "");
  EXPECT_EQ(g_uUpgRetCode, 4u);
}

// An added image is accepted even though the legacy one keeps its version, as the first case
// shows. A removed image, an equal version and a lower one are refused with 1 and code 35, and the
// wording of the -F hint follows from which of them it was.
TEST(Nvm3410Records, UbaChainMayAddButNotRemoveOrRepeat) {
  EngineCapture cap;
  struct Case { Bytes nvm_chain, file_chain; int rc; const char* console; } cases[] = {
      {rom_chain({rom(0, 0x1203, 0, 4)}), rom_chain({rom(0, 0x1203), rom(3, 0x3200, 0x8664)}), 0, ""},
      {rom_chain({rom(0, 0x1203), rom(3, 0x3200, 0x8664)}), rom_chain({rom(0, 0x1203, 0, 2)}), 1,
       "This \"nvm upgrade\" operation involves removal of EFI x64.\n\n"
       "Please use \"-F\" option to force downgrade.\n\n"},
      {rom_chain({rom(0, 0x1203)}), rom_chain({rom(0, 0x1203)}), 1,
       "legacy UBA upgrade from (1.2.3) to (1.2.3) is requested\n\n"
       "Please use \"-F\" option to force upgrade.\n\n"},
      {rom_chain({rom(0, 0x1203)}), rom_chain({rom(0, 0x1103)}), 1,
       "legacy UBA downgrade from (1.2.3) to (1.1.3) is requested\n\n"
       "Please use \"-F\" option to force downgrade.\n\n"},
  };
  for (const Case& c : cases) {
    cap.clear();
    Nvm3410Rig rig(uba_nvm(c.nvm_chain));
    EXPECT_EQ(toe_nvm_check_version(rig.rec(), kRowUba, c.file_chain.data(),
                                    static_cast<uint32_t>(c.file_chain.size())), c.rc);
    EXPECT_EQ(cap.console(), c.console);
    EXPECT_EQ(g_uUpgRetCode, c.rc ? 35u : 0u);
  }
}

// The version is found in the boot image's string. An equal version gets the -F hint and a newer
// one passes, while a string without a version is refused without that hint.
TEST(Nvm3410Records, IscsiBootVersionsCompareByTheirStrings) {
  EngineCapture cap;
  Nvm3410Rig rig(Nvm3410Builder(0x4000).image(0, 0xD0000000, 1, 0x1000, boot_image("v2.1.5")).seal().bytes());
  const Bytes same = boot_image("v2.1.5"), newer = boot_image("v2.2.0"), bad = boot_image("build 7");
  EXPECT_EQ(toe_nvm_check_version(rig.rec(), kRowIscsiB, same.data(), 0x100), 1);
  EXPECT_EQ(cap.console(),
            "New version(2.1.5) is same as NVRAM version(2.1.5). Upgrade aborted.\n\n"
            "Please use \"-F\" option to force upgrade.\n\n");
  EXPECT_EQ(g_uUpgRetCode, 35u);
  EXPECT_EQ(toe_nvm_check_version(rig.rec(), kRowIscsiB, newer.data(), 0x100), 0);
  // Drops the output of the earlier calls, so that the refusal of the bad file is compared alone.
  cap.clear();
  EXPECT_EQ(toe_nvm_check_version(rig.rec(), kRowIscsiB, bad.data(), 0x100), 1);
  EXPECT_EQ(cap.console(), "File has an invalid version string. Upgrade aborted.\n\n");
  char text[kVerTextSize];
  fw_ver_string(rig.rec(), nullptr, 0, 0x1000, "ISCSI_B", text);
  EXPECT_STREQ(text, "v2.1.5");
}

// The same flat bytes go into the NVM and the file, so their versions are equal. That passes while
// the directory lacks type 0x00000000 and is refused with code 35 once it is there.
TEST(Nvm3410Records, BootCodeIsComparedOnlyWhenTheDirectoryHoldsBc2) {
  Bytes flat(0x80, 0);
  put_le32(flat, 28, 0x01020300);
  const Bytes file = sectioned_file({flat}, 0x08000000);
  Nvm3410Builder b(0x4000);
  b.boot_code(flat, 0x1000);
  {
    Nvm3410Rig rig(b.seal().bytes());
    EXPECT_EQ(toe_nvm_check_version(rig.rec(), kRowBc1, file.data(), static_cast<uint32_t>(file.size())), 0);
  }
  // The builder keeps the boot code it already has, so this entry is the one difference between
  // the two rigs.
  b.image(0, 0x00000000, 7, 0x2000, Bytes(0x40, 1));
  Nvm3410Rig rig(b.seal().bytes());
  EXPECT_EQ(toe_nvm_check_version(rig.rec(), kRowBc1, file.data(), static_cast<uint32_t>(file.size())), 1);
  EXPECT_EQ(g_uUpgRetCode, 35u);
  // A type the NVM does not hold yet is never refused.
  EXPECT_EQ(toe_nvm_check_version(rig.rec(), kRowKcf, file.data(), static_cast<uint32_t>(file.size())), 0);
}

TEST(Nvm3410Records, OmxFilesMustBeSectioned) {
  // The NVM must hold this type for the file to be looked at, since a type it lacks is not
  // refused.
  Nvm3410Rig rig(Nvm3410Builder(0x4000).image(0, 0x30000000, 7, 0x1000, Bytes(0x100, 0)).seal().bytes());
  const Bytes plain(0x100, 0);
  EXPECT_EQ(toe_nvm_check_version(rig.rec(), kRowOmx, plain.data(), 0x100), 1);
  EXPECT_EQ(g_uUpgRetCode, 68u);
  EXPECT_EQ(rig.result(), "Invalid OMX firmware image.");
}

// The text is split at the semicolon: the first part is indented by 5 columns to continue a
// listing row, the next by 61 to stand beneath it.
TEST(Nvm3410Records, UbaColumnLinesUpUnderTheListing) {
  EngineCapture cap;
  EXPECT_EQ(print_uba_ver_string("PCI30 UBA 7.4.1;EFI x64 3.2.0"), 1);
  EXPECT_EQ(cap.console(), std::string(5, ' ') + "PCI30 UBA 7.4.1\n\n" + std::string(61, ' ') + "EFI x64 3.2.0\n\n");
}

}  // namespace

namespace {

TEST(Nvm3410Records, RomWalkOverAFileStopsAtTheFilesEnd) {
  using namespace testsupport;
  using namespace nvm3410;
  // The NVM's boot agent is large; the file holds one ROM image header only.
  RomSpec big;
  // Eight units are 4096 bytes, far more than the 64 passed later, so the walk has to be bounded
  // by the file's size and not by the NVM's image.
  big.units = 8;
  RomSpec next;
  next.code_type = 3;
  next.machine = 0x8664;
  next.revision = 0x3200;
  Nvm3410Rig rig(Nvm3410Builder(0x8000).image(0, 0x10000000, 1, 0x1000, rom_chain({big, next})).seal().bytes());
  RomSpec head;
  head.revision = 0x1203;
  head.units = 2;  // claims 1024 bytes
  const Bytes file = rom_chain({head, next});
  const Bytes cut(file.begin(), file.begin() + 64);
  uint32_t revisions[kRomSlots];
  // The first header is inside the 64 bytes and fills slot 0. Its length puts the next one at
  // 1024, past the end, so the walk stops there with slot 7 at 0 and still returns 0. The whole
  // file below fills slot 7.
  EXPECT_EQ(get_romimg_vers(rig.rec(), revisions, cut.data(), static_cast<uint32_t>(cut.size()), 0, nullptr, 0), 0);
  EXPECT_EQ(revisions[0], 0x1203u);
  EXPECT_EQ(revisions[7], 0u);
  EXPECT_EQ(get_romimg_vers(rig.rec(), revisions, file.data(), static_cast<uint32_t>(file.size()), 0, nullptr, 0), 0);
  EXPECT_EQ(revisions[7], 0x3200u);
}

}  // namespace
