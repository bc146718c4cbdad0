// The package item of a fourth-generation adapter under an inbox driver:
// which road asks option 107 of the cfg command, and what its value gives.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "host/family46020_products.h"
#include "tests/support/test_engine_targets.h"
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
constexpr uint16_t kSubVendor = 0x1F6A;

// The option store as the cfg command's show meets it.
uint32_t g_option_status = 0;
uint32_t g_option_value = 0;
std::vector<uint32_t> g_options_shown;
uint32_t show_option(NVM_INTERFACE, FWUPG_CFG_DATA* rows, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) g_options_shown.push_back(rows[i].option_id);
  if (g_option_status) return g_option_status;
  if (count) rows[0].value = g_option_value;
  return 0;
}

using Item = testsupport::ItemRow;
using testsupport::item_rows;

class FirmwareItemsTest : public enginetest::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    host.add_dir("/var/tmp");
    g_option_status = g_option_value = 0;
    g_options_shown.clear();
    ResetDiscoveryModel();
    _kvNicFwMap.clear();
    isKvNicfwdata = false;
    g_TclInterp = interp;
    mgmt->GetServiceName = [](uint32_t, char* b, uint32_t n) {
      snprintf(b, n, "eth0");
      return 0u;
    };
    mgmt->Get483XXFwInfoEx = [this](uint32_t, OV_FW_INFO_483XX_EX* r) {
      *r = rec483;
      return status;
    };
    memset(&rec483, 0, sizeof rec483);
  }
  void TearDown() override {
    g_TclInterp = nullptr;
    ResetDiscoveryModel();
    _kvNicFwMap.clear();
    isKvNicfwdata = false;
    FwupgVm2::FilterDevices::FreeFwUpgBuffers();
    EngineTest::TearDown();
  }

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
    info.chip_id = chip << 12;
    info.driver_loaded = 1;
    strcpy(info.current_mac_addr, "020000AB0001");
    details.version = 13;
    return Device(7, info, details, dir().path().c_str());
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
    dir().write(name, str(p.build()));
  }

  sim::Host host;
  platform::ScopedPlatform use{host};
  enginetest::FakeMgmt mgmt;
  enginetest::Interp interp;
  test_support::ScopedTempDir& dir() { return *dir_; }

  std::unique_ptr<test_support::ScopedTempDir> dir_ = std::make_unique<test_support::ScopedTempDir>();
  ScopedEngineTarget<uint32_t (*)(NVM_INTERFACE, FWUPG_CFG_DATA*, uint32_t)> show_fake{
      test_engine_targets().show_nvm_cfg_w8, show_option};
  OV_FW_INFO_483XX_EX rec483;
  uint32_t status = 0;
};

// The rest of the fourth generation's package item runs on a simulated
// adapter (firmware_items_483xx_sim_test.cpp). The inbox-driver answer and
// a readable option 107 cannot meet on any adapter: the firmware
// information and the cfg command's NVM reads pass one gate, the driver's
// NVM access as first asked and then kept for the process, so a driver
// that gives the first answer refuses the second read. The option's value
// reaches the item only through this fake of the cfg command.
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
    memset(&rec483, 0, sizeof rec483);
    status = c.status;
    g_option_status = c.option_status;
    g_option_value = 0xAB000000u | 8u << 16 | 10u << 8 | 3u;
    g_options_shown.clear();
    strcpy(rec483.mbi_ver, c.mbi);
    strcpy(rec483.uba_ver, c.uba);
    Device d = make(OVMAPI_NIC_483XX, 0x4830, 0x4830);
    EXPECT_EQ(item_rows(d), c.items) << c.name;
    EXPECT_FALSE(setActionStatusUpg) << c.name;
    // The option is asked of the cfg command, and only on the inbox-driver road.
    EXPECT_EQ(g_options_shown, c.status == 257 ? std::vector<uint32_t>{107} : std::vector<uint32_t>{})
        << c.name;
  }
}

}  // namespace
