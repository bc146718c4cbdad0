/*
 * Builds NVRAM images in memory, gives them to a simulated chip and checks the version texts that
 * the firmware-information call reads out of them. Small helpers make the single images, rich()
 * places them in a layout, nvram2130::build() turns the layout into bytes, and with_boot_text()
 * patches in a boot-code text and renews the header checksum. The fixture starts the host with
 * those bytes. Some tests then replace the bytes through nvm() between calls, so one host serves a
 * whole table of cases.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "family2130/directory.h"
#include "family2130/nvram_bytes.h"
#include "lynt_fixture.h"
#include "ovmapi_info.h"
#include "tests/support/nvram2130_image.h"

namespace {

using Bytes = std::vector<uint8_t>;
using nvram2130::Image;
using nvram2130::Layout;

// Stores the low byte first. Nothing checks the bounds, so the buffer must reach at least two
// bytes past the offset.
void le16(Bytes& b, size_t at, uint16_t v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}
void text(Bytes& b, size_t at, const char* t) { memcpy(b.data() + at, t, strlen(t)); }

// A boot-agent image of version 17.2.5 whose option-ROM chain holds a PCI
// 3.0 legacy image, an x64 EFI image, a code type 1 image and an EFI image
// of an unknown machine, each 512 bytes.
Bytes boot_agent() {
  Bytes b(2048, 0);
  // Writes one PCI expansion ROM image: the 55 AA signature, the EFI machine type at 0x0A, and at
  // 0x18 the offset of the PCI data structure. Length, code revision, structure revision, code
  // type and the last-image flag (0x80) go into that structure, which is where a walk over the
  // chain looks for them.
  auto rom = [&](size_t at, uint8_t kind, uint16_t machine, uint16_t rev, bool last,
                 uint8_t srev) {
    b[at] = 0x55, b[at + 1] = 0xAA;
    le16(b, at + 0x0A, machine);
    le16(b, at + 0x18, 0x40);
    const size_t p = at + 0x40;
    le16(b, p + 0x10, 1);  // 512 bytes
    le16(b, p + 0x12, rev);
    b[p + 0x0C] = srev;
    b[p + 0x14] = kind;
    b[p + 0x15] = last ? 0x80 : 0;
  };
  // Revision 0x1285 fits boot agent 17.2.5: the top digit 1 plus bit 7 as a fifth bit gives 16 + 1
  // = 17, the next digit is 2 and the low seven bits are 5.
  rom(0, 0, 0, 0x1285, false, 3);
  rom(512, 3, 0x8664, 0x2301, false, 0);
  rom(1024, 1, 0, 0x0407, false, 0);
  rom(1536, 3, 0x1234, 0x0101, true, 0);
  le16(b, 8, 0x80);        // the boot agent's header
  le16(b, 0x80, 0xBEEF);   // its first word
  // The version bytes run from the lowest part to the highest: 5, 2, 17 read as 17.2.5.
  b[0x80 + 28] = 5, b[0x80 + 29] = 2, b[0x80 + 30] = 17;
  return b;
}

Bytes mgmt_fw(const char* t) {
  Bytes b(64, 0);
  b[0] = 0x0C;                       // an image header: the text's offset in word 2
  f2130::put_be32(&b[8], 0x20);
  text(b, 0x20, t);
  return b;
}

// The text is stored with the bytes of each four-byte group reversed, so "APE " lies in the image
// as " EPA". It may have at most 16 characters, the size of the buffer it is copied through.
Bytes ape(uint32_t kind, const char* t) {
  Bytes b(32, 0);
  b[0] = 0x1A, b[1] = 'X', b[2] = 'S', b[3] = 'T';
  f2130::put_be32(&b[4], kind << 8);
  char s[16] = {};
  memcpy(s, t, strlen(t));
  for (int g = 0; g < 4; ++g)
    for (int k = 0; k < 4; ++k) b[8 + 4 * g + k] = static_cast<uint8_t>(s[4 * g + 3 - k]);
  return b;
}

Bytes text_image(const char* t, uint16_t kind) {
  Bytes b(32, 0);
  le16(b, 4, 0x11);  // the text starts one byte into the word at 0x10
  le16(b, 12, kind);
  text(b, 0x11, t);
  return b;
}

// The minor number sits below the major one and is printed with two digits, so iscsi(1, 2) is
// reported as v1.02.
Bytes iscsi(uint8_t major, uint8_t minor) {
  Bytes b(16, 0);
  b[3] = major, b[2] = minor;
  return b;
}

// Current-format boot code with its version text, and every image kind.
Layout rich(const char* asf_text = "ASFV6.01") {
  Layout l;
  l.size = 0x8000;
  l.boot_words = 0x10;
  Image ext88{0x88, 0x7000, Bytes(64, 0)};
  ext88.data[16] = 3, ext88.data[17] = 4, ext88.data[18] = 5;
  // Tests rely on these positions: index 0 is the boot agent, which one test swaps, and index 5 is
  // the type 13 image, which another removes.
  l.primary = {Image{0, 0x1000, boot_agent()},
               Image{2, 0x2000, mgmt_fw(asf_text)},
               Image{6, 0x2100, text_image("T6 1.0", 0)},
               Image{9, 0x2200, text_image("IB 2.3", 0x86DD)},
               Image{5, 0x2300, iscsi(1, 2)},
               Image{13, 0x2400, ape(13, "APE 1.2.3")},
               Image{20, 0x2500, Bytes(16, 0)}};
  l.ext_offset = 0x6000;
  l.extended = {Image{0x82, 0x6100, iscsi(3, 4)}, Image{0x83, 0x6200, iscsi(5, 6)}, ext88};
  return l;
}

Bytes with_boot_text(Bytes n, uint32_t boot_start = 0x200) {
  // The image header's word 2: the text's load-space address (load 0x10000).
  f2130::put_be32(&n[4], 0x10000);
  n[boot_start] = 0x0C;
  std::fill(n.begin() + boot_start + 4, n.begin() + boot_start + 8, 0);
  // The pointer is a load address, not a file offset. Taking off the load base 0x10000 leaves
  // 0x20, which is where the text is placed behind the start of the boot code.
  f2130::put_be32(&n[boot_start + 8], 0x10000 + 0x20);
  memset(n.data() + boot_start + 0x20, 0, 16);
  text(n, boot_start + 0x20, "5720-v1.39");
  // This comes last because the checksum covers the first 16 bytes, and the load address written
  // above is among them.
  f2130::put_le32(&n[16], nvram2130::reference_crc(n.data(), 16));
  return n;
}

class VersionTextTest : public lynttest::LyntHost {
 protected:
  void begin_with(const Bytes& nvm, uint32_t chip = 0x2147000) {
    sim::lynt::ChipSetup s;
    s.chip_rev_id = chip;
    s.nvm = nvm;
    s.driver = "velk";  // a driver the management API's diagnostic mode serves
    begin(s);
  }
  // The record is zeroed before the call, so a field the call leaves alone reads as an empty text
  // or 0. The gating tests depend on that.
  OV_FW_INFO info(uint32_t version, uint32_t* rc = nullptr) {
    OV_FW_INFO i;
    memset(&i, 0, sizeof i);
    i.version = version;
    uint32_t s = OVmapiGetFirmwareInfo(h(), &i);
    if (rc) *rc = s;
    else EXPECT_EQ(s, 0u);
    return i;
  }
};

TEST_F(VersionTextTest, AVersionElevenRecordThroughTheManagementApi) {
  begin_with(with_boot_text(nvram2130::build(rich())));
  const OV_FW_INFO i = info(11);
  EXPECT_EQ(memcmp(i.nvram_header, nvm().data(), 512), 0);
  EXPECT_STREQ(i.bootcode_ver, "5720-v1.39");
  EXPECT_STREQ(i.boot_agent_ver, "v17.2.5");
  EXPECT_EQ(i.boot_agent_info, 0xBEEFu);
  EXPECT_STREQ(i.boot_agent_code_ver, "PCI30 UBA v17.2.5") << "major 16 or more: bit 7 is the fifth";
  EXPECT_STREQ(i.efi_x64_ver, "v2.3.1");
  EXPECT_STREQ(i.boot_agent_of_ver, "v0.4.7");
  EXPECT_STREQ(i.efi_ia32_ver, "");
  EXPECT_STREQ(i.mgmt_fw_ver, "APE 1.2.3") << "the management processor's text comes last";
  // The kind bits add up although the text is replaced: ASFV6.01 brings 0x01 and 0x02, and the
  // type 13 image adds 0x40.
  EXPECT_EQ(i.mgmt_fw_kind, 0x01u | 0x02u | 0x40u);
  EXPECT_STREQ(i.type6_ver, "T6 1.0");
  EXPECT_STREQ(i.type9_ver, "IB 2.3");
  EXPECT_EQ(i.type9_addr_kind, 2u);
  EXPECT_STREQ(i.type5_ver, "v1.02");
  EXPECT_STREQ(i.ext82_ver, "v3.04");
  EXPECT_STREQ(i.ext83_ver, "v5.06");
  EXPECT_STREQ(i.ext88_ver, "v3.4.5");
  EXPECT_EQ(i.ext_vpd, 1u);
  EXPECT_EQ(i.sw_selfboot, 0u);
  EXPECT_EQ(i.hw_selfboot, 0u);
  EXPECT_FALSE(rec_->hMutex != -1) << "diagnostic mode is left";
}

// One unchanged NVRAM is read with rising record versions, so a field that is empty in one call
// and filled in a later one can only differ because of the version asked for.
TEST_F(VersionTextTest, RecordVersionsGateTheFields) {
  begin_with(with_boot_text(nvram2130::build(rich())));
  const OV_FW_INFO v3 = info(3);
  EXPECT_STREQ(v3.boot_agent_ver, "v17.2.5");
  EXPECT_STREQ(v3.type6_ver, "") << "version 4 on";
  EXPECT_STREQ(v3.mgmt_fw_ver, "");
  const OV_FW_INFO v4 = info(4);
  EXPECT_STREQ(v4.type6_ver, "T6 1.0");
  EXPECT_STREQ(v4.type9_ver, "IB 2.3");
  EXPECT_STREQ(v4.mgmt_fw_ver, "") << "version 6 on";
  const OV_FW_INFO v6 = info(6);
  EXPECT_STREQ(v6.mgmt_fw_ver, "APE 1.2.3");
  EXPECT_EQ(v6.type9_addr_kind, 0u) << "version 10 on";
  EXPECT_STREQ(v6.efi_x64_ver, "");
  EXPECT_STREQ(v6.type5_ver, "");
  const OV_FW_INFO v10 = info(10);
  EXPECT_EQ(v10.type9_addr_kind, 2u);
  EXPECT_STREQ(v10.ext82_ver, "") << "version 11 on";
  EXPECT_EQ(v10.boot_agent_info, 0u);
  const OV_FW_INFO v1 = info(1);
  EXPECT_STREQ(v1.bootcode_ver, "5720-v1.39");
  EXPECT_STREQ(v1.boot_agent_ver, "");
}

TEST_F(VersionTextTest, ManagementFirmwareKinds) {
  struct Case {
    const char* text;
    uint32_t kind;
  } cases[] = {{"ASFV5.03", 0x01}, {"ASFV6.01", 0x03}, {"ASFIPMI1.02", 0x04},
               {"IPMILITE 2", 0x04}, {"omx 1.0", 0x08}, {"ASF", 0x01}};
  begin_with(Bytes(0x8000, 0));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Layout l = rich(c.text);
    // Left in place, this image would replace the text under test and add 0x40 to its kind.
    l.primary.erase(l.primary.begin() + 5);  // no management processor image
    nvm() = with_boot_text(nvram2130::build(l));
    const OV_FW_INFO i = info(11);
    EXPECT_STREQ(i.mgmt_fw_ver, c.text);
    EXPECT_EQ(i.mgmt_fw_kind, c.kind);
  }
}

TEST_F(VersionTextTest, OldFormatTakesTheLastOptionRomAndNoMore) {
  Layout l = rich();
  l.fw_major = 2;
  l.fw_minor = 5;
  Bytes n = nvram2130::build(l);
  // The image goes in without with_boot_text(), as the boot-code version here comes from the
  // layout's major and minor numbers: 2 and 5 give v2.5.
  begin_with(n, 0x1000);  // not a 2138-class chip
  const OV_FW_INFO i = info(11);
  EXPECT_STREQ(i.boot_agent_ver, "17.2.5");
  EXPECT_STREQ(i.mgmt_fw_ver, "");
  EXPECT_STREQ(i.bootcode_ver, "v2.5");
  EXPECT_EQ(i.ext_vpd, 0u);
}

TEST_F(VersionTextTest, OptionRomRevisionBelowMajor16AndAZeroLengthImageEndsTheWalk) {
  Layout l = rich();
  Bytes agent = boot_agent();
  // Below major 16 the low byte of the revision counts whole, so the same 0x1285 now reads as
  // 1.2.133, 0x85 being 133.
  agent[0x80 + 30] = 15;              // boot agent 15.2.5
  le16(agent, 512 + 0x40 + 0x10, 0);  // the second image claims no length
  l.primary[0].data = agent;
  begin_with(with_boot_text(nvram2130::build(l)));
  const OV_FW_INFO i = info(11);
  EXPECT_STREQ(i.boot_agent_code_ver, "PCI30 UBA v1.2.133");
  // The image without a length still gives its own text; only the images behind it are lost.
  EXPECT_STREQ(i.efi_x64_ver, "v2.3.1");
  EXPECT_STREQ(i.boot_agent_of_ver, "") << "the walk stopped at the image without length";
}

TEST_F(VersionTextTest, SelfBootTexts) {
  // The version word holds the minor number in bits 0-7, the major in bits 8-10 and a letter
  // number from bit 11 up. Numbers 1 to 26 print as a to z and 27 as A, while 0 prints no letter.
  // So 0x0305 with 26 gives 3.05z, and 0x0210 gives 2.16.
  struct Case {
    uint32_t rev, version_word;
    const char* want;
  } cases[] = {{2, 0x0305 | 26u << 11, "sb 3.05z"}, {2, 0x0305 | 27u << 11, "sb 3.05A"},
               {2, 0x0210, "sb 2.16"},            {3, 0x0101 | 1u << 11, "sb 1.01a"},
               {1, 0x0305, "sb 4.00"},            {2, 0, "sb 4.00"}};
  begin_with(Bytes(0x2000, 0), 0xB003);  // low byte 3: major 4 without a version
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    nvram2130::SwImage sw;
    sw.revision = c.rev;
    std::vector<uint32_t> head(20, 0);
    // The version word follows the header directly. Where the helper gives no header size, four
    // words are taken, which puts it at byte 16.
    const uint32_t hw = nvram2130::sw_header_bytes(c.rev) ? nvram2130::sw_header_bytes(c.rev) / 4 : 4;
    sw.header = head;
    nvm() = nvram2130::sw_selfboot(sw);
    nvram2130::put_words(nvm(), 4 * hw, {c.version_word});
    const OV_FW_INFO i = info(11);
    EXPECT_STREQ(i.bootcode_ver, c.want);
    EXPECT_EQ(i.selfboot_format, 1u);
    EXPECT_EQ(i.sw_selfboot, 1u);
  }
  ADAPTER_INFO hw = copy();
  // Only this local record gets the other chip code, so the description function is called
  // directly on it instead of through the handle. In the second word, 5 from bit 27 and 7 from bit
  // 22 become 5.07.
  hw.chip_rev_id = 0xC000;
  nvm() = nvram2130::hw_selfboot({0, 5u << 27 | 7u << 22});
  OV_FW_INFO i;
  memset(&i, 0, sizeof i);
  i.version = 11;
  ASSERT_EQ(GetFWVerDesc(&hw, &i), 0u);
  EXPECT_STREQ(i.bootcode_ver, "hwsb  5.07");
}

}  // namespace
