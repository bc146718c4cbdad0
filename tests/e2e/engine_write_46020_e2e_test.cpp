// The engine's NVM writes on every generation of the 10G line: an image
// programmed by the engine goes through the callback record, the bridge,
// the management API and the velkx driver's EEPROM requests, whose words
// the driver takes byte-reversed on every chip. Read back from the
// simulated NVM, the image is the file's, and the directories and CRCs
// stay sound.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/family46020_products.h"
#include "oem/engine/engine_facade.h"
#include "tests/support/test_engine_targets.h"
#include "formats/nvm46020_image_table.h"
#include "tcl_diag/diag/nvm46020/nvm46020_program.h"
#include "tests/support/engine_sim_road.h"
#include "tests/support/nvm46020_board.h"
#include "tests/support/nvm46020_builder.h"
#include "tests/support/upgrade_file_builder.h"

namespace {

using testsupport::NvmBytes;
using testsupport::NvmGen;
using testsupport::nvm_payload;

constexpr uint32_t kSize = 64 * 1024;
constexpr uint32_t kKcf = 0x90800003, kNcsi = 0x20000000;

struct Generation {
  NvmGen gen;
  uint16_t chip;
  uint8_t mac_tag;
};

// What the engine step programs, and its results.
const NvmBytes kKcfFile = nvm_payload(320, "", 0, 41);
const NvmBytes kNcsiFile = nvm_payload(700, "", 0, 24);
int g_rc[2];

int programs_two_images(NVM_INTERFACE, int, Tcl_Obj* const[]) {
  g_rc[0] = common_nvm_engine_prog_image_in_extended_dir(
      kKcfFile.data(), uint32_t(kKcfFile.size()), nvm46020::find_kind_by_type(kKcf)->index, 0, 1,
      0, 0);
  g_rc[1] = common_nvm_prog_image_by_idx(kNcsiFile.data(), uint32_t(kNcsiFile.size()),
                                         nvm46020::find_kind_by_type(kNcsi)->index, 0);
  return 0;
}

class EngineWrite46020 : public testsupport::EngineSimRoad,
                         public ::testing::WithParamInterface<Generation> {
 protected:
  EngineWrite46020()
      : EngineSimRoad({"0000:09:00.0", GetParam().mac_tag, GetParam().chip,
                       family46020::chip_id_of(GetParam().chip)}) {}
  void fill_nvm(std::vector<uint8_t>& nvm) override {
    testsupport::Nvm46020Builder b(GetParam().gen, kSize);
    b.set_bc1(nvm_payload(256, "BC1 7.12.0"));
    b.add_dir_image(0x10000000, 0x01000000, nvm_payload(1024, "", 0, 3));
    b.add_dir_image(kNcsi, 0x02000000, nvm_payload(128, "NCSI 1.0.5"));
    b.add_ext_image(0xA0000001, 0x01000000, nvm_payload(256, "", 0, 5));
    b.add_ext_image(kKcf, 0x01000000, nvm_payload(128, "", 0, 8));
    nvm = b.build();
  }
  void SetUp() override {
    EngineSimRoad::SetUp();
    enter_engine(kSize);
  }
};

TEST_P(EngineWrite46020, ProgrammedImagesReadBackAsTheFiles) {
  ASSERT_EQ(testsupport::validate_nvm46020(adapter_->nvm, GetParam().gen),
            std::vector<std::string>{});
  g_rc[0] = g_rc[1] = -2;
  ScopedEngineTarget<EngineCmdFn> t(test_engine_targets().toe_nvm_fill_cmd, programs_two_images);
  EXPECT_EQ(gFwUpgVm2.toe_nvm_fill_cmd(nvm_interface_internal(interp_, nullptr), 0, nullptr), 0);
  EXPECT_EQ(g_rc[0], 0);
  EXPECT_EQ(g_rc[1], 0);
  EXPECT_EQ(testsupport::upgraded_image(adapter_->nvm, kKcf), kKcfFile);
  EXPECT_EQ(testsupport::upgraded_image(adapter_->nvm, kNcsi), kNcsiFile);
  EXPECT_EQ(testsupport::validate_nvm46020(adapter_->nvm, GetParam().gen),
            std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Generations, EngineWrite46020,
                         ::testing::Values(Generation{NvmGen::W5, family46020::kChip46020, 0xDA},
                                           Generation{NvmGen::W6, family46020::kChip46024, 0xDB},
                                           Generation{NvmGen::W7, family46020::kChip46040, 0xDC}));

}  // namespace
