// The configuration record and its mapping onto the directory text,
// HW_INFO, FEAT_INFO and VPD blocks.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "nvm3410/cfg_model.h"
#include "nvm3410/engine_env.h"
#include "tests/support/engine_capture.h"
#include "tests/support/nvm3410_builder.h"

namespace {

using namespace testsupport;
using namespace nvm3410;

// Checks that load_cfg reads an NVM image into an _nvm_cfg_t and that store_cfg writes the record
// back to the areas named by a mask. config_nvm returns a builder that is not yet sealed, so a
// test can still replace a word before the bytes go into a rig along with a board number. The
// tests of stored values load first, so that fields they do not touch carry the image's values,
// then edit the record, store it and read big-endian words from rig.nvm.
const uint8_t kMac0[6] = {0x02, 0, 0, 0, 0, 0x10};
const uint8_t kMac1[6] = {0x02, 0, 0, 0, 0, 0x11};

// The two ports differ on purpose, so a loaded value tells which port it came from: the last MAC
// byte is 0x10 or 0x11, the BAR size 3 or 5.
Nvm3410Builder config_nvm() {
  Nvm3410Builder b(0x4000);
  b.mac(0x134, kMac0).mac(0x188, kMac1);
  b.word(0x124, 0x00000010 | 0x1);        // bit 4 is owned by no option
  b.word(0x214, 0xF0000003);              // bits 31-28 likewise; bar size 3
  b.word(0x288, 0x00000005);              // port 1 bar size 5
  b.word(0x21C, 0xFC000000 | 0x0500);     // kept bits 31-26, ROM size 5
  b.word(0x244, 0xABCDEF00 | 0x40);       // kept bits 31-8, SMBus 0x40
  // The size field is not empty here, and a store must then leave it alone.
  b.word(0x128, 0x00001000);
  return b;
}

struct CfgTest : ::testing::Test {
  // The flag is a global that outlives the fixture. A test that stops early at an ASSERT would
  // otherwise leave the next one working on the other port.
  void TearDown() override { g_other_function = 0; }
  _nvm_cfg_t cfg{};
};

TEST_F(CfgTest, LoadThenStoreClearsUnownedBitsAndKeepsTheKeptOnes) {
  Nvm3410Rig rig(config_nvm().seal().bytes());
  ASSERT_EQ(load_cfg(rig.rec(), &cfg), 0);
  ASSERT_EQ(store_cfg(rig.rec(), &cfg, 7), 0);
  // Bits without an owner are dropped: 0x11 comes back as 0x1 and 0xF0000003 as 0x3. The next two
  // words keep their upper bits.
  EXPECT_EQ(get_be32(rig.nvm, 0x124), 0x1u);
  EXPECT_EQ(get_be32(rig.nvm, 0x214), 0x3u);
  EXPECT_EQ(get_be32(rig.nvm, 0x21C), 0xFC000500u);
  EXPECT_EQ(get_be32(rig.nvm, 0x244), 0xABCDEF40u);
  EXPECT_EQ(get_be32(rig.nvm, 0x100), 0x41000000u);
  EXPECT_EQ(get_be32(rig.nvm, 0x200), 0x41000000u);
  EXPECT_EQ(get_be32(rig.nvm, 0x128), 0x00001000u);  // size field already set
  EXPECT_EQ(validate_nvm(rig.nvm), std::vector<std::string>{});
}

// Port 0 is used when PORT0 and the flag differ, port 1 when they are equal: 1 with 0 gives 0x10
// and BAR size 3, 1 with 1 gives 0x11 and 5.
TEST_F(CfgTest, PortGroupsFollowPort0AndTheOtherFunctionFlag) {
  struct Case { uint32_t port0; uint8_t other; uint8_t mac_last; uint8_t bar; } cases[] = {
      {1, 0, 0x10, 3}, {1, 1, 0x11, 5}, {0, 0, 0x11, 5}, {0, 1, 0x10, 3}};
  for (const Case& c : cases) {
    Nvm3410Rig rig(config_nvm().seal().bytes(), 3414);
    rig.set("PORT0", c.port0);
    g_other_function = c.other;
    ASSERT_EQ(load_cfg(rig.rec(), &cfg), 0);
    EXPECT_EQ(cfg.mac_addr[5], c.mac_last) << c.port0 << int(c.other);
    EXPECT_EQ(cfg.bar_size, c.bar) << c.port0 << int(c.other);
  }
  // A single-port board always uses port 0.
  g_other_function = 0;
  Nvm3410Rig rig(config_nvm().seal().bytes(), 3412);
  rig.set("PORT0", 0u);
  ASSERT_EQ(load_cfg(rig.rec(), &cfg), 0);
  EXPECT_EQ(cfg.mac_addr[5], 0x10);
}

TEST_F(CfgTest, OtherFunctionOnASinglePortBoardIsRefusedAndClearsTheFlag) {
  EngineCapture cap;
  Nvm3410Rig rig(config_nvm().seal().bytes(), 3410);
  g_other_function = 1;
  EXPECT_EQ(load_cfg(rig.rec(), &cfg), 1);
  EXPECT_EQ(g_other_function, 0);
  EXPECT_EQ(cap.console(), "This is a single port device or image file\n\n");
  // The refused load has cleared the flag, so it is raised again; otherwise the store would run as
  // an ordinary one.
  g_other_function = 1;
  const Bytes before = rig.nvm;
  EXPECT_EQ(store_cfg(rig.rec(), &cfg, 15), 1);
  EXPECT_EQ(g_other_function, 0);
  EXPECT_EQ(rig.nvm, before);
}

TEST_F(CfgTest, IdsGoToThePortWordsOnDualPortBoardsAndToTheSharedWordsOtherwise) {
  for (uint32_t board : {3414u, 3412u}) {
    Nvm3410Rig rig(config_nvm().seal().bytes(), board);
    ASSERT_EQ(load_cfg(rig.rec(), &cfg), 0);
    // The two words are packed in opposite order. The vendor goes above the device, giving
    // 0x1F5B1634, but the subsystem vendor goes below the subsystem, giving 0x00071F5A.
    cfg.vendor_id = 0x1F5B, cfg.device_id = 0x1634, cfg.subsys_vendor_id = 0x1F5A, cfg.subsys_id = 7;
    ASSERT_EQ(store_cfg(rig.rec(), &cfg, kAreaHwInfo), 0);
    const bool dual = board == 3414;
    EXPECT_EQ(get_be32(rig.nvm, 0x154), dual ? 0x1F5B1634u : 0u) << board;
    EXPECT_EQ(get_be32(rig.nvm, 0x158), dual ? 0x00071F5Au : 0u) << board;
    EXPECT_EQ(get_be32(rig.nvm, 0x104), dual ? 0u : 0x1F5B1634u) << board;
    EXPECT_EQ(get_be32(rig.nvm, 0x108), dual ? 0u : 0x00071F5Au) << board;
  }
}

// The ROM size becomes 9 in both ports' words whichever port is edited. The BAR size changes in
// one: with PORT0 at 1, 0x214 turns to 12 and 0x288 keeps its 5; with PORT0 at 0, 0x214 keeps its
// 3 and 0x288 turns to 12.
TEST_F(CfgTest, RomSizeReachesBothPortsAndBarSizeOnlyTheEditedOne) {
  for (uint32_t port0 : {1u, 0u}) {
    Nvm3410Rig rig(config_nvm().seal().bytes(), 3414);
    rig.set("PORT0", port0);
    ASSERT_EQ(load_cfg(rig.rec(), &cfg), 0);
    cfg.exp_rom_size = 9;
    cfg.bar_size = 12;
    ASSERT_EQ(store_cfg(rig.rec(), &cfg, kAreaFeatInfo), 0);
    EXPECT_EQ(get_be32(rig.nvm, 0x21C) >> 8 & 0xFF, 9u);
    EXPECT_EQ(get_be32(rig.nvm, 0x290) >> 8 & 0xFF, 9u);
    EXPECT_EQ(get_be32(rig.nvm, 0x214) & 0xF, port0 ? 12u : 3u);
    EXPECT_EQ(get_be32(rig.nvm, 0x288) & 0xF, port0 ? 5u : 12u);
  }
}

// The value is split over the word: its low two bits sit in bits 1-0 and its 4 in bit 22. So 7
// gives 0x00400003, and bit 22 alone reads back as 4.
TEST_F(CfgTest, BootProtocolSevenUsesBit22AndBit22AloneLoadsAsFour) {
  Nvm3410Rig rig(config_nvm().seal().bytes());
  ASSERT_EQ(load_cfg(rig.rec(), &cfg), 0);
  cfg.uba_boot_protocol = 7;
  ASSERT_EQ(store_cfg(rig.rec(), &cfg, kAreaFeatInfo), 0);
  EXPECT_EQ(get_be32(rig.nvm, 0x21C) & 0x00400003, 0x00400003u);
  // Written straight into the image without a new CRC; the load accepts the block all the same.
  put_be32(rig.nvm, 0x21C, 0x00400000);
  ASSERT_EQ(load_cfg(rig.rec(), &cfg), 0);
  EXPECT_EQ(cfg.uba_boot_protocol, 4);
}

// The whole word is compared. 0xD8000BB9 is one off, so it loads as disabled, and the store then
// replaces it with 0 instead of keeping it.
TEST_F(CfgTest, ForcedL1IsOnlyItsMagicWord) {
  Nvm3410Builder b = config_nvm();
  b.word(0x24C, 0xD8000BB9);
  Nvm3410Rig rig(b.seal().bytes(), 3412);
  ASSERT_EQ(load_cfg(rig.rec(), &cfg), 0);
  EXPECT_EQ(cfg.forced_l1, 0);
  ASSERT_EQ(store_cfg(rig.rec(), &cfg, kAreaFeatInfo), 0);
  EXPECT_EQ(get_be32(rig.nvm, 0x24C), 0u);
  cfg.forced_l1 = 1;
  ASSERT_EQ(store_cfg(rig.rec(), &cfg, kAreaFeatInfo), 0);
  EXPECT_EQ(get_be32(rig.nvm, 0x24C), 0xD8000BB8u);
}

// The field is bits 23-12, all zero in 0xFF000FFF. The size 0x80000 is put in there, giving
// 0xFF080FFF with the bits on either side kept.
TEST_F(CfgTest, AnEmptyNvmSizeFieldTakesTheNvmSize) {
  Nvm3410Builder b = config_nvm();
  b.word(0x128, 0xFF000FFF);
  Nvm3410Rig rig(b.seal().bytes());
  rig.set("NVM_SIZE", 0x80000u);
  ASSERT_EQ(load_cfg(rig.rec(), &cfg), 0);
  ASSERT_EQ(store_cfg(rig.rec(), &cfg, kAreaHwInfo), 0);
  EXPECT_EQ(get_be32(rig.nvm, 0x128), 0xFF080FFFu);
}

TEST_F(CfgTest, Board3412PowerBudgetMarker) {
  struct Case { uint8_t consumed0; uint32_t marker; } cases[] = {{1, 0x5555}, {0, 0}};
  for (const Case& c : cases) {
    Nvm3410Rig rig(config_nvm().seal().bytes(), 3412);
    ASSERT_EQ(load_cfg(rig.rec(), &cfg), 0);
    // All eight power values are cleared first, so the marker depends on the one set below: 1
    // gives 0x5555, 0 gives no marker.
    memset(cfg.epb_power_dissipated, 0, 4);
    memset(cfg.epb_power_consumed, 0, 4);
    cfg.epb_power_consumed[0] = c.consumed0;
    ASSERT_EQ(store_cfg(rig.rec(), &cfg, kAreaHwInfo), 0);
    EXPECT_EQ(get_be32(rig.nvm, 0x1E0), 0u);
    EXPECT_EQ(get_be32(rig.nvm, 0x1DC), c.consumed0);
    EXPECT_EQ(get_be32(rig.nvm, 0x1E4), c.marker);
  }
}

// Each group of four characters is stored back to front, so ABCDEFGH lies in the NVM as DCBA and
// HGFE.
TEST_F(CfgTest, SpareNumberIsStoredWordReversedAndSixteenCharactersComeBack) {
  Nvm3410Rig rig(config_nvm().seal().bytes());
  ASSERT_EQ(load_cfg(rig.rec(), &cfg), 0);
  strcpy(cfg.spare_number, "ABCDEFGH");
  ASSERT_EQ(store_cfg(rig.rec(), &cfg, kAreaDirectory), 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&rig.nvm[0xE8]), 8), "DCBAHGFE");
  EXPECT_TRUE(block_ok(rig.nvm, 0x14, 0xEC));
  strcpy(cfg.spare_number, "0123456789ABCDEF");
  ASSERT_EQ(store_cfg(rig.rec(), &cfg, kAreaDirectory), 0);
  // Sixteen characters fill 0xE8 to 0xF7 and leave no room for a terminator, so the load has to
  // end the string itself.
  EXPECT_NE(rig.nvm[0xF7], 0);
  _nvm_cfg_t back{};
  ASSERT_EQ(load_cfg(rig.rec(), &back), 0);
  EXPECT_STREQ(back.spare_number, "0123456789ABCDEF");
}

TEST_F(CfgTest, AreasOutsideTheMaskKeepTheirCrcAndAMaskOfZeroWritesNothing) {
  Nvm3410Rig rig(config_nvm().seal().bytes());
  ASSERT_EQ(load_cfg(rig.rec(), &cfg), 0);
  // Breaks the CRC at the end of the block at 0x100. The wrong value survives only if the store
  // leaves that block alone.
  put_be32(rig.nvm, 0x1FC, 0xDEADBEEF);
  EXPECT_EQ(store_cfg(rig.rec(), &cfg, 0), 0);
  EXPECT_TRUE(rig.writes.empty());
  ASSERT_EQ(store_cfg(rig.rec(), &cfg, kAreaFeatInfo), 0);
  EXPECT_EQ(get_be32(rig.nvm, 0x1FC), 0xDEADBEEFu);
  EXPECT_TRUE(block_ok(rig.nvm, 0x200, 0x100));
}

// Each of the first four reads fails in turn, and no single failure may pass as a loaded record.
TEST_F(CfgTest, AFailedReadFailsTheLoad) {
  for (int n = 1; n <= 4; ++n) {
    Nvm3410Rig rig(config_nvm().seal().bytes());
    rig.fail_read_at = n;
    EXPECT_EQ(load_cfg(rig.rec(), &cfg), 1) << n;
    EXPECT_EQ(g_uUpgRetCode, 4u);
  }
}

TEST_F(CfgTest, AStoreWhoseReadFailsWritesNothingOfThatAreaAndFails) {
  Nvm3410Rig rig(config_nvm().seal().bytes());
  ASSERT_EQ(load_cfg(rig.rec(), &cfg), 0);
  // The record must differ from the image, or a store that went ahead would leave the same MAC
  // bytes and go unnoticed.
  memcpy(cfg.mac_addr, kMac1, 6);
  const Bytes before = rig.nvm;
  // The load has already used up some reads, so the count goes on from there to hit the store's
  // first one.
  rig.fail_read_at = rig.reads + 1;
  EXPECT_EQ(store_cfg(rig.rec(), &cfg, kAreaHwInfo), 1);
  EXPECT_EQ(rig.nvm, before);
  EXPECT_TRUE(rig.writes.empty());
}

TEST_F(CfgTest, EveryFailedWriteOfAStoreIsReported) {
  // A run without failures counts the writes, so the loop below can fail each one in turn.
  Nvm3410Rig probe(config_nvm().seal().bytes());
  ASSERT_EQ(load_cfg(probe.rec(), &cfg), 0);
  ASSERT_EQ(store_cfg(probe.rec(), &cfg, 15), 0);
  const int writes = static_cast<int>(probe.writes.size());
  ASSERT_EQ(writes, 4);  // one block write per area
  for (int n = 1; n <= writes; ++n) {
    Nvm3410Rig rig(config_nvm().seal().bytes());
    rig.fail_write_at = n;
    EXPECT_EQ(store_cfg(rig.rec(), &cfg, 15), 1) << n;
    EXPECT_NE(rig.result().find("NVM write failed."), std::string::npos);
    // Every area but the failed one holds the new block with a valid CRC.
    const auto problems = validate_nvm(rig.nvm);
    // There may also be none: a block whose write failed can still hold its old content with a
    // valid CRC.
    EXPECT_LE(problems.size(), 1u) << n;
  }
}

}  // namespace
