// Option presets after a flash and the configuration command of the update
// layer, on the shipped engine rows over a simulated W7: the upgrade
// layer's flash of a management-firmware file sets the options of a board
// that gets presets in its NVM, and the layer's cfg command sets an option
// by its number; both are read back from the NVM's bytes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "oem/commands/commands.h"
#include "oem/flash/flash_commands.h"
#include "sim/family46020/fixtures.h"
#include "tests/support/nvm46020_board.h"
#include "tests/support/oem_firmware_dir.h"
#include "tests/support/upgrade_file_builder.h"
#include "tests/support/w7_upgrade_layer.h"

namespace {

using testsupport::Bytes;
using testsupport::NvmGen;
using testsupport::W7Member;

// A board the management-firmware presets know by its subsystem id, and
// the simulated server's own W7 board, which gets none.
constexpr uint16_t kLumboBoard = 0x1F42;
constexpr uint16_t kPlainBoard = sim::family46020::kW7Subsystem;

// Where the NVM keeps the configuration of its two paths: the hardware
// block (its shared words from byte 4, option 16 in bits 16 to 19 of the
// fifth) and the feature block (the shared word, then 29 words per port;
// the boot agent is bit 25 and forced expansion-ROM advertising bit 27 of
// a port's first word). Each block ends in its CRC word.
constexpr uint32_t kHwBlock[2] = {256, 2024}, kHwBlockLen = 848;
constexpr uint32_t kFeatBlock[2] = {1104, 2872};
constexpr uint32_t kOption16At = 4 + 16;
constexpr uint32_t kPortFeatAt[2] = {4, 4 + 29 * 4};
constexpr uint32_t kBootAgent = 1u << 25, kForceExpRom = 1u << 27;

// The W7 of the board, with the layout readers of its NVM.
class W7Board : public testsupport::W7UpgradeLayer {
 protected:
  explicit W7Board(uint16_t board) : W7UpgradeLayer(board) { tag_ = 0xC9; }
  const Bytes& nvm() const { return fns_[0]->nvm; }
  static uint32_t port_feat(const Bytes& image, uint32_t path, uint32_t port) {
    return testsupport::nvm_be32(image, kFeatBlock[path] + kPortFeatAt[port]);
  }
};

class CfgPresets : public W7Board, public ::testing::WithParamInterface<uint16_t> {
 protected:
  CfgPresets() : W7Board(GetParam()) {}
};

class CfgCommand : public W7Board {
 protected:
  CfgCommand() : W7Board(kPlainBoard) {}
};

// A management-firmware upgrade through the upgrade layer: on the preset
// board the flashed function's port (port 0 of path 0) has its boot agent
// and forced expansion-ROM advertising switched on, and no other port's
// feature word changes; the other board keeps all four.
TEST_P(CfgPresets, AManagementFirmwareFlashSetsTheBoardsOptions) {
  const W7Member mfw = testsupport::w7_member_kinds()[2];
  const Bytes file = mfw.file();
  const std::string path = dir_.write("mfw.bin", std::string(file.begin(), file.end()));
  select();
  ASSERT_EQ(oem::FwUpgVm2(false, true, "-mfw", path.c_str()), 1);
  EXPECT_EQ(testsupport::upgraded_image(nvm(), mfw.nvm_type), mfw.payload);
  EXPECT_EQ(testsupport::validate_nvm46020(nvm(), NvmGen::W7), std::vector<std::string>{});
  const uint32_t presets = GetParam() == kLumboBoard ? kBootAgent | kForceExpRom : 0;
  ASSERT_EQ(port_feat(old_, 0, 0) & (kBootAgent | kForceExpRom), 0u);
  EXPECT_EQ(port_feat(nvm(), 0, 0), port_feat(old_, 0, 0) | presets);
  EXPECT_EQ(port_feat(nvm(), 0, 1), port_feat(old_, 0, 1));
  EXPECT_EQ(port_feat(nvm(), 1, 0), port_feat(old_, 1, 0));
  EXPECT_EQ(port_feat(nvm(), 1, 1), port_feat(old_, 1, 1));
}

// The layer's cfg command sets option 16 by its number, with and without
// "-noreset": the word of both paths' hardware blocks takes the value and
// each block gets its new CRC, nothing else of the NVM changes. A value
// the option cannot hold is refused and writes nothing.
TEST_F(CfgCommand, SetsAnOptionByItsNumber) {
  const struct {
    bool noreset;
    int value;
    bool taken;
  } cases[] = {{false, 3, true}, {true, 2, true}, {false, 15, false}};
  // The first store lays the fixture's configuration out as the engine
  // writes it (a VPD block, the part-number text); from there a store
  // changes what it sets and the CRCs.
  select();
  ASSERT_TRUE(SetNvmCfgOptionByNumber(false, 16, 0));
  ASSERT_EQ(testsupport::validate_nvm46020(nvm(), NvmGen::W7), std::vector<std::string>{});
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.value) + (c.noreset ? " -noreset" : ""));
    const Bytes before = nvm();
    Bytes expected = before;
    if (c.taken)
      for (uint32_t base : kHwBlock) {
        const uint32_t word = testsupport::nvm_be32(expected, base + kOption16At);
        testsupport::nvm_put_be32(expected, base + kOption16At,
                                  (word & ~0xF0000u) | uint32_t(c.value) << 16);
        testsupport::nvm_seal(expected, base, kHwBlockLen);
      }
    select();
    EXPECT_EQ(SetNvmCfgOptionByNumber(c.noreset, 16, c.value), c.taken);
    EXPECT_EQ(nvm(), expected);
  }
  select();
  EXPECT_EQ(oem::FwCfgVm2(false, 16, 5), 1);
  EXPECT_EQ(testsupport::nvm_be32(nvm(), kHwBlock[0] + kOption16At) >> 16 & 0xF, 5u);
  EXPECT_EQ(testsupport::nvm_be32(nvm(), kHwBlock[1] + kOption16At) >> 16 & 0xF, 5u);
  EXPECT_EQ(testsupport::validate_nvm46020(nvm(), NvmGen::W7), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Boards, CfgPresets, ::testing::Values(kLumboBoard, kPlainBoard),
                         [](const ::testing::TestParamInfo<uint16_t>& p) {
                           return std::string(p.param == kLumboBoard ? "PresetBoard" : "PlainBoard");
                         });

}  // namespace
