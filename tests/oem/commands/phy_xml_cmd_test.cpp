// The phy and xml commands: their word rules, the family check made first,
// the image handed whole to the management API, and the export's status.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "oem/commands/command_seams.h"
#include "ovmapi.h"
#include "tests/support/engine_capture.h"
#include "tests/support/accepting_filter.h"
#include "tests/support/engine_fixture.h"

namespace {

using enginetest::FakeMgmt;
using enginetest::Interp;
using enginetest::select_adapter;

// Drives the phy and xml commands with fakes in place of the management API and the exporter, then
// checks the Tcl result, the code left in g_uUpgRetCode and the calls that got through. The
// fixture selects a 46020 adapter and writes a small image before each test, so a test needing
// another family selects it itself. The phy tests count WritePhyFirmware calls, while the xml test
// reads what a replacement export function stored in a global.
class PhyXmlTest : public enginetest::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    select_adapter(OVMAPI_NIC_46020);
    image_ = cap_.write("phy image.bin", "PHYIMAGE");
  }
  testsupport::AcceptingFilter filter_;
  testsupport::EngineCapture cap_;
  FakeMgmt api_;
  Interp interp_;
  std::string image_;
};

TEST_F(PhyXmlTest, PhyWordRulesAndTheFamilyCheck) {
  struct Case {
    uint32_t family;
    std::vector<std::string> words;
    uint32_t code;
  } cases[] = {
      {OVMAPI_NIC_46020, {"phy"}, 2},
      {OVMAPI_NIC_3410, {"phy"}, 2},
      {OVMAPI_NIC_3410, {"phy", "-upg", "IMG"}, 3},
      {OVMAPI_NIC_3410, {"phy", "bad words"}, 3},  // the family is looked at first
      {OVMAPI_NIC_46020, {"phy", "-UPG", "IMG"}, 2},
      {OVMAPI_NIC_483XX, {"phy", "-upg", "IMG", "more"}, 2},
      {OVMAPI_NIC_46020, {"phy", "-upg"}, 2},
      {OVMAPI_NIC_46020, {"phy", "-upg", "/nonexistent.bin"}, 63},
  };
  for (const Case& k : cases) {
    select_adapter(k.family);
    // Cleared for each row, since neighbouring rows expect the same code and a leftover 2 or 3
    // would let a row pass that recorded nothing.
    g_uUpgRetCode = 0;
    std::vector<std::string> w;
    // The image path is known only after SetUp, so the table holds the word IMG and the real path
    // is put in here.
    for (const std::string& x : k.words) w.push_back(x == "IMG" ? image_ : x);
    EXPECT_EQ(EvalCommandWords(interp_, w), TCL_ERROR) << w.size() << " words, " << k.family;
    EXPECT_EQ(g_uUpgRetCode, k.code) << w.size() << " words, " << k.family;
  }
  EXPECT_EQ(api_.count("WritePhyFirmware"), 0u);
}

TEST_F(PhyXmlTest, PhyWritesTheWholeImageAndAWriteFailureIs106) {
  ASSERT_EQ(EvalCommandWords(interp_, {"phy", "-upg", image_}), TCL_OK);
  ASSERT_EQ(api_.count("WritePhyFirmware"), 1u);
  // PHYIMAGE is 8 bytes, so a count of 8 means nothing was cut off or added.
  EXPECT_EQ(api_.only("WritePhyFirmware")[0].count, 8u);
  EXPECT_EQ(api_.only("WritePhyFirmware")[0].handle, 7u);

  // The fake fails with 8, yet 106 is expected below: the API's own status is not what the command
  // records.
  api_->WritePhyFirmware = [](uint32_t, const uint8_t*, uint32_t, const char*) { return 8u; };
  EXPECT_EQ(EvalCommandWords(interp_, {"phy", "-upg", image_}), TCL_ERROR);
  EXPECT_EQ(g_uUpgRetCode, 106u);
  EXPECT_FALSE(g_bIsEEPROMUpdate) << "the write goes around the bridge";
}

TEST_F(PhyXmlTest, PhyRefusedByTheFilterRecordsItsReason) {
  commands::ScopedSeams seams;
  seams->check_image = [](Tcl_Interp*, const char*, FwupgVm2::eFwFileType kind) {
    commands::FilterAnswer a;
    a.loaded = kind == FwupgVm2::FW_FILE_PHY;
    // No other check here uses 88, so finding it in g_uUpgRetCode shows it came from this answer.
    a.reason = 88;
    return a;
  };
  EXPECT_EQ(EvalCommandWords(interp_, {"phy", "-upg", image_}), TCL_ERROR);
  EXPECT_EQ(g_uUpgRetCode, 88u);
  EXPECT_EQ(api_.count("WritePhyFirmware"), 0u);
}

struct Export {
  int calls = 0;
  std::string title, xml, package;
  bool with_package = false;
  int status = 0;
} g_export;

int record_export(const char* title, const char* xml, const char* package) {
  ++g_export.calls;
  g_export.title = title;
  g_export.xml = xml;
  // Kept apart from the text, because a null package and an empty one would both be stored as an
  // empty string.
  g_export.with_package = package != nullptr;
  g_export.package = package ? package : "";
  return g_export.status;
}

TEST_F(PhyXmlTest, XmlHelpEmptyNameAndTheExportsArguments) {
  commands::ScopedSeams seams;
  seams->export_xml = record_export;
  // The record is global and outlives a test, so counts and status start afresh here.
  g_export = {};
  EXPECT_EQ(EvalCommandWords(interp_, {"xml", "HELP"}), TCL_OK);
  EXPECT_EQ(EvalCommandWords(interp_, {"xml", "?"}), TCL_OK);
  EXPECT_EQ(g_export.calls, 0);
  EXPECT_EQ(EvalCommandWords(interp_, {"xml", ""}), 1) << "no export for an empty name";
  EXPECT_EQ(g_export.calls, 0);

  ASSERT_EQ(EvalCommandWords(interp_, {"xml", "out.xml"}), TCL_OK);
  EXPECT_EQ(g_export.title, "KV FwUpg Library Test Application");
  EXPECT_FALSE(g_export.with_package);
  ASSERT_EQ(EvalCommandWords(interp_, {"xml", "out.xml", "pkg.bin", "ignored"}), TCL_OK);
  EXPECT_EQ(g_export.xml, "out.xml");
  EXPECT_EQ(g_export.package, "pkg.bin");

  g_export.status = 9;
  g_uUpgRetCode = 0;
  Tcl_Obj* objv[2] = {Tcl_NewStringObj("xml", -1), Tcl_NewStringObj("out.xml", -1)};
  // New Tcl objects start with a count of zero; holding a reference keeps them alive through the
  // direct call until the matching release.
  for (Tcl_Obj* o : objv) Tcl_IncrRefCount(o);
  EXPECT_EQ(FWUPG_ExportToXml_Cmd(nullptr, interp_, 2, objv), 9) << "the status is the result";
  for (Tcl_Obj* o : objv) Tcl_DecrRefCount(o);
  EXPECT_EQ(g_uUpgRetCode, 0u) << "no engine code for a failed export";
}

}  // namespace
