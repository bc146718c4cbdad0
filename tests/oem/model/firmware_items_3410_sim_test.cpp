// The firmware items of a family 3410 adapter on a simulated velk function:
// the active versions come from its NVM through the management API, the
// offered ones from real files in a temporary firmware folder judged by the
// real filter and version reader, and the action from comparing the two.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "host/adapter.h"
#include "oem/engine/engine_mgmt.h"
#include "oem/commands/interp.h"
#include "oem/filter/filter_devices.h"
#include "oem/model/catalogue.h"
#include "oem/model/device_model.h"
#include "oem/version_rules.h"
#include "sim/family3410/velk_adapter.h"
#include "tests/family3410/velk_fixture.h"
#include "tests/support/diag_holder.h"
#include "tests/support/firmware_item_rows.h"
#include "tests/support/item_model_state.h"
#include "tests/support/image_kind_builder.h"
#include "tests/support/nvm3410_builder.h"
#include "tests/support/oem_firmware_dir.h"
#include "tests/support/temp_dir.h"

namespace {

using testsupport::Bytes;

using Item = testsupport::ItemRow;

// A boot-code file of the format whose version bytes say major.minor.sub;
// a second-format file carries the image information (chip and medium
// masks), and a chip mask moves the version bytes 4 places nearer.
Bytes boot_code_file(uint8_t major, uint8_t minor, uint8_t sub, uint32_t format = 1,
                     uint32_t info = 0) {
  Bytes image = testsupport::counting_image(0x200, 0x51);
  Bytes f = testsupport::upgrade_record(format, 0x31636200, image, info);  // tag "\0bc1"
  for (size_t i = 23; i < 27; ++i) f[i] = 0;  // the short header form
  const size_t at = (info & 0x70000) ? 124 : 128;
  f[at] = sub;
  f[at + 1] = minor;
  f[at + 2] = major;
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
    model_.begin(handle("eth0"));
    handle_ = model_.handle;
  }
  void TearDown() override {
    model_.end();
    VelkHost::TearDown();
  }
  // Boot code "BC 7.2.1" and a PCI 3.0 boot agent of the code revision given.
  // With a KCF image its version bytes say major.minor.sub.
  static Bytes nvm(uint16_t agent_revision, const uint8_t (*kcf)[3] = nullptr) {
    testsupport::Nvm3410Builder b(0x8000);
    b.boot_code(velktest::processor_image("BC 7.2.1", 0x80), 0x600)
        .image(1, 0x10000000, 1, 0x800, testsupport::rom_chain(std::vector<testsupport::RomSpec>{{0, 3, agent_revision, 0, 0, 1}}));
    if (kcf) {
      Bytes image(0x40, 0);
      image[17] = (*kcf)[2], image[18] = (*kcf)[1], image[19] = (*kcf)[0];
      b.image(2, 0x40000001, 1, 0x1000, testsupport::file_form(image, 0, image.size()));
    }
    b.word(0x104, uint32_t(sim::family3410::kVelkVendor) << 16 | 0x3410);
    b.word(0x128, 0x8000);
    return b.seal().bytes();
  }
  Device device(const std::string& dir) { return model_.device(dir); }
  std::vector<Item> items(const std::string& dir) { return testsupport::item_rows(device(dir)); }
  bool held_in_diag() {
    bool held = true;
    EXPECT_EQ(engine_mgmt::calls().HeldInDiag(handle_, &held), 0u);
    return held;
  }

  sim::Adapter* adapter_ = nullptr;
  uint32_t handle_ = 0;
  testsupport::ItemModelState model_;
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
      // A second-format file is judged by its masks against the port's chip
      // (3410) and medium (copper: register 0x808 bit 0 clear).
      {"a second-format file without masks", {{"bc2.bin", boot_code_file(7, 4, 0, 2)}},
       {"Bootcode", "BC 7.2.1", "bc2.bin", "7.4.0", "upgrade"}},
      {"a second-format file for the chip and copper",
       {{"bc2.bin", boot_code_file(7, 4, 0, 2, 0x00010100)}},
       {"Bootcode", "BC 7.2.1", "bc2.bin", "7.4.0", "upgrade"}},
      {"a second-format file for SerDes only is not offered",
       {{"bc2.bin", boot_code_file(7, 4, 0, 2, 0x00000200)}},
       {"Bootcode", "BC 7.2.1", "", "", "skip"}},
      {"a second-format file for another chip is not offered",
       {{"bc2.bin", boot_code_file(7, 4, 0, 2, 0x00020000)}},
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

// The adapter's boot agent is 7.8.0 and it has no KCF image, so the PXE
// item ("skip") sets the configuration-utility flag and a KCF item with
// active 0.0.0 follows.
const std::vector<Item> kAgentItems = {{"PXE", "PCI30 UBA v7.8.0", "", "", "skip"},
                                       {"KCF", "0.0.0", "", "", "skip"}};

void write(test_support::ScopedTempDir& dir, const std::string& name, const Bytes& b) {
  dir.write(name, std::string(b.begin(), b.end()));
}

// The boot-code check meets the port's own medium, read from its chip
// register inside diagnostic mode, whatever an earlier selection left in
// the interpreter.
TEST_F(Items3410OnSim, SecondFormatBootCodeMeetsThePortsOwnMedium) {
  const Item offered = {"Bootcode", "BC 7.2.1", "bc2.bin", "7.4.0", "upgrade"};
  const Item none = {"Bootcode", "BC 7.2.1", "", "", "skip"};
  const struct {
    const char* name;
    uint32_t chip_register;  // 0x808: bit 0 set on a SerDes port
    const char* left_over;   // the medium an earlier selection published
    uint32_t medium_mask;
    Item boot_code;
  } cases[] = {
      {"copper port after a SerDes adapter: a SerDes file", 0x34100000, "SERDES", 0x0200, none},
      {"copper port after a SerDes adapter: a copper file", 0x34100000, "SERDES", 0x0100, offered},
      {"SerDes port after a copper adapter: a SerDes file", 0x34100001, "COPPER", 0x0200, offered},
      {"SerDes port: a copper file", 0x34100001, "", 0x0100, none},
  };
  for (const auto& c : cases) {
    adapter_->registers->set_reg32(0x808, c.chip_register);
    if (*c.left_over) {
      Tcl_SetVar2(g_TclInterp, "::toe", "PHY_TYPE", c.left_over, TCL_GLOBAL_ONLY);
    } else {
      Tcl_UnsetVar2(g_TclInterp, "::toe", "PHY_TYPE", TCL_GLOBAL_ONLY);
    }
    test_support::ScopedTempDir dir;
    write(dir, "bc2.bin", boot_code_file(7, 4, 0, 2, c.medium_mask));
    std::vector<Item> want = {c.boot_code};
    want.insert(want.end(), kAgentItems.begin(), kAgentItems.end());
    EXPECT_EQ(items(dir.path()), want) << c.name;
  }
}

// Another process holds the port in diagnostic mode, so its registers do
// not answer: no medium is known, and an earlier adapter's does not stand
// in for it. A first-format file needs none.
TEST_F(Items3410OnSim, WithoutDiagnosticModeNoMediumAdmitsASecondFormatFile) {
  test_support::ScopedTempDir dir;
  write(dir, "serdes.bin", boot_code_file(7, 4, 0, 2, 0x0200));
  write(dir, "any.bin", boot_code_file(7, 4, 0, 2));
  write(dir, "first.bin", boot_code_file(7, 4, 0));
  Device d = device(dir.path());
  const struct {
    const char* file;
    bool compatible;
  } cases[] = {{"serdes.bin", false}, {"any.bin", false}, {"first.bin", true}};
  testsupport::DiagHolder other;
  ASSERT_EQ(other.hold(handle_), 0u);
  for (const auto& c : cases) {
    Tcl_SetVar2(g_TclInterp, "::toe", "PHY_TYPE", "SERDES", TCL_GLOBAL_ONLY);
    EXPECT_EQ(d.IsCompatible(dir.file(c.file).c_str(), FW_BOOTCODE), c.compatible) << c.file;
  }
  other.release();
  // Once the port is free again its own medium (copper) decides.
  EXPECT_FALSE(d.IsCompatible(dir.file("serdes.bin").c_str(), FW_BOOTCODE));
  EXPECT_TRUE(d.IsCompatible(dir.file("any.bin").c_str(), FW_BOOTCODE));
}

// Two boot-code files: the first one the directory lists is taken, and the
// other is not offered to the later items, which are of other kinds.
TEST_F(Items3410OnSim, OfTwoBootCodeFilesTheFirstListedIsTaken) {
  test_support::ScopedTempDir dir;
  write(dir, "bc_a.bin", boot_code_file(7, 4, 0));
  write(dir, "bc_b.bin", boot_code_file(7, 0, 0));
  std::vector<TslyString> listed;
  EnumFiles(dir.path().c_str(), listed);
  ASSERT_EQ(listed.size(), 2u);
  const std::string first = testsupport::file_name(listed[0].c_str());
  std::vector<Item> want = {first == "bc_a.bin"
                                ? Item{"Bootcode", "BC 7.2.1", "bc_a.bin", "7.4.0", "upgrade"}
                                : Item{"Bootcode", "BC 7.2.1", "bc_b.bin", "7.0.0", "downgrade"}};
  want.insert(want.end(), kAgentItems.begin(), kAgentItems.end());
  EXPECT_EQ(items(dir.path()), want);
  // Each compatibility check held diagnostic mode only around the filter,
  // and released the filter's buffers.
  EXPECT_FALSE(held_in_diag());
  EXPECT_TRUE(FwupgVm2::FilterDevices::AllFwBuffers.empty());
}

// With a catalogue its file names and versions stand, whatever the folder
// holds; "n/a" lists an item without file, version or action, except a KCF
// item with active 0.0.0, which is not listed.
TEST_F(Items3410OnSim, WithTheCatalogueItsFilesAndVersionsStand) {
  auto entry = [](const char* kcf_file) {
    testsupport::CatalogueNic n;
    n.attributes = {{"name", "3410 server board"}, {"venid", "1F5B"},   {"devid", "3410"},
                    {"subvenid", "1F6A"},          {"subdevid", "1010"}, {"bootcode", "7.4.0"},
                    {"bcFile", "bc.bin"},          {"pxe", "7.8.0"},     {"pxeFile", "n/a"},
                    {"kcf", "7.13.3"},             {"kcfFile", kcf_file}};
    return n;
  };
  const struct {
    const char* name;
    std::vector<testsupport::CatalogueNic> nics;
    std::vector<Item> items;
  } cases[] = {
      {"KCF not applicable: not listed",
       {entry("n/a")},
       {{"Bootcode", "BC 7.2.1", "bc.bin", "7.4.0", "upgrade"}, {"PXE", "PCI30 UBA v7.8.0", "", "", ""}}},
      {"KCF file named: offered against 0.0.0",
       {entry("kcf.bin")},
       {{"Bootcode", "BC 7.2.1", "bc.bin", "7.4.0", "upgrade"},
        {"PXE", "PCI30 UBA v7.8.0", "", "", ""},
        {"KCF", "0.0.0", "kcf.bin", "7.13.3", "upgrade"}}},
  };
  for (const auto& c : cases) {
    testsupport::ItemModelState::clear_model();
    test_support::ScopedTempDir dir;
    // An older boot-code file in the folder does not change the catalogue's word.
    write(dir, "old.bin", boot_code_file(7, 0, 0));
    dir.write("NICFWData.xml", testsupport::catalogue_xml(c.nics));
    ASSERT_EQ(do_discover_with_kvfwdata(dir.path().c_str()), 0u) << c.name;
    EXPECT_EQ(items(dir.path()), c.items) << c.name;
  }
}

// Paths longer than the filter's and the version reader's buffers name a
// real, fitting file here: they are refused, never cut to another path.
TEST_F(Items3410OnSim, OverLongPathsAreIncompatibleNotCut) {
  test_support::ScopedTempDir dir;
  write(dir, "bc.bin", boot_code_file(7, 4, 0));
  std::string deep = dir.path();
  std::string up;
  for (int i = 0; i < 3; ++i) {
    deep += "/" + std::string(200, char('a' + i));
    std::filesystem::create_directory(deep);
    up += "/..";
  }
  const std::string long_path = deep + up + "/bc.bin";
  ASSERT_GT(long_path.size(), 519u);
  ASSERT_TRUE(std::filesystem::exists(long_path));
  Device d = device(dir.path());
  ASSERT_EQ(d.m_firmwares.size(), 3u);
  EXPECT_TRUE(d.IsCompatible(dir.file("bc.bin").c_str(), FW_BOOTCODE));
  EXPECT_FALSE(d.IsCompatible(long_path.c_str(), FW_BOOTCODE));
  EXPECT_FALSE(d.IsCompatible(long_path.c_str()));

  std::filesystem::create_directory(dir.file(std::string(240, 'v')));
  const std::string long_version_path = dir.file(std::string(240, 'v')) + "/../bc.bin";
  ASSERT_GT(long_version_path.size(), 255u);
  ASSERT_TRUE(std::filesystem::exists(long_version_path));
  ASSERT_LE(long_version_path.size(), 519u);
  std::string version;
  ASSERT_TRUE(d.GetImageVersion(FW_BOOTCODE, dir.file("bc.bin").c_str(), version));
  EXPECT_EQ(ExtractVersion(version.c_str()), "7.4.0");
  version = "unchanged";
  EXPECT_FALSE(d.GetImageVersion(FW_BOOTCODE, long_version_path.c_str(), version));
  EXPECT_EQ(version, "unchanged");
}

TEST_F(Items3410OnSim, CompatibilityWithoutInterpreterOrFolder) {
  test_support::ScopedTempDir dir;
  write(dir, "bc.bin", boot_code_file(7, 4, 0));
  Device d = device(dir.path());
  const std::string bc = dir.file("bc.bin");
  EXPECT_TRUE(d.IsCompatible(bc.c_str()));
  std::string found;
  EXPECT_FALSE(d.HasCompatibleImageForDevice(nullptr, FW_BOOTCODE, found));
  EXPECT_FALSE(d.HasCompatibleImageForDevice("", FW_BOOTCODE, found));
  EXPECT_TRUE(found.empty());
  EXPECT_TRUE(d.HasCompatibleImageForDevice(dir.path().c_str(), FW_BOOTCODE, found));
  EXPECT_EQ(found, bc);
  // A boot-code file is neither a package nor a PHY image.
  EXPECT_FALSE(d.IsValidDeviceForMBIorPHYImgFile(dir.path().c_str()));

  Tcl_Interp* interp = g_TclInterp;
  g_TclInterp = nullptr;
  EXPECT_FALSE(d.IsCompatible(bc.c_str(), FW_BOOTCODE));
  std::string version = "unchanged";
  EXPECT_FALSE(d.GetImageVersion(FW_BOOTCODE, bc.c_str(), version));
  EXPECT_EQ(version, "unchanged");
  std::vector<Item> want = {{"Bootcode", "BC 7.2.1", "", "", "skip"}};
  want.insert(want.end(), kAgentItems.begin(), kAgentItems.end());
  EXPECT_EQ(items(dir.path()), want);
  g_TclInterp = interp;
}

}  // namespace
