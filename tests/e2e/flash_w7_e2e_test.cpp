// A W7 NVM item through the flash road: the OEM upgrade command dumps the
// NVM, runs the engine's "_upgrade" on the simulated W7 adapter and checks
// the CRCs; the simulated NVM then holds the new image and stays sound.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "oem/engine/engine_bridge.h"
#include "oem/commands/interp.h"
#include "oem/flash/flash_commands.h"
#include "ovmapi.h"
#include "ovmapi_info.h"
#include "sim/family46020/fixtures.h"
#include "tests/support/nvm46020_board.h"
#include "tests/support/temp_dir.h"
#include "tests/support/upgrade_file_builder.h"
#include "tests/support/w7_upgrade_layer.h"

namespace {

using testsupport::NvmBytes;
using testsupport::NvmGen;
using testsupport::nvm_payload;

constexpr uint32_t kKcf = 0x90800003;

class FlashW7 : public testsupport::W7UpgradeLayer {
 protected:
  FlashW7() : W7UpgradeLayer(sim::family46020::kW7Subsystem) { tag_ = 0xB7; }
  void SetUp() override {
    W7UpgradeLayer::SetUp();
    const NvmBytes file = testsupport::upgrade_file(
        {testsupport::upgrade_record(testsupport::upgrade_tag_of_row("KCF"), kcf_)});
    image_ = dir_.write("kcf.bin", std::string(file.begin(), file.end()));
  }
  int flash(const char* option) {
    select();
    const int rc = oem::FwUpgVm2(false, true, option, image_.c_str());
    last_ = std::to_string(g_uUpgRetCode) + ": " + Tcl_GetStringResult(g_TclInterp);
    return rc;
  }

  const NvmBytes kcf_ = nvm_payload(320, "", 0, 81);
  std::string image_;
  std::string last_;
};

// The four-port W7 behind the velkx driver, whose writes take each word
// byte-reversed: the engine's directory and image writes land in NVM order.
TEST_F(FlashW7, PackageItemUpgradesTheSimulatedNvm) {
  ASSERT_EQ(testsupport::validate_nvm46020(old_, NvmGen::W7), std::vector<std::string>{});
  ASSERT_EQ(flash("-bc"), 1) << last_;
  EXPECT_EQ(testsupport::upgraded_image(fns_[0]->nvm, kKcf), kcf_);
  EXPECT_EQ(testsupport::validate_nvm46020(fns_[0]->nvm, NvmGen::W7), std::vector<std::string>{});
  struct stat st;
  EXPECT_NE(lstat(oem::UpgradeDumpPath(info_.current_mac_addr).c_str(), &st), 0)
      << "no dump is left behind";
}

}  // namespace
