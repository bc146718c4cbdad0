// The quit command through the real management API on a simulated host:
// after a write (family 3410 other than chip 3414) or after "_reset"
// (483XX, 46020) it restarts the adapter, so the caller is not told to
// reboot.
#include <gtest/gtest.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <tcl.h>

#include <cstring>
#include <string>
#include <vector>

#include "oem/engine/engine_bridge.h"
#include "oem/commands/interp.h"
#include "ovmapi_info.h"
#include "tests/mgmtapi/stats_fixture.h"

namespace {

// Each QuitCase row drives one run on a fresh host with three interfaces and an interpreter. The
// test puts the row's family and handle into g_AdapterInfoEx, sets g_bIsEEPROMUpdate as a write
// would leave it, evaluates "_reset" if the row asks for it, and then evaluates "q". The verdict
// comes from the interface flag writes the host recorded, the interface being up at the end, and
// g_uUpgRetCode. This state is process-wide, so it is set before the commands run and TearDown
// clears the flags and the code.
struct QuitCase {
  const char* name;
  const char* ifname;
  uint32_t family;
  bool wrote;   // the command wrote the NVM
  bool reset;   // the command asked for "_reset"
  bool restarts;
  uint32_t code;  // g_uUpgRetCode afterwards
};

class EngineQuit : public statstest::StatsHost,
                   public ::testing::WithParamInterface<QuitCase> {
 protected:
  void SetUp() override {
    StatsHost::SetUp();
    add_port("0000:03:00.0", "eth0", "velkx");
    add_port("0000:04:00.0", "eth1", "ardoe");
    add_port("0000:05:00.0", "eth2", "velk");
    host_.add_file("/proc/net/route",
                   "Iface\tDestination\tGateway\tFlags\tRefCnt\tUse\tMetric\tMask\tMTU\tWindow\t"
                   "IRTT\n");
    start();
    interp_ = CreateInterp();
    ASSERT_NE(interp_, nullptr);
  }
  void TearDown() override {
    if (interp_) Tcl_DeleteInterp(interp_);
    g_bIsEEPROMUpdate = false;
    g_bIsEEPROMUpdateFailed = false;
    g_bDriverReload = false;
    g_bIsInDiag = false;
    g_uUpgRetCode = 0;
    StatsHost::TearDown();
  }

  // Runs a one-word command without parsing it as a script. The new object starts with no
  // references, so one is held across the evaluation to keep it alive until the call returns.
  int eval(const char* word) {
    Tcl_Obj* o = Tcl_NewStringObj(word, -1);
    Tcl_IncrRefCount(o);
    int rc = Tcl_EvalObjv(interp_, 1, &o, TCL_EVAL_GLOBAL);
    Tcl_DecrRefCount(o);
    return rc;
  }

  Tcl_Interp* interp_ = nullptr;
};

TEST_P(EngineQuit, RestartsTheAdapterWhereTheFamilyAllowsIt) {
  const QuitCase& k = GetParam();
  memset(&g_AdapterInfoEx, 0, sizeof g_AdapterInfoEx);
  g_AdapterInfoEx.nic_type = k.family;
  g_AdapterInfoEx.handle = handle(k.ifname);
  ASSERT_NE(g_AdapterInfoEx.handle, 0u);
  g_uUpgRetCode = 0;
  g_bIsInDiag = false;
  g_bIsEEPROMUpdate = k.wrote;
  g_bIsEEPROMUpdateFailed = false;
  g_bDriverReload = false;
  if (k.reset) {
    ASSERT_EQ(eval("_reset"), TCL_OK);
  }
  // Drops the requests made during setup and by "_reset", so the count below covers "q" alone.
  host_.clear_net_requests();

  ASSERT_EQ(eval("q"), TCL_OK);
  EXPECT_EQ(flag_writes(), k.restarts ? 2u : 0u) << "a restart takes the interface down and up";
  EXPECT_TRUE(host_.find_interface(k.ifname)->flags & IFF_UP);
  // A write on a 46020 leaves 95 with no flag writes; the restarting rows leave 0.
  EXPECT_EQ(g_uUpgRetCode, k.code);
}

INSTANTIATE_TEST_SUITE_P(
    Families, EngineQuit,
    ::testing::Values(QuitCase{"Write3410", "eth2", OVMAPI_NIC_3410, true, false, true, 0},
                      QuitCase{"Reset483xx", "eth1", OVMAPI_NIC_483XX, false, true, true, 0},
                      QuitCase{"Reset46020", "eth0", OVMAPI_NIC_46020, false, true, true, 0},
                      QuitCase{"Write46020NeedsAReboot", "eth0", OVMAPI_NIC_46020, true, false,
                               false, 95}),
    [](const ::testing::TestParamInfo<QuitCase>& i) { return std::string(i.param.name); });

}  // namespace
