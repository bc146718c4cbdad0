// "_upgrade" in the library's interpreter on a simulated W7 adapter: a
// single image and an MFW package reach the NVM through the management
// API and the driver's EEPROM requests, the power-on register through the
// driver's register access; the independent validator checks the NVM.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/family46020_products.h"
#include "oem/commands/interp.h"
#include "sim/memory.h"
#include "tests/support/engine_sim_road.h"
#include "tests/support/nvm46020_board.h"
#include "tests/support/nvm46020_builder.h"
#include "tests/support/upgrade_file_builder.h"
#include "tests/support/w7_upgrade_board.h"
#include "tests/support/write_faults.h"

namespace {

using testsupport::NvmBytes;
using testsupport::NvmGen;
using testsupport::nvm_payload;
using testsupport::upgrade_file;
using testsupport::upgrade_record;
using testsupport::upgrade_tag_of_row;

constexpr uint32_t kSize = testsupport::kW7BoardNvmSize;
constexpr uint32_t kKcf = testsupport::kW7BoardKcf, kMfw1 = testsupport::kW7BoardMfw1,
                   kSwim1 = testsupport::kW7BoardSwim1;

using testsupport::upgrade_versioned_image;
using testsupport::upgraded_image;

class W7UpgradeRoad : public testsupport::EngineSimRoad {
 protected:
  W7UpgradeRoad()
      : EngineSimRoad({"0000:07:00.0", 0xE9, family46020::kChip46040,
                       family46020::chip_id_of(family46020::kChip46040)}) {}
  void fill_nvm(std::vector<uint8_t>& nvm) override {
    nvm = testsupport::w7_board_nvm(testsupport::w7_board_images());
  }
  void SetUp() override {
    EngineSimRoad::SetUp();
    g_TslyAdapterInfoEx.eedump_len = kSize;
    regs_ = adapter_->registers;
    ASSERT_NE(regs_, nullptr);
    testsupport::w7_board_registers(*regs_);
    Tcl_SetVar2(interp_, "::toe", "CHIP_REV", "B0", TCL_GLOBAL_ONLY);
    folder_ = ::testing::TempDir() + "w7_upgrade_" + std::to_string(getpid());
    ::mkdir(folder_.c_str(), 0700);
  }
  void TearDown() override {
    std::filesystem::remove_all(folder_);
    testsupport::EngineSimRoad::TearDown();
  }
  std::string file(const std::string& name, const NvmBytes& bytes) {
    const std::string path = folder_ + "/" + name;
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                std::streamsize(bytes.size()));
    return path;
  }
  uint32_t eval(const std::vector<std::string>& line) {
    g_uUpgRetCode = 0;
    g_bIsEEPROMUpdate = false;
    EXPECT_TRUE(BuildUpgCommand(line));
    ProcessCommand(interp_);
    return g_uUpgRetCode;
  }
  std::vector<std::string> faults() const {
    return testsupport::validate_nvm46020(adapter_->nvm, NvmGen::W7);
  }

  sim::MemRegion* regs_ = nullptr;
  std::string folder_;
};

TEST_F(W7UpgradeRoad, SingleImageReachesTheSimulatedNvm) {
  const NvmBytes kcf = nvm_payload(320, "", 0, 41);
  const std::string path =
      file("kcf.bin", upgrade_file({upgrade_record(upgrade_tag_of_row("KCF"), kcf)}));
  EXPECT_EQ(eval({"_upgrade", "-F", "-kcf", path}), 95u);
  EXPECT_EQ(upgraded_image(adapter_->nvm, kKcf), kcf);
  EXPECT_EQ(faults(), std::vector<std::string>{});
  EXPECT_EQ(regs_->reg32(0xA470), 1u);
}

TEST_F(W7UpgradeRoad, MfwPackageReplacesMfwAndSwim) {
  const NvmBytes mfw1 = upgrade_versioned_image(1024, "MFW1 7.13.2", 51);
  const NvmBytes swim1 = upgrade_versioned_image(512, "SWIM1 7.13.2", 52);
  const std::string path =
      file("mfw.bin", upgrade_file({upgrade_record(upgrade_tag_of_row("MFW1"), mfw1),
                                    upgrade_record(upgrade_tag_of_row("SWIM1"), swim1)}));
  EXPECT_EQ(eval({"_upgrade", "-mfw", path}), 95u);
  EXPECT_EQ(upgraded_image(adapter_->nvm, kMfw1), mfw1);
  // Without SWIM shadow support the new SWIM replaces the old one in group A.
  EXPECT_EQ(upgraded_image(adapter_->nvm, kSwim1), swim1);
  EXPECT_EQ(faults(), std::vector<std::string>{});
  EXPECT_EQ(regs_->reg32(0xA470), 1u);
}

// The n-th NVM write of the package run fails, for every n: the failure is
// reported and each image of the package is old or new (this command does
// not restore; the flash road restores from its dump). Making room for the
// new MFW1 moves the boot agent down over part of its old place; when the
// write that repoints it fails, the directory still names the old place and
// that image is torn until the dump is written back. A torn request over
// the bootstrap, the directory or the extended directory leaves that one
// record failing its CRC, also until the dump is written back (the flash
// road's fault plan shows the restore). The test holds exactly that and
// nothing else.
TEST_F(W7UpgradeRoad, FailedWriteLeavesEachImageOldOrNew) {
  const NvmBytes mfw1 = upgrade_versioned_image(1024, "MFW1 7.13.2", 51);
  const NvmBytes kcf = nvm_payload(320, "", 0, 41);
  const std::string path =
      file("mfw.bin", upgrade_file({upgrade_record(upgrade_tag_of_row("MFW1"), mfw1),
                                    upgrade_record(upgrade_tag_of_row("KCF"), kcf)}));
  const NvmBytes before = adapter_->nvm;
  const uint64_t start = adapter_->nvm_writes();
  ASSERT_EQ(eval({"_upgrade", "-mfw", path}), 95u);
  const uint64_t total = adapter_->nvm_writes() - start;
  ASSERT_GE(total, 2u);
  const NvmBytes old_mfw = upgraded_image(before, kMfw1), old_kcf = upgraded_image(before, kKcf);
  const std::string moved_agent =
      "image 0x10000000 CRC (start " +
      std::to_string(testsupport::nvm_locate(before, 0x10000000).start) + ")";
  for (const testsupport::WriteFault& f : testsupport::kWriteFaults) {
    uint32_t torn = 0;
    for (uint64_t n = 1; n <= total; ++n) {
      SCOPED_TRACE(std::string(f.name) + " write " + std::to_string(n) + " of " + std::to_string(total));
      testsupport::w7_board_fail_write(*adapter_, *regs_, before, n, f);
      EXPECT_EQ(eval({"_upgrade", "-mfw", path}), 70u);
      const std::vector<std::string> found = faults();
      if (f.partial && testsupport::torn_record(found)) {
        // The one record a torn request was rewriting in place.
      } else if (!found.empty()) {
        EXPECT_EQ(found, std::vector<std::string>{moved_agent});
        ++torn;
      }
      const NvmBytes m = upgraded_image(adapter_->nvm, kMfw1), k = upgraded_image(adapter_->nvm, kKcf);
      EXPECT_TRUE(m == old_mfw || m == mfw1);
      EXPECT_TRUE(k == old_kcf || k == kcf);
      EXPECT_EQ(regs_->reg32(0xA470), 0u);
    }
    EXPECT_LE(torn, 2u);
  }
}

}  // namespace
