// The OEM layer's command builders against a scripted engine: the option of
// each firmware kind, the engine-to-OEM result table, the command lines as
// the engine gets them, and the device operations' choices.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "oem/commands/preset_adapters.h"
#include "oem/flash/flash_commands.h"
#include "oem/model/catalogue.h"
#include "ovmapi.h"
#include "tests/support/engine_capture.h"
#include "tests/support/accepting_filter.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/scripted_engine.h"

namespace {

using enginetest::FakeMgmt;
using enginetest::Interp;
using testsupport::ScriptedEngine;

// Fixture for the builders, which take their adapter, interpreter and command buffer from globals.
// Each test starts on a 483XX adapter with an interpreter set and a small image file on disk, and
// a test that needs another family calls select() again.
class FlashCommandsTest : public enginetest::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    select(OVMAPI_NIC_483XX);
    g_TclInterp = interp_.get();
    image_ = cap_.write("image.bin", "IMAGE");
  }
  // g_TclInterp borrows the pointer held by interp_, so it is cleared here, before the member that
  // owns the interpreter is destroyed.
  void TearDown() override {
    g_TclInterp = nullptr;
    EngineTest::TearDown();
  }
  // Makes one family the current adapter. The driver name and version are written after
  // select_adapter so that they are what the builders see; with another driver name the upgrades
  // are refused with 104. The MAC is 02, the process id in eight hex digits and 01, so process
  // 4660 gets 020000123401.
  void select(uint32_t family) {
    enginetest::select_adapter(family);
    strcpy(g_AdapterInfoEx.driver_name, "velkx");
    strcpy(g_AdapterInfoEx.driver_version, "7.14.2");
    // The recovery copies live in the host's own folder, named by MAC: one
    // per test process, so processes side by side never share one.
    snprintf(g_AdapterInfoEx.current_mac_addr, sizeof g_AdapterInfoEx.current_mac_addr,
             "02%08X01", static_cast<unsigned>(getpid()));
  }
  // The words of the line last built.
  std::vector<std::string> line() const {
    // The line is parsed as a Tcl list, so quoting added by a builder is undone and a path with
    // spaces comes back as one element. A new Tcl object starts with no references; taking one
    // here lets the decrement below free it.
    Tcl_Obj* list = Tcl_NewStringObj(g_szUpgCommand, -1);
    Tcl_IncrRefCount(list);
    int n = 0;
    Tcl_Obj** e = nullptr;
    std::vector<std::string> out;
    // The elements belong to the list object, so their text is copied out before the reference is
    // dropped. A line that is not a well-formed list gives an empty vector.
    if (Tcl_ListObjGetElements(nullptr, list, &n, &e) == TCL_OK)
      for (int i = 0; i < n; ++i) out.push_back(Tcl_GetString(e[i]));
    Tcl_DecrRefCount(list);
    return out;
  }
  // The words of the first upgrade call as the engine received them, where line() gives what the
  // builder wrote. It is empty when no upgrade ran.
  std::vector<std::string> engine_upgrade_words() const {
    for (const auto& c : engine_.calls)
      if (c.name.find("upgrade") != std::string::npos) return c.words;
    return {};
  }
  // Builds a device from copies of the current globals, so driver name and MAC carry over from
  // select() and just the family differs. Changes made to the globals afterwards do not reach it.
  Device device(uint32_t family, std::vector<Firmware> items) {
    OV_ADAPTER_INFO_EX info = g_AdapterInfoEx;
    info.nic_type = family;
    OV_TSLY_ADAPTER_INFO_EX details = g_TslyAdapterInfoEx;
    Device d(7, info, details, "");
    d.m_firmwares = std::move(items);
    return d;
  }

  testsupport::AcceptingFilter filter_;
  testsupport::EngineCapture cap_;
  FakeMgmt api_;
  Interp interp_;
  ScriptedEngine engine_;
  std::string image_;
};

// The active version matters for iSCSI: "7.1" gives -ib, and an address family in the text gives a
// longer option. "7.1 ipv4_ipv6" contains "ipv6" too, so a search for that word alone would
// wrongly give -ib_ipv6. ASF, DASH and SMASH share -mgmt.
TEST(UpgradeOption, EachKindHasItsWordAndIscsiFollowsTheActiveVersion) {
  struct Case {
    eFirmwareType kind;
    const char* active;
    const char* option;
  } cases[] = {
      {FW_BOOTCODE, "", "-bc"},   {FW_PXE, "", "-uba"},    {FW_ISCSI, "7.1", "-ib"},
      {FW_ISCSI, "7.1 ipv6", "-ib_ipv6"},  {FW_ISCSI, "7.1 ipv4_ipv6", "-ib_ipv4n6"},
      {FW_OMX, "", "-omx"},       {FW_IPMI, "", "-ipmi"},  {FW_NCSI, "", "-ncsi"},
      {FW_L2, "", "-l2t"},        {FW_FCOE, "", "-feb"},   {FW_MFW, "", "-mfw1"},
      {FW_KCF, "", "-kcf"},       {FW_MBI, "", "-mbi"},    {FW_PHY, "", "-upg"},
      {FW_ASF, "", "-mgmt"},      {FW_DASH, "", "-mgmt"},  {FW_SMASH, "", "-mgmt"},
  };
  for (const Case& k : cases) {
    Firmware f(k.kind, k.active, "", "", "");
    EXPECT_STREQ(oem::UpgradeOption(f), k.option) << k.kind << " " << k.active;
  }
}

// Engine codes 0 and 95 both mean success, which is 1 for the OEM caller, and the codes without a
// meaning of their own here become 7. The two number ranges overlap: engine code 14 maps to 7,
// while OEM code 14 comes from engine code 138.
TEST(UpgradeResult, EngineCodesMapToOemCodes) {
  struct Case {
    uint32_t engine, oem;
  } cases[] = {{0, 1},     {95, 1},    {35, 2},    {142, 3},   {138, 14},  {21, 15},
               {126, 15},  {164, 15},  {139, 111}, {140, 110}, {169, 112}, {7, 7},
               {60, 7},    {63, 7},    {2, 7},     {14, 7}};
  for (const Case& k : cases) EXPECT_EQ(oem::MapUpgradeResult(k.engine), k.oem) << k.engine;
}

TEST_F(FlashCommandsTest, TheUpgradeLineEndsWithTheDumpPathWhereTheFamilyIsRestored) {
  struct Case {
    uint32_t family;
    bool dump;
  } cases[] = {{OVMAPI_NIC_46020, true}, {OVMAPI_NIC_3410, true}, {OVMAPI_NIC_483XX, false}};
  // The engine's dump lands where it is told.
  engine_.on_cmd = [](const std::string& row, const std::vector<std::string>& w) {
    // The dump's target is the last word of its command, and a file is created there as a real
    // dump would do. Every command returns 0, so the upgrade goes through as well.
    if (row.find("dump") != std::string::npos) std::ofstream(w.back(), std::ios::binary) << "NVM";
    return 0;
  };
  for (const Case& k : cases) {
    select(k.family);
    // With both flags true the line carries -noreset and -F; the calls in this suite with both
    // false carry neither.
    EXPECT_EQ(oem::FwUpgVm2(true, true, "-bc", image_.c_str()), 1);
    // The expected order is fixed: flags, option, image, then the dump path. The MAC is read after
    // select(), so the path matches the one the builder formed.
    std::vector<std::string> want = {"upgrade", "-noreset", "-F", "-bc", image_};
    if (k.dump)
      want.push_back("/var/lib/orvn_kvfwupg/NVMDump#_" +
                     std::string(g_AdapterInfoEx.current_mac_addr) + ".BIN");
    EXPECT_EQ(line(), want) << k.family;
  }
}

// The path is one word of the upgrade line; the engine programs that
// file's bytes.
TEST_F(FlashCommandsTest, APathWithScriptCharactersReachesTheEngineAsOneWord) {
  // The name holds a space, quotes, a dollar sign, brackets and a backslash, all special to Tcl.
  // Without quoting, the space would split the path, $HOME would be substituted and the bracketed
  // text run as a command.
  const std::string odd = cap_.write("my fw \"1\" $HOME [exec id] \\x.bin", "ODD IMAGE");
  std::string programmed;
  // The file is opened through the word the engine received, not through odd. A path that was
  // split or substituted would name no such file and leave programmed empty.
  engine_.on_cmd = [&](const std::string& row, const std::vector<std::string>& w) {
    if (row.find("upgrade") != std::string::npos) {
      std::ifstream in(w.back(), std::ios::binary);
      programmed.assign(std::istreambuf_iterator<char>(in), {});
    }
    return 0;
  };
  EXPECT_EQ(oem::FwUpgVm2(false, false, "-mbi", odd.c_str()), 1);
  EXPECT_EQ(line(), (std::vector<std::string>{"upgrade", "-mbi", odd}));
  // Upgrade, option and path make three words; a larger count would mean that the path broke apart
  // on its way to the engine.
  EXPECT_EQ(engine_upgrade_words().size(), 3u);
  EXPECT_EQ(programmed, "ODD IMAGE");
}

TEST_F(FlashCommandsTest, EngineOutcomesOfTheBuilders) {
  // The command itself returns success while the engine reports 95, so the result has to come from
  // the reported code.
  engine_.on_cmd = [](const std::string& row, const std::vector<std::string>&) {
    if (row.find("upgrade") != std::string::npos) error_handler(95);
    return 0;
  };
  EXPECT_EQ(oem::FwUpgVm2(false, false, "-bc", image_.c_str()), 1) << "95 counts as success";

  // This handler fails every command, dumps included, and stays in force until it is reset below.
  engine_.on_cmd = [](const std::string&, const std::vector<std::string>&) {
    error_handler(142);
    return 1;
  };
  EXPECT_EQ(oem::FwUpgVm2(false, false, "-bc", image_.c_str()), 3);
  // The same engine code 142 that gave 3 for an upgrade gives 7 for a dump, so a dump's failure
  // does not carry the upgrade's meanings.
  EXPECT_EQ(oem::FwDumpVm2(cap_.path("d").c_str()), 7);
  select(OVMAPI_NIC_46020);
  EXPECT_EQ(oem::FwPhyUpgVm2("-upg", "/nonexistent"), 7);
  engine_.on_cmd = nullptr;
  // Success of a dump is 0, where success of an upgrade is 1. Callers cannot share one test for
  // both.
  EXPECT_EQ(oem::FwDumpVm2(cap_.path("d").c_str()), 0);
  EXPECT_EQ(line(), (std::vector<std::string>{"_dump", cap_.path("d")}));
}

// Diagnostic mode refused for the upgrade: the upgrade failed (7), and the
// log says why only as far as it is known.
TEST_F(FlashCommandsTest, AnUpgradeWithoutDiagnosticModeFailsAndTheLogNamesTheCauseSeen) {
  struct Case {
    uint32_t init_diag;
    bool held_elsewhere;
  } cases[] = {{OVMAPI_LOCK_NIC_FAILED, true},
               {OVMAPI_E_INVALID_HANDLE, false},
               {OVMAPI_OVMAPI_NOT_INITIALIZED, false}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.init_diag);
    // Log and calls are cleared for each case, or the text of an earlier case would satisfy or
    // spoil the searches below.
    cap_.clear();
    engine_.calls.clear();
    api_.init_diag_status = k.init_diag;
    EXPECT_EQ(oem::FwUpgVm2(false, true, "-mbi", image_.c_str()), 7);
    // The global keeps the engine's own code, 14, while the caller gets the mapped value, 7.
    EXPECT_EQ(g_uUpgRetCode, 14u);
    EXPECT_TRUE(engine_.calls.empty()) << "no command ran";
    const std::string log = cap_.console();
    EXPECT_NE(log.find("diagnostic mode could not be entered (14)"), std::string::npos) << log;
    // The lock failure must name the other process, and the other two causes must not, so the
    // comparison is made in both directions.
    EXPECT_EQ(log.find("in use by another process") != std::string::npos, k.held_elsewhere) << log;
  }
}

// Both refusals come before diagnostic mode is entered and before a command runs. The interpreter
// is checked on all four builders, the adapter on the two upgrades.
TEST_F(FlashCommandsTest, NoInterpreterIs105AndAnAdapterThatCannotBeUpgradedIs104) {
  g_TclInterp = nullptr;
  EXPECT_EQ(oem::FwUpgVm2(false, false, "-bc", image_.c_str()), 105);
  EXPECT_EQ(oem::FwPhyUpgVm2("-upg", image_.c_str()), 105);
  EXPECT_EQ(oem::FwDumpVm2("d"), 105);
  EXPECT_EQ(oem::FwCfgVm2(false, 1, 2), 105);
  g_TclInterp = interp_.get();
  strcpy(g_AdapterInfoEx.driver_name, "other");
  EXPECT_EQ(oem::FwUpgVm2(false, false, "-bc", image_.c_str()), 104);
  EXPECT_EQ(oem::FwPhyUpgVm2("-upg", image_.c_str()), 104);
  EXPECT_TRUE(engine_.calls.empty());
  EXPECT_EQ(api_.count("InitDiag"), 0u);
}

TEST_F(FlashCommandsTest, AnOverlongLineIsNotRun) {
  // The path is text only and no such file is created; its 1600 letters are there to overrun the
  // command line.
  const std::string longer = cap_.path(std::string(1600, 'p'));
  EXPECT_EQ(oem::FwUpgVm2(false, false, "-bc", longer.c_str()), 7);
  EXPECT_EQ(oem::FwDumpVm2(longer.c_str()), 7);
  // The length is found out while the line is built, so the adapter is not put into diagnostic
  // mode for a command that cannot run.
  EXPECT_EQ(api_.count("InitDiag"), 0u);
  EXPECT_TRUE(engine_.calls.empty());
}

TEST_F(FlashCommandsTest, ACfgLineSetsOneOption) {
  // 536870912 is 0x20000000. The line holds it in decimal, and the engine's parsed row below must
  // give the same number back.
  EXPECT_EQ(oem::FwCfgVm2(false, 536870912, 1), 1);
  EXPECT_EQ(line(), (std::vector<std::string>{"cfg", "536870912=1"}));
  ASSERT_EQ(engine_.cfg_calls.size(), 1u);
  EXPECT_EQ(engine_.cfg_calls[0].row.option_id, 0x20000000u);
  engine_.on_cfg = [](testsupport::CfgCall&, FWUPG_CFG_DATA*) {
    error_handler(18);
    return 1;
  };
  EXPECT_EQ(oem::FwCfgVm2(false, 4, 1), 7);
}

// Accepts the file for the kinds listed in g_accepting.
std::vector<eFirmwareType> g_accepting;
std::vector<eFirmwareType> g_asked;
// Stands in for the image check: the answer depends on the kind alone, so neither the device nor
// the file's content can influence which item is chosen.
bool accepts(Device&, const char*, eFirmwareType kind) {
  g_asked.push_back(kind);
  for (eFirmwareType k : g_accepting)
    if (k == kind) return true;
  return false;
}

// The device lists bootcode, PXE, MBI and PHY in that order. When PXE and MBI both accept, PXE
// comes first and gives -uba. No acceptor gives 15, and an accepted item that the family cannot
// take gives 104.
TEST_F(FlashCommandsTest, DeviceUpgradeUsesTheFirstItemThatAcceptsTheFile) {
  auto saved = oem::compatible_check();
  // The check is reached through a reference shared by the whole process, so the earlier function
  // is put back at the end for the tests that follow.
  oem::compatible_check() = accepts;
  struct Case {
    uint32_t family;
    std::vector<eFirmwareType> accepting;
    int result;
    const char* option;  // the option on the line, or null when none ran
  } cases[] = {
      {OVMAPI_NIC_483XX, {FW_PXE, FW_MBI}, 1, "-uba"},
      {OVMAPI_NIC_483XX, {FW_MBI}, 1, "-mbi"},
      {OVMAPI_NIC_483XX, {}, 15, nullptr},
      {OVMAPI_NIC_483XX, {FW_PHY}, 104, nullptr},  // PHY only on 46020
      {OVMAPI_NIC_46020, {FW_PHY}, 1, "-upg"},
      {2, {FW_BOOTCODE}, 104, nullptr},
  };
  for (const Case& k : cases) {
    g_accepting = k.accepting;
    g_asked.clear();
    engine_.calls.clear();
    // The buffer keeps the last line built, so it is emptied for each case; an empty buffer
    // afterwards then shows that no line was formed.
    memset(g_szUpgCommand, 0, sizeof g_szUpgCommand);
    Device d = device(k.family, {Firmware(FW_BOOTCODE, "1", "", "", ""),
                                 Firmware(FW_PXE, "1", "", "", ""), Firmware(FW_MBI, "1", "", "", ""),
                                 Firmware(FW_PHY, "1", "", "", "")});
    EXPECT_EQ(oem::DeviceUpgrade(d, image_.c_str(), false), k.result) << k.family;
    if (!k.option) {
      EXPECT_STREQ(g_szUpgCommand, "") << k.family;
      continue;
    }
    const std::vector<std::string> w = line();
    ASSERT_GE(w.size(), 2u);
    EXPECT_EQ(w[1], k.option);
  }
  oem::compatible_check() = saved;
}

TEST_F(FlashCommandsTest, TheServerMakersOption16AdaptersGetItSetAfterAnUpgrade) {
  auto saved = oem::compatible_check();
  oem::compatible_check() = accepts;
  g_accepting = {FW_BOOTCODE};
  // The ids are set on the globals before device() is called, since the device takes its copy
  // there.
  g_AdapterInfoEx.vendor_id = kEarlierVendorId;
  g_AdapterInfoEx.subsystem_vendor_id = kServerMakerSubVendorId;
  g_AdapterInfoEx.subsystem_id = presets::kOption16Subsystems[1];
  Device d = device(OVMAPI_NIC_483XX, {Firmware(FW_BOOTCODE, "1", "", "", "")});
  d.m_serviceName = "eth14";
  EXPECT_EQ(oem::DeviceUpgrade(d, image_.c_str(), true), 1);
  // The buffer holds the line last built, so finding the cfg line here shows that option 16 was
  // set after the upgrade and not before it.
  EXPECT_EQ(line(), (std::vector<std::string>{"cfg", "16=3"}));
  EXPECT_EQ(cap_.console().find("Failed to set"), std::string::npos);

  // The firmware landed: an option that is not written changes nothing of
  // the upgrade's result, and the log names the option and the board.
  engine_.on_cfg = [](testsupport::CfgCall&, FWUPG_CFG_DATA*) {
    error_handler(18);
    return 1;
  };
  EXPECT_EQ(oem::DeviceUpgrade(d, image_.c_str(), true), 1);
  EXPECT_EQ(line(), (std::vector<std::string>{"cfg", "16=3"}));
  EXPECT_NE(cap_.console().find("Failed to set option 16 (16=3) on eth14"), std::string::npos)
      << cap_.console();
  oem::compatible_check() = saved;
}

// A 3410 is refused here with 104, although its upgrade line does carry a recovery dump path. The
// single row at the end shows that the refused call ran no command.
TEST_F(FlashCommandsTest, DumpIsOnlyForTheTenGigabitFamilies) {
  Device d3410 = device(OVMAPI_NIC_3410, {});
  EXPECT_EQ(oem::DeviceDumpNVM(d3410, cap_.path("d").c_str()), 104);
  Device d46020 = device(OVMAPI_NIC_46020, {});
  EXPECT_EQ(oem::DeviceDumpNVM(d46020, cap_.path("d").c_str()), 0);
  EXPECT_EQ(engine_.rows(), std::vector<std::string>{"tcl_al_nvm_dump_cmd"});
}

TEST(CatalogueLookup, FileKindsGiveTheirAttributes) {
  kvNicFwData row;
  // Each field holds its own attribute name, so a returned value tells which column was read.
  for (int i = 0; i < KV_FIELD_COUNT; ++i) row.text[i] = kKvNicFwAttributes[i];
  _kvNicFwMap["46A0-1001"] = row;
  using namespace FwupgVm2;
  // MFW files share the bootcode columns, with true as with false. A kind without a column, such
  // as VPD, and an id not in the map both give an empty string.
  EXPECT_EQ(oem::GetKVVM2FWType("46A0-1001", FW_FILE_MFW, true), "bootcode");
  EXPECT_EQ(oem::GetKVVM2FWType("46A0-1001", FW_FILE_BOOTCODE, false), "bcFile");
  EXPECT_EQ(oem::GetKVVM2FWType("46A0-1001", FW_FILE_MFW, false), "bcFile");
  EXPECT_EQ(oem::GetKVVM2FWType("46A0-1001", FW_FILE_ISCSI, false), "iscsiFile");
  EXPECT_EQ(oem::GetKVVM2FWType("46A0-1001", FW_FILE_PHY, true), "phy");
  EXPECT_EQ(oem::GetKVVM2FWType("46A0-1001", FW_FILE_VPD, true), "");
  EXPECT_EQ(oem::GetKVVM2FWType("0000-0000", FW_FILE_MBI, true), "");
  // The map is global, so the row is removed before other tests look at it.
  _kvNicFwMap.clear();
}

}  // namespace
