// The package and PHY items of a 10G line adapter on a simulated W7 with an
// external PHY: the active versions come from its NVM and driver through
// the management API, the offered ones from real files in a temporary
// firmware folder judged by the real filter and package reader, and the
// action from comparing the two, or from a forced upgrade.
#include <gtest/gtest.h>
#include <tcl.h>

#include <string>
#include <vector>

#include "host/adapter.h"
#include "oem/engine/engine_bridge.h"
#include "oem/commands/interp.h"
#include "oem/filter/filter_devices.h"
#include "oem/model/catalogue.h"
#include "oem/model/device_model.h"
#include "ovmapi.h"
#include "tests/support/family46020_sim.h"
#include "tests/support/firmware_item_rows.h"
#include "tests/support/item_model_state.h"
#include "tests/support/nvm46020_builder.h"
#include "tests/support/nvm46020_fixtures.h"
#include "tests/support/oem_firmware_dir.h"
#include "tests/support/oem_server.h"
#include "tests/support/temp_dir.h"

namespace {

using testsupport::Bytes;
using testsupport::Nvm46020Fixture;
using Item = testsupport::ItemRow;

constexpr uint32_t kPackage7143 = 7u << 24 | 14u << 16 | 3u << 8;  // the folder's package

// Every sub-component past the release thresholds that force a package
// upgrade; the boot agent reads v7.15.0, newer than the folder's package.
Nvm46020Fixture current_components() {
  Nvm46020Fixture f;
  f.bc1_text = "BC1 7.14.0";
  f.boot_agent_revision = 0x7F00;
  f.iscsi_boot_text = "iSCSI 7.14.0";
  f.fcoe_boot_text = "FCoE 7.14.0";
  f.kcf_version = {7, 14, 0};
  f.l2_version = {7, 14, 0};
  return f;
}

class Items46020OnSim : public testsupport::Family46020Sim {
 protected:
  void SetUp() override {
    Family46020Sim::SetUp();
    tag_ = 0xD7;
    host_.add_dir("/var/tmp");
    sim::family46020::ChipSetup w7 = sim::family46020::w7_chip();
    for (auto& path : w7.ports)
      for (auto& port : path) port.ext_phy = testsupport::kOemServerPhyType;
    adapters_ = add(w7, 4, testsupport::fixture_nvm46020(testsupport::NvmGen::W7), 0x82,
                    sim::family46020::kW7Subsystem);
    start();
    model_.begin(handle("eth0"));
    handle_ = model_.handle;
  }
  void TearDown() override {
    model_.end();
    Family46020Sim::TearDown();
  }
  // Every function's copy of the NVM.
  void set_nvm(const Nvm46020Fixture& f) {
    const testsupport::NvmBytes nvm = testsupport::fixture_nvm46020(testsupport::NvmGen::W7, f);
    for (sim::Adapter* a : adapters_) a->nvm = nvm;
    VelkHelper::InvalidateReadCache();
  }
  void put_package(test_support::ScopedTempDir& dir) {
    const Bytes b = testsupport::oem_server_package();
    dir.write("pkg.bin", std::string(b.begin(), b.end()));
  }
  void put_phy(test_support::ScopedTempDir& dir) {
    const Bytes b = testsupport::oem_server_phy_image();
    dir.write("phy.bin", std::string(b.begin(), b.end()));
  }
  std::vector<Item> items(const std::string& dir) {
    return testsupport::item_rows(model_.device(dir));
  }

  std::vector<sim::Adapter*> adapters_;
  uint32_t handle_ = 0;
  testsupport::ItemModelState model_;
};

TEST_F(Items46020OnSim, PackageItemBannerAndForcing) {
  Nvm46020Fixture none = current_components();
  Nvm46020Fixture old_boot_code = current_components();
  old_boot_code.package_word = kPackage7143;
  old_boot_code.bc1_text = "BC1 7.13.23";
  Nvm46020Fixture current = current_components();
  current.package_word = kPackage7143;
  Nvm46020Fixture no_agent = current_components();
  no_agent.left_out = {0x10000000};  // no boot agent
  const char* banner = "legacy UBA v7.15.0";
  const struct {
    const char* name;
    Nvm46020Fixture nvm;
    bool package_file;
    bool phy_file;
    std::vector<Item> items;
    bool pending_after;
  } cases[] = {
      {"no package on the adapter: the banner, forced to upgrade past a newer banner", none, true,
       false, {{"MBI", banner, "pkg.bin", "7.14.3", "upgrade"}}, false},
      {"package with boot code 7.13.23: forced, banner shown", old_boot_code, true, false,
       {{"MBI", banner, "pkg.bin", "7.14.3", "upgrade"}}, false},
      {"package with current components: compared", current, true, false,
       {{"MBI", "7.14.3", "pkg.bin", "7.14.3", "rewrite"}}, false},
      {"no package and no banner: the package version", no_agent, true, false,
       {{"MBI", "0.0.0", "pkg.bin", "7.14.3", "upgrade"}}, false},
      {"forcing without a package file turns the PHY item", none, false, true,
       {{"PHY", "2.1.7", "phy.bin", "", "upgrade"}}, false},
      {"PHY without forcing: downgrade against no version", current, false, true,
       {{"PHY", "2.1.7", "phy.bin", "", "downgrade"}}, false},
      {"the forced package item leaves the PHY item compared", none, true, true,
       {{"MBI", banner, "pkg.bin", "7.14.3", "upgrade"}, {"PHY", "2.1.7", "phy.bin", "", "downgrade"}},
       false},
      {"forcing left pending without any item", none, false, false, {}, true},
  };
  for (const auto& c : cases) {
    setActionStatusUpg = false;
    set_nvm(c.nvm);
    test_support::ScopedTempDir dir;
    if (c.package_file) put_package(dir);
    if (c.phy_file) put_phy(dir);
    EXPECT_EQ(items(dir.path()), c.items) << c.name;
    EXPECT_EQ(setActionStatusUpg, c.pending_after) << c.name;
  }
}

// A forced upgrade left pending by one discovery must not reach the first
// action of a later one.
TEST_F(Items46020OnSim, ADiscoveryStartDropsAPendingForcedUpgrade) {
  set_nvm(current_components());  // no package on the adapter
  test_support::ScopedTempDir empty;
  EXPECT_TRUE(items(empty.path()).empty());
  ASSERT_TRUE(setActionStatusUpg);
  ResetDiscoveryModel();
  EXPECT_FALSE(setActionStatusUpg);
  Nvm46020Fixture current = current_components();
  current.package_word = kPackage7143;
  set_nvm(current);
  test_support::ScopedTempDir dir;
  put_phy(dir);
  EXPECT_EQ(items(dir.path()), (std::vector<Item>{{"PHY", "2.1.7", "phy.bin", "", "downgrade"}}));
}

// With a catalogue the adapter's entry gates the items and prices them; a
// compatible file must still be in the folder.
TEST_F(Items46020OnSim, CatalogueGatesAndPricesThePackage) {
  Nvm46020Fixture current = current_components();
  current.package_word = kPackage7143;
  set_nvm(current);
  auto entry = [](const char* devid, const char* subdevid) {
    testsupport::CatalogueNic n;
    n.attributes = {{"name", "W7"},          {"venid", "1F5B"},     {"devid", devid},
                    {"subvenid", "1F6A"},    {"subdevid", subdevid}, {"mbi", "8.0.0"},
                    {"mbiFile", "cat.bin"}};
    return n;
  };
  const struct {
    const char* name;
    std::vector<testsupport::CatalogueNic> nics;
    bool package_file;
    std::vector<Item> items;
  } cases[] = {
      {"no entry for the adapter: no items", {entry("46A6", "1F12")}, true, {}},
      {"the entry's package, no PHY attributes: no PHY item", {entry("46B6", "1F23")}, true,
       {{"MBI", "7.14.3", "cat.bin", "8.0.0", "upgrade"}}},
      {"no compatible file in the folder: no item", {entry("46B6", "1F23")}, false, {}},
  };
  for (const auto& c : cases) {
    testsupport::ItemModelState::clear_model();
    test_support::ScopedTempDir dir;
    if (c.package_file) put_package(dir);
    put_phy(dir);
    dir.write("NICFWData.xml", testsupport::catalogue_xml(c.nics));
    ASSERT_EQ(do_discover_with_kvfwdata(dir.path().c_str()), 0u) << c.name;
    EXPECT_EQ(items(dir.path()), c.items) << c.name;
  }
}

TEST_F(Items46020OnSim, AnNvmTheFirmwareInformationCannotReadGivesNoItems) {
  testsupport::NvmBytes nvm = testsupport::fixture_nvm46020(testsupport::NvmGen::W7, current_components());
  testsupport::nvm_put_be32(nvm, 0, 0x11111111);
  for (sim::Adapter* a : adapters_) a->nvm = nvm;
  VelkHelper::InvalidateReadCache();
  test_support::ScopedTempDir dir;
  put_package(dir);
  put_phy(dir);
  EXPECT_TRUE(items(dir.path()).empty());
  EXPECT_FALSE(setActionStatusUpg);
}

}  // namespace
