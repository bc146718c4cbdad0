// The need for a restart after an NVM write belongs to the adapter written:
// a later command on another adapter neither restarts it, nor asks for a
// reboot, nor keeps it in diagnostic mode after a failure.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/support/test_engine_targets.h"
#include "tests/support/engine_fixture.h"

namespace {

using enginetest::FakeMgmt;
using enginetest::Interp;
using enginetest::select_adapter;

int g_rc = 0;
bool g_write = false;
int writes_or_not(ClientData, Tcl_Interp*, int, Tcl_Obj* const[]) {
  if (g_write && td_write_nv_mem32(0, 0x40, 1, false) != 0) return 1;
  return g_rc;
}

class WrittenAdapterTest : public enginetest::EngineTest {
 protected:
  void select(uint32_t family, uint32_t handle, uint32_t bus, const char* mac) {
    select_adapter(family, handle, 0, 0x34100000);
    g_AdapterInfoEx.bus = bus;
    strcpy(g_AdapterInfoEx.current_mac_addr, mac);
  }
  void run(bool write, int rc) {
    g_write = write;
    g_rc = rc;
    g_uUpgRetCode = 0;
    api_.log.clear();
    ASSERT_TRUE(BuildUpgCommand({"_dump", "x"}));
    ProcessCommand(interp_);
  }
  FakeMgmt api_;
  Interp interp_;
  ScopedEngineTarget<EngineTclCmdFn> dump_{test_engine_targets().tcl_al_nvm_dump_cmd,
                                           writes_or_not};
  ScopedEngineTarget<EngineCmdFn> toe_dump_{
      test_engine_targets().toe_nvm_dump_cmd,
      [](NVM_INTERFACE, int, Tcl_Obj* const[]) { return writes_or_not(nullptr, nullptr, 0, nullptr); }};
};

TEST_F(WrittenAdapterTest, ARebootAskedForOneAdapterIsNotAskedForAnother) {
  select(OVMAPI_NIC_46020, 7, 3, "020000000003");
  run(true, 0);
  EXPECT_EQ(g_uUpgRetCode, 95u);
  select(OVMAPI_NIC_46020, 8, 4, "020000000004");
  run(false, 0);
  EXPECT_EQ(g_uUpgRetCode, 0u) << "the other adapter was not written";
  select(OVMAPI_NIC_46020, 7, 3, "020000000003");
  run(false, 0);
  EXPECT_EQ(g_uUpgRetCode, 95u) << "the written one still needs its reboot";
}

TEST_F(WrittenAdapterTest, ARestartedAdapterIsNotRestartedAgainAndOthersAreLeftAlone) {
  select(OVMAPI_NIC_3410, 7, 3, "020000000003");
  run(true, 0);
  EXPECT_EQ(api_.count("EnableDevice"), 1u);
  run(false, 0);
  EXPECT_EQ(api_.count("EnableDevice"), 0u) << "its restart has happened";

  run(true, 0);  // written again
  select(OVMAPI_NIC_3410, 8, 4, "020000000004");
  run(false, 1);  // a failing command on another adapter
  EXPECT_EQ(api_.count("UnInitDiag"), 1u) << "it leaves diagnostic mode as usual";
  EXPECT_EQ(api_.count("EnableDevice"), 0u);
  EXPECT_FALSE(api_.held);
}

}  // namespace
