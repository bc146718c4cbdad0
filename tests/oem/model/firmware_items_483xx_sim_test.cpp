// The package item of a fourth-generation adapter on a simulated Rook: the
// active package version comes from its NVM_CFG1 (or, under an inbox driver
// without NVM access, from option 107 through the engine's cfg command), the
// offered one from a real package in a temporary firmware folder judged by
// the real filter, and the action from comparing the two.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "family483xx/nvm_cfg1.h"
#include "family483xx/nvm_dir.h"
#include "host/adapter.h"
#include "oem/filter/filter_devices.h"
#include "oem/model/catalogue.h"
#include "oem/model/device_model.h"
#include "tests/support/firmware_item_rows.h"
#include "tests/support/package_builder.h"
#include "tests/support/temp_dir.h"
#include "tests/support/w8_image_builder.h"
#include "tests/support/w8_sim_road.h"

namespace {

using testsupport::Bytes;
using Item = testsupport::ItemRow;

constexpr uint32_t kPackageOption = 107;

class Items483XXOnSim : public testsupport::W8SimRoad {
 protected:
  void SetUp() override {
    sim::w8::Setup s;
    s.chip = sim::w8::Chip::rook;
    start(s, 0xF3);
    ResetDiscoveryModel();
    _kvNicFwMap.clear();
    isKvNicfwdata = false;
    g_TclInterp = interp_;
    details_.version = 13;
    ASSERT_EQ(OVmapiGetTSLYNicInfoEx(handle_, &details_), 0u);
    info_ = g_AdapterInfoEx;
    testsupport::MbiPackage p;
    p.major = 8;
    p.minor = 50;
    p.sub_minor = 3;
    p.members = {testsupport::member(testsupport::kTagUba, w8test::rom_image(0, 3, 0x1234, true))};
    p.rows = {testsupport::row_for(fn_.adapter->vendor_id, fn_.adapter->device_id,
                                   fn_.adapter->subsystem_vendor_id,
                                   fn_.adapter->subsystem_device_id)};
    const Bytes package = p.build();
    dir_.write("pkg.bin", std::string(package.begin(), package.end()));
  }
  void TearDown() override {
    g_TclInterp = nullptr;
    FwupgVm2::FilterDevices::FreeFwUpgBuffers();
    ResetDiscoveryModel();
    W8SimRoad::TearDown();
  }

  // The package version NVM_CFG1 records (option 107's word).
  void set_package_word(uint32_t word) {
    uint32_t at = 0;
    for (const auto& e : fn_.mcp->directory())
      if (e.type == w8dir::kTypeNvmCfg1) at = e.offset;
    ASSERT_NE(at, 0u);
    nvm_cfg1::store_word(fn_.adapter->nvm.data(), at + nvm_cfg1::glob::kMbiVersion.offset, word);
  }
  std::vector<Item> items() { return testsupport::item_rows(Device(handle_, info_, details_, dir_.path().c_str())); }

  test_support::ScopedTempDir dir_;
  OV_ADAPTER_INFO_EX info_{};
  OV_TSLY_ADAPTER_INFO_EX details_{};
};

TEST_F(Items483XXOnSim, PackageOnTheAdapterIsComparedWithTheFolders) {
  const struct {
    const char* name;
    uint32_t word;
    Item item;
  } cases[] = {
      {"the same package: rewrite", 8u << 16 | 50u << 8 | 3u, {"MBI", "8.50.3", "pkg.bin", "8.50.3", "rewrite"}},
      {"an older package: upgrade", 8u << 16 | 37u << 8 | 7u, {"MBI", "8.37.7", "pkg.bin", "8.50.3", "upgrade"}},
      {"a newer package: downgrade", 9u << 16, {"MBI", "9.0.0", "pkg.bin", "8.50.3", "downgrade"}},
  };
  for (const auto& c : cases) {
    set_package_word(c.word);
    EXPECT_EQ(items(), std::vector<Item>{c.item}) << c.name;
    EXPECT_FALSE(setActionStatusUpg) << c.name;
  }
}

// No package version recorded: the boot agent's text stands in for it,
// and without a boot agent the 0.0.0 stays.
TEST_F(Items483XXOnSim, WithoutAPackageTheBootAgentStandsIn) {
  set_package_word(0);
  EXPECT_EQ(items(), (std::vector<Item>{{"MBI", "0.0.0", "pkg.bin", "8.50.3", "upgrade"}}));
  sim::w8::add_nvm_image(fn_, 5, w8test::rom_image(0, 3, 0x1234, true));
  EXPECT_EQ(items(), (std::vector<Item>{{"MBI", "PCI30 UBA 1.2.52", "pkg.bin", "8.50.3", "upgrade"}}));
  EXPECT_FALSE(setActionStatusUpg);
}

// The driver gives no NVM read access: the item still offers the package
// for the driver's own flash road. The cfg command cannot read option 107
// through such a driver either, so the active version is 0.0.0.
TEST_F(Items483XXOnSim, AnInboxDriverStillOffersThePackage) {
  set_package_word(8u << 16 | 50u << 8 | 3u);
  fn_.driver->eedump_len = 0;
  gDrvNvmAccess = -1;
  EXPECT_EQ(items(), (std::vector<Item>{{"MBI", "0.0.0", "pkg.bin", "8.50.3", "upgrade"}}));
  EXPECT_FALSE(setActionStatusUpg);
}

TEST_F(Items483XXOnSim, ANvmWithoutTheImageMagicGivesNoItem) {
  nvm_cfg1::store_word(fn_.adapter->nvm.data(), 0, 0x12345678);
  EXPECT_TRUE(items().empty());
}

}  // namespace
