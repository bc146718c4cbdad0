// The NVM tool commands (CRC, directory, dump, user block, VLAN table) on
// an in-memory 10G line NVM, called through the engine facade as the
// interpreter calls them, with the console and message texts captured.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "oem/engine/engine_facade.h"
#include "tests/support/engine_capture.h"
#include "tests/support/nvm46020_engine_fixture.h"
#include "formats/reg_dump.h"
#include "tests/support/tcl_words.h"
#include "tests/support/w8_engine_fixture.h"

namespace testsupport {

class NvmTool46020 : public Nvm46020Engine {
 protected:
  // A two-port board: the port-mode registers the programming road reads.
  NvmTool46020() {
    api_.registers[0xA720] = 0;
    api_.registers[0xA750] = 0;
  }
  using FacadeCmd = int (IFwUpgVm2::*)(NVM_INTERFACE, int, Tcl_Obj* const[]);
  // Runs the facade operation with words (the command word first), the
  // result, console and messages emptied before.
  int run(FacadeCmd op, const std::vector<std::string>& words) {
    Tcl_ResetResult(interp_);
    capture.clear();
    TclWords w(words);
    IFwUpgVm2& engine = gFwUpgVm2;
    return (engine.*op)(rec_, w.objc(), w.objv());
  }
  std::string result() const { return interp_.result(); }
  std::string console() const { return capture.console(); }

  EngineCapture capture;
};

// The same commands on an in-memory fourth-generation NVM, called directly
// with the W8 engine record current; the driver gives NVM access.
class NvmToolW8 : public w8test::W8EngineTest {
 protected:
  using Cmd = int (*)(ClientData, Tcl_Interp*, int, Tcl_Obj* const[]);
  void SetUp() override {
    W8EngineTest::SetUp();
    gDrvNvmAccess = 1;
  }
  void TearDown() override {
    gDrvNvmAccess = -1;
    W8EngineTest::TearDown();
  }
  int run(Cmd cmd, const std::vector<std::string>& words) {
    TclWords w(words);
    Tcl_ResetResult(interp);
    capture.clear();
    return cmd(nullptr, interp, w.objc(), w.objv());
  }
};

}  // namespace testsupport
