// The firmware items of a family 3410 adapter on a simulated velk function:
// the active versions come from its NVM through the management API, the
// offered ones from real files in a temporary firmware folder judged by the
// real filter and version reader, and the action from comparing the two.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "mgmtapi/adapter.h"
#include "oem/engine/interp.h"
#include "oem/filter/filter_devices.h"
#include "oem/model/catalogue.h"
#include "oem/model/device_model.h"
#include "sim/family3410/velk_adapter.h"
#include "tests/family3410/velk_fixture.h"
#include "tests/support/firmware_item_rows.h"
#include "tests/support/image_kind_builder.h"
#include "tests/support/nvm3410_builder.h"
#include "tests/support/temp_dir.h"

namespace {

using testsupport::Bytes;

using Item = testsupport::ItemRow;

// A first-format boot-code file whose version bytes say major.minor.sub.
Bytes boot_code_file(uint8_t major, uint8_t minor, uint8_t sub) {
  Bytes image = testsupport::counting_image(0x200, 0x51);
  Bytes f = testsupport::upgrade_record(1, 0x31636200, image);  // tag "\0bc1"
  for (size_t i = 23; i < 27; ++i) f[i] = 0;  // the short header form
  f[128] = sub;
  f[129] = minor;
  f[130] = major;
  return f;
}

class Items3410OnSim : public velktest::VelkHost {
 protected:
  void SetUp() override {
    VelkHost::SetUp();
    host_.add_dir("/var/tmp");
    sim::family3410::VelkPort p;
    p.nvm = nvm(0x7800);
    p.chip_id = 0x34100000;
    p.device = 0x3410;
    p.subsystem_vendor = static_cast<uint16_t>(kServerMakerSubVendorId);
    p.subsystem = 0x1010;
    adapter_ = &add_velk(p);
    start();
    handle_ = handle("eth0");
    ASSERT_NE(handle_, 0u);
    info_.version = 16;
    details_.version = 13;
    ASSERT_EQ(OVmapiGetPhyNic(handle_, &info_), 0u);
    ASSERT_EQ(OVmapiGetTSLYNicInfoEx(handle_, &details_), 0u);
    ResetDiscoveryModel();
    _kvNicFwMap.clear();
    isKvNicfwdata = false;
    g_TclInterp = CreateInterp();
    ASSERT_NE(g_TclInterp, nullptr);
  }
  void TearDown() override {
    if (g_TclInterp) Tcl_DeleteInterp(g_TclInterp);
    g_TclInterp = nullptr;
    FwupgVm2::FilterDevices::FreeFwUpgBuffers();
    ResetDiscoveryModel();
    VelkHost::TearDown();
  }
  // Boot code "BC 7.2.1" and a PCI 3.0 boot agent of the code revision given.
  // With a KCF image its version bytes say major.minor.sub.
  static Bytes nvm(uint16_t agent_revision, const uint8_t (*kcf)[3] = nullptr) {
    testsupport::Nvm3410Builder b(0x8000);
    b.boot_code(velktest::processor_image("BC 7.2.1", 0x80), 0x600)
        .image(1, 0x10000000, 1, 0x800, testsupport::rom_chain({{0, 3, agent_revision, 0, 0, 1}}));
    if (kcf) {
      Bytes image(0x40, 0);
      image[17] = (*kcf)[2], image[18] = (*kcf)[1], image[19] = (*kcf)[0];
      b.image(2, 0x40000001, 1, 0x1000, testsupport::file_form(image, 0, image.size()));
    }
    b.word(0x104, uint32_t(sim::family3410::kVelkVendor) << 16 | 0x3410);
    b.word(0x128, 0x8000);
    return b.seal().bytes();
  }
  std::vector<Item> items(const std::string& dir) {
    return testsupport::item_rows(Device(handle_, info_, details_, dir.c_str()));
  }

  sim::Adapter* adapter_ = nullptr;
  uint32_t handle_ = 0;
  OV_ADAPTER_INFO_EX info_{};
  OV_TSLY_ADAPTER_INFO_EX details_{};
};

TEST_F(Items3410OnSim, BootCodeAgainstTheFilesOfTheFolder) {
  const std::vector<Item> agent = {{"PXE", "PCI30 UBA v7.8.0", "", "", "skip"},
                                   {"KCF", "0.0.0", "", "", "skip"}};
  const struct {
    const char* name;
    std::vector<std::pair<std::string, Bytes>> files;
    Item boot_code;
  } cases[] = {
      {"no file: skip", {}, {"Bootcode", "BC 7.2.1", "", "", "skip"}},
      {"a newer file: upgrade", {{"bc.bin", boot_code_file(7, 4, 0)}},
       {"Bootcode", "BC 7.2.1", "bc.bin", "7.4.0", "upgrade"}},
      {"an older file: downgrade", {{"bc.bin", boot_code_file(7, 0, 9)}},
       {"Bootcode", "BC 7.2.1", "bc.bin", "7.0.9", "downgrade"}},
      {"the same version: rewrite", {{"bc.bin", boot_code_file(7, 2, 1)}},
       {"Bootcode", "BC 7.2.1", "bc.bin", "7.2.1", "rewrite"}},
      // The family publishes no PHY type, so a second-format file's medium
      // field cannot admit it.
      {"a second-format file is not offered",
       {{"bc2.bin", testsupport::upgrade_record(2, 0x31636200, testsupport::counting_image(0x200, 1))}},
       {"Bootcode", "BC 7.2.1", "", "", "skip"}},
  };
  for (const auto& c : cases) {
    test_support::ScopedTempDir dir;
    for (const auto& [name, bytes] : c.files) dir.write(name, std::string(bytes.begin(), bytes.end()));
    std::vector<Item> want = {c.boot_code};
    want.insert(want.end(), agent.begin(), agent.end());
    EXPECT_EQ(items(dir.path()), want) << c.name;
  }
}

// A boot agent of 7.8 or later brings a KCF item with active 0.0.0, and a
// KCF image one with its version; the banner is the adapter's boot-agent
// text.
TEST_F(Items3410OnSim, TheBootAgentsRevisionDecidesTheKcfItem) {
  const struct {
    const char* name;
    uint16_t revision;
    std::vector<Item> agent;
    bool with_kcf = false;
  } cases[] = {
      {"7.8.0", 0x7800,
       {{"PXE", "PCI30 UBA v7.8.0", "", "", "skip"}, {"KCF", "0.0.0", "", "", "skip"}}},
      {"7.10.2", 0x7A02,
       {{"PXE", "PCI30 UBA v7.10.2", "", "", "skip"}, {"KCF", "0.0.0", "", "", "skip"}}},
      {"7.6.0: no KCF item", 0x7600, {{"PXE", "PCI30 UBA v7.6.0", "", "", "skip"}}},
      {"7.6.0 with a KCF image: its version", 0x7600,
       {{"PXE", "PCI30 UBA v7.6.0", "", "", "skip"}, {"KCF", "v7.13.3", "", "", "skip"}}, true},
  };
  const uint8_t kcf[3] = {7, 13, 3};
  test_support::ScopedTempDir dir;
  for (const auto& c : cases) {
    adapter_->nvm = nvm(c.revision, c.with_kcf ? &kcf : nullptr);
    std::vector<Item> want = {{"Bootcode", "BC 7.2.1", "", "", "skip"}};
    want.insert(want.end(), c.agent.begin(), c.agent.end());
    EXPECT_EQ(items(dir.path()), want) << c.name;
  }
}

// A boot-agent file whose version word (at the offset its header word
// names, plus 28) says major.minor.sub, for the adapter's chip.
Bytes boot_agent_file(uint8_t major, uint8_t minor, uint8_t sub) {
  Bytes b = image_kinds::option_rom(static_cast<uint16_t>(kEarlierVendorId), 0x3410, 0);
  b[8] = 0x40;
  b[0x40 + 28] = sub;
  b[0x40 + 29] = minor;
  b[0x40 + 30] = major;
  return b;
}

// The adapter runs boot agent 7.8.0; the folder offers one.
TEST_F(Items3410OnSim, TheBootAgentAgainstTheFileOfTheFolder) {
  const struct {
    const char* name;
    Bytes file;
    std::vector<Item> agent;
  } cases[] = {
      {"equal: rewrite", boot_agent_file(7, 8, 0),
       {{"PXE", "PCI30 UBA v7.8.0", "pxe.bin", "7.8.0", "rewrite"}, {"KCF", "0.0.0", "", "", "skip"}}},
      {"older: downgrade, and the file's version denies the KCF item", boot_agent_file(7, 6, 1),
       {{"PXE", "PCI30 UBA v7.8.0", "pxe.bin", "7.6.1", "downgrade"}}},
      {"newer: upgrade", boot_agent_file(7, 10, 2),
       {{"PXE", "PCI30 UBA v7.8.0", "pxe.bin", "7.10.2", "upgrade"}, {"KCF", "0.0.0", "", "", "skip"}}},
  };
  for (const auto& c : cases) {
    test_support::ScopedTempDir dir;
    dir.write("pxe.bin", std::string(c.file.begin(), c.file.end()));
    std::vector<Item> want = {{"Bootcode", "BC 7.2.1", "", "", "skip"}};
    want.insert(want.end(), c.agent.begin(), c.agent.end());
    EXPECT_EQ(items(dir.path()), want) << c.name;
  }
}

}  // namespace
