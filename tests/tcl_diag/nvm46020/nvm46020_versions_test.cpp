// Version texts of every image kind, the boot agent's option-ROM chain with
// EFI drivers, and the upgrade version rules as one table per image name.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tcl_diag/diag/nvm46020/nvm46020_versions.h"
#include "tests/support/engine_capture.h"
#include "tests/support/nvm46020_engine_fixture.h"
#include "tests/support/package_builder.h"

namespace {

using testsupport::NvmBytes;
using testsupport::NvmGen;
using testsupport::RomImage;

// A boot-agent version word of major.minor.patch.
constexpr uint16_t uba_version(unsigned major, unsigned minor, unsigned patch) {
  // The major goes to bits 12 to 15, the minor to bits 8 to 11 and the patch to the low byte:
  // 7.10.3 gives 0x7000 | 0x0A00 | 0x03 = 0x7A03. The cast keeps 16 bits, so a major and a minor
  // must stay below 16 and a patch below 256 to come back unchanged.
  return static_cast<uint16_t>((major & 0xFF) << 12 | (minor & 0xF) << 8 | (patch & 0xFF));
}

// The PCIR revision and the CLP entry pick the slot the image is reported under: revision 0 comes
// out as legacy UBA, revision 3 as PCI30 UBA, and revision 3 with a nonzero clp as PCI30_CLP UBA.
RomImage x86(uint8_t pcir_revision, uint16_t code_revision, uint16_t clp = 0) {
  RomImage r;
  r.code_type = 0;
  r.pcir_revision = pcir_revision;
  r.code_revision = code_revision;
  r.clp_entry = clp;
  return r;
}

// The two bytes of this revision are swapped on reading, so 0x3412 is reported as 1234.
RomImage fcode(uint16_t code_revision) {
  RomImage r = x86(0, code_revision);
  r.code_type = 1;
  return r;
}

// The machine picks the EFI slot. A version can sit in two places, code_revision in the ROM
// headers and minor in the PE image; the PE one wins unless it is zero. Tests that patch PE bytes
// at fixed offsets pass compress as false, because those offsets mean nothing inside a compressed
// stream.
RomImage efi(uint16_t machine, uint16_t code_revision, uint16_t minor, bool compress) {
  RomImage r = x86(3, code_revision);
  r.code_type = 3;
  r.machine = machine;
  r.efi_image = testsupport::pe_image(1, minor);
  r.compress = compress;
  return r;
}

// The chain, the last image marked as such.
std::vector<uint8_t> chain(std::vector<RomImage> images) {
  // The list is taken by value, so the mark stays off the caller's images and they can go into
  // another chain. It must hold at least one image, as back() on an empty vector is undefined.
  images.back().last = true;
  return testsupport::rom_chain(images);
}

// Writes the words from byte 0 up, low byte first, with zeros after them: 0x010A0000 becomes 00 00
// 0A 01. The size must cover four bytes per word, since the loop does not check it.
std::vector<uint8_t> words_le(std::initializer_list<uint32_t> words, size_t size = 64) {
  std::vector<uint8_t> b(size, 0);
  size_t i = 0;
  for (uint32_t w : words) {
    for (int k = 0; k < 4; ++k) b[i + k] = uint8_t(w >> (8 * k));
    i += 4;
  }
  return b;
}

std::string text_of(const std::vector<uint8_t>& image, const char* name) {
  char text[64];
  // The x filling keeps an untouched buffer from passing for an empty text: a test that expects ""
  // needs a terminator written at the front.
  memset(text, 'x', sizeof text);
  common_nvm_fw_ver_string(reinterpret_cast<uintptr_t>(image.data()), name, text, 1,
                           image.size());
  return text;
}

// Host words whose bytes from 3 down to 0 spell text (the form of the
// 16-character version at byte 16).
std::vector<uint8_t> text16_image(const std::string& t) {
  std::vector<uint8_t> b(64, 0);
  for (size_t i = 0; i < 16 && i < t.size(); ++i) b[16 + (i / 4) * 4 + (3 - i % 4)] = uint8_t(t[i]);
  return b;
}

TEST(VersionText, EachImageKindHasItsForm) {
  struct Case {
    const char* name;
    std::vector<uint8_t> image;
    const char* text;
  };
  std::vector<uint8_t> located(128, 0);
  // 0x21 is 33, the offset the text is copied to next. Its bytes lie there in plain order, unlike
  // the 16-character form, which is reversed within each word.
  located[4] = 0x21;  // word at 32, second byte
  memcpy(located.data() + 33, "v7.12.4 iSCSI", 13);
  // Some forms are less plain than their text. L2T 0x01800C07 gives low byte 7, next byte 12 and
  // upper half 0x0180 = 384, and the second word adds " opt". OCNVM 0x05040201 joins its two low
  // bytes low byte first in rank: 1 * 256 + 2 = 258, then 4 and 5. ISCSI_PERS 0x107 shows its low
  // byte alone, and MODULES_PN reads its word as signed, so 0xFFFFFFFE is -2. The MFW2_A text
  // fills its 16 characters with no zero after it.
  const Case cases[] = {
      {"I_B_CFG", words_le({0x010A0000}), "v1.10"},
      {"FEB_CFG4", words_le({0x02030000}), "v2.3"},
      {"NIC_PRTION", words_le({0x00000003}), "Rev3"},
      {"NIV", words_le({0x000000FF}), "Rev255"},
      {"MDUMP", words_le({0x01020304}), "v1.2.3.4"},
      {"L2T", words_le({0x01800C07, 1}), "L2T 7.12.384 opt"},
      {"L2U", words_le({0x00020301, 0}), "L2U 1.3.2"},
      {"MODULES_PN", words_le({0xFFFFFFFE}), "Rev -2"},
      {"HW_SET", words_le({5}), "Rev 5"},
      {"VPD", words_le({12}), "VPD 12"},
      {"OCNVM", words_le({0, 0x05040201}), "OCNVM 258.4.5"},
      {"KCF", words_le({0, 0, 0, 0, 0x00030201}), "v1.2.3"},
      {"USR_BLK", words_le({0x55524231}), "URB1"},
      {"ISCSI_PERS", words_le({0x00000107}), "Rev 7"},
      {"VLAN_TABLE", words_le({0x00000002}), "Rev 2"},
      {"BDN", words_le({}), "N/A"},
      {"W7_PCIE_V2", words_le({}), "N/A"},
      {"ISCSI_B", located, "v7.12.4 iSCSI"},
      {"SWIM3", text16_image("SWIM3 7.12.5.3"), "SWIM3 7.12.5.3"},
      {"BC1", text16_image("BC1 7.12.0"), "BC1 7.12.0"},
      {"MFW2_A", text16_image("MFW2 7.12.5 full"), "MFW2 7.12.5 full"},
  };
  for (const Case& c : cases) EXPECT_EQ(text_of(c.image, c.name), c.text) << c.name;
}

TEST(VersionText, ReadsOutsideTheImageGiveAnEmptyText) {
  // The locating word points past the end of the buffer.
  std::vector<uint8_t> image = words_le({0, 0xFFF0}, 32);
  // The offset word, 0xFFF0, lies far beyond the 32 bytes handed over.
  EXPECT_EQ(text_of(image, "FCOE_B"), "");
  // The KCF version word sits at byte 16, which an 8-byte image does not reach.
  EXPECT_EQ(text_of(words_le({}, 8), "KCF"), "");
  // Twenty bytes hold the first four of the 16 characters. The answer is an empty text, not a
  // partial one.
  EXPECT_EQ(text_of(words_le({}, 20), "SWIM1"), "");
}

class RomChain : public ::testing::Test {
 protected:
  std::string uba(const std::vector<uint8_t>& rom) { return text_of(rom, "UBA"); }
  testsupport::EngineCapture capture_;
};

TEST_F(RomChain, LegacyAndEfiX64GiveOneEntryEachJoinedBySemicolons) {
  // The x64 image carries 7.0.0 in its headers and 7.10.4 in its compressed PE image. Seeing
  // 7.10.4 in the text proves that the driver was unpacked and its own version used.
  auto rom = chain(
      {x86(0, uba_version(7, 10, 3)),
       efi(0x8664, uba_version(7, 0, 0), uba_version(7, 10, 4), true)});
  EXPECT_EQ(uba(rom), "legacy UBA 7.10.3;EFI x64 7.10.4");
}

TEST_F(RomChain, EfiDriverWithoutAMinorVersionReportsItsCodeRevision) {
  // A zero minor in the PE image makes the code revision the fallback.
  auto rom = chain(
      {efi(0xAA64, uba_version(7, 2, 1), 0, false)});
  EXPECT_EQ(uba(rom), "EFI arm64 7.2.1");
}

// Six images fill slots 1 to 6. As text, the first four entries take 19 + 15 + 10 + 13 characters
// and three semicolons, 60 in all; ";EFI IPF 5.5.5" would need 14 more and does not fit in 64
// bytes with the terminator, so the list stops there.
TEST_F(RomChain, SlotsByCodeTypeRevisionAndMachine) {
  auto rom = chain({
      x86(3, uba_version(1, 1, 1), 0x40),
      x86(3, uba_version(2, 2, 2), 0),
      fcode(0x3412),
      efi(0x014C, 0, uba_version(4, 4, 4), true),
      efi(0x0200, 0, uba_version(5, 5, 5), false),
      efi(0x0EBC, 0, uba_version(6, 6, 6), true),
  });
  uint32_t v[9] = {};
  const char* names[9] = {};
  ASSERT_EQ(common_nvm_get_romimg_vers(1, reinterpret_cast<uintptr_t>(rom.data()), rom.size(), v,
                                       names),
            0);
  // The index is the slot, not the place in the chain. Slots 0, 7 and 8 stay zero because this
  // chain has no legacy, x64 or arm64 image.
  const uint32_t expect[9] = {0,      uba_version(1, 1, 1), uba_version(2, 2, 2),
                              0x1234, uba_version(4, 4, 4), uba_version(5, 5, 5),
                              uba_version(6, 6, 6), 0, 0};
  for (int k = 0; k < 9; ++k) EXPECT_EQ(v[k], expect[k]) << k;
  EXPECT_STREQ(names[5], "EFI IPF");
  // A list longer than the 64-byte text ends at its last whole entry.
  EXPECT_EQ(uba(rom), "PCI30_CLP UBA 1.1.1;PCI30 UBA 2.2.2;FCODE 1234;EFI x86 4.4.4");
}

TEST_F(RomChain, StopsAtTheLastImageIndicatorAndAfterNineImages) {
  auto one = chain({x86(0, uba_version(1, 0, 0))});
  auto two = chain({x86(3, uba_version(9, 9, 9))});
  // The first chain already ends with a last-image mark, so the valid 9.9.9 image appended behind
  // it must not show up.
  one.insert(one.end(), two.begin(), two.end());
  EXPECT_EQ(uba(one), "legacy UBA 1.0.0");
  // The first nine images share the legacy slot and give a single entry. The tenth is of another
  // kind, so reading it would add a PCI30 entry to the text.
  std::vector<RomImage> ten(10, x86(0, uba_version(1, 0, 0)));
  ten[9] = x86(3, uba_version(3, 0, 0));
  EXPECT_EQ(uba(chain(ten)), "legacy UBA 1.0.0");
}

TEST_F(RomChain, BadHeadersAndOffsetsAreRefused) {
  struct Case {
    const char* name;
    // A lambda without captures converts to this plain function pointer, which lets a row carry
    // its own damage.
    void (*spoil)(std::vector<uint8_t>&);
    const char* message;
  };
  // The PE image starts at 0x40 in the ROM, with its signature 0x80 further on and the offset of
  // that signature at 0x3C. The patched offset reads 0xFFF0, low byte first. In the last row 0x40
  // is the high byte of the PCIR length in 512-byte blocks, at least 0x4000 * 512 = 8 MiB. Its
  // empty message matches whatever the console holds, so that row rests on the empty text.
  const Case cases[] = {
      {"EfiSignature", [](std::vector<uint8_t>& r) { r[4] = 0; }, "invalid EFI image"},
      {"PeSignature", [](std::vector<uint8_t>& r) { r[0x40 + 0x80] = 'X'; }, "invalid EFI image"},
      {"PeOffsetPastTheImage",
       [](std::vector<uint8_t>& r) { r[0x40 + 0x3C] = 0xF0; r[0x40 + 0x3D] = 0xFF; },
       "invalid EFI image"},
      {"EfiHeaderPastTheRom", [](std::vector<uint8_t>& r) { r[0x17] = 0x7F; }, "invalid EFI image"},
      {"RomLengthPastTheBuffer", [](std::vector<uint8_t>& r) { r[0x1C + 0x11] = 0x40; }, ""},
  };
  for (const Case& c : cases) {
    auto rom = chain(
        {efi(0x8664, uba_version(1, 0, 0), uba_version(7, 1, 1), false)});
    // The damage goes to a fresh ROM and the console is emptied, so a message left by an earlier
    // row cannot satisfy this one.
    c.spoil(rom);
    capture_.clear();
    EXPECT_EQ(uba(rom), "") << c.name;
    EXPECT_NE(capture_.console().find(c.message), std::string::npos) << c.name;
  }
}

TEST_F(RomChain, ADeclaredDecompressedSizeAboveTheCapIsRefused) {
  auto rom = chain(
      {efi(0x8664, uba_version(1, 0, 0), uba_version(7, 1, 1), true)});
  // The compressed stream's original-size field (second header word).
  rom[0x40 + 4] = 0;
  // With the byte at offset 7 the field reads 0x40000000, low byte first. The field exists because
  // the image was built compressed; the rest of the stream stays as it was.
  rom[0x40 + 5] = 0;
  rom[0x40 + 6] = 0;
  rom[0x40 + 7] = 0x40;  // 1 GiB
  EXPECT_EQ(uba(rom), "");
  EXPECT_NE(capture_.console().find("Failed to uncompress EFI!"), std::string::npos);
}

// Version rules: (image name, NVM text, new text, verdict).
struct Rule {
  const char* name;
  const char* nvm;
  const char* fresh;
  // 0 accepts the new image and -1 refuses it. An empty message means the console is not checked.
  int verdict;
  const char* message;
};

class VersionRules : public testsupport::Nvm46020Engine,
                     public ::testing::WithParamInterface<Rule> {};

TEST_P(VersionRules, Decide) {
  testsupport::EngineCapture capture;
  // The NVM is blank because both texts come from the rule, not from an image.
  use_nvm(NvmBytes(4096, 0), NvmGen::W7);
  const Rule& r = GetParam();
  in_engine([&] {
    EXPECT_EQ(common_nvm_image_version_validation(r.name, r.nvm, r.fresh), r.verdict);
  });
  if (*r.message) {
    EXPECT_NE(capture.console().find(r.message), std::string::npos);
  }
}

const char* kNewer = "";
const char* kSame = "is same as NVRAM version";
const char* kOlder = "is older than NVRAM version";
const char* kInvalid = "File has an invalid version string";

// Numbers are compared as numbers, so 7.12.10 beats 7.12.4, and a present fourth part beats an
// absent one. OCNVM 1.256.0 equals 2.0.0, since 1 * 256 + 256 = 2 * 256 + 0. A KCF text in v form
// outranks one in Rev form, whatever the digits. A differing VPD number still counts as the same
// version. Test names come from the row index, so a row put in the middle renames those after it.
INSTANTIATE_TEST_SUITE_P(
    Table, VersionRules,
    ::testing::Values(
        Rule{"SWIM2", "SWIM2 7.12.5", "SWIM2 7.12.5.3", 0, kNewer},
        Rule{"SWIM2", "SWIM2 7.12.5.3", "SWIM2 7.12.5", -1, kOlder},
        Rule{"SWIM7", "SWIM7 7.12.5", "SWIM7 7.12.5", -1, kSame},
        Rule{"SWIM7", "SWIM7 7.12.5", "SWIM3 7.13.0", -1, kInvalid},
        Rule{"BC1", "MFW1 7.10.3.0", "BC1 7.12.0", 0, kNewer},
        Rule{"BC1", "s2p 7.0.1.", "bc1 7.0.2", 0, kNewer},
        Rule{"BC1", "BC1 D7.12.0", "BC1 D7.11.0", -1, kOlder},
        Rule{"BC2", "bc2 7.1.0", "BC2 D7.2.0", 0, kNewer},
        Rule{"MFW1", "MFW1 7.12.5", "MFW1 7.12.5.1", 0, kNewer},
        Rule{"MFW2_A", "MFW2 7.12.5.1", "MFW2 7.12.5.1", -1, kSame},
        Rule{"OCNVM", "OCNVM 2.0.0", "OCNVM 1.256.0", -1, kSame},
        Rule{"IPMI", "IPMI D1.2.3", "IPMI 1.2.4", 0, kNewer},
        Rule{"L2C", "L2C 7.12.384", "L2C 7.12.385 opt", 0, kNewer},
        Rule{"L2C", "L2C 7.12.384", "L2X 7.12.385", -1, kInvalid},
        Rule{"NCSI_CMN", "NCSIx 1.2.3", "NCSI_ 1.3.0", 0, kNewer},
        Rule{"ISCSI_B", "v7.12.4 iSCSI", "7.12.3", -1, kOlder},
        Rule{"FCOE_B", "v7.12.4", "v7.12.10", 0, kNewer},
        Rule{"I_B_CFG", "v1.9", "v1.10", 0, kNewer},
        Rule{"NIC_PRTION", "Rev2", "Rev3", 0, kNewer},
        Rule{"NIC_PRTION", "Rev2", "Rev2", -1, kSame},
        Rule{"KCF", "Rev5", "v1.2.3", 0, kNewer},
        Rule{"KCF", "v1.2.3", "Rev5", -1, kOlder},
        Rule{"W7_WC", "", "", 0, kNewer},
        Rule{"W7_PCIE_V2", "N/A", "N/A", 0, kNewer},
        Rule{"CFG_SHARED", "N/A", "N/A", -1, kInvalid},
        Rule{"VPD", "VPD 1", "VPD 2", -1, kSame},
        Rule{"MFW1", "", "MFW1 7.1.0", -1, kInvalid}),
    [](const ::testing::TestParamInfo<Rule>& i) { return "Case" + std::to_string(i.index); });


}  // namespace

namespace {

class ChipRevisionRules : public testsupport::Nvm46020Engine {};

TEST_F(ChipRevisionRules, RevisionA0RefusesNewBootcodeOnTheFirstAndSecondChips) {
  struct Case {
    uint16_t did;
    const char* rev;
    const char* fresh;
    int verdict;
  };
  // The rows sit on both sides of the limits: on A0 the first chip passes 4.1.9 and refuses 4.2.0,
  // the second passes 6.3.0 and refuses 6.4.0. A B0 part and a third chip show that revision and
  // chip both matter.
  const Case cases[] = {
      {family46020::kChip46020, "A0", "BC1 4.2.0", -1},
      {family46020::kChip46020, "B0", "BC1 4.2.0", 0},
      {family46020::kChip46020, "A0", "BC1 4.1.9", 0},
      {family46020::kChip46026E, "A0", "BC1 6.4.0", -1},
      {family46020::kChip46026E, "A0", "BC1 6.3.0", 0},
      {family46020::kChip46040, "A0", "BC1 7.0.0", 0},
  };
  for (const Case& c : cases) {
    testsupport::EngineCapture capture;
    use_nvm(NvmBytes(4096, 0), NvmGen::W6, c.did);
    set_toe("CHIP_REV", c.rev);
    in_engine([&] {
      // The present version is 1.0.0, so the ordinary older-or-same rule passes in these rows and
      // a refusal can come from the chip revision alone.
      EXPECT_EQ(common_nvm_image_version_validation("BC1", "BC1 1.0.0", c.fresh), c.verdict)
          << c.did << " " << c.rev << " " << c.fresh;
    });
    if (c.verdict) {
      EXPECT_NE(capture.console().find("do not support"), std::string::npos);
    }
  }
}

// The boot agent: the new ROM in a buffer against the ROM in NVM.
class UbaRules : public testsupport::Nvm46020Engine {
 protected:
  // Returns the verdict of the upgrade check, 0 or -1. The present ROM is read through the
  // simulated NVM at 0x1000, the new one straight from memory in its plain byte order, so just the
  // first needs its words swapped.
  int decide(const std::vector<RomImage>& present, const std::vector<RomImage>& fresh) {
    auto old_rom = chain(present);
    auto new_rom = chain(fresh);
    // The NVM holds the present ROM at 0x1000 as the engine writes host
    // words: each 32-bit word big-endian.
    NvmBytes nvm(0x1000 + old_rom.size() + 0x1000, 0);
    auto be = testsupport::nvm_swap_words(old_rom);
    std::copy(be.begin(), be.end(), nvm.begin() + 0x1000);
    use_nvm(nvm, NvmGen::W7);
    return in_engine([&] {
      return common_nvm_image_uba_version_validation(0x1000, reinterpret_cast<uintptr_t>(new_rom.data()),
                                                     new_rom.size());
    });
  }
  testsupport::EngineCapture capture_;
};

TEST_F(UbaRules, AcceptsWhenNoSlotGoesDownAndOneGoesUp) {
  // The legacy slot rises from 7.10.3 to 7.10.4, and the x64 driver has no counterpart in the
  // present ROM. A kind that is added does not block the upgrade.
  EXPECT_EQ(decide({x86(0, uba_version(7, 10, 3))},
                   {x86(0, uba_version(7, 10, 4)),
                    efi(0x8664, 0, uba_version(7, 10, 4), true)}),
            0);
}

TEST_F(UbaRules, RefusesTheSameRomOlderSlotsAndRemovedKinds) {
  const RomImage legacy = x86(0, uba_version(7, 10, 3));
  const RomImage x64 = efi(0x8664, 0, uba_version(7, 10, 4), true);
  EXPECT_EQ(decide({legacy, x64}, {legacy, x64}), -1);
  EXPECT_NE(capture_.console().find("Given version (7.10.3) is same as NVRAM version(7.10.3). "
                                    "Upgrade aborted for image legacy UBA."),
            std::string::npos);
  capture_.clear();
  // The legacy version rises to 8.0.0, yet the new ROM has no x64 driver. A higher slot does not
  // make up for a lost one.
  EXPECT_EQ(decide({legacy, x64}, {x86(0, uba_version(8, 0, 0))}), -1);
  EXPECT_NE(capture_.console().find("involves removal of EFI x64"), std::string::npos);
  capture_.clear();
  EXPECT_EQ(decide({legacy}, {x86(0, uba_version(7, 10, 2))}), -1);
  EXPECT_NE(capture_.console().find("is older than NVRAM version(7.10.3)"), std::string::npos);
}

TEST_F(UbaRules, AnUnreadableRomIsAnError) {
  NvmBytes nvm(0x3000, 0);
  use_nvm(nvm, NvmGen::W7);
  // Neither side can be read: the NVM is zero, and 0x11 bytes do not form the 55 AA signature of
  // an option ROM.
  std::vector<uint8_t> garbage(1024, 0x11);
  EXPECT_EQ(in_engine([&] {
              return common_nvm_image_uba_version_validation(
                  0x1000, reinterpret_cast<uintptr_t>(garbage.data()), garbage.size());
            }),
            -1);
  EXPECT_NE(capture_.console().find("UBA upgrade error."), std::string::npos);
}

}  // namespace
