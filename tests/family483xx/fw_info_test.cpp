// Firmware information of a fourth-generation adapter and the image
// version texts and VPD parsers under it.
#include <cstring>
#include <string>

#include "family483xx/family483xx.h"
#include "family483xx/fw_versions.h"
#include "family483xx/nvm_cfg1.h"
#include "family483xx/nvm_dir.h"
#include "ovmapi_nvram_cfg.h"
#include "ov_fw_info_483xx_ex.h"
#include "tests/family483xx/w8_fixture.h"
#include "tests/support/package_builder.h"
#include "tests/support/vpd_builder.h"

namespace {

using nvm_cfg1::load_word;
using nvm_cfg1::store_word;
using testsupport::Bytes;
using testsupport::RomImage;

// Records are filled with this byte before a call so that an item the getter left alone can be
// told from one it wrote as empty, whose first byte would be 0. Many checks rest on that
// difference: an item that the record version leaves out, or whose source cannot be read, must
// keep the caller's bytes.
constexpr uint8_t kFill = 0xCC;

// A size of 1 is enough for a text, because writing even an empty one changes the first byte.
bool untouched(const void* field, size_t size) {
  const uint8_t* p = static_cast<const uint8_t*>(field);
  for (size_t i = 0; i < size; ++i)
    if (p[i] != kFill) return false;
  return true;
}

// The text goes at the given offset into a zeroed buffer that ends 16 bytes later, and is cut to
// those 16. A text of 16 characters or more has no terminator. "KCF_1.0.7" at 16 gives a 32-byte
// image with the text in bytes 16 to 24.
Bytes be_text(const std::string& text, size_t at) {
  Bytes b(at + 16, 0);
  memcpy(b.data() + at, text.data(), std::min<size_t>(text.size(), 16));
  return b;
}

using testsupport::boot_agent_clp_efi;

class W8FwInfoTest : public w8test::W8Test {
 protected:
  void build(sim::w8::Setup s = sim::w8::Setup{}) {
    // A setup that still has the default firmware text gets one with an mfw part. A test that
    // needs another text sets it before calling build().
    if (s.firmware == sim::w8::Setup{}.firmware) s.firmware = "mfw 8.37.7.0 storm 8.37.2.0";
    add(s);
    uint8_t* cfg = nvm().data() + sim::w8::kNvmCfgAt;
    // This word is the source of mbi_ver: 0x08, 0x41 and 0x03 read as 8.65.3.
    store_word(cfg, 124, 0x00084103);
    store_word(cfg, 108, 0x1111);
    store_word(cfg, 112, 0x2222);
    // The address is kept so that a test can overwrite this image in place.
    uba_at_ = sim::w8::add_nvm_image(fn_, w8ver::kTypeUba, boot_agent_clp_efi());
    sim::w8::add_nvm_image(fn_, w8ver::kTypeKcf, be_text("KCF_1.0.7", 16));
    // The version sits in the last four bytes, 8, 37, 2 and 5, which the getter prints as
    // 8.37.2.5.
    Bytes init_hw = {8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 8, 37, 2, 5};
    sim::w8::add_nvm_image(fn_, w8ver::kTypeInitHw, init_hw);
    Bytes pldm(16, 0);
    // Printed from the highest byte down, this word gives 1.2.3.4.
    store_word(pldm.data(), 8, 0x01020304);
    sim::w8::add_nvm_image(fn_, w8ver::kTypePldm, pldm);
    sim::w8::add_nvm_image(fn_, w8ver::kTypeVpd,
                           testsupport::vpd_image("Orvane W8 Adapter", {{"PN", "W8-2P"}, {"SN", "S123"}}, 96));
    uint32_t g = 0xE20000 + sim::w8::kGlobalSection;
    mcp().write_register(g + 28, 7);  // running bundle
  }
  OV_FW_INFO_483XX_EX filled(uint32_t version) {
    OV_FW_INFO_483XX_EX info;
    memset(&info, kFill, sizeof info);
    // The version is set after the fill. Otherwise the getter would see 0xCCCCCCCC and choose its
    // items by that.
    info.version = version;
    return info;
  }
  uint32_t cached_efi() {
    uint32_t at = 0, length = 0;
    // The configuration image is looked up in the NVM directory on each call, so the word is read
    // from wherever the directory points at that moment.
    EXPECT_EQ(nvm_find_image(ifname(), w8dir::kTypeNvmCfg1, &at, &length, nullptr), 0u);
    return load_word(nvm().data(), at + 148);
  }
  uint32_t uba_at_ = 0;
};

TEST_F(W8FwInfoTest, VersionSixFillsEveryItemByteForByte) {
  build();
  OV_FW_INFO_483XX_EX info = filled(6);
  ASSERT_EQ(Get483XXFwInfoEx(&rec_, &info), 0u);
  EXPECT_STREQ(info.mfw_ver, "8.37.7.0");
  EXPECT_STREQ(info.uba_ver, "PCI30_CLP UBA 8.2.8;EFI x64 2.1.0.3");
  EXPECT_STREQ(info.kcf_ver, "KCF_1.0.7");
  EXPECT_STREQ(info.init_hw, "8.37.2.5");
  EXPECT_STREQ(info.mbi_ver, "8.65.3");
  EXPECT_STREQ(info.pldm_ver, "1.2.3.4");
  // The adapter has no external PHY here, yet the field is written as an empty text and not left
  // at the fill byte.
  EXPECT_STREQ(info.ext_phy_fw_ver, "");
  EXPECT_EQ(info.active_bundle, 7u);
  EXPECT_EQ(info.mfg_kit, 0x1111u);
  EXPECT_EQ(info.mfg_time, 0x2222u);
  EXPECT_STREQ(info.vpd.product_name, "Orvane W8 Adapter");
  EXPECT_EQ(info.vpd.id_len, 17);
  // There are two keywords from the VPD block plus a closing "P#" tag, which repeats the product
  // name.
  ASSERT_EQ(info.vpd.no_tags, 3u);
  EXPECT_STREQ(info.vpd.tags[0].tag, "PN");
  EXPECT_STREQ(info.vpd.tags[0].data, "W8-2P");
  EXPECT_EQ(info.vpd.tags[1].length, 4);
  EXPECT_STREQ(info.vpd.tags[2].tag, "P#");
  EXPECT_STREQ(info.vpd.tags[2].data, "Orvane W8 Adapter");
  // Bytes past each text and the block's gaps are left as they were.
  EXPECT_TRUE(untouched(info.mfw_ver + 9, sizeof info.mfw_ver - 9));
  EXPECT_TRUE(untouched(info.vpd.reserved0, 2));
  EXPECT_TRUE(untouched(info.vpd.reserved1, 2));
  EXPECT_TRUE(untouched(&info.vpd.tags[3], sizeof info.vpd.tags[3]));
  // The EFI version came from the driver itself and is now cached.
  EXPECT_EQ(cached_efi(), 0x21003u);
}

TEST_F(W8FwInfoTest, TheRecordVersionDecidesWhichItemsAreWritten) {
  build();
  struct Case {
    // Higher versions do not always bring more. The manufacturing items and the PLDM version are
    // present for 6, 7 and 0xFFFFFFFF, while the PHY text and the bundle are present for 6 but
    // gone again for 7. A caller cannot treat a larger version as a superset.
    uint32_t version;
    bool phy, bundle, mfg;
  } cases[] = {{0, false, false, false}, {1, false, false, false}, {2, true, false, false},
               {3, true, true, false},   {5, true, true, false},   {6, true, true, true},
               {7, false, false, true},  {0xFFFFFFFF, false, false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    OV_FW_INFO_483XX_EX info = filled(c.version);
    ASSERT_EQ(Get483XXFwInfoEx(&rec_, &info), 0u);
    EXPECT_STREQ(info.mbi_ver, "8.65.3");
    EXPECT_STREQ(info.uba_ver, "PCI30_CLP UBA 8.2.8;EFI x64 2.1.0.3");
    EXPECT_EQ(untouched(info.ext_phy_fw_ver, 1), !c.phy);
    EXPECT_EQ(untouched(&info.active_bundle, 4), !c.bundle);
    // The eight bytes start at mfg_kit and reach past it, so for the versions without these items
    // the check covers the kit word and what follows it together.
    EXPECT_EQ(untouched(&info.mfg_kit, 8), !c.mfg);
    EXPECT_EQ(untouched(info.pldm_ver, 1), !c.mfg);
  }
}

TEST_F(W8FwInfoTest, AnInboxDriverGives257WithTheSharedMemoryDriverAndSysfsItems) {
  build();
  // With an EEPROM dump length of zero the NVM images are out of reach through the driver. The
  // getter then returns 257 but still fills what it can get elsewhere, so 257 means a partly
  // filled record and not an empty one.
  fn_.driver->eedump_len = 0;
  host_.add_file("/sys/class/net/eth0/device/vpd",
                 std::string(reinterpret_cast<const char*>(testsupport::vpd_block("Inbox Name", {{"SN", "Q9"}}).data()), 256));
  // The record version counts on this road too: version 3 gets the bundle but neither the firmware
  // text nor the VPD, both of which version 5 gets.
  OV_FW_INFO_483XX_EX v3 = filled(3);
  EXPECT_EQ(Get483XXFwInfoEx(&rec_, &v3), 257u);
  EXPECT_EQ(v3.active_bundle, 7u);
  EXPECT_TRUE(untouched(v3.mfw_ver, sizeof v3.mfw_ver));
  EXPECT_TRUE(untouched(&v3.vpd, sizeof v3.vpd));

  OV_FW_INFO_483XX_EX v5 = filled(5);
  EXPECT_EQ(Get483XXFwInfoEx(&rec_, &v5), 257u);
  EXPECT_STREQ(v5.mfw_ver, "8.37.7.0");
  EXPECT_STREQ(v5.vpd.product_name, "Inbox Name");
  EXPECT_STREQ(v5.vpd.tags[0].tag, "SN");
  EXPECT_TRUE(untouched(v5.uba_ver, sizeof v5.uba_ver));
  EXPECT_TRUE(untouched(v5.mbi_ver, sizeof v5.mbi_ver));
}

TEST_F(W8FwInfoTest, ABadNvmMagicGives58FromBothGetters) {
  build();
  // The magic is broken only after build() has placed its images, so the rest of the NVM is
  // complete and the 58 comes from the first word alone.
  store_word(nvm().data(), 0, 0x12345678);
  OV_FW_INFO_483XX_EX info = filled(6);
  EXPECT_EQ(ValidateNvmMagicValue(&rec_), 58u);
  EXPECT_EQ(Get483XXFwInfoEx(&rec_, &info), 58u);
  EXPECT_TRUE(untouched(info.uba_ver, sizeof info.uba_ver));
  OV_FW_INFO_483XX old{};
  old.version = 1;
  EXPECT_EQ(Get483XXFwInfo(&rec_, &old), 58u);
}

TEST_F(W8FwInfoTest, AFirmwareTextWithoutMfwLeavesTheFieldAlone) {
  sim::w8::Setup s;
  // This differs from the default text, so build() keeps it.
  s.firmware = "storm 8.37.2.0";
  build(s);
  OV_FW_INFO_483XX_EX info = filled(6);
  ASSERT_EQ(Get483XXFwInfoEx(&rec_, &info), 0u);
  EXPECT_TRUE(untouched(info.mfw_ver, sizeof info.mfw_ver));
}

// Images whose version cannot be read (too short for the words the
// version is taken from): their fields are left as they were, never
// written empty.
TEST_F(W8FwInfoTest, AVersionThatCannotBeReadLeavesItsFieldAlone) {
  // Here add() is used and not build(), which would already have placed full-length images of
  // these same types.
  add();
  sim::w8::add_nvm_image(fn_, w8ver::kTypeUba, Bytes(8, 0x55));
  sim::w8::add_nvm_image(fn_, w8ver::kTypeKcf, Bytes(8, 0x4B));
  sim::w8::add_nvm_image(fn_, w8ver::kTypeInitHw, Bytes{0xF0, 0, 0, 0, 0, 0, 0, 0});
  OV_FW_INFO_483XX_EX info = filled(6);
  ASSERT_EQ(Get483XXFwInfoEx(&rec_, &info), 0u);
  EXPECT_TRUE(untouched(info.uba_ver, sizeof info.uba_ver));
  EXPECT_TRUE(untouched(info.kcf_ver, sizeof info.kcf_ver));
  EXPECT_TRUE(untouched(info.init_hw, sizeof info.init_hw));
  OV_FW_INFO_483XX old;
  // The older record needs the fill as well. Value initialization would give zeros, which
  // untouched() counts as written.
  memset(&old, kFill, sizeof old);
  old.version = 1;
  ASSERT_EQ(Get483XXFwInfo(&rec_, &old), 0u);
  EXPECT_TRUE(untouched(old.uba_ver, sizeof old.uba_ver));
  EXPECT_TRUE(untouched(old.kcf_ver, sizeof old.kcf_ver));
}

// The older record has one layout: its version word is not looked at.
TEST_F(W8FwInfoTest, TheOlderRecordCutsEveryTextToItsFieldWhateverItsVersion) {
  build();
  for (uint32_t version : {0u, 1u, 2u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(version);
    OV_FW_INFO_483XX old{};
    old.version = version;
    ASSERT_EQ(Get483XXFwInfo(&rec_, &old), 0u);
    EXPECT_EQ(old.version, version);
    // The text is cut to 15 characters and a terminator, which drops the rest of the UBA version
    // and the whole EFI part without an error.
    EXPECT_STREQ(old.uba_ver, "PCI30_CLP UBA 8");
    EXPECT_STREQ(old.mfw_ver, "8.37.7.0");
    EXPECT_STREQ(old.mbi_ver, "8.65.3");
    EXPECT_STREQ(old.kcf_ver, "KCF_1.0.7");
    EXPECT_EQ(old.vpd.no_tags, 3u);
  }
}

TEST_F(W8FwInfoTest, FinchPTakesMbiAndManufacturingFromTheOptionsAndHasNoPldm) {
  sim::w8::Setup s;
  s.chip = sim::w8::Chip::finchp;
  build(s);
  mcp().option_lengths[107] = 4;
  mcp().option_lengths[89] = 4;
  mcp().option_lengths[90] = 4;
  // The lowest byte comes first, so the value is 0x00090205 and prints as 9.2.5. build() has also
  // put 8.65.3 into the NVM word, so the result shows that the option is the source used.
  mcp().options[{107, 0}] = {0x05, 0x02, 0x09, 0x00};
  mcp().options[{89, 0}] = {0x33, 0, 0, 0};
  mcp().options[{90, 0}] = {0x44, 0, 0, 0};
  OV_FW_INFO_483XX_EX info = filled(6);
  ASSERT_EQ(Get483XXFwInfoEx(&rec_, &info), 0u);
  EXPECT_STREQ(info.mbi_ver, "9.2.5");
  EXPECT_EQ(info.mfg_kit, 0x33u);
  EXPECT_EQ(info.mfg_time, 0x44u);
  // build() did place a PLDM image, so the untouched field means that FinchP skips the item, not
  // that it found none.
  EXPECT_TRUE(untouched(info.pldm_ver, sizeof info.pldm_ver));
}

TEST_F(W8FwInfoTest, AnExternalPhyGivesItsVersionWithALineFeed) {
  build();
  mcp().write_register(sim::w8::kExtPhyWordAt, 0x01);
  // The lower three bytes, 1, 2 and 3, become 1.2.3. The line feed is part of the text that
  // callers receive.
  mcp().write_register(0xE20000 + sim::w8::kPortSection + 12, 0x00010203);
  OV_FW_INFO_483XX_EX info = filled(2);
  ASSERT_EQ(Get483XXFwInfoEx(&rec_, &info), 0u);
  EXPECT_STREQ(info.ext_phy_fw_ver, "1.2.3\n");
}

TEST_F(W8FwInfoTest, ACachedEfiVersionIsUsedWithoutTouchingTheDriver) {
  build();
  // A broken driver image: only the cache can give the version.
  Bytes rom = boot_agent_clp_efi(false, Bytes(64, 0));
  // The driver is replaced at the old address and the directory entry stays as it was, so the
  // getter still finds an image but can get no EFI version from it.
  std::copy(rom.begin(), rom.end(), nvm().begin() + uba_at_);
  store_word(nvm().data(), sim::w8::kNvmCfgAt + 148, 0x21003);
  // An equal count after the call shows that a cached version causes no upload and no second store
  // of the cache.
  const size_t uploads = mcp().placed.size();
  OV_FW_INFO_483XX_EX info = filled(6);
  ASSERT_EQ(Get483XXFwInfoEx(&rec_, &info), 0u);
  EXPECT_STREQ(info.uba_ver, "PCI30_CLP UBA 8.2.8;EFI x64 2.1.0.3");
  EXPECT_EQ(mcp().placed.size(), uploads);
}

// The cache store is a write road: whichever MCP command fails, the call
// reports what it read and each configuration image is old or new whole.
class W8FwInfoRun : public W8FwInfoTest {
 public:
  // The empty body makes the class concrete, so the fault test below can create it directly and
  // drive it through run().
  void TestBody() override {}
  // One call with the nth MCP command failing; false once no command failed.
  bool run(unsigned n) {
    // An object made outside the test runner gets no automatic setup, so run() calls SetUp() and
    // TearDown() itself.
    SetUp();
    build();
    // Taken after build(), so that only the getter's own commands are counted against n.
    const uint64_t before = mcp().command_count();
    mcp().fail_command(n);
    OV_FW_INFO_483XX_EX info = filled(6);
    Get483XXFwInfoEx(&rec_, &info);
    // If the call sent fewer than n commands, the planned fault was not reached. That run was free
    // of faults and ends the caller's loop.
    const bool failed = mcp().command_count() - before >= n;
    for (uint32_t type : {w8dir::kTypeNvmCfg1, w8dir::kTypeDefaultCfg}) {
      uint32_t at = 0, length = 0;
      EXPECT_EQ(nvm_find_image(ifname(), type, &at, &length, nullptr), 0u);
      // The cached word is either still empty or complete. The version word at 124 has to keep its
      // old value in both images: the one build() wrote in nvm_cfg1, and 0 in the default
      // configuration.
      const uint32_t efi = load_word(nvm().data(), at + 148);
      EXPECT_TRUE(efi == 0 || efi == 0x21003u);
      EXPECT_EQ(load_word(nvm().data(), at + 124), type == w8dir::kTypeNvmCfg1 ? 0x00084103u : 0u);
    }
    if (!failed) {
      EXPECT_STREQ(info.uba_ver, "PCI30_CLP UBA 8.2.8;EFI x64 2.1.0.3");
    }
    TearDown();
    return failed;
  }
};

// The cache store is a write road: whichever MCP command fails, each
// configuration image is old or new whole.
TEST(W8FwInfoFaults, AFailedCacheStoreLeavesEachImageOldOrNew) {
  // The fault moves one command further on each pass, with a fresh fixture every time, until a run
  // gets through without it. The upper bound keeps the loop finite if that does not happen.
  for (unsigned n = 1; n < 400; ++n) {
    SCOPED_TRACE(n);
    W8FwInfoRun one;
    if (!one.run(n)) break;
  }
}

TEST_F(W8FwInfoTest, AnUncompressedDriverIsReadInPlaceFromABuffer) {
  build();
  Bytes rom = boot_agent_clp_efi(false);
  w8ver::Image image;
  // The parser reads through this pointer, so rom has to outlive the call.
  image.from_buffer = true;
  image.buffer = rom.data();
  image.size = static_cast<uint32_t>(rom.size());
  char text[w8ver::kText];
  read_fw_version(&rec_, image, w8ver::kTypeUba, text);
  EXPECT_STREQ(text, "PCI30_CLP UBA 8.2.8;EFI x64 2.1.0.3");
  // The version was taken from a caller's buffer, yet the cache in the adapter's NVM is filled all
  // the same, so even this call can write to the adapter.
  EXPECT_EQ(cached_efi(), 0x21003u);
}

// Offsets that leave the image end the walk, never read past it.
TEST_F(W8FwInfoTest, RomOffsetsOutsideTheImageGiveNoText) {
  build();
  struct Case {
    const char* what;
    size_t at;
    uint16_t value;
  } cases[] = {{"PCI data pointer", 0x18, 0xF0}, {"EFI driver offset", 0x200 + 0x16, 0xFFF0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes rom = boot_agent_clp_efi(false);
    // Only the first case cuts the ROM to 0x100 bytes. A pointer of 0xF0 then leaves 16 bytes, too
    // few for the PCI data structure. In the second case the offset 0xFFF0 is what leads outside.
    rom.resize(c.at == 0x18 ? 0x100 : rom.size());
    // ROM header words are little-endian, so the low byte goes first.
    rom[c.at] = static_cast<uint8_t>(c.value);
    rom[c.at + 1] = static_cast<uint8_t>(c.value >> 8);
    w8ver::Image image;
    image.from_buffer = true;
    image.buffer = rom.data();
    image.size = static_cast<uint32_t>(rom.size());
    // The starting "x" shows that the empty text was really written by the call.
    char text[w8ver::kText] = "x";
    read_fw_version(&rec_, image, w8ver::kTypeUba, text);
    EXPECT_STREQ(text, "");
  }
}

TEST(W8VpdTest, ParsesKeywordsUpToRvAndEndsWithTheIdString) {
  testsupport::VpdBytes block =
      testsupport::vpd_block("Board", {{"PN", "P1"}, {"YB", std::string("\x01\x00\x02", 3)}});
  OV_VPD_INFO_483XX vpd;
  memset(&vpd, 0, sizeof vpd);
  ASSERT_EQ(w8ver::parse_vpd(block.data(), block.size(), &vpd), 0u);
  ASSERT_EQ(vpd.no_tags, 3u);
  EXPECT_STREQ(vpd.tags[0].data, "P1");
  // The value has a zero byte in its middle, where a string comparison would stop, so the three
  // bytes are compared as memory.
  EXPECT_EQ(memcmp(vpd.tags[1].data, "\x01\x00\x02", 3), 0);
  EXPECT_STREQ(vpd.tags[2].tag, "P#");
}

TEST(W8VpdTest, MissingOrCutTagsGive235) {
  testsupport::VpdBytes good = testsupport::vpd_block("Board", {{"PN", "P1"}});
  // Byte 9 is the VPD-R tag, after a 3-byte header and 6 bytes of ID data. A cut at 5 ends inside
  // the ID. A cut at 15 keeps the VPD-R header and the keyword's own 3-byte header but none of its
  // data.
  struct Case {
    const char* what;
    size_t at;  // byte changed, or the size cut to
    int value;  // -1: cut
  } cases[] = {{"no ID tag", 0, 0x11}, {"no VPD-R tag", 3 + 6, 0x91}, {"cut in the ID", 5, -1},
               {"cut in a keyword", 3 + 6 + 3 + 3, -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::VpdBytes b = good;
    if (c.value < 0) b.resize(c.at);
    else b[c.at] = static_cast<uint8_t>(c.value);
    OV_VPD_INFO_483XX vpd{};
    EXPECT_EQ(w8ver::parse_vpd(b.data(), b.size(), &vpd), 235u);
  }
}

}  // namespace
