// The engine's devices over a simulated host with two family 3410 cards,
// run the way the upgrade layer runs a command: device 0 is the card the
// command runs for, the other card is device 1 and there is no device 2;
// a command that selects device 1 ends with its own card selected again
// and the other out of diagnostic mode.
#include <gtest/gtest.h>
#include <tcl.h>

#include <string>
#include <vector>

#include "engine/engine_callback.h"
#include "oem/commands/interp.h"
#include "oem/engine/engine_bridge.h"
#include "oem/engine/engine_mgmt.h"
#include "sim/family3410/velk_adapter.h"
#include "tests/family3410/velk_fixture.h"
#include "tests/support/diag_holder.h"
#include "tests/support/filter_sim_road.h"
#include "tests/support/nvm3410_builder.h"
#include "tests/support/test_engine_targets.h"

namespace {

// What the stand-in engine command saw.
struct Seen {
  std::string total, slot0, slot1;
  int device2 = -1, device1 = -1;
  uint32_t device2_code = 0;
  uint32_t selected_after_device1 = 0;
};
Seen g_seen;

std::string toe(Tcl_Interp* interp, const char* name) {
  const char* v = Tcl_GetVar2(interp, "::toe", name, TCL_GLOBAL_ONLY);
  return v ? v : "<unset>";
}

// An engine command that asks for device 2, selects device 1 and returns.
int selects_device_1(NVM_INTERFACE rec, int, Tcl_Obj* const[]) {
  g_seen = Seen{};
  g_seen.total = toe(rec.interp, "TOTAL_DEV");
  g_seen.slot0 = toe(rec.interp, "DEV_SLOT,0");
  g_seen.slot1 = toe(rec.interp, "DEV_SLOT,1");
  g_uUpgRetCode = 0;
  g_seen.device2 = Tcl_Eval(rec.interp, "device 2 -no_display");
  g_seen.device2_code = g_uUpgRetCode;
  g_uUpgRetCode = 0;
  g_seen.device1 = Tcl_Eval(rec.interp, "device 1 -no_display");
  g_seen.selected_after_device1 = g_AdapterInfoEx.handle;
  return 0;
}

class EngineDevicesOnSim : public velktest::VelkHost {
 protected:
  void SetUp() override {
    VelkHost::SetUp();
    host_.add_dir("/var/tmp");
    testsupport::Nvm3410Builder b = testsupport::booting_nvm();
    b.word(0x104, uint32_t(sim::family3410::kVelkVendor) << 16 | 0x3410);
    b.word(0x128, 0x8000);
    sim::family3410::VelkPort p;
    p.nvm = b.seal().bytes();
    p.chip_id = 0x34100000;
    p.device = 0x3410;
    add_velk(p);
    p.pci = "0000:07:00.0";
    p.ifname = "eth1";
    add_velk(p);
    start();
    own_ = handle("eth0");
    other_ = handle("eth1");
    ASSERT_NE(own_, 0u);
    ASSERT_NE(other_, 0u);
    interp_ = CreateInterp();
    ASSERT_NE(interp_, nullptr);
    // The card's records as the upgrade layer selects it; ProcessCommand
    // publishes it again in diagnostic mode.
    (void)testsupport::select_for_engine(own_, interp_);
  }
  void TearDown() override {
    if (interp_) Tcl_DeleteInterp(interp_);
    VelkHost::TearDown();
  }
  // "nvm fill" through ProcessCommand, answered by the stand-in.
  uint32_t run_command() {
    ScopedEngineTarget<EngineCmdFn> t(test_engine_targets().toe_nvm_fill_cmd, selects_device_1);
    g_uUpgRetCode = 0;
    EXPECT_TRUE(BuildUpgCommand({"nvm", "fill"}));
    ProcessCommand(interp_);
    return g_uUpgRetCode;
  }

  Tcl_Interp* interp_ = nullptr;
  uint32_t own_ = 0, other_ = 0;
};

TEST_F(EngineDevicesOnSim, TheOtherCardIsDevice1AndThereIsNoDevice2) {
  EXPECT_EQ(run_command(), 0u);
  EXPECT_EQ(g_seen.total, "2") << "the selected card is listed once";
  EXPECT_EQ(g_seen.slot0, "0000:05:00");
  EXPECT_EQ(g_seen.slot1, "0000:07:00");
  EXPECT_EQ(g_seen.device2, TCL_ERROR);
  EXPECT_EQ(g_seen.device2_code, 7u);
  EXPECT_EQ(g_seen.device1, TCL_OK);
  EXPECT_EQ(g_seen.selected_after_device1, other_);
}

TEST_F(EngineDevicesOnSim, ACommandThatSelectsDevice1EndsOnItsOwnCard) {
  EXPECT_EQ(run_command(), 0u);
  ASSERT_EQ(g_seen.device1, TCL_OK);
  EXPECT_EQ(g_AdapterInfoEx.handle, own_);
  for (uint32_t h : {own_, other_}) {
    bool held = true;
    ASSERT_EQ(engine_mgmt::calls().HeldInDiag(h, &held), 0u);
    EXPECT_FALSE(held) << (h == own_ ? "the command's card" : "the other card")
                       << " is out of diagnostic mode";
  }
  testsupport::DiagHolder another_process;
  EXPECT_EQ(another_process.hold(other_), 0u) << "another process can take it";
}

}  // namespace
