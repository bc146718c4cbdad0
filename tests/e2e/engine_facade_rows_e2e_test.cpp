// The user-block and VLAN-table commands, which only the engine facade
// offers, on a simulated W7: each call goes through the facade with the
// caller's record, the management API and the driver's EEPROM requests,
// down to the simulated NVM, which the independent validator then checks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/family46020_products.h"
#include "oem/engine/engine_facade.h"
#include "oem/commands/interp.h"
#include "tcl_diag/diag/nvm46020/nvm46020_access.h"
#include "tests/support/engine_sim_road.h"
#include "tests/support/nvm46020_builder.h"
#include "tests/support/tcl_words.h"

namespace {

using testsupport::NvmGen;
using testsupport::nvm_payload;

constexpr uint32_t kSize = 32 * 1024;
constexpr uint32_t kUsrBlk = 0xB0000003, kVlanTable = 0x80800001;

class FacadeRowsW7 : public testsupport::EngineSimRoad {
 protected:
  FacadeRowsW7()
      : EngineSimRoad({"0000:06:00.0", 0xD7, family46020::kChip46040,
                       family46020::chip_id_of(family46020::kChip46040)}) {}
  void fill_nvm(std::vector<uint8_t>& nvm) override {
    testsupport::Nvm46020Builder b(NvmGen::W7, kSize);
    b.set_bc1(nvm_payload(256, "BC1 7.12.0"));
    b.add_ext_image(0xA0000001, 0x01000000, nvm_payload(256, "", 0, 5));
    b.add_ext_image(kUsrBlk, 0x01000000, nvm_payload(64, "", 0, 9));
    nvm = b.build();
  }
  void SetUp() override {
    EngineSimRoad::SetUp();
    g_TslyAdapterInfoEx.eedump_len = kSize;
    rec_ = nvm_interface_internal(interp_, nullptr);
    g_VelkHelper.SetSelectedNIC(rec_, 0);
    enter_engine(kSize);
  }
  using Row = int (IFwUpgVm2::*)(NVM_INTERFACE, int, Tcl_Obj* const[]);
  int call(Row row, const std::vector<std::string>& words) {
    testsupport::TclWords w(words);
    Tcl_ResetResult(interp_);
    return (gpIFwUpgVm2->*row)(rec_, w.objc(), w.objv());
  }
  // The length of the extended-directory image of the type (0 when
  // absent), found the way the engine finds it, with the caller's record.
  size_t image_length(uint32_t type) {
    IVm2NvmMgr guard(&rec_);
    uint32_t present = 0, start = 0, length = 0;
    if (common_nvm_nvm_find_image_in_extended_dir(&present, type, &start, &length, nullptr) != 0 ||
        !present)
      return 0;
    return length;
  }
  std::vector<std::string> faults() const {
    return testsupport::validate_nvm46020(adapter_->nvm, NvmGen::W7);
  }

  NVM_INTERFACE rec_{};
};

TEST_F(FacadeRowsW7, TheUserBlockGrowsThroughTheFacade) {
  ASSERT_EQ(image_length(kUsrBlk), 64u + 4);
  EXPECT_EQ(call(&IFwUpgVm2::tcl_al_nvm_usrblk_cmd, {"usrblk", "-s", "64"}), 1);
  EXPECT_STREQ(Tcl_GetStringResult(interp_), "A bigger user block exists.");
  EXPECT_EQ(call(&IFwUpgVm2::tcl_al_nvm_usrblk_cmd, {"usrblk", "-s", "128"}), 0)
      << Tcl_GetStringResult(interp_);
  EXPECT_EQ(image_length(kUsrBlk), 128u + 4);
  EXPECT_EQ(faults(), std::vector<std::string>{});
  EXPECT_EQ(gpIVm2Nvm, nullptr);
}

TEST_F(FacadeRowsW7, TheVlanTableIsMadeThroughTheFacadeOnTheMakersBoard) {
  Tcl_SetVar2(interp_, "::toe", "SVID", "0x1f5b", TCL_GLOBAL_ONLY);
  ASSERT_EQ(image_length(kVlanTable), 0u);
  EXPECT_EQ(call(&IFwUpgVm2::tcl_al_nvm_vlant_cmd, {"vlant"}), 0);
  EXPECT_NE(image_length(kVlanTable), 0u);
  EXPECT_EQ(call(&IFwUpgVm2::tcl_al_nvm_vlant_cmd, {"vlant", "-RESET"}), 0);
  EXPECT_NE(image_length(kVlanTable), 0u);
  EXPECT_EQ(faults(), std::vector<std::string>{});
  // Another subsystem vendor's board has no table.
  Tcl_SetVar2(interp_, "::toe", "SVID", "0x1234", TCL_GLOBAL_ONLY);
  EXPECT_EQ(call(&IFwUpgVm2::tcl_al_nvm_vlant_cmd, {"vlant"}), 60);
  EXPECT_EQ(gpIVm2Nvm, nullptr);
}

}  // namespace
