// The configuration commands against a scripted engine: the row each form
// of cfg builds, the operation each family gets, update_cfg's engine
// command, and the option functions (one through the real quit command).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "oem/commands/commands.h"
#include "oem/commands/preset_adapters.h"
#include "ovmapi.h"
#include "tests/support/engine_capture.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/scripted_engine.h"

namespace {

using enginetest::FakeMgmt;
using enginetest::Interp;
using enginetest::select_adapter;
using testsupport::ScriptedEngine;

// Tests reach the command through the interpreter with cfg() or call its handler with cfg_proc().
// The scripted engine records each configuration call it gets, and on_cfg decides what the call
// answers.
class CfgCmdTest : public enginetest::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    // Tests that do not select another family run on this one, which is why they see the _w8
    // operations.
    select_adapter(OVMAPI_NIC_483XX);
  }
  // The arguments stay separate words, so one with spaces or tabs, such as a -vpdyb list, reaches
  // the command whole.
  int cfg(std::vector<std::string> words) {
    words.insert(words.begin(), "cfg");
    return EvalCommandWords(interp_, words);
  }
  // The handler itself, for completion codes other than TCL_OK and
  // TCL_ERROR (an evaluation turns those into TCL_ERROR).
  int cfg_proc(const std::vector<std::string>& words) {
    std::vector<Tcl_Obj*> objv = {Tcl_NewStringObj("cfg", -1)};
    for (const std::string& w : words) objv.push_back(Tcl_NewStringObj(w.c_str(), -1));
    // A new Tcl object starts with no references. Holding one here keeps it alive through the call
    // even if the handler takes and drops its own, and the release below then frees it.
    for (Tcl_Obj* o : objv) Tcl_IncrRefCount(o);
    const int rc = FWUPG_NvmCfg_Cmd(nullptr, interp_, int(objv.size()), objv.data());
    for (Tcl_Obj* o : objv) Tcl_DecrRefCount(o);
    return rc;
  }
  // There must have been an engine call: back() on an empty list is undefined. Tests expecting a
  // refusal check that the list is empty instead.
  const testsupport::CfgCall& last() const { return engine_.cfg_calls.back(); }

  FakeMgmt api_;
  Interp interp_;
  ScriptedEngine engine_;
};

TEST(HexadecimalText, DigitsThenHexAfterZeroX) {
  // Letters a to f count as digits only after a leading 0x or 0X. An empty text and a bare "0x"
  // pass too, so a true result does not promise that there is a digit.
  struct Case {
    const char* text;
    bool valid;
  } cases[] = {{"", true},      {"31", true},     {"0x1F", true}, {"0X1f", true},
               {"010", true},   {"1g", false},    {"x1", false},  {"1x1", false},
               {"0x1g", false}, {"-1", false},    {"0x", true}};
  for (const Case& k : cases) EXPECT_EQ(IsValidHexaDecimalStr(k.text), k.valid) << k.text;
  // The longest text accepted is 127 characters; 128 valid digits are already refused.
  EXPECT_TRUE(IsValidHexaDecimalStr(std::string(127, '1').c_str()));
  EXPECT_FALSE(IsValidHexaDecimalStr(std::string(128, '1').c_str()));
}

TEST_F(CfgCmdTest, ShowFormsNameTheOptionByNumberOrName) {
  // Numbers follow C prefixes: #0x1F is 31, #010 is octal 8 and #12 is 12. A name adds 0x4000 and
  // a bit of its own to the show flag 0x80, so fec_force_mode gives 0x1000000 + 0x4000 + 0x80 =
  // 0x1004080. Names are matched by case.
  struct Case {
    const char* word;
    int rc;
    uint32_t code;
    uint64_t flag;
    uint32_t id;
  } cases[] = {
      {"#0x1F", TCL_OK, 0, 0x80, 31},
      {"#010", TCL_OK, 0, 0x80, 8},
      {"#12", TCL_OK, 0, 0x80, 12},
      {"#1g", TCL_ERROR, 2, 0, 0},
      {"fec_force_mode", TCL_OK, 0, 0x1004080, 145},
      {"fec_an_mode", TCL_OK, 0, 0x2004080, 212},
      {"keenlink", TCL_OK, 0, 0x4004080, 239},
      {"Keenlink", TCL_ERROR, 2, 0, 0},
  };
  for (const Case& k : cases) {
    // Both are cleared for each row, so that a call or code left by the row before cannot satisfy
    // this row's checks.
    engine_.cfg_calls.clear();
    g_uUpgRetCode = 0;
    EXPECT_EQ(cfg({"-show", k.word}), k.rc) << k.word;
    EXPECT_EQ(g_uUpgRetCode, k.code) << k.word;
    if (k.rc != TCL_OK) {
      EXPECT_TRUE(engine_.cfg_calls.empty()) << k.word;
      continue;
    }
    ASSERT_EQ(engine_.cfg_calls.size(), 1u);
    EXPECT_EQ(last().op, "show_nvm_cfg_w8");
    EXPECT_EQ(last().row.flag, k.flag) << k.word;
    EXPECT_EQ(last().row.option_id, k.id) << k.word;
    EXPECT_EQ(last().row.value, 0x10u);
  }
}

TEST_F(CfgCmdTest, AShownRowIsKeptOnlyWhenTheShowSucceeds) {
  engine_.on_cfg = [](testsupport::CfgCall&, FWUPG_CFG_DATA* rows) {
    rows[0].value = 77;
    return 0;
  };
  ASSERT_EQ(cfg({"-show", "#5"}), TCL_OK);
  EXPECT_EQ(gcfg_data.value, 77u);
  engine_.on_cfg = [](testsupport::CfgCall&, FWUPG_CFG_DATA* rows) {
    // The engine fills in the row and still reports failure, so this 99 must not replace the 77
    // kept from the show before.
    rows[0].value = 99;
    return 36;
  };
  EXPECT_EQ(cfg_proc({"-show", "#6"}), 36) << "the operation's result is the completion code";
  EXPECT_EQ(g_uUpgRetCode, 36u) << "and the engine result, as it left none";
  EXPECT_EQ(gcfg_data.value, 77u);
}

TEST_F(CfgCmdTest, SettingWordsBuildTheRow) {
  // An id that is no number, as in "abc=4", sets option 0, and -noreset leaves no trace in the
  // row. A -vpdv0 version needs three or four parts. The -vpdyb text starts with a count byte: "0a
  // 1B\tff" becomes 03 0A 1B FF. A value ends at its first character that is not hex, so "3zz"
  // gives 3, but "zz" has no digit and the list is refused.
  struct Case {
    std::vector<std::string> words;
    int rc;
    uint64_t flag;
    uint32_t id;
    uint64_t value;
    std::string text;
  } cases[] = {
      {{"12=3"}, TCL_OK, 0x4000, 12, 3, ""},
      {{"-noreset", "12=3"}, TCL_OK, 0x4000, 12, 3, ""},
      {{"0x10=010"}, TCL_OK, 0x4000, 16, 8, ""},
      {{"7=1=5"}, TCL_OK, 0x4000, 7, 5, ""},  // the value after the last '='
      {{"abc=4"}, TCL_OK, 0x4000, 0, 4, ""},
      {{"12"}, TCL_ERROR, 0, 0, 0, ""},
      {{"-noreset"}, TCL_ERROR, 0, 0, 0, ""},
      {{"-vpdv0", "7.1.2"}, TCL_OK, 0x2000000, 0, 0, "7.1.2"},
      {{"-vpdv0", "7.1.2.4"}, TCL_OK, 0x2000000, 0, 0, "7.1.2.4"},
      {{"-vpdv0", "7.1"}, TCL_ERROR, 0, 0, 0, ""},
      {{"-vpdv0", "7.1.2.4.5"}, TCL_ERROR, 0, 0, 0, ""},
      {{"-vpdv0"}, TCL_ERROR, 0, 0, 0, ""},
      {{"-vpdyb", "0a 1B\tff"}, TCL_OK, 0x8000000, 0, 0, std::string("\x03\x0A\x1B\xFF", 4)},
      {{"-vpdyb", "0x12 3zz"}, TCL_OK, 0x8000000, 0, 0, std::string("\x02\x12\x03", 3)},
      {{"-vpdyb", "12 zz"}, TCL_ERROR, 0, 0, 0, ""},
  };
  for (const Case& k : cases) {
    engine_.cfg_calls.clear();
    g_uUpgRetCode = 0;
    const std::string what = k.words[0] + (k.words.size() > 1 ? " " + k.words[1] : "");
    EXPECT_EQ(cfg(k.words), k.rc) << what;
    if (k.rc != TCL_OK) {
      // Every malformed form gives the same code, 2, and is refused before the engine is called.
      EXPECT_EQ(g_uUpgRetCode, 2u) << what;
      EXPECT_TRUE(engine_.cfg_calls.empty()) << what;
      continue;
    }
    ASSERT_EQ(engine_.cfg_calls.size(), 1u) << what;
    EXPECT_EQ(last().row.flag, k.flag) << what;
    EXPECT_EQ(last().row.option_id, k.id) << what;
    EXPECT_EQ(last().row.value, k.value) << what;
    EXPECT_EQ(last().text, k.text) << what;
  }
}

TEST_F(CfgCmdTest, YbListOfMoreThan255ValuesIsRefused) {
  std::string list;
  for (int i = 0; i < 256; ++i) list += "1 ";
  EXPECT_EQ(cfg({"-vpdyb", list}), TCL_ERROR);
  EXPECT_EQ(g_uUpgRetCode, 2u);
  // Each value takes two characters, "1 ", so 510 characters leave exactly 255 values, the most
  // that the single count byte can express.
  list.resize(255 * 2);
  EXPECT_EQ(cfg({"-vpdyb", list}), TCL_OK);
  // The cast matters: where char is signed, the byte 0xFF would read as -1 and not as 255.
  EXPECT_EQ(static_cast<uint8_t>(last().text[0]), 255u);
}

TEST_F(CfgCmdTest, PresetAdaptersTakeTwoOptionsByFlag) {
  g_AdapterInfoEx.vendor_id = kOrvaneVendorId;
  g_AdapterInfoEx.subsystem_vendor_id = kServerMakerSubVendorId2;
  g_AdapterInfoEx.device_id = presets::kPresetDevices[1];
  g_AdapterInfoEx.subsystem_id = presets::kPresetSubsystems[0];
  // On a preset adapter the numbers 4 and 536870912 are themselves the flag, the second being
  // 0x20000000. Any other number, such as 5, sets the ordinary by-id flag 0x4000.
  ASSERT_EQ(cfg({"4=1"}), TCL_OK);
  EXPECT_EQ(last().row.flag, 4u);
  ASSERT_EQ(cfg({"536870912=1"}), TCL_OK);
  EXPECT_EQ(last().row.flag, 0x20000000u);
  ASSERT_EQ(cfg({"5=1"}), TCL_OK);
  EXPECT_EQ(last().row.flag, 0x4000u);
  // Changing the subsystem ID alone is enough to lose the preset treatment.
  g_AdapterInfoEx.subsystem_id = 0x9999;
  ASSERT_EQ(cfg({"4=1"}), TCL_OK);
  EXPECT_EQ(last().row.flag, 0x4000u) << "other adapters set option 4 by id";
}

TEST_F(CfgCmdTest, EachFamilyGetsItsOwnOperation) {
  // The last two rows share a family, so only the adapter flag decides between their operations.
  struct Case {
    uint32_t family;
    uint32_t flags;
    const char* op;
  } cases[] = {{OVMAPI_NIC_3410, 0, "set_nvm_cfg"},
               {OVMAPI_NIC_46020, 0, "set_nvm_cfg_46020"},
               {OVMAPI_NIC_483XX, 0, "set_nvm_cfg_w8"},
               {OVMAPI_NIC_483XX, OVMAPI_FLAG_FINCHP, "set_nvm_cfg_w8_finchp"}};
  for (const Case& k : cases) {
    select_adapter(k.family, 7, k.flags);
    g_TslyAdapterInfoEx.mf_mode = 3;
    // 42 is neither TCL_OK nor TCL_ERROR, so getting it back shows that the engine's own result is
    // passed on.
    engine_.on_cfg = [](testsupport::CfgCall&, FWUPG_CFG_DATA*) { return 42; };
    EXPECT_EQ(cfg_proc({"1=2"}), 42) << k.op;
    EXPECT_EQ(last().op, k.op);
    if (k.family == OVMAPI_NIC_46020) {
      // The 46020 operation is also given the adapter's mf_mode, while the two 483XX ones are
      // given the number of rows.
      EXPECT_EQ(last().mf_mode, 3u);
    }
    if (k.family == OVMAPI_NIC_483XX) {
      EXPECT_EQ(last().count, 1u);
    }
  }
  // A family without an operation ends with code 60 before the engine is reached.
  select_adapter(2);
  engine_.cfg_calls.clear();
  EXPECT_EQ(cfg({"1=2"}), TCL_ERROR);
  EXPECT_EQ(g_uUpgRetCode, 60u);
  EXPECT_TRUE(engine_.cfg_calls.empty());
}

TEST_F(CfgCmdTest, UpdateCfgPassesForceAndTheFilesAsWords) {
  testsupport::EngineCapture cap;
  // Spaces, brackets and dollar signs mean something to Tcl. The names would be split or
  // substituted if the engine command were put together as one string.
  const std::string a = cap.write("nvm cfg [1].bin", "A");
  const std::string b = cap.write("def$cfg.bin", "B");
  ASSERT_EQ(EvalCommandWords(interp_, {"update_cfg", a, "-f", b}), TCL_OK);
  ASSERT_EQ(engine_.calls.size(), 1u);
  EXPECT_EQ(engine_.calls[0].name, "tcl_al_nvm_cfg_upgrade_cmd");
  // -f is accepted between the files but handed on as -F in front of them, and the files keep
  // their order.
  EXPECT_EQ(engine_.calls[0].words, (std::vector<std::string>{"_update_cfg", "-F", a, b}));

  engine_.calls.clear();
  // The codes tell the refusals apart: 63 for a file that does not exist, 2 for a missing argument
  // and 60 for a family without this command. None of them reaches the engine.
  EXPECT_EQ(EvalCommandWords(interp_, {"update_cfg", a, cap.path("missing")}), TCL_ERROR);
  EXPECT_EQ(g_uUpgRetCode, 63u);
  EXPECT_EQ(EvalCommandWords(interp_, {"update_cfg", a}), TCL_ERROR);
  EXPECT_EQ(g_uUpgRetCode, 2u);
  select_adapter(OVMAPI_NIC_46020);
  EXPECT_EQ(EvalCommandWords(interp_, {"update_cfg", a, b}), TCL_ERROR);
  EXPECT_EQ(g_uUpgRetCode, 60u);
  EXPECT_EQ(EvalCommandWords(interp_, {"_update_cfg", a, b}), TCL_ERROR);
  EXPECT_EQ(g_uUpgRetCode, 60u);
  EXPECT_TRUE(engine_.calls.empty());
}

TEST_F(CfgCmdTest, ReadingSeveralOptionsKeepsTheOnesThatAnswer) {
  engine_.on_cfg = [](testsupport::CfgCall& c, FWUPG_CFG_DATA* rows) {
    if (c.row.option_id == 2) return 36;
    rows[0].value = c.row.option_id * 10;
    return 0;
  };
  const int ids[3] = {1, 2, 3};
  int values[3] = {-1, -1, -1};
  // One failing option makes the whole result 1 but does not stop the loop: option 3 is still read
  // after option 2 failed, and the failed slot keeps its -1.
  EXPECT_EQ(GetNvmCfgOptionsByNumber(ids, values, 3), 1);
  EXPECT_EQ(values[0], 10);
  EXPECT_EQ(values[1], -1);
  EXPECT_EQ(values[2], 30);
  int one = -1;
  EXPECT_EQ(GetNvmCfgOptionByNumber(3, &one), 0);
  EXPECT_EQ(one, 30);
  EXPECT_EQ(GetNvmCfgOptionByName("keenlink", &one), 0);
  // The name stands for option 239, and the engine answers with ten times the id.
  EXPECT_EQ(one, 2390);
  EXPECT_EQ(GetNvmCfgOptionByNumber(2, &one), 1);
  // A failed read leaves the caller's variable alone, so it still holds the value from the read
  // before.
  EXPECT_EQ(one, 2390);
  EXPECT_EQ(GetNvmCfgOptionByNumber(2, nullptr), 1);
  EXPECT_EQ(GetNvmCfgOptionsByNumber(ids, nullptr, 3), 1);
}

TEST_F(CfgCmdTest, ExFunctionsHoldTheAdapterOnlyForTheirCallAndNeverRestart) {
  engine_.on_cfg = [](testsupport::CfgCall&, FWUPG_CFG_DATA*) { return 95; };
  FWUPG_CFG_DATA rows[2] = {};
  EXPECT_EQ(SetNvmCfgOptionsByNumberEx(rows, 2), 0) << "95 counts as success for the setter";
  EXPECT_EQ(GetNvmCfgOptionsByNumberEx(rows, 2), 1) << "but not for the reader";
  // Both rows go to the engine in one call, not one call for each row.
  EXPECT_EQ(engine_.cfg_calls[0].count, 2u);
  // Two calls were made, one setter and one reader, and each attaches to the adapter and lets it
  // go once.
  EXPECT_EQ(api_.count("InitDiag"), 2u);
  EXPECT_EQ(api_.count("UnInitDiag"), 2u);
  EXPECT_EQ(api_.count("EnableDevice"), 0u);
  EXPECT_FALSE(g_bIsInDiag);
  EXPECT_EQ(SetNvmCfgOptionsByNumberEx(nullptr, 2), 1);
  EXPECT_EQ(GetNvmCfgOptionsByNumberEx(rows, 0), 1);
  // When the adapter cannot be put into diagnostic mode, the setter reports failure.
  api_.init_diag_status = 1;
  EXPECT_EQ(SetNvmCfgOptionsByNumberEx(rows, 1), 1);
}

TEST_F(CfgCmdTest, NoresetOfTheSetterReachesTheQuitCommand) {
  // Family 3410 other than chip 3414 restarts after a write unless told not to.
  select_adapter(OVMAPI_NIC_3410, 7, 0, 0x34100000);
  strcpy(g_AdapterInfoEx.driver_name, "velk");
  // The engine really writes an NVM word here, because a restart is due only after a write.
  engine_.on_cfg = [](testsupport::CfgCall&, FWUPG_CFG_DATA*) {
    uint32_t v = 1;
    return static_cast<int>(td_write_nv_mem32(0, 0x100, v, false));
  };
  // The first argument is the no-reset choice, followed by the option and its value.
  EXPECT_TRUE(SetNvmCfgOptionByNumber(true, 12, 3));
  EXPECT_EQ(engine_.cfg_calls.back().row.option_id, 12u);
  EXPECT_EQ(api_.count("EnableDevice"), 0u) << "-noreset keeps the adapter running";
  EXPECT_TRUE(SetNvmCfgOptionByNumber(false, 12, 3));
  // The count runs on from the first call, which added nothing, so this one restart belongs to the
  // call without no-reset.
  EXPECT_EQ(api_.count("EnableDevice"), 1u);
}

}  // namespace
