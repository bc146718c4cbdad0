// The 10G line NVM engine on a simulated family 46020 adapter: engine
// functions called through the facade reach the adapter's NVM through the
// callback record, the bridge, the management API and the driver's EEPROM
// requests; the independent validator checks the simulated NVM after each
// change.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "host/family46020_products.h"
#include "oem/engine/engine_facade.h"
#include "tests/support/test_engine_targets.h"
#include "tcl_diag/diag/nvm46020/nvm46020_access.h"
#include "tests/support/engine_sim_road.h"
#include "tests/support/nvm46020_builder.h"

namespace {

using testsupport::NvmBytes;
using testsupport::NvmGen;
using testsupport::nvm_payload;

constexpr uint32_t kSize = 32 * 1024;

class Nvm46020Road : public testsupport::EngineSimRoad {
 protected:
  Nvm46020Road()
      : EngineSimRoad({"0000:05:00.0", 0xE8, family46020::kChip46040,
                       family46020::chip_id_of(family46020::kChip46040)}) {}

  void fill_nvm(std::vector<uint8_t>& nvm) override {
    testsupport::Nvm46020Builder b(NvmGen::W7, kSize);
    b.set_bc1(nvm_payload(256, "BC1 7.12.0"));
    b.add_dir_image(0x10000000, 0x01000000, nvm_payload(1024, "", 0, 3));
    b.add_ext_image(0xA0000001, 0x01000000, nvm_payload(256, "", 0, 5));
    b.add_ext_image(0xE0000001, 0x02000000, nvm_payload(512, "SWIM1 7.12.5", 0, 7));
    b.add_ext_image(0x90800003, 0x01000000, nvm_payload(128, "", 0, 6));
    nvm = b.build();
  }

  void SetUp() override {
    EngineSimRoad::SetUp();
    enter_engine(kSize);
  }

  std::vector<std::string> faults() const {
    return testsupport::validate_nvm46020(adapter_->nvm, NvmGen::W7);
  }
  NVM_INTERFACE record() { return nvm_interface_internal(interp_, nullptr); }
};

// Engine steps run inside a facade call, as an engine command would.
int g_step_rc[4];
std::vector<uint8_t> g_dump;
int adds_updates_and_deletes(NVM_INTERFACE, int, Tcl_Obj* const[]) {
  g_step_rc[0] = common_nvm_update_dir_entry(3, kSize - 1024, 64, 0x4000, 0x70000000, 0x03000000);
  g_step_rc[1] = common_nvm_update_dir_entry(3, kSize - 1024, 64, 0x5000, 0x70000000, 0x03000000);
  g_step_rc[2] = common_nvm_delete_vpd_image();
  g_dump.assign(kSize, 0);
  uint32_t count = 0;
  g_step_rc[3] = common_nvm_dump_nvm_into_buf(g_dump.data(), 1, kSize, 0, &count);
  return 0;
}

TEST_F(Nvm46020Road, DirectoryChangesReachTheSimulatedNvmAndKeepItValid) {
  ASSERT_EQ(faults(), std::vector<std::string>{});
  // The image the new entry will describe is already in the free area.
  std::fill(adapter_->nvm.begin() + kSize - 1024, adapter_->nvm.begin() + kSize - 960, 0x3C);
  testsupport::nvm_seal(adapter_->nvm, kSize - 1024, 64);

  uint32_t index = 0;
  EXPECT_EQ(gFwUpgVm2.nvm_find_dir_entry_46020(record(), 0x90800003, &index), 0);
  EXPECT_EQ(index, 2u);
  uint32_t type = 0;
  EXPECT_EQ(gFwUpgVm2.dg_find_image_type(record(), "-vpd", 0, &type), 1);
  EXPECT_EQ(type, 0xA0000001u);

  ScopedEngineTarget<EngineCmdFn> t(test_engine_targets().toe_nvm_fill_cmd,
                                    adds_updates_and_deletes);
  EXPECT_EQ(gFwUpgVm2.toe_nvm_fill_cmd(record(), 0, nullptr), 0);
  EXPECT_EQ(g_step_rc[0], 0);
  EXPECT_EQ(g_step_rc[1], 0);
  EXPECT_EQ(g_step_rc[2], 0);
  EXPECT_EQ(g_step_rc[3], 0);
  EXPECT_EQ(faults(), std::vector<std::string>{});
  EXPECT_EQ(testsupport::nvm_be32(adapter_->nvm, 20 + 36), 0x5000u);
  EXPECT_EQ(gFwUpgVm2.nvm_find_dir_entry_46020(record(), 0xA0000001, &index), -1);
  // The NVM-order dump is the simulated NVM byte for byte.
  EXPECT_EQ(g_dump, adapter_->nvm);
  EXPECT_TRUE(g_bIsEEPROMUpdate);
}

}  // namespace
