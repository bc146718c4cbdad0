// Adapter selection (the ::toe array per family), upgrade admission, the
// D0 walk over a simulated configuration space, the management-API version
// check and the chip helpers of the bridge.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

#include "tests/support/engine_fixture.h"
#include "oem/engine/engine_facade.h"
#include "tests/support/test_engine_targets.h"
#include "platform/platform.h"
#include "sim/host.h"

namespace {

using enginetest::FakeMgmt;
using enginetest::Interp;
using enginetest::select_adapter;

class SelectTest : public enginetest::EngineTest {
 protected:
  // Starts from a 46020 adapter whose PCI fields differ from one another, so a value published
  // under the wrong name is noticed. Tests for other families call select_adapter again after
  // this.
  void SetUp() override {
    EngineTest::SetUp();
    select_adapter(OVMAPI_NIC_46020, 9, 0x20, 0x46A05103);
    g_AdapterInfoEx.vendor_id = 0x1F5B;
    g_AdapterInfoEx.device_id = 0x46A1;
    g_AdapterInfoEx.subsystem_vendor_id = 0x1F6A;
    g_AdapterInfoEx.subsystem_id = 0x0A01;
    g_AdapterInfoEx.domain = 2;
    g_AdapterInfoEx.bus = 0x81;
    g_AdapterInfoEx.device = 3;
    g_AdapterInfoEx.function = 1;
    g_TslyAdapterInfoEx.eedump_len = 0x100000;
    g_TslyAdapterInfoEx.function_id = 1;
    g_TslyAdapterInfoEx.max_phy_ports = 2;
  }
  uint32_t select() {
    return g_VelkHelper.SetSelectedNIC(nvm_interface_internal(interp, nullptr), 0);
  }

  sim::Host host;
  platform::ScopedPlatform use{host};
  FakeMgmt api;
  // Variables stay in this interpreter from one select() to the next within a test. A test that
  // selects twice must unset what it wants to see missing.
  Interp interp;
};

TEST_F(SelectTest, A46020AdapterIsPublishedWithItsFamilyValues) {
  // The buffered setting must not reach the scripts: NVM_TYPE is still expected to be NONBUFFERED
  // below.
  api.registers[0x6414] = 0x02000003;  // buffered NVM
  ASSERT_EQ(select(), 0u);
  // The values are published in decimal. The chip id 0x46A05103 gives CHIP_NUM 0x46A05 = 289285
  // from the bits above the low 12, and CHIP_REV B3 from the low ones, 1 for the letter B and 3
  // for the digit. CHIP_TYPE 32 is the flag word 0x20 given in SetUp, and BUS 129 is 0x81.
  const std::map<std::string, std::string> want = {
      {"DEV", "0"},         {"NVM_SIZE", "1048576"}, {"FUNC_NUM", "1"},
      {"PCI_DEV_NUM", "3"}, {"BUS", "129"},          {"DOMAIN_NUM", "2"},
      {"OVMAPI_HANDLE", "9"}, {"CHIP_NUM", "289285"}, {"NVM_TYPE", "NONBUFFERED"},
      {"VID", "8027"},      {"DID", "18081"},        {"SVID", "8042"},
      {"SSID", "2561"},     {"PORT0", "0"},          {"BOARD", "18080"},
      {"PHY_TYPE", "SERDES"}, {"PORT_CNT", "2"},     {"NIC_TYPE", "5"},
      {"CHIP_TYPE", "32"},  {"CHIP_REV", "B3"},      {"CHIP_BUILD", "ASIC"},
  };
  for (const auto& [name, value] : want)
    EXPECT_EQ(interp.var("::toe", name.c_str()), value) << name;
  EXPECT_EQ(interp.var("::sys", "DISP_BYTE"), "0");
  // These two belong to other families: VAUX_PRESET is set for 3410 and ACTIVE_BUNDLE for 483XX. A
  // script can tell from their absence that they do not apply.
  EXPECT_EQ(interp.var("::toe", "VAUX_PRESET"), "<unset>");
  EXPECT_EQ(interp.var("::toe", "ACTIVE_BUNDLE"), "<unset>");
  // No extended directory lookup exists yet: no VPD image, and no result
  // code left behind for the command that follows.
  EXPECT_EQ(interp.var("IS_VPD_IMAGE", nullptr), "0");
  EXPECT_EQ(g_uUpgRetCode, 0u);
  // The buffered flag stays in the details record.
  EXPECT_EQ(g_TslyAdapterInfoEx.eedump_len, 0x100001u);
}

// The replaced target is a plain function that cannot capture anything, so its findings are kept
// at file scope and a test has to reset them.
int g_vpd_lookups = 0;
uint32_t g_vpd_type = 0;
int found_in_extended_directory(NVM_INTERFACE rec, uint32_t type, uint32_t* index) {
  ++g_vpd_lookups;
  g_vpd_type = type;
  *index = 4;
  // Reports success only if it was called for device 0 with gpIVm2Nvm already set. This way the
  // test also proves that selection sets up the NVM interface before it looks for the image.
  return rec.dev_selector == 0 && gpIVm2Nvm != nullptr ? 0 : -1;
}

TEST_F(SelectTest, TheVpdImageFlagComesFromTheExtendedDirectory) {
  // Installs the function for this scope only; the earlier target returns when t is destroyed.
  ScopedEngineTarget<decltype(EngineTargets::nvm_find_extended_dir_entry)> t(
      test_engine_targets().nvm_find_extended_dir_entry, found_in_extended_directory);
  g_vpd_lookups = 0;
  ASSERT_EQ(select(), 0u);
  EXPECT_EQ(g_vpd_lookups, 1);
  EXPECT_EQ(g_vpd_type, 0xA0000001u);
  EXPECT_EQ(interp.var("IS_VPD_IMAGE", nullptr), "1");
  EXPECT_EQ(interp.var("::toe", "NVM_TYPE"), "NONBUFFERED");
}

// The version text is packed one part per byte from the top: 8.37.2 becomes 08 25 02 00, as 37 is
// 0x25. IS_VPD_IMAGE is 1 although this test installs no directory lookup, unlike on family 46020.
TEST_F(SelectTest, A483XXAdapterAddsItsBundleRunningVersionAndServiceName) {
  select_adapter(OVMAPI_NIC_483XX, 9, OVMAPI_FLAG_FINCHP, 0x80000000);
  g_TslyAdapterInfoEx.max_phy_ports = 4;
  api->Get483XXFwInfoEx = [](uint32_t, OV_FW_INFO_483XX_EX* info) {
    // The bridge must fill in the structure version before the call. The fake checks it before
    // writing results.
    EXPECT_EQ(info->version, 3u);
    strcpy(info->mfw_ver, "8.37.2");
    info->active_bundle = 2;
    return 0u;
  };
  api->GetServiceName = [](uint32_t, char* buf, uint32_t size) {
    EXPECT_EQ(size, 520u);
    strcpy(buf, "ens1f0");
    return 0u;
  };
  ASSERT_EQ(select(), 0u);
  EXPECT_EQ(interp.var("::toe", "ACTIVE_BUNDLE"), "2");
  EXPECT_EQ(interp.var("::toe", "RUNNING_MFW_VER"), std::to_string(0x08250200));
  EXPECT_EQ(interp.var("::toe", "SERVICE_NAME"), "ens1f0");
  EXPECT_EQ(interp.var("::toe", "PORT_CNT"), "4");
  EXPECT_EQ(interp.var("::toe", "NIC_TYPE"), "6");
  EXPECT_EQ(interp.var("::toe", "CHIP_TYPE"), "64");
  EXPECT_EQ(interp.var("::toe", "PHY_TYPE"), "SERDES");
  EXPECT_EQ(interp.var("IS_VPD_IMAGE", nullptr), "1");
  // Family 483XX never reads the NVM size register.
  EXPECT_EQ(api.count("ReadNicMem"), 0u);
}

// Both queries are optional, so their failures do not fail the selection. The bundle and version
// stay unset, but SERVICE_NAME is still created with no text, so a script can read it without an
// error.
TEST_F(SelectTest, A483XXAdapterWithoutFirmwareFactsLeavesThemUnsetAndTheNameEmpty) {
  select_adapter(OVMAPI_NIC_483XX);
  api->Get483XXFwInfoEx = [](uint32_t, OV_FW_INFO_483XX_EX*) { return 36u; };
  api->GetServiceName = [](uint32_t, char*, uint32_t) { return 4u; };
  ASSERT_EQ(select(), 0u);
  EXPECT_EQ(interp.var("::toe", "ACTIVE_BUNDLE"), "<unset>");
  EXPECT_EQ(interp.var("::toe", "RUNNING_MFW_VER"), "<unset>");
  EXPECT_EQ(interp.var("::toe", "SERVICE_NAME"), "");
}

// Family 3410: the medium from registers 0x808 and 0x8EC.
struct MediaCase {
  const char* name;
  uint32_t chip_id;
  // Used as the function id; together with register 0x8EC it picks the medium on chip 3414.
  uint32_t port;
  uint32_t reg808;
  uint32_t reg8ec;
  // Expected return of the selection: 0, or 16 when the medium is not recognised.
  uint32_t result;
  // Expected PHY_TYPE, or "<unset>" where selection stops before writing it.
  const char* phy;
};

class Select3410Test : public SelectTest, public ::testing::WithParamInterface<MediaCase> {};

TEST_P(Select3410Test, ThePhyTypeFollowsTheMediaRules) {
  const MediaCase& k = GetParam();
  select_adapter(OVMAPI_NIC_3410, 9, 0, k.chip_id);
  g_TslyAdapterInfoEx.function_id = k.port;
  // Bit 30 of 0x40C is set here, which is what makes VAUX_PRESET 1 in the cases that get that far.
  // The map is replaced as a whole, so reads of other registers fail.
  api.registers = {{0x808, k.reg808}, {0x8EC, k.reg8ec}, {0x40C, 0x40000000}};
  testing::internal::CaptureStdout();
  EXPECT_EQ(select(), k.result);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(interp.var("::toe", "PHY_TYPE"), k.phy);
  // An unknown medium ends the selection before VAUX_PRESET is written, so the absence of that
  // variable shows where it stopped.
  if (k.result == 16) {
    EXPECT_EQ(out, "Unknown media_type = 255\n");
    EXPECT_EQ(interp.var("::toe", "VAUX_PRESET"), "<unset>");
  } else {
    EXPECT_EQ(interp.var("::toe", "VAUX_PRESET"), "1");
  }
}

// The two OtherChip rows depend on bit 0 of 0x808 alone. For chip 3414 the low bits of 0x8EC hold
// a code: 3 and 8 mean copper, 9 and 12 SERDES, and 5 is unknown. With code 0 the type is taken
// from bit 8 up, so 0x200 is type 2 and 0x300 type 3. Code0UpperType instead sets bit 25 and
// places type 4 at bit 21.
INSTANTIATE_TEST_SUITE_P(
    Media, Select3410Test,
    ::testing::Values(
        MediaCase{"OtherChipSerdesBit", 0x34100000, 0, 0x34100001, 0, 0, "SERDES"},
        MediaCase{"OtherChipCopper", 0x34100000, 0, 0x34100000, 0, 0, "COPPER"},
        MediaCase{"Code0Port1Type2", 0x34140000, 1, 0x34140000, 0x200, 0, "SERDES"},
        MediaCase{"Code0Port1Type3", 0x34140000, 1, 0x34140000, 0x300, 0, "COPPER"},
        MediaCase{"Code0Port0Bit2", 0x34140000, 0, 0x34140000, 0x400, 0, "SERDES"},
        MediaCase{"Code0Port0Type1", 0x34140000, 0, 0x34140000, 0x100, 0, "COPPER"},
        MediaCase{"Code0UpperType", 0x34140000, 1, 0x34140000, (1u << 25) | (4u << 21), 0,
                  "SERDES"},
        MediaCase{"Code0Type7", 0x34140000, 0, 0x34140000, 0x700, 16, "<unset>"},
        MediaCase{"Code3", 0x34140000, 0, 0x34140000, 3, 0, "COPPER"},
        MediaCase{"Code8", 0x34140000, 0, 0x34140000, 8, 0, "COPPER"},
        MediaCase{"Code9", 0x34140000, 0, 0x34140000, 9, 0, "SERDES"},
        MediaCase{"Code12", 0x34140000, 0, 0x34140000, 12, 0, "SERDES"},
        MediaCase{"Code5", 0x34140000, 0, 0x34140000, 5, 16, "<unset>"}),
    [](const ::testing::TestParamInfo<MediaCase>& i) { return std::string(i.param.name); });

TEST_F(SelectTest, Chip3414IsPublishedAsNonBufferedWithItsPortFlag) {
  // The chip number occupies the bits above the low 12 of the chip id, hence the shift; the
  // revision bits stay 0.
  select_adapter(OVMAPI_NIC_3410, 9, 0, kChip3414 << 12);
  g_TslyAdapterInfoEx.function_id = 1;
  // 0x6414 holds the same value as in the 46020 test, and the type must again come out as
  // NONBUFFERED. 0x40C lacks bit 30 this time, so VAUX_PRESET is 0.
  api.registers = {{0x6414, 0x02000003}, {0x808, 0x34140001}, {0x8EC, 9}, {0x40C, 0}};
  ASSERT_EQ(select(), 0u);
  EXPECT_EQ(interp.var("::toe", "NVM_TYPE"), "NONBUFFERED");
  EXPECT_EQ(interp.var("::toe", "PORT0"), "0");
  EXPECT_EQ(interp.var("::toe", "VAUX_PRESET"), "0");
}

// Shows the order of the steps: the medium is written, then 0x40C is read, then the revision is
// written. When that read fails with 4, the array stays half filled, so a caller must check the
// return code before it uses the variables.
TEST_F(SelectTest, A3410RegisterFailureIsReturnedAndTheRevisionNotWritten) {
  select_adapter(OVMAPI_NIC_3410, 9, 0, 0x34100000);
  api.registers = {{0x808, 1}, {0x8EC, 0}};  // 0x40C cannot be read
  EXPECT_EQ(select(), 4u);
  EXPECT_EQ(interp.var("::toe", "PHY_TYPE"), "SERDES");
  EXPECT_EQ(interp.var("::toe", "CHIP_REV"), "<unset>");

  // Interface down and not in D0: no medium, and the register read gives 41.
  g_AdapterInfoEx.driver_loaded = 0;
  // Removed by hand because the first selection set it. Without this the check below would see the
  // old SERDES.
  Tcl_UnsetVar2(interp, "::toe", "PHY_TYPE", TCL_GLOBAL_ONLY);
  EXPECT_EQ(select(), 41u);
  EXPECT_EQ(interp.var("::toe", "PHY_TYPE"), "<unset>");
}

// Values common to all families are written before the family is examined, so even a refused
// adapter leaves DEV and BOARD behind, while the revision is missing.
TEST_F(SelectTest, AnUnsupportedFamilyGets16AfterTheCommonValues) {
  select_adapter(OVMAPI_NIC_2130);
  EXPECT_EQ(select(), 16u);
  EXPECT_EQ(interp.var("::toe", "DEV"), "0");
  EXPECT_EQ(interp.var("::toe", "BOARD"), "0");
  EXPECT_EQ(interp.var("::toe", "CHIP_REV"), "<unset>");
}

TEST_F(SelectTest, TheRevisionTextFollowsTheChipIdAndFamily) {
  struct Case {
    uint32_t family, chip_id;
    const char* rev;
    const char* build;
  } cases[] = {
      {OVMAPI_NIC_46020, 0x46A00500, "F0", "FPGA"},  // revision field 5 on family 46020
      {OVMAPI_NIC_46020, 0x46A00102, "B2", "ASIC"},
      {OVMAPI_NIC_3410, 0x34100F01, "F1", "FPGA"},
      {OVMAPI_NIC_3410, 0x34100E00, "I0", "IKOS"},
      {OVMAPI_NIC_46020, 0x46A00800, "I0", "IKOS"},
  };
  for (const Case& k : cases) {
    select_adapter(k.family, 9, 0, k.chip_id);
    // The three registers are needed by the 3410 rows, whose selection would otherwise fail before
    // CHIP_BUILD is written.
    api.registers = {{0x808, 0}, {0x8EC, 0}, {0x40C, 0}};
    // Room for the letter, the digit and the terminating zero.
    char rev[3];
    g_VelkHelper.GetAsicRev(0, rev);
    EXPECT_STREQ(rev, k.rev) << std::hex << k.chip_id;
    ASSERT_EQ(select(), 0u);
    EXPECT_EQ(interp.var("::toe", "CHIP_BUILD"), k.build) << std::hex << k.chip_id;
  }
}

// The argument is a hexadecimal chip group, but a 3410 board comes back as a decimal number:
// 0x3411 gives 3410. The 0x46B6 group keeps its hexadecimal value, and an unknown group such as
// 0x1234 is returned unchanged.
TEST_F(SelectTest, BoardIdsMapAChipGroupToItsBoard) {
  // Family 3410 boards are the chip numbers its engine knows.
  EXPECT_EQ(VelkHelper::GetChipNumber(0x3411), 3410u);
  EXPECT_EQ(VelkHelper::GetChipNumber(0x3414), 3414u);
  EXPECT_EQ(VelkHelper::GetChipNumber(0x341A), 46052u);
  EXPECT_EQ(VelkHelper::GetChipNumber(0x46B7), 0x46B6u);
  EXPECT_EQ(VelkHelper::GetChipNumber(0x46B6), 0x46B6u);
  EXPECT_EQ(VelkHelper::GetChipNumber(0x1234), 0x1234u);
}

// The management API's version check.
TEST(VersionCheckTest, SixFourThreeOrLaterPasses) {
  // The parts are compared as numbers from the left, and a later part counts only when the earlier
  // ones are equal. So 7.0.0 passes despite its low minor and build, 6.3.99 fails despite its high
  // build, and 6.40.11 passes because 40 is greater than 4.
  struct Case {
    uint32_t major, minor, build;
    bool ok;
  } cases[] = {{6, 4, 2, false}, {6, 4, 3, true}, {7, 0, 0, true},  {6, 3, 99, false},
               {6, 5, 0, true},  {5, 99, 99, false}, {6, 40, 11, true}};
  for (const Case& k : cases) {
    FakeMgmt api;
    api->GetVersion = [&](uint32_t* a, uint32_t* b, uint32_t* c) {
      *a = k.major;
      *b = k.minor;
      *c = k.build;
      return 0u;
    };
    testing::internal::CaptureStdout();
    bool ok = g_VelkHelper.OVmapiVersionCheck();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(ok, k.ok) << k.major << "." << k.minor << "." << k.build;
    // A passing check prints nothing. A failing one names both versions, so the user can see what
    // to install.
    if (k.ok)
      EXPECT_EQ(out, "");
    else
      EXPECT_EQ(out, "TSMAPI version: current = " + std::to_string(k.major) + "." +
                         std::to_string(k.minor) + "." + std::to_string(k.build) +
                         ", required = 6.4.3 or later\n");
  }
  // The library's own management API passed at load.
  EXPECT_TRUE(g_VelkHelper.mbApiVersionOk);
}

// Upgrade admission by driver.
struct DriverCase {
  const char* name;
  uint32_t family;
  const char* driver;
  // Copied into the record as text. What happens when it is empty depends on the family.
  const char* version;
  bool ok;
  // The exact text expected on stdout, empty when the upgrade is allowed.
  const char* message;
};

// Also used by plain TEST_F tests below, which have no parameter and must not call GetParam. The
// host has no adapters, so only driver_loaded can make a record count as reachable.
class CanUpgradeTest : public enginetest::EngineTest,
                       public ::testing::WithParamInterface<DriverCase> {
 protected:
  sim::Host host;
  platform::ScopedPlatform use{host};
};

TEST_P(CanUpgradeTest, TheDriverNameAndVersionDecide) {
  const DriverCase& k = GetParam();
  OV_ADAPTER_INFO_EX info{};
  info.nic_type = k.family;
  // Passes the reachability check without a device on the host, leaving the driver name and
  // version to decide.
  info.driver_loaded = 1;
  strcpy(info.driver_name, k.driver);
  strcpy(info.driver_version, k.version);
  testing::internal::CaptureStdout();
  EXPECT_EQ(_CanUpgradeFW(&info), k.ok);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), k.message);
}

// Joins adjacent string literals, so v has to be a literal and not a variable.
#define NEEDS(v) "Driver version " v " or greater is required to use this utility!\r\n"
// Each driver has its own minimum: 0.40.14 for velkx and 1.4.41 for velk, while ardoe passes even
// at 0.0.1. A text with two parts works too, 1.5 being later than 1.4.41. An empty version is
// accepted for velkx but refused for velk. An unknown driver is refused whatever its version, and
// the message then names 0.0.0.
INSTANTIATE_TEST_SUITE_P(
    Drivers, CanUpgradeTest,
    ::testing::Values(
        DriverCase{"Family46020At1_0_0", 5, "velkx", "1.0.0", true, ""},
        DriverCase{"Family46020Below", 5, "velkx", "0.39.99", false, NEEDS("0.40.14")},
        DriverCase{"Family46020AtMinimum", 5, "velkx", "0.40.14", true, ""},
        DriverCase{"Family46020EmptyVersion", 5, "velkx", "", true, ""},
        DriverCase{"Family3410EmptyVersion", 4, "velk", "", false, NEEDS("1.4.41")},
        DriverCase{"Family3410AtMinimum", 4, "velk", "1.4.41", true, ""},
        DriverCase{"Family3410TwoParts", 4, "velk", "1.5", true, ""},
        DriverCase{"Family483XXAnyVersion", 6, "ardoe", "0.0.1", true, ""},
        DriverCase{"OtherDriver", 5, "velkx2", "9.9.9", false, NEEDS("0.0.0")},
        DriverCase{"StorageDriver", 6, "ardoi", "9.9.9", false, NEEDS("0.0.0")}),
    [](const ::testing::TestParamInfo<DriverCase>& i) { return std::string(i.param.name); });

// The check writes to the record it is given: an empty version is filled in with the minimum,
// which is why it then passes. Code that reads driver_version afterwards sees 0.40.14 and not the
// empty text.
TEST_F(CanUpgradeTest, AnEmptyVersionTextIsReplacedInTheRecord) {
  OV_ADAPTER_INFO_EX info{};
  info.nic_type = 5;
  info.driver_loaded = 1;
  strcpy(info.driver_name, "velkx");
  EXPECT_TRUE(_CanUpgradeFW(&info));
  EXPECT_STREQ(info.driver_version, "0.40.14");
}

// The version 9.0.0 would be enough, so the refusal comes from reachability, which is tested
// first. The caller gets no message and has to explain the refusal itself.
TEST_F(CanUpgradeTest, AnAdapterThatIsDownAndNotInD0IsRefusedSilently) {
  OV_ADAPTER_INFO_EX info{};
  info.nic_type = 5;
  strcpy(info.driver_name, "velkx");
  strcpy(info.driver_version, "9.0.0");
  testing::internal::CaptureStdout();
  EXPECT_FALSE(_CanUpgradeFW(&info));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

// The power-state walk over the simulated configuration space.
class D0Test : public enginetest::EngineTest {
 protected:
  // The PCI address is entered twice, in the simulated adapter and in the record the bridge looks
  // up, and both must agree. The size of 256 bytes leaves room for the capability list, which lies
  // beyond the 64-byte header.
  void SetUp() override {
    EngineTest::SetUp();
    sim::Adapter a;
    a.pci = {1, 0x42, 2, 1};
    a.vendor_id = 0x1F5B;
    a.config_size = 256;
    adapter = &host.add_adapter(a);
    info.nic_type = OVMAPI_NIC_46020;
    info.domain = 1;
    info.bus = 0x42;
    info.device = 2;
    info.function = 1;
  }
  bool d0() { return g_VelkHelper.IsDeviceInD0State(&info); }

  sim::Host host;
  platform::ScopedPlatform use{host};
  sim::Adapter* adapter = nullptr;
  OV_ADAPTER_INFO_EX info{};
};

// The family is a condition of its own: the device is back in D0 when 2130 is tried, and the
// answer is still false. Setting 483XX afterwards gives true for the same configuration space.
TEST_F(D0Test, ThePowerStateOfThePowerManagementCapabilityDecides) {
  EXPECT_TRUE(d0());
  adapter->set_power_state(3);
  EXPECT_FALSE(d0());
  adapter->set_power_state(0);
  info.nic_type = OVMAPI_NIC_2130;
  EXPECT_FALSE(d0());
  info.nic_type = OVMAPI_NIC_483XX;
  EXPECT_TRUE(d0());
}

TEST_F(D0Test, ACyclicCapabilityListEndsTheWalk) {
  // MSI (0x58) first, pointing back at itself through the other entry.
  auto& c = adapter->config;
  // Byte 0x34 holds the offset of the first capability, and each entry has its id followed by the
  // offset of the next. The walk goes 0x58, 0x60, 0x58 and so on, without meeting the power
  // management id 1. It has to notice this by itself, or it would not return.
  c[0x34] = 0x58;
  c[0x59] = 0x60;
  c[0x60] = 0x05;
  c[0x61] = 0x58;
  EXPECT_FALSE(d0());
  c[0x61] = 0x60;  // a capability pointing at itself
  EXPECT_FALSE(d0());
}

TEST_F(D0Test, APointerLeavingTheSpaceOrNoPowerCapabilityGivesFalse) {
  auto& c = adapter->config;
  // The power state sits 4 bytes into the capability, and 0xFC + 4 is 256, one past the last byte.
  // The id at 0xFC is the right one, so only a bounds check can give false here.
  c[0x34] = 0xFC;  // its power state would lie past byte 255
  c[0xFC] = 0x01;
  EXPECT_FALSE(d0());
  c[0x34] = 0x58;
  c[0x59] = 0;  // MSI is the only capability
  EXPECT_FALSE(d0());
  info.bus = 0x43;  // no such function
  EXPECT_FALSE(d0());
}

TEST_F(D0Test, AShortConfigurationSpaceGivesFalse) {
  // The pointer at 0x34 can still be read, but the capabilities it leads to lie past byte 63. A
  // device really in D0 is therefore reported as not in D0 when the program runs without
  // privileges.
  host.set_privileged(false);  // unprivileged reads stop at 64 bytes
  EXPECT_FALSE(d0());
}

TEST(LockdownTest, BothTheCapabilityAndTheStateMustBeSet) {
  OV_ADAPTER_INFO_EX info{};
  EXPECT_FALSE(g_VelkHelper.IsDeviceInLockDownMode(&info));
  info.ksl_capability = 1;
  EXPECT_FALSE(g_VelkHelper.IsDeviceInLockDownMode(&info));
  info.ksl_state = 1;
  EXPECT_TRUE(g_VelkHelper.IsDeviceInLockDownMode(&info));
  info.ksl_capability = 0;
  EXPECT_FALSE(g_VelkHelper.IsDeviceInLockDownMode(&info));
}

// The device id set here, together with the subsystem ids from SetUp, makes a listed adapter.
// Changing only the subsystem id to 0x0FFF takes it off the list. UpdateNPARMAC then still prints
// its heading but makes no management call, so the count stays at 3.
TEST_F(SelectTest, PartitionMacsAreRepairedOnlyOnListedAdapters) {
  g_AdapterInfoEx.device_id = 0x46A0;
  uint32_t status = 0;
  int calls = 0;
  // Captures by reference, so the loop can change the returned status without installing the
  // function again.
  api->ConfigNicPartMAC = [&](uint32_t h) {
    EXPECT_EQ(h, 9u);
    ++calls;
    return status;
  };
  const std::pair<uint32_t, const char*> cases[] = {
      {0, "Successful!\r\n"},
      {OVMAPI_REBOOT_REQUIRED, "Successful! Reboot Required !!\r\n"},
      {36, "NPAR-Config Failed ... :Ret Value:36\r\n"}};
  for (const auto& [rc, text] : cases) {
    status = rc;
    testing::internal::CaptureStdout();
    g_VelkHelper.UpdateNPARMAC();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              std::string("Checking and Correcting NPAR Block MACs\r\n") + text);
  }
  EXPECT_EQ(calls, 3);
  g_AdapterInfoEx.subsystem_id = 0x0FFF;
  EXPECT_FALSE(g_VelkHelper.CanUpdateNPARMAC());
  testing::internal::CaptureStdout();
  g_VelkHelper.UpdateNPARMAC();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Checking and Correcting NPAR Block MACs\r\n");
  EXPECT_EQ(calls, 3);
}

}  // namespace
