// The numbered configuration options: which apply, what they accept, how
// they show, and the rules between them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "nvm3410/cfg_options.h"
#include "tests/support/engine_capture.h"
#include "tests/support/nvm3410_builder.h"

namespace {

using namespace testsupport;
using namespace nvm3410;

// Exercises the numbered options one call at a time, on a rig that supplies a board number and
// properties such as PHY_TYPE over a blank image. update_cfg_value turns a text into a field of an
// _nvm_cfg_t, fills a message buffer and reports the area to be stored; extract_cfg_value turns
// the field back into text. The tables use a fresh zeroed record for each row, so rows cannot
// affect each other, while the tests of rules between options keep one record across several
// calls, whose order then matters.
struct Case {
  int option;
  uint32_t board;
  const char* phy;
  std::string value;
  bool accepted;
  const char* message;  // the message buffer afterwards
  const char* display;  // mode 0 afterwards; null: not checked
  // Mode 1 afterwards; rows that leave it out get null, which means not checked.
  const char* value_form = nullptr;
};

std::string text(size_t n, char c) { return std::string(n, c); }

// A refused row with a display text shows the zeroed record, which proves that the refusal left
// the field alone: option 23 refuses 5 and still shows PXE. Board and medium change the answer for
// the same value: option 13 takes 8 on a 3414 but not on a 3412, and option 22 takes 5 on copper
// but not on SERDES.
TEST(Nvm3410Options, ValuesAreTakenOrRefusedByOptionBoardAndMedium) {
  // Some oversized input is cut instead of refused: option 9 keeps 16 of 20 letters, option 10
  // keeps 10 of 11 digits, and option 35 keeps 16 bits, so 70000 becomes 70000 - 65536 = 4464.
  // Option 8 is strict, taking 47 characters and refusing 48. Option 44 wants the hexadecimal
  // form: 0x40 is taken, 64 is not.
  const Case cases[] = {
      {13, 3412, "COPPER", "8", false, "", "MacMode"},
      {13, 3414, "COPPER", "8", true, "", "MacMode3"},
      {13, 3414, "COPPER", "15", false, "", nullptr},
      {23, 3410, "COPPER", "5", false, "", "PXE"},
      {23, 3410, "COPPER", "7", true, "", "None", "7"},
      {22, 3410, "SERDES", "8", false, "", "Auto"},
      {22, 3410, "SERDES", "5", false, "", nullptr},
      {22, 3410, "COPPER", "5", true, "", "1000HD", "5"},
      {49, 3410, "SERDES", "19", true, "", "AN w/Forced_1G", "19"},
      {49, 3410, "SERDES", "2", false, "", "Autoneg"},
      {44, 3410, "COPPER", "0x41", false, "", "0x00"},
      {44, 3410, "COPPER", "0x40", true, "", "0x40"},
      {44, 3410, "COPPER", "64", false, "", nullptr},
      {67, 3414, "COPPER", "0x001FFFFF", true, "", "0x1FFFFF"},
      {67, 3414, "COPPER", "0x00200000", false, "", "0x000000"},
      {67, 3410, "COPPER", "0x00000001", false, "", "N/A (3414/18 only)"},
      {8, 3410, "COPPER", text(47, 'p'), true, "", nullptr},
      {8, 3410, "COPPER", text(48, 'p'), false, "", ""},
      {9, 3410, "COPPER", text(20, 'n'), true, "", "nnnnnnnnnnnnnnnn"},
      {10, 3410, "COPPER", "12345678901", true, "", "1234567890"},
      {58, 3410, "COPPER", "{}", true, "", "", "\"\""},
      {58, 3410, "COPPER", "\"\"", true, "", ""},
      {17, 3410, "COPPER", "0", true, "", "Disabled"},
      {33, 3418, "COPPER", "02:00:00:00:00:01", false, "N/A for 3418", "N/A for 3418"},
      {33, 3410, "COPPER", "02:00:00:00:00", false, "", "00:00:00:00:00:00"},
      {1, 3410, "COPPER", "02:00:00:ab:cd:ef", true, "", "02:00:00:ab:cd:ef"},
      {2, 3410, "COPPER", "10:0:0:100", true, "", "10:0:0:100"},
      {2, 3410, "COPPER", "10:0:0", false, "", "0:0:0:0"},
      {35, 3410, "COPPER", "0x10", true, "", "16"},
      {35, 3410, "COPPER", "vlan", false, "", "0"},
      {35, 3410, "COPPER", "70000", true, "", "4464"},
      {79, 3414, "COPPER", "2", true, "", "3_5dB", "2"},
      {79, 3414, "COPPER", "4", false, "", "HW"},
      {79, 3410, "COPPER", "1", false, "", nullptr},
      {59, 3412, "COPPER", "1", false, "", nullptr},
      {59, 46052, "COPPER", "1", true, "", "Enabled", "1"},
      {41, 3412, "SERDES", "1", true, "", "Enabled"},
      {41, 3414, "COPPER", "1", false, "", nullptr},
      {46, 3418, "SERDES", "1A2b", true, "", "1A2B"},
      {46, 3418, "COPPER", "1A2B", false, "", nullptr},
      {62, 3414, "COPPER", "1", false, "", "None"},
      {62, 3414, "COPPER", "2", true, "", "Func1"},
      {63, 3414, "COPPER", "7", false, "", "Any"},
      {38, 3412, "COPPER", "0", true, "", "Disabled"},
      {38, 3412, "COPPER", "5", true, "", "5"},
      {15, 3410, "COPPER", "0", false, "", nullptr},
      {82, 3410, "COPPER", "0", false, "", nullptr},
  };
  for (const Case& c : cases) {
    Nvm3410Rig rig(Bytes(0x1000, 0), c.board);
    rig.set("PHY_TYPE", c.phy);
    _nvm_cfg_t cfg{};
    // Filled beforehand to show that the call resets the buffer even when it has nothing to say.
    char message[100] = "stale";
    uint8_t area = 0;
    const int rc = update_cfg_value(rig.rec(), &cfg, c.option, c.value.c_str(), message, &area);
    const std::string what = std::to_string(c.option) + "=" + c.value + " on " + std::to_string(c.board);
    EXPECT_EQ(rc, c.accepted ? 0 : 1) << what;
    EXPECT_STREQ(message, c.message) << what;
    // An area is reported exactly when the value was taken, so a refused entry gives no cause for
    // a store.
    EXPECT_EQ(area != 0, c.accepted) << what;
    if (c.display) {
      EXPECT_STREQ(extract_cfg_value(rig.rec(), &cfg, c.option, 0), c.display) << what;
    }
    if (c.value_form) {
      EXPECT_STREQ(extract_cfg_value(rig.rec(), &cfg, c.option, 1), c.value_form) << what;
    }
  }
}

TEST(Nvm3410Options, EachOptionMarksItsArea) {
  Nvm3410Rig rig(Bytes(0x1000, 0), 3412);
  // The areas are single bits, 1, 2, 4 and 8, so they can be joined into the mask that store_cfg
  // takes.
  struct Area { int option; const char* value; uint8_t area; } cases[] = {
      {39, "spare", 1}, {11, "sn", 8}, {58, "v0", 8}, {28, "7", 4}, {35, "1", 4},
      {44, "0x02", 4}, {80, "7", 4}, {14, "1", 2}, {75, "1", 2}, {1, "02:00:00:00:00:02", 2}};
  for (const Area& a : cases) {
    _nvm_cfg_t cfg{};
    char message[100];
    uint8_t area = 0;
    ASSERT_EQ(update_cfg_value(rig.rec(), &cfg, a.option, a.value, message, &area), 0) << a.option;
    EXPECT_EQ(area, a.area) << a.option;
  }
}

// Option 36 is refused until option 14 is 1, and option 14 cannot go back to 0 while 36 or 48 is
// on. The order of the calls is therefore part of the test.
TEST(Nvm3410Options, DesignTypeAndVauxOptionsDependOnEachOther) {
  Nvm3410Rig rig(Bytes(0x1000, 0), 3414);
  _nvm_cfg_t cfg{};
  char message[100];
  uint8_t area = 0;
  EXPECT_EQ(update_cfg_value(rig.rec(), &cfg, 36, "1", message, &area), 1);
  EXPECT_STREQ(message, "Set option 14 to LOM first, aborted. ");
  ASSERT_EQ(update_cfg_value(rig.rec(), &cfg, 14, "1", message, &area), 0);
  ASSERT_EQ(update_cfg_value(rig.rec(), &cfg, 36, "1", message, &area), 0);
  ASSERT_EQ(update_cfg_value(rig.rec(), &cfg, 48, "1", message, &area), 0);
  EXPECT_EQ(update_cfg_value(rig.rec(), &cfg, 14, "0", message, &area), 1);
  // Everything in the way is named in one message. Once 36 is off, only the part about 48 remains.
  EXPECT_STREQ(message, "Disable option 36 first. Disable option 48 first. Aborted. ");
  EXPECT_EQ(cfg.design_type, 1);
  ASSERT_EQ(update_cfg_value(rig.rec(), &cfg, 36, "0", message, &area), 0);
  EXPECT_EQ(update_cfg_value(rig.rec(), &cfg, 14, "0", message, &area), 1);
  EXPECT_STREQ(message, "Disable option 48 first. Aborted. ");
}

TEST(Nvm3410Options, MagicPacketWakeNeedsVauxAndOnSerdesALom) {
  // On a 3410 with copper VAUX_PRESET decides: 0 refuses even with design type 1, and 1 is enough
  // with design type 0. SERDES on a 3412 needs design type 1 as well. Board 5000 takes the value
  // with neither.
  struct Wake { uint32_t board; const char* phy; uint32_t vaux; uint8_t design; int rc; } cases[] = {
      {3410, "COPPER", 0, 1, 1}, {3410, "COPPER", 1, 0, 0}, {3412, "SERDES", 1, 0, 1},
      {3412, "SERDES", 1, 1, 0}, {5000, "SERDES", 0, 0, 0}};
  for (const Wake& w : cases) {
    Nvm3410Rig rig(Bytes(0x1000, 0), w.board);
    rig.set("PHY_TYPE", w.phy);
    rig.set("VAUX_PRESET", w.vaux);
    _nvm_cfg_t cfg{};
    cfg.design_type = w.design;
    char message[100];
    uint8_t area = 0;
    EXPECT_EQ(update_cfg_value(rig.rec(), &cfg, 17, "1", message, &area), w.rc) << w.board;
    // The refusal gives no reason here, so the return code is the caller's only sign of it.
    EXPECT_STREQ(message, "");
  }
}

TEST(Nvm3410Options, KeepLinkIsOfferedForTheOemSubsystemVendorNumber) {
  Nvm3410Rig rig(Bytes(0x1000, 0), 3414);
  rig.set("SVID", kKeepLinkSvid);
  EXPECT_EQ(applicable_cfg_value(rig.rec(), 81, 1, nullptr), 1);
  rig.set("PHY_TYPE", "SERDES");
  EXPECT_EQ(applicable_cfg_value(rig.rec(), 81, 1, nullptr), 0);
  // Copper is put back first, so the last refusal can only come from the vendor number. One above
  // the right number already fails, so the match is exact.
  rig.set("PHY_TYPE", "COPPER");
  rig.set("SVID", kKeepLinkSvid + 1);
  EXPECT_EQ(applicable_cfg_value(rig.rec(), 81, 1, nullptr), 0);
}

TEST(Nvm3410Options, MacOptionsApplyToEditorsButNeverToTheReplay) {
  Nvm3410Rig rig(Bytes(0x1000, 0), 3410);
  // The two calls differ in the third argument alone: with 1 the options apply, with 0 they do
  // not, on the same board.
  for (int option : {1, 33, 77}) {
    EXPECT_EQ(applicable_cfg_value(rig.rec(), option, 1, nullptr), 1) << option;
    EXPECT_EQ(applicable_cfg_value(rig.rec(), option, 0, nullptr), 0) << option;
  }
  Nvm3410Rig r3418(Bytes(0x1000, 0), 3418);
  // With 0 the buffer is emptied and stays empty, although update_cfg_value reports "N/A for 3418"
  // for this option on this board.
  char message[100] = "x";
  EXPECT_EQ(applicable_cfg_value(r3418.rec(), 33, 0, message), 0);
  EXPECT_STREQ(message, "");
}

TEST(Nvm3410Options, PreEmphasisPatternsAndIndexes) {
  EngineCapture cap;
  struct P { uint32_t pattern, index; } map[] = {{0, 0}, {0xC0000000, 1}, {0xA0000000, 2}, {0xE0000000, 3}};
  for (const P& p : map) {
    // The low 28 bits are all set to show that they play no part in the lookup. 99 is no valid
    // index, so a result that was never written would be seen.
    uint32_t pattern = p.pattern | 0x0FFFFFFF, index = 99;
    EXPECT_EQ(gen2_tx_preemp_val_index(&pattern, &index, 1), 1);
    EXPECT_EQ(index, p.index);
    // Old content that must vanish entirely: the way back writes the whole word, not just its top
    // bits.
    pattern = 0x12345678;
    gen2_tx_preemp_val_index(&pattern, &index, 0);
    EXPECT_EQ(pattern, p.pattern);
  }
  // The pattern 0x80000000 is not in the map. The index then keeps its old value and a console
  // line reports the pattern; the display of option 79 shows such a pattern as Unknown(255).
  uint32_t pattern = 0x80000000, index = 7;
  gen2_tx_preemp_val_index(&pattern, &index, 1);
  EXPECT_EQ(index, 7u);
  EXPECT_EQ(cap.console(), "invalid gen2_tx_preemp value\n\n");
  Nvm3410Rig rig(Bytes(0x1000, 0), 3414);
  _nvm_cfg_t cfg{};
  cfg.gen2_preemphasis = 0x80000000;
  EXPECT_STREQ(extract_cfg_value(rig.rec(), &cfg, 79, 0), "Unknown(255)");
}

// The upper half of the number is the chip and the lower half holds the bond bits; the second
// argument picks which default is wanted. The null results show that a chip or bonding may have no
// default, so a caller has to test for null before using the text.
TEST(Nvm3410Options, ChipDefaultsByChipNumberAndBondBits) {
  EXPECT_STREQ(get_default_cfg(0x34140003 | 0x0120, 1), "25:0:0:25");
  EXPECT_STREQ(get_default_cfg(0x34140003, 0), "163B");
  EXPECT_STREQ(get_default_cfg(0x34100000, 2), "4:0:0:24");
  EXPECT_EQ(get_default_cfg(0x46A00000, 0), nullptr);
  EXPECT_EQ(get_default_cfg(0x34100002, 0), nullptr);
}

TEST(Nvm3410Options, LabelsLineUpAndNeverOfferedOptionsHaveNone) {
  EXPECT_EQ(std::string(cfg_msg(1)).size(), 54u);
  EXPECT_EQ(std::string(cfg_msg(1)).substr(0, 15), "[P] MAC Address");
  // This label has several lines, so the width is measured on the last one, from behind the final
  // newline to the end.
  const std::string multi = cfg_msg(13);
  EXPECT_EQ(multi.size() - multi.rfind('\n') - 1, 54u);
  // These numbers yield an empty text and not null, so a caller can print the label without a
  // test.
  for (int option : {0, 15, 19, 20, 30, 31, 32, 45}) EXPECT_STREQ(cfg_msg(option), "") << option;
  EXPECT_STREQ(default_values[28], "0");
  EXPECT_STREQ(default_values[35], "0x0000");
}

}  // namespace

namespace {

// The same call with the same value is refused and then accepted, since the check for option 22
// also looks at fiber_2g5 in the record. That makes the order of entries matter when both are set
// in one go.
TEST(Nvm3410Options, FiberAt2500AllowsTheSerdesLinkSpeed8AndStoredOddProtocolsShowUnknown) {
  using namespace nvm3410;
  testsupport::Nvm3410Rig rig(testsupport::Bytes(0x1000, 0), 3412);
  rig.set("PHY_TYPE", "SERDES");
  _nvm_cfg_t cfg{};
  char message[100];
  uint8_t area = 0;
  EXPECT_EQ(update_cfg_value(rig.rec(), &cfg, 22, "8", message, &area), 1);
  cfg.fiber_2g5 = 1;
  EXPECT_EQ(update_cfg_value(rig.rec(), &cfg, 22, "8", message, &area), 0);
  EXPECT_STREQ(extract_cfg_value(rig.rec(), &cfg, 22, 0), "2.5GFD");
  // Set directly, because update_cfg_value refuses 5 for option 23. An NVM can still hold such a
  // value, so the display has to cope with it.
  cfg.uba_boot_protocol = 5;
  EXPECT_STREQ(extract_cfg_value(rig.rec(), &cfg, 23, 0), "Unknown(5)");
  // Zero means the value is allowed; on copper the limit here lies between 6 and 7.
  EXPECT_EQ(check_link_value("COPPER", 0, 6), 0);
  EXPECT_NE(check_link_value("COPPER", 0, 7), 0);
}

}  // namespace
