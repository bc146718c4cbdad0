/*
 * Runs the filter for firmware files against fake adapters and checks what it accepts, what it
 * refuses and with which error code. A typical test selects an adapter through globals, writes a
 * built image to a temporary directory, constructs a FilterDevices on it and then calls one check,
 * reading the reason from GetError. Construction reads the file, so IsValid is asserted before the
 * later checks are trusted. The adapter globals and the static buffer cache outlive a filter,
 * which is why the fixture frees the cache around each test. Most tests are tables whose rows
 * differ in one bit, size or offset.
 */
#include "oem/filter/filter_devices.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "host/family46020_products.h"
#include "oem/engine/engine_targets.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/image_kind_builder.h"
#include "tests/support/temp_dir.h"

using namespace FwupgVm2;
using namespace image_kinds;

namespace {

// The chip number starts at bit 12 of the id, so 0x3410 becomes 0x03410000 and the low 12 bits
// stay zero.
constexpr uint32_t chip_id(uint32_t chip) { return chip << 12; }

class FilterTest : public enginetest::EngineTest {
 protected:
  // The cache and the id-match flag are process-wide, so what an earlier test left in them could
  // change this one. The base class is set up first and, in TearDown, taken down last.
  void SetUp() override {
    EngineTest::SetUp();
    FilterDevices::FreeFwUpgBuffers();
    g_bIdMatchFlag = false;
  }
  void TearDown() override {
    FilterDevices::FreeFwUpgBuffers();
    EngineTest::TearDown();
  }

  // A device_id of 0 means "same as the chip". The vendor is the same for every family, so rows
  // that differ in family do not differ in vendor.
  void adapter(uint32_t family, uint32_t chip, uint32_t device_id = 0) {
    enginetest::select_adapter(family, 7, 0, chip_id(chip));
    g_AdapterInfoEx.device_id = device_id ? device_id : chip;
    g_AdapterInfoEx.vendor_id = family46020::kVendorId;
  }
  // Sets one element of the global Tcl array, from which the boot code check learns the adapter's
  // medium (PHY_TYPE).
  void toe(const char* name, const char* value) {
    Tcl_SetVar2(interp, "::toe", name, value, TCL_GLOBAL_ONLY);
  }
  // With the default name each call overwrites the previous image. Table loops therefore construct
  // their filters without caching; a cached filter would go on seeing the first row's bytes.
  std::string file(const Bytes& b, const std::string& name = "image.bin") {
    return dir.write(name, str(b));
  }

  enginetest::FakeMgmt mgmt;
  enginetest::Interp interp;
  test_support::ScopedTempDir dir;
};

TEST_F(FilterTest, ConstructionWithoutAFileOrWithAMissingOne) {
  adapter(OVMAPI_NIC_3410, 0x3410);
  const std::string missing = dir.file("absent.bin");
  // An existing file named through a path of 520 characters.
  const std::string real = file(record("\0bc1"), "bc.bin");
  // The slashes fill the path to exactly 520 characters, the last 7 being "/bc.bin". Repeated
  // slashes count as one, so the path still reaches the real file. Cut to 519 it would end in
  // "bc.bi", which does not exist, and the code would be the 13 of a missing boot code instead of
  // 63.
  const std::string too_long =
      dir.path() + std::string(520 - dir.path().size() - 7, '/') + "/bc.bin";
  const struct {
    const char* name;
    eFwFileType kind;
    const char* path;
    bool valid;
    uint32_t code;
  } cases[] = {
      {"unknown kind, file never touched", FW_FILE_UNKNOWN, missing.c_str(), false, 78},
      {"no-file kind", FW_FILE_NONE, nullptr, true, 0},
      {"missing boot code: the size query fails first", FW_FILE_BOOTCODE, missing.c_str(), false,
       13},
      {"missing package: nothing read, the existence test fails", FW_FILE_MBI, missing.c_str(),
       false, 63},
      {"empty path", FW_FILE_MBI, "", false, 63},
      {"path longer than 519 characters, not cut", FW_FILE_BOOTCODE, too_long.c_str(), false, 63},
  };
  // No row yields a buffer, not even the valid no-file kind, so IsValid alone does not promise
  // that GetBuffer is non-null.
  for (const auto& c : cases) {
    FilterDevices f(interp, c.path, c.kind, false);
    EXPECT_EQ(f.IsValid(), c.valid) << c.name;
    EXPECT_EQ(f.GetError(), c.code) << c.name;
    EXPECT_EQ(f.GetBuffer(), nullptr) << c.name;
  }
}

TEST_F(FilterTest, AFiveByteFileFillsAnEightByteAreaWithZeroesPastItsEnd) {
  adapter(OVMAPI_NIC_483XX, 0x4830);
  const std::string path = dir.write("hw.bin", "\x11\x22\x33\x44\x55");
  FilterDevices f(interp, path.c_str(), FW_FILE_INIT_HW, false);
  ASSERT_TRUE(f.IsValid());
  ASSERT_EQ(f.GetSize(), 8u);
  // Five bytes round up to a size of 8, the next multiple of four. The comparison covers 12 bytes,
  // so it also requires four zero bytes beyond the reported size.
  const uint8_t expected[12] = {0x11, 0x22, 0x33, 0x44, 0x55, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(memcmp(f.GetBuffer(), expected, sizeof expected), 0);
}

TEST_F(FilterTest, CachedFiltersShareOneReadUntilTheCacheIsFreed) {
  adapter(OVMAPI_NIC_3410, 0x3410);
  const std::string path = file(record("\0bc1"));
  // Kept past the end of filter a to show that the cache, not the filter, owns a cached buffer. It
  // is compared only while the cache still holds that entry.
  const uint8_t* first_buffer;
  {
    FilterDevices a(interp, path.c_str(), FW_FILE_BOOTCODE, true);
    ASSERT_TRUE(a.IsValid());
    first_buffer = a.GetBuffer();
  }
  // The file changes on disk: a cached filter does not see it.
  file(record("\0bc2"));
  {
    FilterDevices b(interp, path.c_str(), FW_FILE_BOOTCODE, true);
    EXPECT_EQ(b.GetBuffer(), first_buffer);
    // Byte 11 is the last character of the image's tag, so '1' is the content first read and '2'
    // the content now on disk.
    EXPECT_EQ(b.GetBuffer()[11], '1');
  }
  EXPECT_EQ(FilterDevices::AllFwBuffers.size(), 1u);
  // Both filters that used the cached buffer have ended by now; freeing it earlier would leave
  // them with a dangling pointer.
  FilterDevices::FreeFwUpgBuffers();
  EXPECT_TRUE(FilterDevices::AllFwBuffers.empty());
  EXPECT_TRUE(FilterDevices::AllFwBufferSizes.empty());
  FilterDevices c(interp, path.c_str(), FW_FILE_BOOTCODE, true);
  EXPECT_EQ(c.GetBuffer()[11], '2');
  // Without caching the filter owns its buffer and the cache stays as it was.
  FilterDevices d(interp, path.c_str(), FW_FILE_BOOTCODE, false);
  EXPECT_NE(d.GetBuffer(), c.GetBuffer());
  EXPECT_EQ(FilterDevices::AllFwBuffers.size(), 1u);
}

// No image or dump the formats allow is larger than a package; a file that
// is, or one that is not a regular file, is not read and fails as
// unreadable. A link to an image is the image.
TEST_F(FilterTest, OnlyRegularFilesNoLargerThanAPackageAreRead) {
  adapter(OVMAPI_NIC_483XX, 0x4830);
  // Seeks to the last byte and writes one zero, which gives the file its full length without
  // writing 64 MiB. The size must be at least 1. The temporary stream closes at the end of the
  // statement, so the file is complete when its path is returned.
  auto sparse = [&](const char* name, uint64_t size) {
    const std::string p = dir.file(name);
    std::ofstream(p, std::ios::binary).seekp(static_cast<std::streamoff>(size - 1)) << '\0';
    return p;
  };
  // A plain blocking open of a FIFO for reading waits for a writer, and there is none here, so a
  // filter that opened it that way would hang the test.
  const std::string fifo = dir.file("fifo.bin");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Exactly 64 MiB (67108864 bytes) is still accepted; the row with one byte more is refused.
  const std::string at_cap = sparse("cap.bin", 64u << 20);
  const std::string link = dir.file("link.bin");
  ASSERT_EQ(::symlink(at_cap.c_str(), link.c_str()), 0);
  const struct {
    std::string path;
    bool valid;
    uint32_t size;
  } rows[] = {
      {sparse("over.bin", (64u << 20) + 1), false, 0},
      {fifo, false, 0},
      {at_cap, true, 64u << 20},
      {link, true, 64u << 20},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.path);
    FilterDevices f(interp, r.path.c_str(), FW_FILE_INIT_HW, false);
    EXPECT_EQ(f.IsValid(), r.valid);
    EXPECT_EQ(f.GetError(), r.valid ? 0u : 13u);
    EXPECT_EQ(f.GetSize(), r.size);
  }
}

// A hold keeps what cached filters read past each filter's release, so a
// discovery reads each file once; the hold's end frees it.
TEST_F(FilterTest, AHoldKeepsTheCacheAcrossReleases) {
  adapter(OVMAPI_NIC_3410, 0x3410);
  const std::string path = file(record("\0bc1"));
  {
    FilterDevices::CacheHold hold;
    { FilterDevices a(interp, path.c_str(), FW_FILE_BOOTCODE, true); }
    // With a hold alive this release must leave the entry in place. The same call at the end of
    // the test, without a hold, empties the cache.
    FilterDevices::ReleaseFwUpgBuffers();
    EXPECT_EQ(FilterDevices::AllFwBuffers.size(), 1u);
  }
  EXPECT_TRUE(FilterDevices::AllFwBuffers.empty());
  { FilterDevices b(interp, path.c_str(), FW_FILE_BOOTCODE, true); }
  FilterDevices::ReleaseFwUpgBuffers();
  EXPECT_TRUE(FilterDevices::AllFwBuffers.empty()) << "released at once without a hold";
}

TEST_F(FilterTest, DirectoryTypeOfAFileByFamily) {
  const struct {
    const char* name;
    uint32_t family;
    eFwFileType kind;
    Bytes image;
    bool ok;
    uint32_t type;
  } cases[] = {
      {"3410 tag lookup", OVMAPI_NIC_3410, FW_FILE_INIT_HW, record("ibcp"), true, 0xB0000000},
      {"3410 without magic: the first row without an option", OVMAPI_NIC_3410, FW_FILE_INIT_HW,
       Bytes(16, 0), true, 0xC0000000},
      {"3410 unknown tag", OVMAPI_NIC_3410, FW_FILE_INIT_HW, record("zzzz"), false, 0},
      {"46020 engine lookup", OVMAPI_NIC_46020, FW_FILE_INIT_HW, record("\0kcf"), true,
       0x90800003},
      {"46020 part number by option", OVMAPI_NIC_46020, FW_FILE_MPN, Bytes(16, 0), true,
       0x30000000},
      {"483XX HW init is its kind", OVMAPI_NIC_483XX, FW_FILE_INIT_HW, record("\0bc1"), true, 16},
      {"483XX other kind, not a 10G image", OVMAPI_NIC_483XX, FW_FILE_VPD, Bytes(16, 0), true, 0},
      {"483XX other kind, a 10G image", OVMAPI_NIC_483XX, FW_FILE_VPD, record("\0bc1"), false, 0},
      {"1G line", OVMAPI_NIC_2130, FW_FILE_INIT_HW, record("\0bc1"), false, 0},
  };
  for (const auto& c : cases) {
    adapter(c.family, 0x3410);
    const std::string path = file(c.image);
    FilterDevices f(interp, path.c_str(), c.kind, false);
    // Preset to a value no row expects, so a row expecting type 0 proves that the method wrote it.
    // The type is compared only on success.
    uint32_t type = 0xFFFFFFFF;
    EXPECT_EQ(f.isValidImageFormat(type), c.ok) << c.name;
    if (c.ok) {
      EXPECT_EQ(type, c.type) << c.name;
    } else {
      EXPECT_EQ(f.GetError(), 26u) << c.name;
    }
  }
}

TEST_F(FilterTest, BootCodeChipAndMediumBits) {
  // In the info word of format 2, bit 16 names this chip and bit 8 copper; an empty mask restricts
  // nothing, yet an unknown medium still fails. The first row's 0x00FEFE00 has both bits clear
  // with others set, so it passes only because format 1 ignores the masks.
  const struct {
    const char* name;
    uint32_t format;
    uint32_t info;
    const char* medium;
    bool pass;
    uint32_t code;
  } cases[] = {
      {"format 1 on any chip and medium", 1, 0x00FEFE00, "", true, 0},
      {"format 2, no masks, SerDes", 2, 0, "SERDES", true, 0},
      {"format 2, no masks, copper", 2, 0, "COPPER", true, 0},
      {"format 2, no masks, medium unknown", 2, 0, "FIBRE", false, 48},
      {"format 2 naming the chip", 2, 0x00010000, "SERDES", true, 0},
      {"format 2 naming another chip", 2, 0x00020000, "SERDES", false, 16},
      {"format 2 for copper on copper", 2, 0x00000100, "COPPER", true, 0},
      {"format 2 for copper on SerDes", 2, 0x00000100, "SERDES", false, 48},
      {"format 3", 3, 0, "SERDES", false, 35},
  };
  for (const auto& c : cases) {
    adapter(OVMAPI_NIC_3410, 0x3410);
    toe("PHY_TYPE", c.medium);
    const std::string path = file(record("\0bc1", c.info, 12, c.format));
    FilterDevices f(interp, path.c_str(), FW_FILE_BOOTCODE, false);
    ASSERT_TRUE(f.IsValid()) << c.name;
    EXPECT_EQ(f.isBootCodeValidForDevice(0), c.pass) << c.name;
    EXPECT_EQ(f.GetError(), c.code) << c.name;
  }
}

TEST_F(FilterTest, MfwChipBitsOnFamily46020) {
  // Bit 21 covers 46024 and 46026, bit 22 covers 46040. The last row sets both (0x00600000) and
  // 46020 is still refused, though an empty field admits it.
  const struct {
    const char* name;
    uint16_t chip;
    uint32_t info;
    bool pass;
  } cases[] = {
      {"no chip field: every chip", family46020::kChip46020, 0, true},
      {"46024 in the 46024 bit", family46020::kChip46024, 0x00200000, true},
      {"46026 shares it", family46020::kChip46026, 0x00200000, true},
      {"46040 needs its own bit", family46020::kChip46040, 0x00200000, false},
      {"46040 with its bit", family46020::kChip46040, 0x00400000, true},
      {"46020 has no MFW bit", family46020::kChip46020, 0x00600000, false},
  };
  for (const auto& c : cases) {
    adapter(OVMAPI_NIC_46020, c.chip);
    const std::string path = file(record("mfw1", c.info));
    FilterDevices f(interp, path.c_str(), FW_FILE_MFW, false);
    ASSERT_TRUE(f.IsValid()) << c.name;
    EXPECT_EQ(f.isMFWValidForDevice(0), c.pass) << c.name;
    if (!c.pass) {
      EXPECT_EQ(f.GetError(), 16u) << c.name;
    }
  }
}

TEST_F(FilterTest, PhyTagAgainstTheAdapterPhyTypes) {
  // On family 46020 the first row's 0x12340A05 loses its upper half and low byte, and the
  // remaining 0x0A00 counts as 0x0900, which tag 7741 matches. On 483XX a bit is tested instead:
  // 0x0003 passes for bit 0 although bit 1 is set too.
  const struct {
    const char* name;
    uint32_t family;
    const char* tag;
    uint32_t phy_word;
    bool pass;
  } cases[] = {
      {"7741 on a 46020 PHY word reading 0x0A00", OVMAPI_NIC_46020, "7741", 0x12340A05, true},
      {"7741 on 0x0900", OVMAPI_NIC_46020, "7741", 0x0900, true},
      {"sfph on 0x0900", OVMAPI_NIC_46020, "sfph", 0x0900, false},
      {"7752 is known to the download, not here", OVMAPI_NIC_46020, "7752", 0x0900, false},
      {"tag 35 on a 483XX word with bit 0", OVMAPI_NIC_483XX, "\x23\0\0\0", 0x0003, true},
  };
  for (const auto& c : cases) {
    adapter(c.family, 0x46A0);
    g_TslyAdapterInfoEx.ext_phy_type2 = c.phy_word;
    const std::string path = file(record(c.tag));
    FilterDevices f(interp, path.c_str(), FW_FILE_PHY, false);
    ASSERT_TRUE(f.IsValid()) << c.name;
    EXPECT_EQ(f.isPHYValidForDevice(0), c.pass) << c.name;
    if (!c.pass) {
      EXPECT_EQ(f.GetError(), 98u) << c.name;
    }
  }
}

TEST(ExtPhyType, FamilyMasksAndTheSecondWord) {
  enginetest::select_adapter(OVMAPI_NIC_46020);
  // Index 0 reads this word, giving 0x0A00 and then 0x0900; index 1 reads the second word, and an
  // index past both gives 0. CheckExtPhyType succeeds here on the second word alone.
  g_TslyAdapterInfoEx.ext_phy_type1 = 0xABCD0A77;
  g_TslyAdapterInfoEx.ext_phy_type2 = 0x0300;
  EXPECT_EQ(GetExtPhyType(0, 0), 0x0900u);
  EXPECT_EQ(GetExtPhyType(0, 1), 0x0300u);
  EXPECT_EQ(GetExtPhyType(0, 2), 0u);
  EXPECT_TRUE(CheckExtPhyType(0, 0x0300));
  enginetest::select_adapter(OVMAPI_NIC_3410);
  // Family 3410 returns the word whole; the 46020 masking would have dropped the 0x34.
  g_TslyAdapterInfoEx.ext_phy_type1 = 0x1234;
  EXPECT_EQ(GetExtPhyType(0, 0), 0x1234u);
}

}  // namespace

namespace {

// A directory of 16 entries at 20; entry `at` points to an extended
// directory whose entries are given as (attribute, offset).
Bytes with_directory(size_t size, uint32_t at, uint32_t dir_attr, uint32_t ext_offset,
                     std::vector<std::pair<uint32_t, uint32_t>> ext_entries) {
  Bytes b(size, 0);
  // An entry is 12 bytes with the attribute at +4 and the offset at +8. Entry 15 starts at 200, so
  // its attribute is at 204 and its offset at 208, and the directory ends at 212.
  put_le32(b, 20 + 12 * at + 4, dir_attr);
  put_le32(b, 20 + 12 * at + 8, ext_offset);
  // The entry count is left out when it would not fit, so a row can point the directory past the
  // file without the builder writing outside its own buffer.
  if (ext_offset + 8 <= size) put_le32(b, ext_offset, static_cast<uint32_t>(ext_entries.size()));
  for (size_t j = 0; j < ext_entries.size(); ++j) {
    const size_t e = ext_offset + 8 + 12 * j;
    if (e + 12 > size) break;
    put_le32(b, e + 4, ext_entries[j].first);
    put_le32(b, e + 8, ext_entries[j].second);
  }
  return b;
}

TEST_F(FilterTest, ManufacturingKitVersionFromTheExtendedSharedConfiguration) {
  adapter(OVMAPI_NIC_46020, family46020::kChip46024);
  // The rows show which attribute bits matter. Setting bits 2 to 22 and 24 to 27 (0x0F7FFFFC)
  // still matches the extended directory, while 0xE0800000, which differs in bit 23 alone, does
  // not.
  constexpr uint32_t kExtDir = 0xE0000000, kSharedCfg = 0xE0000003;
  const struct {
    const char* name;
    Bytes image;
    bool found;
  } cases[] = {
      {"first entry", with_directory(0x400, 0, kExtDir, 0x200, {{kSharedCfg, 0x300}}), true},
      {"last entry, other bits of the attribute ignored",
       with_directory(0x400, 15, kExtDir | 0x0F7FFFFC, 0x200, {{0x1234, 0}, {kSharedCfg | 0x7FFFFC, 0x300}}),
       true},
      {"no extended directory entry", with_directory(0x400, 3, 0xE0800000, 0x200, {{kSharedCfg, 0x300}}),
       false},
      {"extended directory without entries", with_directory(0x400, 0, kExtDir, 0x200, {}), false},
      {"no shared configuration in it", with_directory(0x400, 0, kExtDir, 0x200, {{0xE0000001, 0x300}}),
       false},
      {"extended directory past the file", with_directory(0x400, 0, kExtDir, 0x7FFFFFF0, {}), false},
      {"count beyond the file: only the entries inside are read",
       [] {
         // At 0x220 bytes there is room for two entries after the 8-byte header at 0x200: 0x208 to
         // 0x214 and 0x214 to 0x220. The count claims over four billion, so the search has to stop
         // at the file's end.
         Bytes b = with_directory(0x220, 0, kExtDir, 0x200, {{0xE0000001, 0}});
         put_le32(b, 0x200, 0xFFFFFFFF);
         return b;
       }(),
       false},
      {"version word past the file", with_directory(0x400, 0, kExtDir, 0x200, {{kSharedCfg, 0x3E0}}),
       false},
      {"image shorter than its directory", Bytes(100, 0), false},
  };
  for (const auto& c : cases) {
    Bytes image = c.image;
    // The version word lies 60 bytes into the configuration, at 0x33C to 0x340, hence the size
    // test. It is written for the failing rows too, so their failure comes from the directory. An
    // offset of 0x3E0 puts it at 0x41C, past 0x400.
    if (image.size() >= 0x340) put_le32(image, 0x300 + 60, 0x0801020A);
    FilterDevices f(interp, file(image).c_str(), FW_FILE_INIT_HW, false);
    ASSERT_TRUE(f.IsValid()) << c.name;
    uint32_t version = 0;
    EXPECT_EQ(f.extractMFGKITVersion(version), c.found) << c.name;
    if (c.found) {
      EXPECT_EQ(version, 0x0801020Au) << c.name;
    }
  }
}

TEST_F(FilterTest, ClpImagesOnlyForTheServerMakersAdapters) {
  adapter(OVMAPI_NIC_46020, family46020::kChip46024);
  auto rom = [](bool label) {
    Bytes b(64, 0);
    b[0] = 0x55;
    b[1] = 0xAA;
    if (label) memcpy(b.data() + 35, "CLP HDR ", 8);
    return b;
  };
  // A missing signature sets code 69 and prints nothing; a missing label or a wrong adapter prints
  // a message and leaves the code 0. A caller must therefore go by the return value, not by
  // GetError.
  const struct {
    const char* name;
    Bytes image;
    uint16_t sub_vendor;
    bool accepted;
    uint32_t code;
    const char* printed;
  } cases[] = {
      {"labelled, the server maker's adapter", rom(true), 0x1F6A, true, 0, ""},
      {"labelled, another adapter", rom(true), 0x1234, false, 0,
       "Feature not supported for this device!\r\n"},
      {"no label", rom(false), 0x1F6A, false, 0, "Invalid PXE/CLP image!\r\n"},
      {"label cut by the end of the file",
       [&] {
         Bytes b = rom(true);
         // The label occupies bytes 35 to 42, so a length of 42 keeps seven of its eight
         // characters.
         b.resize(42);
         return b;
       }(),
       0x1F6A, false, 0, "Invalid PXE/CLP image!\r\n"},
      {"no option-ROM signature", Bytes(64, 0), 0x1F6A, false, 69, ""},
      {"one byte", Bytes(1, 0x55), 0x1F6A, false, 69, ""},
  };
  for (const auto& c : cases) {
    g_AdapterInfoEx.subsystem_vendor_id = c.sub_vendor;
    FilterDevices f(interp, file(c.image).c_str(), FW_FILE_INIT_HW, false);
    ASSERT_TRUE(f.IsValid()) << c.name;
    // The capture surrounds just the one call and is ended before the other expectations, so the
    // text compared is what isValidCLPFile itself printed.
    testing::internal::CaptureStdout();
    const bool accepted = f.isValidCLPFile();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed) << c.name;
    EXPECT_EQ(accepted, c.accepted) << c.name;
    EXPECT_EQ(f.GetError(), c.code) << c.name;
  }
}

}  // namespace
