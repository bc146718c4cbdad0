/*
 * Builds Device objects from made-up adapter records and checks the firmware items they list:
 * kind, active version, file, offered version and action. A test first fills the adapter record,
 * the temporary folder and, if needed, the catalogue, then calls make(), because the items are
 * already there when the constructor returns. The fixture puts fakes in place of the platform, the
 * management library and four engine functions, and these read the file's globals and the
 * fixture's records when called. Discovery also uses process-wide state, so SetUp() clears it
 * before a test and TearDown() clears it again.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "family46020/family46020_products.h"
#include "oem/engine/engine_targets.h"
#include "oem/filter/filter_devices.h"
#include "oem/model/catalogue.h"
#include "oem/model/device_model.h"
#include "platform/platform.h"
#include "sim/host.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/firmware_item_rows.h"
#include "tests/support/image_kind_builder.h"
#include "tests/support/package_builder.h"
#include "tests/support/temp_dir.h"

using namespace image_kinds;

namespace {

constexpr uint16_t kVid = family46020::kVendorId;
// make() and put_package() both use this value together with subsystem 0x1F01; if they differed,
// the package's row would not describe the adapter and the package would not be offered.
constexpr uint16_t kSubVendor = 0x1F6A;

// The adapter's directory and the file versions as the engine's fakes see
// them.
std::set<uint32_t> g_present;
// Keyed without the folder, so an entry outlives fresh_dir() and goes on applying to a file of the
// same name in the next folder until SetUp() clears the map.
std::map<std::string, std::string> g_versions;  // file name -> version text

// Stands in for both the plain and the extended directory lookup, so a type in g_present is found
// by either. The result is 0 for found and -1 for not found, with the index at 0 both ways.
int find_entry(NVM_INTERFACE, uint32_t type, uint32_t* index) {
  *index = 0;
  return g_present.count(type) ? 0 : -1;
}
// The option store as the cfg command's show meets it.
uint32_t g_option_status = 0;
uint32_t g_option_value = 0;
std::vector<uint32_t> g_options_shown;
uint32_t show_option(NVM_INTERFACE, FWUPG_CFG_DATA* rows, uint32_t count) {
  // The ids are noted before the status is looked at, so a query that is then refused still counts
  // as asked.
  for (uint32_t i = 0; i < count; ++i) g_options_shown.push_back(rows[i].option_id);
  if (g_option_status) return g_option_status;
  if (count) rows[0].value = g_option_value;
  return 0;
}
// Returns 1 with the text copied to out, or 0 with out untouched when the test gave the file no
// version. "/tmp/x/bc.bin" is looked up as "bc.bin"; a path without a slash is used whole, since
// rfind() gives npos and npos + 1 wraps to 0.
int file_version(NVM_INTERFACE, const char* path, uint32_t, char* out) {
  std::string p = path;
  auto it = g_versions.find(p.substr(p.rfind('/') + 1));
  if (it == g_versions.end()) return 0;
  strcpy(out, it->second.c_str());
  return 1;
}

using Item = testsupport::ItemRow;
using testsupport::item_rows;
std::string base(const std::string& path) { return testsupport::file_name(path); }
std::vector<Item> items_of(const Device& d) { return item_rows(d); }

// Shared set-up for the item tests. The members' order matters: host comes before use, which
// refers to it, and C++ destroys them in reverse.
class FirmwareItemsTest : public enginetest::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    host.add_dir("/var/tmp");
    g_present.clear();
    g_versions.clear();
    g_option_status = g_option_value = 0;
    g_options_shown.clear();
    // The model's globals outlive a test, so a forced upgrade or a catalogue left by an earlier
    // one would change the items found here.
    ResetDiscoveryModel();
    _kvNicFwMap.clear();
    isKvNicfwdata = false;
    g_TclInterp = interp;
    mgmt->GetServiceName = [](uint32_t, char* b, uint32_t n) {
      snprintf(b, n, "eth0");
      return 0u;
    };
    // The three firmware-information fakes capture the fixture and copy the record at the time of
    // the call. A test can therefore change a record or status between two make() calls without
    // installing the fake again. The record is copied even when status reports a failure.
    mgmt->Get3410FwInfo = [this](uint32_t, OV_FW_INFO_3410* r) {
      *r = rec3410;
      return status;
    };
    mgmt->Get46020FwInfo = [this](uint32_t, OV_FW_INFO_46020* r) {
      *r = rec46020;
      return status;
    };
    mgmt->Get483XXFwInfoEx = [this](uint32_t, OV_FW_INFO_483XX_EX* r) {
      *r = rec483;
      return status;
    };
    // The records have no initialisers, so they must be zeroed before a test copies single texts
    // in; a text left alone then reads as empty.
    memset(&rec3410, 0, sizeof rec3410);
    memset(&rec46020, 0, sizeof rec46020);
    memset(&rec483, 0, sizeof rec483);
  }
  void TearDown() override {
    // The global pointer goes first, while the interpreter it points to still exists; the base
    // class is torn down last.
    g_TclInterp = nullptr;
    ResetDiscoveryModel();
    _kvNicFwMap.clear();
    isKvNicfwdata = false;
    FwupgVm2::FilterDevices::FreeFwUpgBuffers();
    EngineTest::TearDown();
  }

  // Fill the record, the folder and the catalogue before calling this, as the returned Device has
  // already done its discovery. Vendor, device and subsystem ids go into both structures with the
  // same values, so it makes no difference which one a check reads.
  Device make(uint32_t family, uint16_t device_id, uint32_t chip) {
    OV_ADAPTER_INFO_EX info;
    OV_TSLY_ADAPTER_INFO_EX details;
    memset(&info, 0, sizeof info);
    memset(&details, 0, sizeof details);
    info.version = 16;
    info.nic_type = family;
    info.handle = 7;
    info.vendor_id = details.vendor_id = kVid;
    info.device_id = details.device_id = device_id;
    info.subsystem_vendor_id = details.subsystem_vendor_id = kSubVendor;
    info.subsystem_id = details.subsystem_id = 0x1F01;
    // The chip number sits above the low 12 bits: 0x3410 becomes 0x3410000.
    info.chip_id = chip << 12;
    info.driver_loaded = 1;
    strcpy(info.current_mac_addr, "020000AB0001");
    details.version = 13;
    details.ext_phy_type1 = phy_word;
    return Device(7, info, details, dir().path().c_str());
  }
  // Without a version text the file gets no entry, and file_version() then answers 0 for it.
  void put(const std::string& name, const Bytes& b, const std::string& version = "") {
    dir().write(name, str(b));
    if (!version.empty()) g_versions[name] = version;
  }
  // A package for the adapter of make(), version major.minor.sub.
  void put_package(const std::string& name, uint8_t major, uint8_t minor, uint8_t sub,
                   uint16_t device_id) {
    testsupport::MbiPackage p;
    p.major = major;
    p.minor = minor;
    p.sub_minor = sub;
    p.members = {testsupport::member(testsupport::kTagUba, Bytes(600, 0xAB))};
    p.rows = {testsupport::row_for(kVid, device_id, kSubVendor, 0x1F01)};
    // No version text is passed on, so the version an item shows for a package comes from the
    // package's own bytes and not from file_version().
    put(name, p.build());
  }
  // Adds or replaces one entry and leaves the others, so a second call in a test extends the
  // catalogue. The key uses the subsystem id that make() gives its adapters; another device id
  // makes an entry that does not match.
  void catalogue(uint16_t device_id, std::initializer_list<std::pair<kvNicFwField, const char*>> f) {
    kvNicFwData e;
    for (auto& kv : f) e.text[kv.first] = kv.second;
    _kvNicFwMap[KvCatalogueKey(device_id, 0x1F01)] = e;
    isKvNicfwdata = true;
  }

  sim::Host host;
  platform::ScopedPlatform use{host};
  enginetest::FakeMgmt mgmt;
  enginetest::Interp interp;
  // A new, empty firmware folder for the next case of a table.
  void fresh_dir() { dir_ = std::make_unique<test_support::ScopedTempDir>(); }
  test_support::ScopedTempDir& dir() { return *dir_; }

  std::unique_ptr<test_support::ScopedTempDir> dir_ = std::make_unique<test_support::ScopedTempDir>();
  ScopedEngineTarget<int (*)(NVM_INTERFACE, uint32_t, uint32_t*)> dir_fake{
      engine_targets().nvm_find_dir_entry_internal, find_entry};
  ScopedEngineTarget<int (*)(NVM_INTERFACE, uint32_t, uint32_t*)> ext_fake{
      engine_targets().nvm_find_extended_dir_entry, find_entry};
  ScopedEngineTarget<int (*)(NVM_INTERFACE, const char*, uint32_t, char*)> ver_fake{
      engine_targets().getFwFileVerStr, file_version};
  ScopedEngineTarget<uint32_t (*)(NVM_INTERFACE, FWUPG_CFG_DATA*, uint32_t)> show_fake{
      engine_targets().show_nvm_cfg_w8, show_option};
  OV_FW_INFO_3410 rec3410;
  OV_FW_INFO_46020 rec46020;
  OV_FW_INFO_483XX_EX rec483;
  uint32_t status = 0;
  uint32_t phy_word = 0;
};

// The boot code, boot-agent and KCF rows of family 3410 without a
// catalogue run on a simulated adapter (firmware_items_3410_sim_test.cpp).

TEST_F(FirmwareItemsTest, Family3410BootCodeImageTakenOnceFromTheDirectory) {
  // Both files fit the adapter, but one boot code item is expected, holding the file that
  // enumeration meets first. That order belongs to the file system, so the test lists the folder
  // itself and derives the action: against the active 7.2.1, bc_a.bin with 7.4.0 is an upgrade and
  // bc_b.bin with 7.0.0 a downgrade.
  strcpy(rec3410.bootcode_ver, "7.2.1");
  put("bc_a.bin", record("\0bc1"), "7.4.0");
  put("bc_b.bin", record("\0bc1"), "7.0.0");
  std::vector<TslyString> listed;
  EnumFiles(dir().path().c_str(), listed);
  ASSERT_EQ(listed.size(), 2u);
  const std::string first = base(listed[0].c_str());
  Device d = make(OVMAPI_NIC_3410, 0x3410, 0x3410);
  ASSERT_EQ(d.m_firmwares.size(), 1u);
  EXPECT_EQ(base(d.m_firmwares[0].m_file), first);
  EXPECT_EQ(d.m_firmwares[0].m_action, first == "bc_a.bin" ? "upgrade" : "downgrade");
  // Each compatibility check holds diagnostic mode only around the filter.
  EXPECT_EQ(mgmt.count("InitDiag"), mgmt.count("UnInitDiag"));
  EXPECT_FALSE(mgmt.held);
  EXPECT_TRUE(FwupgVm2::FilterDevices::AllFwBuffers.empty());
}

TEST_F(FirmwareItemsTest, Family3410WithCatalogue) {
  strcpy(rec3410.bootcode_ver, "7.2.1");
  strcpy(rec3410.legacy_rom_ver, "PCI30 UBA v7.8.0");
  // The folder stays empty in this test: with a catalogue, file name and offered version come from
  // these texts, and bc.bin need not exist to be listed. 7.2.1 against 7.4.0 gives the upgrade.
  catalogue(0x3410, {{KV_BOOTCODE, "7.4.0"},
                     {KV_BC_FILE, "bc.bin"},
                     {KV_PXE, "7.8.0"},
                     {KV_PXE_FILE, "n/a"},
                     {KV_KCF, "7.13.3"},
                     {KV_KCF_FILE, "n/a"}});
  Device d = make(OVMAPI_NIC_3410, 0x3410, 0x3410);
  const std::vector<Item> expected = {
      {"Bootcode", "7.2.1", "bc.bin", "7.4.0", "upgrade"},
      // "n/a": listed without file, version or action; a KCF item with
      // active 0.0.0 is not listed at all.
      {"PXE", "PCI30 UBA v7.8.0", "", "", ""},
  };
  EXPECT_EQ(items_of(d), expected);
}

class Family46020Items : public FirmwareItemsTest {
 protected:
  void SetUp() override {
    FirmwareItemsTest::SetUp();
    // make() copies this into the details of the adapters built later, so it has to be set before
    // the first make46020().
    phy_word = 0x0900;
  }
  Device make46020() { return make(OVMAPI_NIC_46020, family46020::kChip46024, family46020::kChip46024); }
};

// Forcing is a pending flag, setActionStatusUpg, which the first item given an action uses up. In
// the second case the adapter's 9.0.0 is newer than the folder's 7.1.0 and would compare as a
// downgrade, but boot code 7.13.23 is old enough to force the upgrade. With no item to use it up,
// as in the last case, the flag stays set.
TEST_F(Family46020Items, PackageItemBannerAndForcing) {
  const struct {
    const char* name;
    uint32_t mbi_on_adapter;
    const char* boot_code;
    const char* banner;
    bool package_file;
    bool phy_file;
    std::vector<Item> items;
    bool pending_after;
  } cases[] = {
      {"no package on the adapter: the banner, forced to upgrade", 0, "7.14.0",
       "PCI30 UBA v7.14.0", true, false,
       {{"MBI", "PCI30 UBA v7.14.0", "pkg.bin", "7.1.0", "upgrade"}}, false},
      {"package with old boot code: forced, banner shown", 9u << 24, "7.13.23",
       "PCI30 UBA v7.14.0", true, false,
       {{"MBI", "PCI30 UBA v7.14.0", "pkg.bin", "7.1.0", "upgrade"}}, false},
      {"package with new components: compared", 7u << 24 | 1u << 16, "7.14.0",
       "PCI30 UBA v7.14.0", true, false, {{"MBI", "7.1.0", "pkg.bin", "7.1.0", "rewrite"}}, false},
      {"no package and no banner: the package version", 0, "7.14.0", "", true, false,
       {{"MBI", "0.0.0", "pkg.bin", "7.1.0", "upgrade"}}, false},
      {"forcing without a package file turns the PHY item", 0, "7.14.0", "PCI30 UBA v7.14.0",
       false, true, {{"PHY", "1.2.3.4", "phy.bin", "", "upgrade"}}, false},
      {"PHY without forcing: downgrade against no version", 7u << 24 | 1u << 16, "7.14.0",
       "PCI30 UBA v7.14.0", false, true, {{"PHY", "1.2.3.4", "phy.bin", "", "downgrade"}},
       false},
      {"forcing left pending without any item", 0, "7.14.0", "PCI30 UBA v7.14.0", false, false,
       {}, true},
  };
  for (const auto& c : cases) {
    fresh_dir();
    // The cases share one process and the last one leaves the flag set, so it is cleared by hand;
    // the new folder likewise keeps one case's files from the next.
    setActionStatusUpg = false;
    memset(&rec46020, 0, sizeof rec46020);
    // The major number is in the top byte and the minor in the next: 7u << 24 | 1u << 16 shows as
    // 7.1.0, and 0 means no package.
    rec46020.mbi_version = c.mbi_on_adapter;
    strcpy(rec46020.mfw_ver, c.boot_code);
    strcpy(rec46020.uba_ver, c.banner);
    strcpy(rec46020.ext_phy_ver, "1.2.3.4");
    if (c.package_file) put_package("pkg.bin", 7, 1, 0, family46020::kChip46024);
    if (c.phy_file) put("phy.bin", record("7741"));
    Device d = make46020();
    EXPECT_EQ(items_of(d), c.items) << c.name;
    EXPECT_EQ(setActionStatusUpg, c.pending_after) << c.name;
  }
}

// A forced upgrade left pending by one discovery must not reach the first
// action of a later one.
TEST_F(Family46020Items, ADiscoveryStartDropsAPendingForcedUpgrade) {
  strcpy(rec46020.mfw_ver, "7.14.0");
  strcpy(rec46020.uba_ver, "PCI30 UBA v7.14.0");
  make46020();  // no package on the adapter and none in the folder
  ASSERT_TRUE(setActionStatusUpg);
  ResetDiscoveryModel();
  EXPECT_FALSE(setActionStatusUpg);
  // A recorded package of 7.0.0 with boot code 7.14.0 gives this second discovery no reason to
  // force. The PHY item therefore shows "downgrade", where a flag that survived the reset would
  // have made it "upgrade".
  rec46020.mbi_version = 7u << 24;
  strcpy(rec46020.ext_phy_ver, "1.2.3.4");
  put("phy.bin", record("7741"));
  Device d = make46020();
  ASSERT_EQ(d.m_firmwares.size(), 1u);
  EXPECT_EQ(d.m_firmwares[0].m_action, "downgrade");
}

TEST_F(Family46020Items, CatalogueGatesAndPricesThePackage) {
  put_package("pkg.bin", 7, 1, 0, family46020::kChip46024);
  rec46020.mbi_version = 7u << 24;
  strcpy(rec46020.mfw_ver, "7.14.0");
  // Entry absent: no items.
  catalogue(0x9999, {{KV_MBI, "8.0.0"}, {KV_MBI_FILE, "cat.bin"}});
  EXPECT_TRUE(make46020().m_firmwares.empty());
  // The entry for 0x9999 is still in the map but does not match. The item names cat.bin and 8.0.0
  // although pkg.bin with 7.1.0 lies in the folder, so the catalogue takes precedence over the
  // files.
  catalogue(family46020::kChip46024, {{KV_MBI, "8.0.0"}, {KV_MBI_FILE, "cat.bin"}});
  const std::vector<Item> expected = {{"MBI", "7.0.0", "cat.bin", "8.0.0", "upgrade"}};
  EXPECT_EQ(items_of(make46020()), expected);
}

TEST_F(Family46020Items, NoFirmwareInformationNoItems) {
  put_package("pkg.bin", 7, 1, 0, family46020::kChip46024);
  // A failed query ends the listing even though a matching package is in the folder.
  status = 28;
  EXPECT_TRUE(make46020().m_firmwares.empty());
}

// The rest of the fourth generation's package item runs on a simulated
// adapter (firmware_items_483xx_sim_test.cpp). A driver without NVM read
// access keeps the real cfg command from reading option 107 there too, so
// the option's value reaches the item only through this fake.
TEST_F(FirmwareItemsTest, Family483XXOption107OnlyOnTheInboxDriverRoad) {
  const struct {
    const char* name;
    uint32_t status;
    const char* mbi;
    const char* uba;
    uint32_t option_status;
    std::vector<Item> items;
  } cases[] = {
      {"package on the adapter: the option is not asked", 0, "8.50.3", "7.1.0", 0,
       {{"MBI", "8.50.3", "pkg.bin", "8.50.3", "rewrite"}}},
      {"inbox driver: option 107 gives 8.10.3", 257, "", "", 0,
       {{"MBI", "8.10.3", "pkg.bin", "8.50.3", "upgrade"}}},
  };
  put_package("pkg.bin", 8, 50, 3, 0x4830);
  for (const auto& c : cases) {
    // Clears the 8.50.3 of the first case, which would otherwise remain beside the second case's
    // status.
    memset(&rec483, 0, sizeof rec483);
    status = c.status;
    g_option_status = c.option_status;
    // The top byte is not part of the version: 0xAB080A03 reads as 8.10.3. The value is set in
    // both cases, so the first one would show it if the option were used there.
    g_option_value = 0xAB000000u | 8u << 16 | 10u << 8 | 3u;
    g_options_shown.clear();
    strcpy(rec483.mbi_ver, c.mbi);
    strcpy(rec483.uba_ver, c.uba);
    Device d = make(OVMAPI_NIC_483XX, 0x4830, 0x4830);
    EXPECT_EQ(items_of(d), c.items) << c.name;
    EXPECT_FALSE(setActionStatusUpg) << c.name;
    // The option is asked of the cfg command, and only on the inbox-driver road.
    EXPECT_EQ(g_options_shown, c.status == 257 ? std::vector<uint32_t>{107} : std::vector<uint32_t>{})
        << c.name;
  }
}

TEST_F(FirmwareItemsTest, OverLongPathsAreIncompatibleNotCut) {
  put("bc.bin", record("\0bc1"), "7.4.0");
  strcpy(rec3410.bootcode_ver, "7.2.1");
  Device d = make(OVMAPI_NIC_3410, 0x3410, 0x3410);
  ASSERT_EQ(d.m_firmwares.size(), 1u);
  // Counted after construction, because discovery itself enters diagnostic mode; an unchanged
  // count then shows that the filter was not reached.
  const size_t before = mgmt.count("InitDiag");
  // Longer than the filter's 519 characters: refused before any filter.
  const std::string long_path = dir().path() + "/" + std::string(600, 'a') + "/../bc.bin";
  EXPECT_FALSE(d.IsCompatible(long_path.c_str(), FW_BOOTCODE));
  EXPECT_EQ(mgmt.count("InitDiag"), before);
  std::string version = "unchanged";
  // An over-long name must fail as a whole and leave the caller's string as it was, not read the
  // version of a shortened path.
  const std::string long_version_path = dir().path() + "/" + std::string(300, 'b') + ".bin";
  EXPECT_FALSE(d.GetImageVersion(FW_BOOTCODE, long_version_path.c_str(), version));
  EXPECT_EQ(version, "unchanged");
}

TEST_F(FirmwareItemsTest, CompatibilityWithoutInterpreterOrFolder) {
  put("bc.bin", record("\0bc1"), "7.4.0");
  strcpy(rec3410.bootcode_ver, "7.2.1");
  Device d = make(OVMAPI_NIC_3410, 0x3410, 0x3410);
  const std::string bc = dir().file("bc.bin");
  EXPECT_TRUE(d.IsCompatible(bc.c_str()));
  std::string found;
  EXPECT_FALSE(d.HasCompatibleImageForDevice(nullptr, FW_BOOTCODE, found));
  EXPECT_FALSE(d.HasCompatibleImageForDevice("", FW_BOOTCODE, found));
  EXPECT_TRUE(d.HasCompatibleImageForDevice(dir().path().c_str(), FW_BOOTCODE, found));
  EXPECT_EQ(found, bc);
  EXPECT_FALSE(d.IsValidDeviceForMBIorPHYImgFile(dir().path().c_str()));
  // The interpreter is looked up at the time of the call: the same Device and file that passed
  // above are now refused.
  g_TclInterp = nullptr;
  EXPECT_FALSE(d.IsCompatible(bc.c_str(), FW_BOOTCODE));
  // Discovery without an interpreter still lists the boot code, but since compatibility cannot be
  // established the action is "skip".
  Device without = make(OVMAPI_NIC_3410, 0x3410, 0x3410);
  ASSERT_EQ(without.m_firmwares.size(), 1u);
  EXPECT_EQ(without.m_firmwares[0].m_action, "skip");
}

}  // namespace
