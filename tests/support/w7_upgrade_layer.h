// A two-function simulated W7 of one board under the upgrade layer: the
// management API started, function 0's adapter records read as discovery
// reads them, and the layer's interpreter made; select() makes function 0
// the adapter the layer's commands work on.
#pragma once

#include <gtest/gtest.h>
#include <tcl.h>

#include <cstdint>
#include <vector>

#include "oem/commands/interp.h"
#include "oem/engine/engine_bridge.h"
#include "ovmapi.h"
#include "ovmapi_info.h"
#include "sim/family46020/fixtures.h"
#include "tests/support/accepting_filter.h"
#include "tests/support/family46020_sim.h"
#include "tests/support/temp_dir.h"

namespace testsupport {

class W7UpgradeLayer : public Family46020Sim {
 protected:
  explicit W7UpgradeLayer(uint16_t subsystem) : subsystem_(subsystem) {}
  void SetUp() override {
    Family46020Sim::SetUp();
    old_ = fixture_nvm46020(NvmGen::W7);
    fns_ = add(sim::family46020::w7_chip(), 2, old_, 9, subsystem_);
    start();
    const uint32_t h = handle("eth0");
    ASSERT_NE(h, 0u);
    info_.version = 16;
    details_.version = 13;
    ASSERT_EQ(OVmapiGetPhyNic(h, &info_), 0u);
    ASSERT_EQ(OVmapiGetTSLYNicInfoEx(h, &details_), 0u);
    g_TclInterp = CreateInterp();
    ASSERT_NE(g_TclInterp, nullptr);
  }
  void TearDown() override {
    if (g_TclInterp) Tcl_DeleteInterp(g_TclInterp);
    g_TclInterp = nullptr;
    ForgetWrittenAdapters();
    Family46020Sim::TearDown();
  }
  void select() {
    g_AdapterInfoEx = info_;
    g_TslyAdapterInfoEx = details_;
  }

  uint16_t subsystem_;
  test_support::ScopedTempDir dir_;
  AcceptingFilter filter_;
  std::vector<sim::Adapter*> fns_;
  NvmBytes old_;
  OV_ADAPTER_INFO_EX info_{};
  OV_TSLY_ADAPTER_INFO_EX details_{};
};

}  // namespace testsupport
