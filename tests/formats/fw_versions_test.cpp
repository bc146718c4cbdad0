/*
 * Checks how version texts are read out of firmware images, from single members up to whole
 * packages. The first tests build option ROM chains or raw member bytes and hand them straight to
 * ILTEntry::read_fw_version_w8, which fills a caller's text buffer. The later ones save a built
 * package on a simulated host, open it as a MonolithicImage and check the record filled for one of
 * two families. Damaged input runs through both levels: a failed ROM walk empties the text buffer,
 * whereas a member that cannot be read leaves the caller's record field as it was.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "formats/monolithic_image.h"
#include "platform/platform.h"
#include "sim/host.h"
#include "tests/support/package_builder.h"

namespace {

using namespace testsupport;
using ZEDirIda_Internal::ILTEntry;
using ZEDirIda_Internal::MonolithicImage;

// These values go in as the family argument. The case names below call them family 5 and family 6.
constexpr uint32_t kFamily46020 = 5;
constexpr uint32_t kFamily483xx = 6;

// A nonzero clp gives the image a CLP entry, which shows in the text only as the _CLP suffix of a
// PCI 3.0 image. The revision packs its numbers in hex digits: 0x7405 reads as 7.4.5.
RomImage legacy(uint16_t rev, uint8_t pcir_revision = 0, uint16_t clp = 0) {
  RomImage r;
  r.code_type = 0;
  r.pcir_revision = pcir_revision;
  r.code_revision = rev;
  r.clp_entry = clp;
  return r;
}

// The default PE image carries version 0.0, which makes family 6 fall back to the code revision.
// Pass another pe_image to have the PE version reported there.
RomImage efi(uint16_t rev, uint16_t machine, Bytes pe = pe_image(0, 0), bool compress = false) {
  RomImage r;
  r.code_type = 3;
  r.code_revision = rev;
  r.machine = machine;
  r.efi_image = std::move(pe);
  r.compress = compress;
  return r;
}

// Sets the flag that ends the chain walk. It belongs on the final image, since images behind a
// flagged one are not meant to be reached.
RomImage last(RomImage r) {
  r.last = true;
  return r;
}

// Also expects the walk to succeed, so chains that must fail call read_fw_version_w8 directly
// instead.
std::string chain_text(const std::vector<RomImage>& images, uint32_t family = kFamily46020) {
  Bytes chain = rom_chain(images);
  char text[ILTEntry::kVersionText] = "";
  EXPECT_TRUE(ILTEntry::read_fw_version_w8(family, kTagUba, 0, chain.data(), chain.size(), text));
  return text;
}

TEST(RomChainText, WorkedExampleLegacyAndX64) {
  EXPECT_EQ(chain_text({legacy(0x7405), last(efi(0x1105, 0x8664))}),
            "legacy UBA 7.4.5;EFI x64 1.1.5");
}

TEST(RomChainText, Cases) {
  struct {
    const char* name;
    std::vector<RomImage> chain;
    uint32_t family;
    const char* want;
  } cases[] = {
      {"PCI 3.0 images with and without a CLP entry",
       {legacy(0x7406, 3, 0x40), last(legacy(0x7407, 3))}, kFamily46020,
       "PCI30_CLP UBA 7.4.6;PCI30 UBA 7.4.7"},
      {"Open Firmware", {last([] {
         // Code type 1 marks an Open Firmware image. The lambda is there because legacy() and
         // efi() set other code types.
         RomImage r;
         r.code_type = 1;
         r.code_revision = 0x2103;
         return r;
       }())}, kFamily46020, "FCODE 2.1.3"},
      {"two EFI images: only the last counts", {efi(0x1001, 0x14C), last(efi(0x1105, 0x8664))},
       kFamily46020, "EFI x64 1.1.5"},
      {"ARM64 is never in the text", {legacy(0x7405), last(efi(0x1105, 0xAA64))}, kFamily46020,
       "legacy UBA 7.4.5"},
      {"IPF and EBC", {efi(0x1001, 0x200), last(efi(0x1002, 0xEBC))}, kFamily46020,
       "EFI EBC 1.0.2"},
      {"revision 2 clears the legacy slots", {legacy(0x7405, 3, 1), legacy(0x1111, 2),
                                              last(legacy(0x7406, 0))},
       kFamily46020, "UBA 7.4.6"},
      {"family 6 takes the PE image version",
       {last(efi(0x1105, 0x8664, pe_image(7, 0x1234)))}, kFamily483xx, "EFI x64 7.1.2.52"},
      {"family 6, compressed PE image", {last(efi(0x1105, 0x8664, pe_image(2, 0x0304), true))},
       kFamily483xx, "EFI x64 2.0.3.4"},
      {"family 6, PE version 0.0 falls back to the code revision",
       {last(efi(0x1105, 0x8664, pe_image(0, 0)))}, kFamily483xx, "EFI x64 1.1.5"},
      {"family 5 ignores the PE version", {last(efi(0x1105, 0x8664, pe_image(7, 1)))},
       kFamily46020, "EFI x64 1.1.5"},
      {"family 6, PE32 magic", {last(efi(0x1105, 0x14C, pe_image(3, 1, 0x10B)))}, kFamily483xx,
       "EFI x86 3.0.0.1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(chain_text(c.chain, c.family), c.want);
  }
}

TEST(RomChainText, ChainWithoutLastFlagStopsAfterEightImages) {
  std::vector<RomImage> chain;
  // Seven images with revisions 1.0.0 to 1.0.6. Each later legacy image replaces the one before
  // it, so the text shows how far the walk went.
  for (int i = 0; i < 7; i++) chain.push_back(legacy(0x1000 + i));
  chain.push_back(legacy(0x7408));  // the eighth
  chain.push_back(legacy(0x7409));  // never reached
  // 7.4.9 here would mean a ninth image was read, and 1.0.6 that the walk stopped one too early.
  // Reaching the limit still counts as success, which chain_text checks.
  EXPECT_EQ(chain_text(chain), "legacy UBA 7.4.8");
}

// An unknown machine type costs only that image its place in the text. The walk still succeeds,
// unlike with the broken images in the next test.
TEST(RomChainText, InvalidEfiMachineTypeIsReportedAndLeftOut) {
  testing::internal::CaptureStdout();
  std::string text = chain_text({legacy(0x7405), last(efi(0x1105, 0x1234))});
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "invalid EFI type\n");
  EXPECT_EQ(text, "legacy UBA 7.4.5");
}

// The legacy image in front is intact, so its 7.4.5 has already been read when the EFI image
// fails. The whole text must still end up empty.
TEST(RomChainText, BrokenEfiImagesFailTheWalkForFamily6) {
  struct {
    const char* name;
    std::function<void(Bytes&)> corrupt;  // on a chain of legacy + EFI (EFI at 512)
    const char* printed;
  } cases[] = {
      {"ROM signature", [](Bytes& b) { b[512] = 0; }, "invalid EFI image\n"},
      {"DOS signature", [](Bytes& b) { b[512 + 0x40] = 'X'; }, "invalid EFI image\n"},
      {"PE offset outside the member",
       [](Bytes& b) {
         // Offset 60 of the DOS header holds the little-endian PE header offset. Setting its
         // lowest and highest bytes turns 0x80 into 0x7F0000F0, far beyond the member yet still
         // positive as a signed number.
         b[512 + 0x40 + 60] = 0xF0;
         b[512 + 0x40 + 63] = 0x7F;
       },
       "invalid EFI image\n"},
      {"optional-header magic", [](Bytes& b) { b[512 + 0x40 + 0x80 + 24] = 0x77; },
       "invalid EFI image\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes chain = rom_chain({legacy(0x7405), last(efi(0x1105, 0x8664, pe_image(7, 1)))});
    c.corrupt(chain);
    // Starts non-empty so that the check below proves the failed walk cleared it.
    char text[ILTEntry::kVersionText] = "x";
    testing::internal::CaptureStdout();
    ILTEntry::read_fw_version_w8(kFamily483xx, kTagUba, 0, chain.data(), chain.size(), text);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed);
    EXPECT_STREQ(text, "") << "a failed walk leaves the text empty";
  }
}

TEST(RomChainText, CompressedImageThatCannotBeDecompressed) {
  // The stream begins with two little-endian 32-bit sizes, compressed then decompressed, so bytes
  // 3 and 7 are their top bytes. 0x40 in byte 7 claims at least 1 GiB of output, which is refused
  // with the allocation message. Byte 10 lies past both sizes, in the compressed data.
  struct {
    const char* name;
    std::function<void(Bytes&)> corrupt;  // the stream header sits at 0x40
    const char* printed;
  } cases[] = {
      {"compressed size beyond the ROM image", [](Bytes& b) { b[0x40 + 3] = 0x7F; },
       "Failed to uncompress EFI!\n"},
      {"broken tables", [](Bytes& b) { b[0x40 + 10] = 0xFF; }, "Failed to uncompress EFI!\n"},
      {"decompressed size not believed", [](Bytes& b) { b[0x40 + 7] = 0x40; },
       "Can't allocate memory!\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes chain = rom_chain({last(efi(0x1105, 0x8664, pe_image(7, 1), true))});
    c.corrupt(chain);
    char text[ILTEntry::kVersionText] = "";
    testing::internal::CaptureStdout();
    ILTEntry::read_fw_version_w8(kFamily483xx, kTagUba, 0, chain.data(), chain.size(), text);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed);
    EXPECT_STREQ(text, "");
  }
}

TEST(RomChainText, ReadsStayInsideTheMember) {
  Bytes chain = rom_chain({legacy(0x7405), last(legacy(0x7406))});
  struct {
    const char* name;
    // The first length leaves the legacy image at offset 0 whole, yet its version must not appear
    // either, because the walk fails on the second one.
    size_t length;
  } cases[] = {{"member ends inside the second image's PCI data", 512 + 0x1C + 10},
               {"member ends inside the first ROM header", 20},
               {"empty member", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A copy of exactly the cut length, so a sanitizer build can catch a read past its end.
    // Passing a smaller size over the full chain would hide it.
    Bytes cut(chain.begin(), chain.begin() + c.length);
    char text[ILTEntry::kVersionText] = "";
    ILTEntry::read_fw_version_w8(kFamily46020, kTagUba, 0, cut.data(), cut.size(), text);
    EXPECT_STREQ(text, "");
  }
  uint32_t w[4];
  EXPECT_EQ(ILTEntry::image_read_w8(0, nullptr, 0, 0, w, 4), 2u);
  // Eight bytes from offset 4 would end at 12 in an 8-byte buffer, so status 2 comes back. The
  // next call ends exactly at 8 and is accepted.
  EXPECT_EQ(ILTEntry::image_read_w8(0, chain.data(), 8, 4, w, 8), 2u);
  EXPECT_EQ(ILTEntry::image_read_w8(0, chain.data(), 8, 4, w, 4), 0u);
}

TEST(MemberText, ByKind) {
  // The before text tells the kinds apart: most replace it, while FBOOT turns "x" into "xv7.13.1".
  // The INIT_HW case finds its version at byte 8 by way of the offset in its first word. PHY
  // prints its bytes in order, and PLDM prints its last four bytes backwards, so 4, 3, 2, 1
  // becomes 1.2.3.4.
  struct {
    const char* name;
    uint32_t tag;
    Bytes bytes;
    const char* before;
    bool read;
    const char* want;
  } cases[] = {
      {"MFW text words reversed", kTagMfw, mfw_text_bytes("MFW1 7.13.24"), "old", true,
       "MFW1 7.13.24"},
      {"IBOOT appended", kTagIboot, Bytes{9, 7, 13, 3}, "", true, "v7.13.3"},
      {"FBOOT appended", kTagFboot, Bytes{9, 7, 13, 1}, "x", true, "xv7.13.1"},
      {"L2T", kTagL2t, Bytes{7, 10, 31}, "", true, "L2T 7.10.31"},
      {"KCF first 7 characters", kTagKcf, Bytes{'K', 'C', 'F', ' ', '7', '.', '1', '3'}, "old",
       true, "KCF 7.1"},
      {"KCF shorter text", kTagKcf, Bytes{'7', '.', '1', 0, 'z', 'z', 'z', 'z'}, "old", true,
       "7.1"},
      {"INIT_HW", kTagInitHw, Bytes{4, 0, 0, 0, 0, 0, 0, 0, 8, 50, 1, 2}, "old", true,
       "8.50.1.2"},
      {"PHY appended", kTagPhy, Bytes{1, 2, 3, 4}, "", true, "1.2.3.4"},
      {"PLDM", kTagPldm, Bytes{0, 0, 0, 0, 0, 0, 0, 0, 4, 3, 2, 1}, "old", true, "PLDM 1.2.3.4"},
      {"unknown kind empties the text", kTagMeta, Bytes{1}, "old", true, ""},
      {"MFW too short", kTagMfw, Bytes(15, 'a'), "old", false, "old"},
      {"INIT_HW offset outside the member", kTagInitHw, Bytes{200, 0, 0, 0, 1, 2, 3, 4}, "old",
       false, "old"},
      {"IBOOT too short", kTagIboot, Bytes{1, 2, 3}, "old", false, "old"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    char text[ILTEntry::kVersionText];
    std::strcpy(text, c.before);
    EXPECT_EQ(ILTEntry::read_fw_version_w8(kFamily46020, c.tag, 0, c.bytes.data(), c.bytes.size(),
                                           text),
              c.read);
    // When the read returns false, the earlier text must still be there. An unknown kind counts as
    // a success and empties it.
    EXPECT_STREQ(text, c.want);
  }
}

// The host is declared before the ScopedPlatform that refers to it, so it is built first and
// destroyed last.
class PackageVersionsTest : public ::testing::Test {
 protected:
  // Stores the built package as a file on the simulated host and returns its real path, which is
  // what MonolithicImage is given to open.
  std::string save(const MbiPackage& p) {
    Bytes b = p.build();
    host.add_file("/home/fw/pkg.bin", std::string(b.begin(), b.end()));
    return host.real_path("/home/fw/pkg.bin");
  }
  sim::Host host;
  platform::ScopedPlatform use{host};
};

// Zero bytes up to the offset, then the tail. Whole package members hold their version data behind
// leading bytes, whereas the MemberText cases above start right at it.
Bytes at_offset(size_t offset, Bytes tail) {
  Bytes b(offset, 0);
  b.insert(b.end(), tail.begin(), tail.end());
  return b;
}

TEST_F(PackageVersionsTest, Family46020RecordFromEveryMemberKind) {
  MbiPackage p;
  // The copy below includes the terminating null. Only seven characters are kept, so "KCF 7.13.3"
  // is expected as "KCF 7.1".
  const char kcf[] = "KCF 7.13.3";
  p.members = {
      member(kTagMfw, mfw_member_46020("MFW1 7.13.24")),
      member(kTagUba, rom_chain({legacy(0x7405), last(efi(0x1105, 0x8664))})),
      member(kTagKcf, at_offset(28, Bytes(kcf, kcf + sizeof kcf))),
      member(kTagL2t, at_offset(20, Bytes{7, 10, 30})),
      member(kTagL2t, at_offset(20, Bytes{7, 10, 31})),
      member(kTagIboot, at_offset(28, Bytes{0, 7, 13, 3})),
      member(kTagFboot, at_offset(28, Bytes{0, 7, 13, 1})),
      member(kTagPhy, Bytes{1, 2, 3, 4}),
  };
  p.rows = {row_for(1, 2, 3, 4, 0)};  // the support mask is not consulted
  MonolithicImage img(save(p).c_str());
  OV_FW_INFO_46020 rec = {};
  rec.version = 11;
  ASSERT_EQ(img.get46020FwInfo(&rec, kFamily46020), 0u);
  // The caller's version number has to survive the call.
  EXPECT_EQ(rec.version, 11u);
  EXPECT_EQ(rec.mbi_version, 0x08320300u);
  EXPECT_STREQ(rec.mfw_ver, "MFW1 7.13.24");
  // The chain text is split here: the part before the semicolon goes to uba_ver, and the EFI part
  // goes to its own field without the "EFI x64" prefix.
  EXPECT_STREQ(rec.uba_ver, "legacy UBA 7.4.5");
  EXPECT_STREQ(rec.efi_x64_ver, "1.1.5");
  EXPECT_STREQ(rec.efi_x86_ver, "");
  EXPECT_STREQ(rec.kcf_ver, "KCF 7.1");
  for (const char* l2 : {rec.l2t_ver, rec.l2c_ver, rec.l2x_ver, rec.l2u_ver})
    EXPECT_STREQ(l2, "L2T 7.10.31") << "the later L2T member wins";
  EXPECT_STREQ(rec.iscsi_boot_ver, "v7.13.3");
  EXPECT_STREQ(rec.fcoe_boot_ver, "v7.13.1");
  EXPECT_EQ(img.get46020FwInfo(nullptr, kFamily46020), 2u);
}

// With only an ARM64 EFI image there is nothing to split off, and with only an EFI image the boot
// agent field stays empty. 0x1203 must land in the x86 field as 1.2.3 and leave the x64 one empty.
TEST_F(PackageVersionsTest, Family46020BootAgentSplits) {
  struct {
    const char* name;
    std::vector<RomImage> chain;
    const char* agent;
    const char* x86;
  } cases[] = {
      {"ARM64 only: the whole text is the boot agent", {legacy(0x7405), last(efi(0x1105, 0xAA64))},
       "legacy UBA 7.4.5", ""},
      {"x86 entry", {legacy(0x7405, 3), last(efi(0x1203, 0x14C))}, "PCI30 UBA 7.4.5", "1.2.3"},
      {"EFI only", {last(efi(0x1203, 0x14C))}, "", "1.2.3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MbiPackage p;
    p.members = {member(kTagUba, rom_chain(c.chain))};
    p.rows = {row_for(1, 2, 3, 4)};
    MonolithicImage img(save(p).c_str());
    OV_FW_INFO_46020 rec = {};
    ASSERT_EQ(img.get46020FwInfo(&rec, kFamily46020), 0u);
    EXPECT_STREQ(rec.uba_ver, c.agent);
    EXPECT_STREQ(rec.efi_x86_ver, c.x86);
    EXPECT_STREQ(rec.efi_x64_ver, "");
  }
}

TEST_F(PackageVersionsTest, UnreadableMembersLeaveTheirFields) {
  MbiPackage p;
  p.members = {member(kTagMfw, Bytes(100, 1)),                       // no text at 124
               member(kTagUba, rom_chain({last(efi(1, 0x8664))})),   // EFI image is fine
               member(kTagL2t, Bytes(21, 0))};                        // bytes 20..22 cut
  // Overwrites the first byte of the ROM signature, after the chain itself was built correctly.
  p.members[1].bytes[0] = 0;  // not a ROM image: the walk fails
  p.rows = {row_for(1, 2, 3, 4)};
  MonolithicImage img(save(p).c_str());
  OV_FW_INFO_46020 rec = {};
  std::strcpy(rec.mfw_ver, "caller");
  std::strcpy(rec.uba_ver, "caller");
  std::strcpy(rec.l2t_ver, "caller");
  testing::internal::CaptureStdout();
  ASSERT_EQ(img.get483XXFwInfo(nullptr, kFamily483xx), 2u);
  // Unreadable members do not fail the call: it returns 0 and only skips their fields. The
  // "caller" strings make an untouched field distinguishable from an emptied one.
  ASSERT_EQ(img.get46020FwInfo(&rec, kFamily483xx), 0u);
  testing::internal::GetCapturedStdout();
  EXPECT_STREQ(rec.mfw_ver, "caller");
  EXPECT_STREQ(rec.uba_ver, "caller");
  EXPECT_STREQ(rec.l2t_ver, "caller");
}

TEST_F(PackageVersionsTest, Family483xxRecord) {
  MbiPackage p;
  // Values set here rather than left to the builder, so "8.50.7" below can only come from this
  // package's header.
  p.major = 8;
  p.minor = 50;
  p.sub_minor = 7;
  p.members = {
      member(kTagUba, rom_chain({legacy(0x7405), last(efi(0x1105, 0x8664, pe_image(2, 3), true))})),
      member(kTagInitHw, Bytes{4, 0, 0, 0, 0, 0, 0, 0, 8, 50, 1, 0}),
      member(kTagMfw, mfw_member_483xx({{1, Bytes(40, 0)},
                                        {4, mfw_text_bytes("MFW 8.50.3.0")},
                                        {3, mfw_text_bytes("MFW 9.9.9.9")}})),
  };
  p.rows = {row_for(1, 2, 3, 4)};
  MonolithicImage img(save(p).c_str());
  EXPECT_GT(img.getVersion(), 0x7FFFFu);
  OV_FW_INFO_483XX_EX rec = {};
  rec.version = 6;
  ASSERT_EQ(img.get483XXFwInfo(&rec, kFamily483xx), 0u);
  EXPECT_STREQ(rec.mbi_ver, "8.50.7");
  EXPECT_STREQ(rec.uba_ver, "legacy UBA 7.4.5;EFI x64 2.0.0.3");
  EXPECT_STREQ(rec.init_hw, "8.50.1.0");
  // The text comes from sub-image type 4, without its "MFW " prefix. The type 3 sub-image behind
  // it must not replace it with 9.9.9.9.
  EXPECT_STREQ(rec.mfw_ver, "8.50.3.0");
}

TEST_F(PackageVersionsTest, Family483xxSubImageWalkStaysInsideTheMember) {
  struct {
    const char* name;
    Bytes mfw;
  } cases[] = {
      {"data length runs past the end", [] {
         Bytes m = mfw_member_483xx({{1, Bytes(8, 0)}, {4, mfw_text_bytes("MFW 8.50.3.0")}});
         // The length sits 24 bytes into the first sub-image header, which follows a 16-byte
         // member header. Raising its lowest and highest bytes claims about 2 GB, so the valid
         // type 4 text behind it must not be reached.
         m[16 + 24] = 0xFF;  // first sub-image claims far more data
         m[16 + 27] = 0x7F;
         return m;
       }()},
      {"header cut short", Bytes(16 + 20, 0)},
      {"text cut short", [] {
         // Type 3 also carries a version text, so this reaches the text read itself. Dropping four
         // bytes cuts the last word of it.
         Bytes m = mfw_member_483xx({{3, mfw_text_bytes("MFW 8.50.3.0")}});
         m.resize(m.size() - 4);
         return m;
       }()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MbiPackage p;
    p.members = {member(kTagMfw, c.mfw)};
    p.rows = {row_for(1, 2, 3, 4)};
    MonolithicImage img(save(p).c_str());
    OV_FW_INFO_483XX_EX rec = {};
    std::strcpy(rec.mfw_ver, "caller");
    // A damaged sub-image is no error for the whole record: the call returns 0 and mfw_ver keeps
    // the caller's text.
    ASSERT_EQ(img.get483XXFwInfo(&rec, kFamily483xx), 0u);
    EXPECT_STREQ(rec.mfw_ver, "caller");
  }
}

}  // namespace
