// The vpd read, write and show commands in a real interpreter of the
// library, on a fake 10G line NVM: the store chosen by IS_VPD_IMAGE, the
// words as Tcl objects (YB data as a byte array), results in the
// interpreter, and a failed image write that must not lose the stored VPD.
#include <gtest/gtest.h>
#include <tcl.h>

#include <cstring>
#include <string>
#include <vector>

#include "formats/vpd_image.h"
#include "tcl_diag/diag/nvm46020/vpd_tcl_cmds.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/engine_capture.h"
#include "tests/support/vpd_builder.h"

namespace {

using testsupport::EngineCapture;
using testsupport::FakeVpdNvm;
using testsupport::VpdBytes;

// "vpd read|write|show ...": hands the words from the subcommand on, as the
// NVM tool commands do with the word list of a vpd command.
int vpd_proc(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  // Without a subcommand word there is no objv[1] to read, so the count is checked first.
  if (objc < 2) return TCL_ERROR;
  const std::string sub = Tcl_GetString(objv[1]);
  // Stays 1 when no subcommand matches, so an unknown word ends in TCL_ERROR with no text set
  // here.
  int rc = 1;
  // Dropping the leading "vpd" makes the subcommand word 0: "vpd read PN" arrives as the two words
  // read and PN, the same shape that call() builds by hand.
  if (sub == "read") rc = tcl_al_vpd_read_cmd(interp, objc - 1, objv + 1);
  if (sub == "write") rc = tcl_al_vpd_write_cmd(interp, objc - 1, objv + 1);
  if (sub == "show") rc = tcl_al_vpd_show_cmd(interp, objc - 1, objv + 1);
  return rc == 0 ? TCL_OK : TCL_ERROR;
}

// Fixture that starts on the block store, holding just a product name and a PN. A test that wants
// the image store has to switch with use_image_store() and fill the image with set_image() itself.
class VpdTclCommands : public testing::Test {
 protected:
  VpdTclCommands() : use(nvm) {
    Tcl_CreateObjCommand(interp, "vpd", vpd_proc, nullptr, nullptr);
    nvm.set_block(testsupport::vpd_block("Board", {{"PN", "BLOCK-PN"}}));
  }

  // TCL_OK (0) when the command gave 0.
  int eval(const std::string& script) {
    // Length -1 makes Tcl read up to the terminating NUL, so a script cannot carry zero bytes
    // itself; tests that need them build them inside Tcl with binary format.
    return Tcl_EvalEx(interp, script.c_str(), -1, TCL_EVAL_GLOBAL);
  }
  // A failed ASSERT leaves this helper but not the calling test, which would carry on.
  void use_image_store() { ASSERT_EQ(eval("set ::toe(IS_VPD_IMAGE) 1"), TCL_OK); }
  std::string result() const { return interp.result(); }

  // Calls a command directly with words made of the texts.
  int call(int (*cmd)(Tcl_Interp*, int, Tcl_Obj* const[]), const std::vector<std::string>& texts) {
    std::vector<Tcl_Obj*> words;
    for (const std::string& t : texts) {
      words.push_back(Tcl_NewStringObj(t.data(), static_cast<int>(t.size())));
      // A new Tcl object has a count of zero. Holding a reference keeps the words alive if the
      // command takes and drops one of its own; the loop after the call releases them.
      Tcl_IncrRefCount(words.back());
    }
    const int rc = cmd(interp, static_cast<int>(words.size()), words.data());
    for (Tcl_Obj* w : words) Tcl_DecrRefCount(w);
    return rc;
  }

  // Decodes what the fake NVM holds now, so tests check stored fields and not just the command's
  // answer. The check is an EXPECT because ASSERT needs a function returning void.
  _vpd_table_t stored_table() {
    _vpd_table_t t;
    std::string why;
    const VpdBytes img = nvm.image();
    EXPECT_EQ(vpd_table_from_image(img.data(), img.size(), &t, why), 0) << why;
    return t;
  }

  EngineCapture cap;
  FakeVpdNvm nvm;
  // Built from nvm, so it must stay declared after it; members are destroyed in reverse order, so
  // nvm also outlives it.
  diag::ScopedCommonNvm use;
  enginetest::Interp interp;
};

// Both stores hold a PN with different text, so the value read tells which store was used. Any
// nonzero number picks the image, "yes" does not although Tcl takes it as true, and the ::toe
// element wins over the global variable.
TEST_F(VpdTclCommands, StoreFollowsIsVpdImageReadAsANumber) {
  nvm.set_image(testsupport::vpd_image("ADAPTER", {{"PN", "IMAGE-PN"}}, 64));
  struct Case {
    const char* setup;
    const char* pn;
  } cases[] = {
      {"", "BLOCK-PN"},
      {"set ::toe(IS_VPD_IMAGE) 1", "IMAGE-PN"},
      {"set ::toe(IS_VPD_IMAGE) 0x2", "IMAGE-PN"},
      {"set ::toe(IS_VPD_IMAGE) 0", "BLOCK-PN"},
      {"set ::toe(IS_VPD_IMAGE) yes", "BLOCK-PN"},
      // The adapter selection publishes the flag as a global variable.
      {"set ::IS_VPD_IMAGE 1", "IMAGE-PN"},
      {"set ::IS_VPD_IMAGE 1; set ::toe(IS_VPD_IMAGE) 0", "BLOCK-PN"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setup);
    // Clears both places so that no case inherits the flag of the one before; -nocomplain is
    // needed as neither exists in the first round.
    ASSERT_EQ(eval("unset -nocomplain ::toe ::IS_VPD_IMAGE"), TCL_OK);
    ASSERT_EQ(eval(c.setup), TCL_OK);
    ASSERT_EQ(eval("vpd read pn"), TCL_OK);
    EXPECT_EQ(result(), c.pn);
  }
}

// Reading an absent or unknown field still returns TCL_OK, with the explanation as the result, so
// a script cannot tell it from a value by the return code.
TEST_F(VpdTclCommands, BlockReadGivesTheDoesNotExistTexts) {
  struct Case {
    const char* script;
    const char* text;
  } cases[] = {
      {"vpd read SN", "VPD field serial_number does not exist"},
      {"vpd read EC", "VPD field ec_number does not exist"},
      {"vpd read v0", "VPD field v0 does not exist"},
      {"vpd read PRODUCT_NAME", "Board"},
      {"vpd read FN", "Unknown VPD field"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    EXPECT_EQ(eval(c.script), TCL_OK);
    EXPECT_EQ(result(), c.text);
  }
  EXPECT_EQ(cap.messages(), "");
}

// Uses call() and not eval(), because Tcl clears the result before it runs a command from a
// script, which would hide the difference between resetting and appending.
TEST_F(VpdTclCommands, ReadResetsTheResultWriteAppendsToIt) {
  Tcl_SetObjResult(interp, Tcl_NewStringObj("earlier ", -1));
  EXPECT_EQ(call(tcl_al_vpd_read_cmd, {"read", "PN"}), 0);
  EXPECT_EQ(result(), "BLOCK-PN");
  Tcl_SetObjResult(interp, Tcl_NewStringObj("earlier ", -1));
  EXPECT_EQ(call(tcl_al_vpd_write_cmd, {"write", "FN", "x"}), 1);
  EXPECT_EQ(result(), "earlier Unknown VPD field");
  // Wrong word counts: 1, nothing said, the result left alone.
  Tcl_SetObjResult(interp, Tcl_NewStringObj("kept", -1));
  EXPECT_EQ(call(tcl_al_vpd_read_cmd, {"read"}), 1);
  EXPECT_EQ(call(tcl_al_vpd_read_cmd, {"read", "PN", "x"}), 1);
  EXPECT_EQ(call(tcl_al_vpd_write_cmd, {"write", "PN"}), 1);
  EXPECT_EQ(call(tcl_al_vpd_show_cmd, {"show", "a", "b"}), 1);
  EXPECT_EQ(result(), "kept");
  EXPECT_EQ(cap.messages(), "");
  // The counter covers the whole test, so an NVRAM read in one of the calls with a wrong word
  // count would push it above 2.
  EXPECT_EQ(nvm.read_nvram_calls, 2);
}

TEST_F(VpdTclCommands, RefusedNameGoesToTheMessageHook) {
  // The name is given in lower case but reported as Q1, so it is upper-cased before the check.
  EXPECT_EQ(eval("vpd write q1 x"), TCL_ERROR);
  EXPECT_EQ(cap.messages(),
            "vpd write failed! field name Q1 is incorrect\n"
            "field name should be PN/EC/MN/SN/YA/FN/CC/FC/YB/Vx or PRODUCT_NAME\n");
}

TEST_F(VpdTclCommands, YbIsWrittenAndReadAsBytes) {
  use_image_store();
  nvm.set_image(testsupport::vpd_image("ADAPTER", {{"PN", "123"}}, 64));
  // Bytes above 0x7f stay single bytes, not their UTF-8 form.
  ASSERT_EQ(eval("vpd write yb [binary format H* 01ff8000]"), TCL_OK) << result();
  // PN keeps index 0 and the new YB field follows at index 1. In UTF-8, ff and 80 would take two
  // bytes each and the length would not be 4.
  const _vpd_table_t t = stored_table();
  ASSERT_EQ(t.num_keywords, 2u);
  EXPECT_STREQ(t.keywords[1].keyword, "YB");
  ASSERT_EQ(t.keywords[1].length, 4);
  // The length is passed explicitly because the data ends in a zero byte, where a C string compare
  // would stop.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(t.keywords[1].data), 4),
            std::string("\x01\xff\x80\x00", 4));
  ASSERT_EQ(eval("binary scan [vpd read YB] H* hex; set hex"), TCL_OK) << result();
  EXPECT_EQ(result(), "01ff8000");
}

TEST_F(VpdTclCommands, YbOf251BytesIsRefusedIn250Fits) {
  use_image_store();
  nvm.set_image(testsupport::vpd_image("ADAPTER", {{"PN", "123"}}, 64));
  // binary format pads the empty string with zero bytes up to the given count, here 251.
  EXPECT_EQ(eval("vpd write YB [binary format a251 {}]"), TCL_ERROR);
  EXPECT_EQ(cap.messages(), "field data exceeds the maximum length allowed 250 \n");
  // No programming was attempted, so the refusal comes before the NVM is touched.
  EXPECT_TRUE(nvm.prog_image_sizes.empty());
  // Captured messages pile up, so the refusal text must go before the successful write is checked
  // for silence.
  cap.clear();
  ASSERT_EQ(eval("vpd write YB [binary format a250 {}]"), TCL_OK) << result();
  EXPECT_EQ(cap.messages(), "");
  EXPECT_EQ(stored_table().keywords[1].length, 250);
}

TEST_F(VpdTclCommands, NewV9SlotIsAddedAndTheImageReprogrammed) {
  use_image_store();
  nvm.set_image(testsupport::vpd_image("ADAPTER", {{"PN", "123"}}, 64));
  ASSERT_EQ(eval("vpd write V9 nine"), TCL_OK) << result();
  // This text is left as the result even though the write succeeds.
  EXPECT_EQ(result(), "VPD tag not found. Adding a new VDP tag ..");
  EXPECT_EQ(nvm.delete_calls, 1);
  // By the sum in the next test the table needs 7 + 3 + 3 + 6 + 7 + 6 = 32 bytes, which fits the
  // declared 64. The size therefore stays, and 64 + 4 = 68 bytes are programmed.
  EXPECT_EQ(nvm.prog_image_sizes, (std::vector<uint32_t>{68}));
  ASSERT_EQ(eval("vpd read V9"), TCL_OK);
  EXPECT_EQ(result(), "nine");
}

TEST_F(VpdTclCommands, StoredSize96WithNeed100Programs108Bytes) {
  use_image_store();
  // Declared size 96; PN of 78 makes the table need 7 + 3 + 3 + 81 + 6 = 100.
  nvm.set_image(testsupport::vpd_image("ADAPTER", {{"PN", std::string(74, 'p')}}, 96));
  ASSERT_EQ(eval("vpd write PN " + std::string(78, 'q')), TCL_OK) << result();
  EXPECT_EQ(nvm.prog_image_sizes, (std::vector<uint32_t>{108}));
  const VpdBytes img = nvm.image();
  ASSERT_EQ(img.size(), 108u);
  // VPD size 104: VPD-R length 104 - 7 - 7, the end tag at 3 + 104.
  EXPECT_EQ(img[14], 0x90);
  // The length is stored low byte first. Its 90 bytes take up 17 to 106, which puts the end tag at
  // 107, the last byte of the image.
  EXPECT_EQ(img[15] | img[16] << 8, 90);
  EXPECT_EQ(img[107], 0x78);
}

TEST_F(VpdTclCommands, FailedImageWriteKeepsTheOldVpd) {
  use_image_store();
  const VpdBytes old = testsupport::vpd_image("ADAPTER", {{"PN", "123"}, {"SN", "S1"}}, 64);
  nvm.set_image(old);
  nvm.fail_prog_image = 1;
  EXPECT_EQ(eval("vpd write SN S2"), TCL_ERROR);
  EXPECT_EQ(result(), "Failed to program updated VPD image !!");
  // The new image was tried once, then the old one written back.
  EXPECT_EQ(nvm.prog_image_sizes, (std::vector<uint32_t>{68, 68}));
  ASSERT_TRUE(nvm.image_present());
  EXPECT_EQ(nvm.image(), old);
  ASSERT_EQ(eval("vpd read SN"), TCL_OK);
  EXPECT_EQ(result(), "S1");
}

TEST_F(VpdTclCommands, BlockWriteReprogramsAndRefusesWhatTheBlockCannotHold) {
  ASSERT_EQ(eval("vpd write sn SERIAL-1"), TCL_OK) << result();
  EXPECT_EQ(nvm.program_nvm_calls, 1);
  ASSERT_EQ(eval("vpd read SN"), TCL_OK);
  EXPECT_EQ(result(), "SERIAL-1");
  // Copied after the good write, so the final compare shows that neither refused write changed the
  // block.
  const VpdBytes block = nvm.block();
  EXPECT_EQ(eval("vpd write FN x"), TCL_ERROR);
  EXPECT_EQ(result(), "Unknown VPD field");
  // 17 characters, too many for PN in the block store, whereas the image store takes a PN of 78 in
  // an earlier test.
  EXPECT_EQ(eval("vpd write PN 12345678901234567"), TCL_ERROR);
  EXPECT_EQ(result(), "Input is too long for VPD PN field !");
  EXPECT_EQ(nvm.block(), block);
}

TEST_F(VpdTclCommands, ShowPrintsOnTheConsole) {
  use_image_store();
  nvm.set_image(testsupport::vpd_image("ADAPTER", {{"PN", "123"}}, 64));
  ASSERT_EQ(eval("vpd show"), TCL_OK);
  // The listing goes to the console; on failure the explanation is in the interpreter result
  // instead.
  EXPECT_EQ(cap.console(), "VPD information: \n\nPRODUCT_NAME = ADAPTER\n\nPN = 123\n\n");
  nvm.no_vpd_row = true;
  EXPECT_EQ(eval("vpd show"), TCL_ERROR);
  EXPECT_EQ(result(), "Get VPD image offset and length failed!");
}

}  // namespace
