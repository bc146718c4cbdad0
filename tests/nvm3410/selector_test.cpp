// Single configuration values by selector: set, wake-on-LAN, show.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "nvm3410/cfg_model.h"
#include "nvm3410/selector.h"
#include "tests/support/engine_capture.h"
#include "tests/support/nvm3410_builder.h"

namespace {

using namespace testsupport;
using namespace nvm3410;

// A set call takes its selector from flag and its setting from value. A show call takes its
// selector from value instead, so rows for showing pass 0 first.
FWUPG_CFG_DATA row(uint64_t selector, uint64_t value, char* text = nullptr) {
  FWUPG_CFG_DATA r{};
  r.flag = selector;
  r.value = value;
  r.text = text;
  return r;
}

struct SelectorTest : ::testing::Test {
  EngineCapture cap;
  Bytes base = Nvm3410Builder(0x4000).seal().bytes();
};

// The same selector can hinge on board, medium and design together: 0x100 is refused here for a
// 3414 with SERDES and design 0, and for a 3410 with design 1, while the next test has it accepted
// for a 3414 with design 1.
TEST_F(SelectorTest, RefusedFeaturesChangeNothingAndResetNothing) {
  struct Case { uint32_t board; const char* phy; uint8_t design; uint64_t selector; } cases[] = {
      {3418, "COPPER", 0, 0x200}, {3414, "SERDES", 0, 0x100}, {3410, "SERDES", 1, 0x100},
      {3410, "COPPER", 0, 0x2000}, {3418, "COPPER", 0, 0x1000000}};
  for (const Case& c : cases) {
    Bytes nvm = base;
    put_be32(nvm, 0x124, c.design);
    // The design word was changed after the builder sealed the image, so the block at 0x100 needs
    // a new CRC before the rig loads it.
    seal_block(nvm, 0x100, 0x100);
    Nvm3410Rig rig(nvm, c.board);
    rig.set("PHY_TYPE", c.phy);
    cap.clear();
    const FWUPG_CFG_DATA r = row(c.selector, 1);
    EXPECT_EQ(set_nvm_cfg(rig.rec(), &r), 1) << c.selector;
    EXPECT_EQ(cap.console(), "This feature is not supported by the NIC.\n\n");
    EXPECT_TRUE(rig.writes.empty());
    EXPECT_EQ(rig.resets, 0);
  }
}

// Each row gives the NVM word and the bits that the selector must set. Selector 0x1000 takes the
// value 7, which has to appear as bits 0, 1 and 22 of the word at 0x21C; the others take 1.
TEST_F(SelectorTest, SelectorsStoreTheirFieldWithValidCrcsAndReset) {
  struct Case { uint32_t board; const char* phy; uint64_t selector; uint32_t word, mask, expect; } cases[] = {
      {3414, "SERDES", 0x100, 0x124, 1u << 5, 1u << 5},
      {3414, "COPPER", 0x200, 0x124, 1u << 18, 1u << 18},
      {3414, "COPPER", 0x1000000, 0x124, 1u << 2 | 1u << 15, 1u << 2 | 1u << 15},
      {3412, "COPPER", 0x2000, 0x12C, 1u << 24, 1u << 24},
      {3410, "COPPER", 0x4, 0x214, 1u << 25, 1u << 25},
      {3410, "COPPER", 0x10, 0x214, 1u << 26, 1u << 26},
      {3410, "COPPER", 0x1000, 0x21C, 0x00400003, 0x00400003},
  };
  for (const Case& c : cases) {
    Bytes nvm = base;
    put_be32(nvm, 0x124, 1);  // a LOM
    seal_block(nvm, 0x100, 0x100);
    Nvm3410Rig rig(nvm, c.board);
    rig.set("PHY_TYPE", c.phy);
    const FWUPG_CFG_DATA r = row(c.selector, c.selector == 0x1000 ? 7 : 1);
    EXPECT_EQ(set_nvm_cfg(rig.rec(), &r), 0) << c.selector;
    // Just the masked bits are compared, as other fields share the word.
    EXPECT_EQ(get_be32(rig.nvm, c.word) & c.mask, c.expect) << c.selector;
    EXPECT_EQ(rig.resets, 1) << c.selector;
    EXPECT_EQ(validate_nvm(rig.nvm), std::vector<std::string>{}) << c.selector;
  }
}

TEST_F(SelectorTest, MacComesFromTheRowsBytes16To21) {
  Nvm3410Rig rig(base);
  FWUPG_CFG_DATA r = row(0x2, 0);
  const uint8_t mac[6] = {0x02, 0x12, 0x34, 0x56, 0x78, 0x9A};
  // This follows row(), which zeroes the whole structure. The address is stored right-aligned: its
  // first two bytes fill the low half of the word at 0x134 and the other four the word at 0x138.
  memcpy(reinterpret_cast<uint8_t*>(&r) + 16, mac, 6);
  ASSERT_EQ(set_nvm_cfg(rig.rec(), &r), 0);
  EXPECT_EQ(get_be32(rig.nvm, 0x134), 0x0212u);
  EXPECT_EQ(get_be32(rig.nvm, 0x138), 0x3456789Au);
}

// A refused wake request still returns 0, so the console text and the absence of writes and resets
// are what tell it from a stored one. Turning wake off needs no auxiliary power.
TEST_F(SelectorTest, WakeRuleRefusesWithoutVauxButZeroIsAlwaysTaken) {
  Nvm3410Rig rig(base, 3412);
  rig.set("VAUX_PRESET", 0u);
  const FWUPG_CFG_DATA on = row(0x40, 1), off = row(0x40, 0);
  EXPECT_EQ(set_nvm_cfg(rig.rec(), &on), 0);
  EXPECT_EQ(cap.console(), "The WOL can't be enabled for this device\n\n");
  EXPECT_TRUE(rig.writes.empty());
  EXPECT_EQ(rig.resets, 0);
  EXPECT_EQ(set_nvm_cfg(rig.rec(), &off), 0);
  EXPECT_EQ(rig.resets, 1);
  EXPECT_FALSE(rig.writes.empty());
  cap.clear();
  EXPECT_EQ(set_wol_cfg(rig.rec(), 1), 0);
  EXPECT_EQ(cap.console(), "The WOL can't be enabled for this device\n\n");
  rig.set("VAUX_PRESET", 1u);
  EXPECT_EQ(set_wol_cfg(rig.rec(), 1), 0);
  EXPECT_EQ(get_be32(rig.nvm, 0x214) >> 24 & 1, 1u);
  // One reset comes from switching off and one from the last call; the two refused requests add
  // none.
  EXPECT_EQ(rig.resets, 2);
}

TEST_F(SelectorTest, YbBytesAreSetAndShown) {
  Nvm3410Rig rig(base);
  // The first byte is the count, here 3, and the bytes to store follow it.
  char list[] = {3, 0x10, 0x20, 0x30};
  const FWUPG_CFG_DATA yb = row(0x8000000, 0, list);
  ASSERT_EQ(set_nvm_cfg(rig.rec(), &yb), 0);
  cap.clear();
  const FWUPG_CFG_DATA show = row(0, 0x8000);
  EXPECT_EQ(show_nvm_cfg(rig.rec(), &show), 0);
  EXPECT_EQ(cap.console(), "VPD (YB): 0x10 0x20 0x30 \n\n");
  char v0[] = "V0 text that is far too long";
  const FWUPG_CFG_DATA text = row(0x2000000, 0, v0);
  ASSERT_EQ(set_nvm_cfg(rig.rec(), &text), 0);
  _nvm_cfg_t cfg{};
  ASSERT_EQ(load_cfg(rig.rec(), &cfg), 0);
  // The field keeps 16 characters, here up to and including the space after "is", and must still
  // end in a terminator.
  EXPECT_STREQ(cfg.vpd.v0, "V0 text that is ");
}

TEST_F(SelectorTest, ShowPrintsByItsOwnSelectorsAndTheSummary) {
  // Bit 25 is the one selector 0x4 stores. Bit 24, the wake bit, stays clear, hence "wol: 0" in
  // the summary.
  Bytes nvm = Nvm3410Builder(0x4000).image(0, 0x10000000, 1, 0x1000, Bytes(0x40, 0)).word(0x214, 1u << 25).seal().bytes();
  Nvm3410Rig rig(nvm, 3414);
  // The value 4 is a valid selector for setting but not for showing, so the two sets must be kept
  // apart.
  const FWUPG_CFG_DATA summary = row(0, 0), ids = row(0, 0x40000), bad = row(0, 4);
  EXPECT_EQ(show_nvm_cfg(rig.rec(), &summary), 0);
  EXPECT_EQ(cap.console(), "uba/pxe: 1\n\nmanagement firmware not found in the NVRAM\n\nwol: 0\n\n");
  cap.clear();
  EXPECT_EQ(show_nvm_cfg(rig.rec(), &ids), 0);
  EXPECT_EQ(cap.console(), "1F5B, 1634, 1F5B, 1\n\n");
  cap.clear();
  EXPECT_EQ(show_nvm_cfg(rig.rec(), &bad), 1);
  EXPECT_EQ(cap.console(), "Invalid option specified.\n\n");
}

TEST_F(SelectorTest, AnUnknownSelectorStoresNothingAndDoesNotReset) {
  Nvm3410Rig rig(base);
  const FWUPG_CFG_DATA r = row(0x80, 1);
  EXPECT_EQ(set_nvm_cfg(rig.rec(), &r), 1);
  EXPECT_TRUE(rig.writes.empty());
  EXPECT_EQ(rig.resets, 0);
}

TEST_F(SelectorTest, AFailedStoreIsReturnedAndTheDeviceIsNotReset) {
  Nvm3410Rig rig(base);
  rig.fail_write_at = 1;
  const FWUPG_CFG_DATA r = row(0x4, 1);
  EXPECT_EQ(set_nvm_cfg(rig.rec(), &r), 1);
  EXPECT_EQ(rig.resets, 0);
  EXPECT_EQ(set_wol_cfg(rig.rec(), 0), 0);  // the next write succeeds
  // Aims the failure at the next write, counted from those recorded so far. Unlike a refused wake
  // request, a failed store returns 1, and the reset count stays at the one made by the call that
  // succeeded.
  rig.fail_write_at = static_cast<int>(rig.writes.size()) + 1;
  EXPECT_EQ(set_wol_cfg(rig.rec(), 0), 1);
  EXPECT_EQ(rig.resets, 1);
}

}  // namespace
