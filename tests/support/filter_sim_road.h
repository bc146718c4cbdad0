// The image filter's road to a simulated adapter: the adapter published to
// the engine as the device model's compatibility check publishes it, and a
// 10G line adapter of a chosen chip whose NVM a test rebuilds, with or
// without some images, inside diagnostic mode.
#pragma once

#include <gtest/gtest.h>
#include <tcl.h>

#include <vector>

#include "host/adapter.h"
#include "oem/engine/engine_bridge.h"
#include "oem/commands/interp.h"
#include "ovmapi.h"
#include "sim/family46020/fixtures.h"
#include "tests/support/family46020_sim.h"
#include "tests/support/nvm46020_fixtures.h"

namespace testsupport {

// The handle's records into the selected-adapter copies, then the bridge's
// selection; its status. The bridge's read cache goes first: the library
// drops it as each entry-point call starts, and a test selecting outside
// one may find what an earlier test read under the same handle.
inline uint32_t select_for_engine(uint32_t handle, Tcl_Interp* interp) {
  VelkHelper::InvalidateReadCache();
  OV_ADAPTER_INFO_EX info{};
  OV_TSLY_ADAPTER_INFO_EX details{};
  info.version = 16;
  details.version = 13;
  EXPECT_EQ(OVmapiGetPhyNic(handle, &info), 0u);
  EXPECT_EQ(OVmapiGetTSLYNicInfoEx(handle, &details), 0u);
  g_AdapterInfoEx = info;
  g_TslyAdapterInfoEx = details;
  EXPECT_NE(gpToolHlp, nullptr);
  return gpToolHlp ? gpToolHlp->SetSelectedNIC(nvm_interface_internal(interp, nullptr), 0) : 16;
}

// A two-function adapter of the chip (W5 or W6 layout) with the fixture
// NVM; eth0 is selected and held in diagnostic mode.
template <uint16_t Chip, NvmGen Gen, uint8_t Tag>
class Filter46020Road : public Family46020Sim {
 protected:
  void SetUp() override {
    Family46020Sim::SetUp();
    tag_ = Tag;
    sim::family46020::ChipSetup chip =
        Gen == NvmGen::W5 ? sim::family46020::w5_chip() : sim::family46020::w6_chip();
    chip.chip = Chip;
    adapters_ = add(chip, 2, fixture_nvm46020(Gen));
    start();
    handle_ = handle("eth0");
    ASSERT_NE(handle_, 0u);
    interp_ = CreateInterp();
    ASSERT_NE(interp_, nullptr);
    ASSERT_EQ(OVmapiInitDiag(handle_), 0u);
    select();
  }
  void TearDown() override {
    if (interp_) Tcl_DeleteInterp(interp_);
    OVmapiUnInitDiag(handle_);
    Family46020Sim::TearDown();
  }
  void select() {
    EXPECT_EQ(select_for_engine(handle_, interp_), 0u);
    EXPECT_EQ(g_AdapterInfoEx.chip_id >> 12, Chip);
  }
  // Every function's NVM rebuilt (without the image types), and selected
  // again.
  void set_nvm(const NvmBytes& nvm) {
    for (sim::Adapter* a : adapters_) a->nvm = nvm;
    VelkHelper::InvalidateReadCache();
    select();
  }
  void set_nvm(const Nvm46020Fixture& f) { set_nvm(fixture_nvm46020(Gen, f)); }
  void leave_out(const std::vector<uint32_t>& left_out) {
    Nvm46020Fixture f;
    f.left_out = left_out;
    set_nvm(f);
  }

  std::vector<sim::Adapter*> adapters_;
  uint32_t handle_ = 0;
  Tcl_Interp* interp_ = nullptr;
};

}  // namespace testsupport
