// The adapter-information records: every field at its offset, the bytes
// the library does not write left as the caller put them, the name
// sources, file names with and without the catalogue, version numbers.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <vector>

#include "oem/engine/engine_mgmt.h"
#include "oem/model/catalogue.h"
#include "oem/model/device_model.h"
#include "oem/model/kv_products.h"
#include "orvn_oem.h"
#include "ovmapi.h"
#include "platform/platform.h"
#include "sim/host.h"
#include "tests/support/oem_firmware_dir.h"
#include "tests/support/oem_server.h"
#include "tests/support/temp_dir.h"

namespace {

// A non-zero fill, so that a byte left alone can be told from a terminator or a zero word the
// library wrote.
constexpr uint8_t kFill = 0xCC;

class AdapterRecords : public ::testing::Test {
 protected:
  void SetUp() override {
    // Whether a catalogue was read is the process's: an earlier test's
    // discovery may have left it set.
    ResetCatalogue();
    fake->GetServiceName = [](uint32_t, char* buffer, uint32_t size) -> uint32_t {
      snprintf(buffer, size, "%s", "eth6");
      return 0;
    };
    // The firmware query fails with a non-zero code and fills nothing, so the versions a record
    // shows come from the Firmware entries a test adds to the device.
    fake->Get46020FwInfo = [](uint32_t, OV_FW_INFO_46020*) -> uint32_t { return 36; };
  }
  // The map and the flag are process-wide; a later test in the same process would otherwise pick
  // up names and file forms from this one's catalogue.
  void TearDown() override {
    _kvNicFwMap.clear();
    isKvNicfwdata = false;
  }
  // The ids are equal in both structures, so these tests do not tell which of the two a record's
  // id words come from. Slot 0x5A must come out as the eight hex digits 0000005A.
  Device device(uint32_t device_id, uint32_t subsystem_id) {
    OV_ADAPTER_INFO_EX info;
    OV_TSLY_ADAPTER_INFO_EX details;
    memset(&info, 0, sizeof info);
    memset(&details, 0, sizeof details);
    info.nic_type = OVMAPI_NIC_46020;
    info.vendor_id = details.vendor_id = kv_products::kMakerVendor;
    info.device_id = details.device_id = device_id;
    info.subsystem_vendor_id = details.subsystem_vendor_id = kv_products::kServerMakerSubVendor;
    info.subsystem_id = details.subsystem_id = subsystem_id;
    info.domain = 1;
    details.bus = 0x82;
    details.device = 0;
    details.function = 3;
    info.slot_number = 0x5A;
    snprintf(info.current_mac_addr, sizeof info.current_mac_addr, "%s", "02E700010209");
    return Device(7, info, details, nullptr);
  }
  engine_mgmt::ScopedMgmtCalls fake;
};

// Builds the word from single bytes, so neither alignment nor the host's byte order matters: 82 00
// 00 00 gives 0x82. The top byte is cast first because a promoted int could overflow when shifted
// by 24. The caller must keep at + 3 inside b.
uint32_t le32_at(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

// The text at the field and that every byte after its terminator up to the
// field's end is still the fill.
void expect_text(const std::vector<uint8_t>& b, size_t at, size_t size, const std::string& want) {
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[at])), want) << "at " << at;
  // For eth6 at 1024 in a 256-byte field the terminator is at 1028 and the loop covers 1029 to
  // 1279. A text of size - 1 characters leaves it nothing to check.
  for (size_t i = at + want.size() + 1; i < at + size; ++i)
    ASSERT_EQ(b[i], kFill) << "byte " << i << " written";
}

TEST_F(AdapterRecords, EveryFieldAtItsOffsetAndNothingElseWritten) {
  Device d = device(0x46B6, 0x1F23);
  d.m_firmwares.emplace_back(FW_MBI, "PCI30 UBA v7.10.3", "/fw/dir/pkg.bin", "7.14.3", "upgrade");
  d.m_firmwares.emplace_back(FW_PHY, "x 2.1.7", "/fw/phy.bin", "", "downgrade");
  std::vector<uint8_t> b(sizeof(OEM_VENDOR_ADAPT_INFO) + 16, kFill);
  ASSERT_EQ(d.fillVendorAdaptInfo(b.data()), 0);

  expect_text(b, 0, 1024, "Quad Port 10G Network Daughter Card");
  expect_text(b, 1024, 256, "eth6");
  const struct {
    size_t at;
    uint32_t want;
  } words[] = {{1280, kv_products::kMakerVendor}, {1284, 0x46B6}, {1288, kv_products::kServerMakerSubVendor},
               {1292, 0x1F23}, {1296, 1}, {1300, 0x82}, {1304, 0}, {1308, 3}, {1348, 2}};
  for (const auto& w : words) EXPECT_EQ(le32_at(b, w.at), w.want) << "at " << w.at;
  expect_text(b, 1312, 16, "0000005A");
  expect_text(b, 1328, 20, "02E700010209");

  const struct {
    const char* kind;
    const char* file;
    uint32_t active[3];
    uint32_t image[3];
  } entries[] = {{"MBI", "pkg.bin", {7, 10, 3}, {7, 14, 3}}, {"PHY", "phy.bin", {2, 1, 7}, {0, 0, 0}}};
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    // One entry is 1308 bytes: 256 for the kind, 1024 for the file, three words of active version,
    // three of image version and 4 reserved bytes. The second therefore starts at 2660.
    const size_t e = 1352 + i * 1308;
    expect_text(b, e, 256, entries[i].kind);
    expect_text(b, e + 256, 1024, entries[i].file);
    for (int k = 0; k < 3; ++k) {
      EXPECT_EQ(le32_at(b, e + 1280 + 4 * k), entries[i].active[k]);
      EXPECT_EQ(le32_at(b, e + 1292 + 4 * k), entries[i].image[k]);
    }
    for (size_t k = e + 1304; k < e + 1308; ++k) EXPECT_EQ(b[k], kFill) << "reserved " << k;
  }
  // From 3968 on, the 18 unused entries and the 16 extra bytes must still hold the fill.
  for (size_t k = 1352 + 2 * 1308; k < b.size(); ++k)
    ASSERT_EQ(b[k], kFill) << "byte " << k << " past the entries written";
}

TEST_F(AdapterRecords, NameFromCatalogueElseBrandingElseEmpty) {
  kvNicFwData entry;
  entry.text[KV_NAME] = "Catalogue & Co <Quad>";
  entry.text[KV_DEVID] = "46B6";
  entry.text[KV_SUBDEVID] = "1F23";
  struct {
    const char* name;
    bool catalogue;
    uint32_t subsystem;
    const char* want;
  } const cases[] = {
      {"in the catalogue", true, 0x1F23, "Catalogue & Co <Quad>"},
      {"catalogue loaded, adapter only in the table", true, 0x1F12, "Dual Port 10G SFP+ Mezzanine Adapter"},
      {"no catalogue", false, 0x1F23, "Quad Port 10G Network Daughter Card"},
      {"in neither", false, 0x7777, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    _kvNicFwMap.clear();
    isKvNicfwdata = c.catalogue;
    if (c.catalogue) _kvNicFwMap.emplace(entry.key(), entry);
    std::vector<uint8_t> b(sizeof(OEM_VENDOR_ADAPT_INFO), kFill);
    // With the flag set but no entry for 46B6-1F12, the lookup goes on to the built-in names
    // instead of stopping at the catalogue. An adapter in neither gets an empty text: byte 0
    // becomes the terminator and bytes 1 to 1023 keep the fill.
    device(0x46B6, c.subsystem).fillVendorAdaptInfo(b.data());
    expect_text(b, 0, 1024, c.want);
  }
}

TEST_F(AdapterRecords, FileTextVersionsAndCuts) {
  struct {
    const char* name;
    bool catalogue;
    const char* file;
    const char* active;
    const char* image;
    std::string want_file;
    uint32_t active_v[3];
    uint32_t image_v[3];
  } const cases[] = {
      {"catalogue: the whole text", true, "sub/dir/pkg.bin", "x 7.10.3", "7.14", "sub/dir/pkg.bin", {7, 10, 3}, {7, 14, 0}},
      {"no catalogue: the name part", false, "/fw/dir/pkg.bin", "x 7.10.3", "", "pkg.bin", {7, 10, 3}, {0, 0, 0}},
      {"active ending in a letter", false, "/fw/a.bin", "v7.1a", "1.2.3", "a.bin", {0, 0, 0}, {1, 2, 3}},
      {"a long file text is cut and terminated", true, nullptr, "1.0.0", "1.0.0", std::string(1023, 'f'), {1, 0, 0}, {1, 0, 0}},
  };
  const std::string long_file(2000, 'f');
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The flag alone, with no entry put in the map, decides whether the file text is kept whole or
    // cut to the part after the last slash.
    isKvNicfwdata = c.catalogue;
    Firmware fw(FW_MBI, c.active, c.file ? c.file : long_file.c_str(), c.image, "upgrade");
    std::vector<uint8_t> e(sizeof(OEM_FW_INFO), kFill);
    fw.fillFirmwareInfo(e.data());
    expect_text(e, 256, 1024, c.want_file);
    for (int k = 0; k < 3; ++k) {
      // A part that is missing counts as zero, so 7.14 gives 7, 14, 0, while a text ending in a
      // letter, v7.1a, gives three zeros rather than 7, 1, 0.
      EXPECT_EQ(le32_at(e, 1280 + 4 * k), c.active_v[k]);
      EXPECT_EQ(le32_at(e, 1292 + 4 * k), c.image_v[k]);
    }
  }
}

TEST_F(AdapterRecords, AtMostTwentyEntriesAndAFullMacIsNotTerminated) {
  Device d = device(0x46B6, 0x1F23);
  memset(d.m_adapterInfo.current_mac_addr, 'A', sizeof d.m_adapterInfo.current_mac_addr);
  for (int i = 0; i < 25; ++i) d.m_firmwares.emplace_back(FW_PHY, "1.0", "/f.bin", "1.0", "rewrite");
  std::vector<uint8_t> b(sizeof(OEM_VENDOR_ADAPT_INFO) + 8, kFill);
  d.fillVendorAdaptInfo(b.data());
  EXPECT_EQ(le32_at(b, 1348), 20u);
  // The length is given because the field has no terminator; reading up to a zero would run into
  // the count at 1348.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[1328]), 20), std::string(20, 'A'));
  EXPECT_EQ(b[1348], 20) << "the count follows the MAC directly";
  // 1352 + 20 * 1308 = 27512 is the end of the record, so this covers the 8 bytes behind it, where
  // a 21st entry would begin.
  for (size_t k = 27512; k < b.size(); ++k) ASSERT_EQ(b[k], kFill) << "byte " << k;
}

// Through the entry point on the simulated server: first the count with a
// null array, then the records into an array with one spare record.
class AdapterInfoCall : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = testsupport::build_oem_server(host_, static_cast<unsigned>(getpid()) + 0x600);
    const testsupport::Bytes pkg = testsupport::oem_server_package();
    fw_.write("pkg.bin", std::string(pkg.begin(), pkg.end()));
  }
  // OVmapiIsInitialized answers 0 while the library is initialised and 39 once it is not. The loop
  // undoes as many initialisations as a failed test may have left, before the server's sets are
  // removed.
  void TearDown() override {
    while (OVmapiIsInitialized() == 0) OVmapiUninitialize();
    testsupport::remove_oem_server_sets(server_);
  }
  sim::Host host_;
  // Built from host_ and so declared after it; members are destroyed in reverse order, which ends
  // this one before the host goes.
  platform::ScopedPlatform use_{host_};
  testsupport::OemServer server_;
  test_support::ScopedTempDir fw_;
};

TEST_F(AdapterInfoCall, CountFirstThenOneRecordPerDevice) {
  int count = -1;
  ASSERT_EQ(oem_get_adapter_info(nullptr, &count, fw_.path().c_str()), 0u);
  ASSERT_EQ(count, 2);
  std::vector<uint8_t> b(3 * sizeof(OEM_VENDOR_ADAPT_INFO), kFill);
  count = -1;
  ASSERT_EQ(oem_get_adapter_info(b.data(), &count, fw_.path().c_str()), 0u);
  EXPECT_EQ(count, 2);
  const auto* r = reinterpret_cast<const OEM_VENDOR_ADAPT_INFO*>(b.data());
  EXPECT_STREQ(r[0].service_name, "eth4");
  EXPECT_STREQ(r[1].service_name, "eth6");
  EXPECT_EQ(r[1].segment, 1u);
  EXPECT_EQ(r[1].bus, 0x82u);
  EXPECT_STREQ(r[1].slot_number, "00000005");
  ASSERT_EQ(r[1].fw_count, 1) << "the package; no PHY file in this directory";
  EXPECT_STREQ(r[1].fw[0].fw_type, "MBI");
  EXPECT_STREQ(r[1].fw[0].image_file, "pkg.bin");
  EXPECT_EQ(r[1].fw[0].image_ver[1], 14u);
  for (size_t k = 2 * sizeof(OEM_VENDOR_ADAPT_INFO); k < b.size(); ++k)
    ASSERT_EQ(b[k], kFill) << "the spare record was written at " << k;

  count = -1;
  // A folder that does not exist gives 108 with the count unchanged, and afterwards the library is
  // no longer initialised.
  EXPECT_EQ(oem_get_adapter_info(b.data(), &count, fw_.file("none").c_str()), 108u);
  EXPECT_EQ(count, -1) << "count untouched";
  EXPECT_EQ(OVmapiIsInitialized(), 39u);
}

}  // namespace
