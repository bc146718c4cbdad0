// Single configuration items of a 10G line adapter on a simulated NVM:
// rows by flag and by option id with the fields they land in, refused
// values (also those wider than their field), the VF count in each
// multi-function state, the show selectors, wake-on-LAN, the MBI version
// writer and a fault plan over a store.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "formats/vpd_image.h"
#include "oem/engine/engine_facade.h"
#include "tcl_diag/diag/nvm46020/nvm46020_cfg.h"
#include "tcl_diag/diag/upgrade46020/cfg_options_46020.h"
#include "tests/support/engine_capture.h"
#include "tests/support/nvm46020_board.h"
#include "tests/support/vpd_builder.h"

namespace {

using testsupport::NvmBytes;
using testsupport::NvmGen;
using testsupport::nvm_be32;
using testsupport::nvm_image_bytes;
using testsupport::nvm_payload;
using testsupport::nvm_put_be32;

// NVM places of path 0, port 0.
constexpr uint32_t kSharedHw = 0x104, kPortHw = 0x12C, kSharedFeat = 0x450, kPortFeat = 0x454;

// Describes the simulated adapter through the settings that steer the VF and show tests. The
// defaults give a plain board with a CFG_SHARED image, which use({}) asks for.
struct Board {
  uint32_t shared_feat = 0x100;  // MF mode field 1
  bool partitioned = false;
  uint32_t other_vfs[3] = {0, 0, 0};  // functions 2, 4 and 6
  uint32_t own_vfs = 0;
  // A value of 1, together with MF mode field 2 in shared_feat, puts the board in the state the
  // code reports as TAVU.
  uint32_t niv_word0 = 0;
  bool cfg_shared = true;
  // Word 76 of CFG_SHARED holds the MBI date that option 244 shows.
  uint32_t cfg_shared_76 = 0;
};

// Builds the NVM of a board: fixed words, a VPD block and the extended images. The NPAR image
// carries one VF count per function, at byte 44 of its slice.
NvmBytes board_nvm(const Board& b) {
  testsupport::Nvm46020Builder nb(NvmGen::W7, 64 * 1024);
  nb.set_fixed_word(kSharedFeat, b.shared_feat);
  nb.set_fixed_bytes(1344, testsupport::vpd_block("Adapter", {{"PN", "PN1"}, {"SN", "SN-REC"}}));
  NvmBytes npar = nvm_payload(nvm46020::kNparSize, "", 0, 3);
  nvm_put_be32(npar, 0, b.partitioned ? 0x100 : 0);
  // The counts of the eight functions are cleared first; the assignments below then set functions
  // 2, 4 and 6, function 0 and function 1, so this loop must stay ahead of them.
  for (uint32_t f = 0; f < 8; ++f) nvm_put_be32(npar, nvm46020::npar_func_slice(f) + 44, 0);
  for (int i = 0; i < 3; ++i) nvm_put_be32(npar, nvm46020::npar_func_slice(2 + 2 * i) + 44, b.other_vfs[i]);
  nvm_put_be32(npar, nvm46020::npar_func_slice(0) + 44, b.own_vfs);
  // An odd function's count must not touch port 0. With 20 in functions 2, 4 and 6 the sum is 60;
  // adding these 33 would give 93 and break the limit of 64 that the VF tests rely on.
  nvm_put_be32(npar, nvm46020::npar_func_slice(1) + 44, 33);  // the other parity
  nb.add_ext_image(nvm46020::kNparType, 0x01000000, npar);
  NvmBytes niv = nvm_payload(nvm46020::kNivSize, "", 0, 4);
  nvm_put_be32(niv, 0, b.niv_word0);
  nb.add_ext_image(nvm46020::kNivType, 0x01000000, niv);
  if (b.cfg_shared) {
    // Eighty bytes make word 76 the last one of the image. Without the image, features kept in
    // CFG_SHARED have no place to be stored.
    NvmBytes shared(80, 0);
    nvm_put_be32(shared, 76, b.cfg_shared_76);
    nb.add_ext_image(nvm46020::kExtSharedType, 0x02000000, shared);
  }
  return nb.build();
}

// Scripts handed to tm_exec_cmd are collected here instead of being run, so a test can tell
// whether a reset was asked for. The list is global because a plain function pointer carries no
// state.
std::vector<std::string> g_scripts;
int record_script(Tcl_Interp*, const char* script, uint8_t) {
  g_scripts.push_back(script);
  return 0;
}

class CfgOptions : public testsupport::Nvm46020Board {
 protected:
  // Puts a fresh board in place and may be called repeatedly in one test. The recorded scripts,
  // the return code and the Tcl result are cleared too, so what a test reads afterwards stems from
  // its own calls.
  void use(const Board& b) {
    use_nvm(board_nvm(b), NvmGen::W7);
    board_registers(false);
    rec_.tm_exec_cmd = record_script;
    g_scripts.clear();
    g_uUpgRetCode = 0;
    Tcl_ResetResult(interp_);
  }
  int set(uint64_t flag, uint64_t value, uint32_t mf_mode = 0, uint32_t option = 0,
          uint32_t mac_upper = 0, uint32_t mac_lower = 0, char* text = nullptr) {
    // The row takes its members in another order than this helper's parameters: the MAC words come
    // before the option. The text pointer is not const, since the YB setting writes into the
    // caller's buffer.
    FWUPG_CFG_DATA row{flag, value, mac_upper, mac_lower, option, text};
    return in_engine([&] { return set_nvm_cfg_46020(rec_, &row, mf_mode); });
  }
  std::string show(uint64_t selector, uint32_t option = 0, int* rc = nullptr, uint32_t mf_mode = 0) {
    testsupport::EngineCapture capture;
    // For showing, the selector travels in the value member and the flag stays 0. The console text
    // is returned, and the engine's return code goes to rc when the caller passes one.
    FWUPG_CFG_DATA row{0, selector, 0, 0, option, nullptr};
    const int r = in_engine([&] { return show_nvm_cfg_46020(rec_, &row, mf_mode); });
    if (rc) *rc = r;
    return capture.console();
  }
  uint32_t cfg_shared_word(uint32_t at) { return nvm_be32(nvm_image_bytes(nvm(), nvm46020::kExtSharedType), at); }
  std::string result() { return Tcl_GetStringResult(interp_); }
};

// Rows by flag and by option id: where the value lands.
struct RowCase {
  const char* name;
  uint64_t flag, value;
  uint32_t option;
  uint32_t at;      // NVM word changed (0: CFG_SHARED word cfg_at)
  uint32_t cfg_at;
  uint32_t mask, want;
};

class Rows : public CfgOptions, public testing::WithParamInterface<RowCase> {};

TEST_P(Rows, LandInTheirField) {
  const RowCase& c = GetParam();
  use({});
  // The copy is taken before the store so that the bits outside the mask can be compared as well.
  // A setting that overwrites a neighbour in the same word fails even if its own field is right.
  const NvmBytes before = nvm();
  ASSERT_EQ(set(c.flag, c.value, 0, c.option), 0);
  const uint32_t now = c.at ? nvm_be32(nvm(), c.at) : cfg_shared_word(c.cfg_at);
  EXPECT_EQ(now & c.mask, c.want);
  const uint32_t old = c.at ? nvm_be32(before, c.at) : nvm_be32(nvm_image_bytes(before, nvm46020::kExtSharedType), c.cfg_at);
  EXPECT_EQ(now & ~c.mask, old & ~c.mask) << "the neighbouring bits stay";
  EXPECT_EQ(faults(), std::vector<std::string>{});
}

// On/off fields take a nonzero value as 1: WOL 5 and DCBX 7 set a single bit. An ASPM value of 4
// is accepted but leaves its two-bit field alone. The vendor id row passes value 0 and the code
// supplies 0x1F5B for the upper half. Rows with flag 0x4000 are chosen by the option id instead,
// so option 16 with 0xE lands as 0xE0000 in its word.
INSTANTIATE_TEST_SUITE_P(
    CfgOptions, Rows,
    testing::Values(
        RowCase{"WolValueFiveSets", 0x40, 5, 0, kPortFeat, 0, 1u << 24, 1u << 24},
        RowCase{"WolValueZeroClears", 0x40, 0, 0, kPortFeat, 0, 1u << 24, 0},
        RowCase{"BootAgent", 0x4, 1, 0, kPortFeat, 0, 1u << 25, 1u << 25},
        RowCase{"Management", 0x10, 1, 0, kPortFeat, 0, 1u << 26, 1u << 26},
        RowCase{"Dcbx", 0x20000, 7, 0, kPortFeat, 0, 1u << 8, 1u << 8},
        RowCase{"MfwWolSpeed", 0x400, 9, 0, kPortFeat + 36, 0, 0xFu << 16, 9u << 16},
        RowCase{"BootProtocol", 0x1000, 5, 0, kPortFeat + 8, 0, 7, 5},
        RowCase{"OpticEnforcement", 0x10000, 6, 0, kPortFeat, 0, 7u << 29, 6u << 29},
        RowCase{"EeePowerMode", 0x800000000ull, 0xA5, 0, kPortFeat + 48, 0, 0xFF, 0xA5},
        RowCase{"MfModeField", 0x8000000000ull, 4, 0, kSharedFeat, 0, 7u << 8, 4u << 8},
        RowCase{"PreventIscsi", 0x800000, 1, 0, kSharedFeat, 0, 1u << 14, 1u << 14},
        RowCase{"Sriov", 0x200000, 1, 0, kSharedHw + 16, 0, 1u << 30, 1u << 30},
        RowCase{"AspmTwo", 0x40000000, 2, 0, kSharedHw + 20, 0, 3u << 21, 2u << 21},
        RowCase{"AspmFourChangesNothing", 0x40000000, 4, 0, kSharedHw + 20, 0, 3u << 21, 0},
        RowCase{"EarlierMakersVendorId", 0x10000000, 0, 0, kPortHw, 0, 0xFFFF0000u, 0x1F5Bu << 16},
        RowCase{"RevIdControl", 0x4000000, 2, 0, 0, 16, 3u << 12, 2u << 12},
        RowCase{"ShadowSwim", 0x40000, 1, 0, 0, 16, 1u << 8, 1u << 8},
        RowCase{"McpCrashDump", 0x80000000, 1, 0, 0, 68, 1, 1},
        RowCase{"Option104", 0x4000, 4, 104, kPortHw + 356, 0, 7, 4},
        RowCase{"Option16", 0x4000, 0xE, 16, kSharedHw + 16, 0, 0xFu << 16, 0xEu << 16},
        RowCase{"Option9", 0x4000, 0xBEEF, 9, kPortHw, 0, 0xFFFF, 0xBEEF},
        RowCase{"Option247", 0x4000, 3, 247, kPortFeat, 0, 3u << 12, 3u << 12},
        RowCase{"Option243WholeWord", 0x4000, 0x12345678, 243, 0, 72, 0xFFFFFFFFu, 0x12345678},
        RowCase{"Option248", 0x4000, 1, 248, 0, 8, 1u << 12, 1u << 12}),
    [](const testing::TestParamInfo<RowCase>& i) { return i.param.name; });

// An address is split into an upper word with its first two bytes and a lower word with the other
// four: 0x0000A1B2 and 0xC3D4E5F6 make A1:B2:C3:D4:E5:F6. Three flags lead to three different word
// pairs of the port.
TEST_F(CfgOptions, MacRowsWriteBothWords) {
  use({});
  struct Case {
    uint64_t flag;
    uint32_t at;
  } cases[] = {{0x2, kPortHw + 16}, {0x800, kPortHw + 392}, {0x8000, kPortHw + 24}};
  for (const Case& c : cases) {
    ASSERT_EQ(set(c.flag, 0, 0, 0, 0x0000A1B2, 0xC3D4E5F6), 0);
    EXPECT_EQ(nvm_be32(nvm(), c.at), 0x0000A1B2u);
    EXPECT_EQ(nvm_be32(nvm(), c.at + 4), 0xC3D4E5F6u);
  }
  // By now the three pairs hold the same address, so these lines check how it is printed, not
  // which pair a selector reads.
  EXPECT_NE(show(0x40000000).find("MAC Address: A1:B2:C3:D4:E5:F6\n"), std::string::npos);
  EXPECT_NE(show(0x1).find("Backup MAC Address: A1:B2:C3:D4:E5:F6\n"), std::string::npos);
}

// Refusals leave the NVM as it was.
TEST_F(CfgOptions, RefusedValuesWriteNothing) {
  // Most limits follow from the field width, but not option 16: 0xF would fit its four bits and is
  // refused, while 0xE is accepted. Option 243 fills a whole word, so 0x100000000 needs a 33rd bit
  // and would turn into 0 if it were cut to 32. Option 77 is not known at all and gets a different
  // message.
  struct Case {
    uint64_t flag, value;
    uint32_t option;
    const char* text;
  } cases[] = {
      {0x4000, 5, 104, "Error: invalid param_value = 0x5 for param_index = 104\n"},
      // 0xC passes the low-3-bit test but does not fit the 3-bit field.
      {0x4000, 0xC, 104, "Error: invalid param_value = 0xc for param_index = 104\n"},
      {0x4000, 2, 248, "Error: invalid param_value = 0x2 for param_index = 248\n"},
      {0x4000, 0xF, 16, "Error: invalid param_value = 0xf for param_index = 16\n"},
      {0x4000, 0x1000, 36, "Error: invalid param_value = 0x1000 for param_index = 36\n"},
      {0x4000, 8, 59, "Error: invalid param_value = 0x8 for param_index = 59\n"},
      {0x4000, 4, 247, "Error: invalid param_value = 0x4 for param_index = 247\n"},
      {0x4000, 2, 239, "Error: invalid param_value = 0x2 for param_index = 239\n"},
      {0x4000, 1, 77, "Unsupported Parameter\n"},
      {0x4000, 0x100000000ull, 243, "Error: invalid param_value = 0x100000000 for param_index = 243\n"},
      // Fields written by flag: a value wider than the field is refused too.
      {0x1000, 8, 0, "Error: invalid param_value = 0x8 for flag 0x1000\n"},
      {0x400, 0x10, 0, "Error: invalid param_value = 0x10 for flag 0x400\n"},
      {0x10000, 8, 0, "Error: invalid param_value = 0x8 for flag 0x10000\n"},
      {0x8000000000ull, 8, 0, "Error: invalid param_value = 0x8 for flag 0x8000000000\n"},
      {0x4000000, 4, 0, "Error: invalid param_value = 0x4 for flag 0x4000000\n"},
      {0x800000000ull, 0x100, 0, "Error: invalid param_value = 0x100 for flag 0x800000000\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The board is rebuilt for each row, so the comparison with before is not affected by an
    // earlier row.
    use({});
    const NvmBytes before = nvm();
    testsupport::EngineCapture capture;
    EXPECT_EQ(set(c.flag, c.value, 0, c.option), 1);
    EXPECT_NE(capture.console().find(c.text), std::string::npos) << capture.console();
    EXPECT_TRUE(nvm() == before);
  }
}

// Asks the validity check directly, with no board in place. The pairs sit at the limits: option 9
// takes 0xFFFF and not 0x10000. Option 1 answers 0 even for the value 0, so an unlisted id counts
// as invalid and not as unchecked.
TEST_F(CfgOptions, ValidityTableAnswersOneOrZero) {
  struct Case {
    uint32_t option, value;
    int valid;
  } cases[] = {{9, 0xFFFF, 1}, {9, 0x10000, 0}, {16, 0xE, 1}, {16, 0x1F, 0}, {36, 0xFFF, 1},
               {59, 7, 1},     {104, 0, 1},     {109, 0x1000, 0}, {239, 1, 1}, {243, 0xFFFFFFFF, 1},
               {244, 7, 1},    {248, 0, 1},     {1, 0, 0}};
  testsupport::EngineCapture capture;
  for (const Case& c : cases)
    EXPECT_EQ(is_valid_option_value_46020(c.option, c.value), c.valid) << c.option << " " << c.value;
}

TEST_F(CfgOptions, ShadowSwimNeedsCfgSharedAndStoresNothingWithoutIt) {
  Board b;
  b.cfg_shared = false;
  use(b);
  const NvmBytes before = nvm();
  EXPECT_EQ(set(0x40000, 1), 1);
  // The failure is told in three ways: return value 1, this code and the Tcl result text. The NVM
  // must match its copy as well, so the missing image is not created on the way.
  EXPECT_EQ(g_uUpgRetCode, 30u);
  EXPECT_EQ(result(), "CFG_SHARED entry has to be in NVRAM in order to set the feature.");
  EXPECT_TRUE(nvm() == before);
}

TEST_F(CfgOptions, UnknownFlagStoresTheUnchangedConfiguration) {
  use({});
  // The first store brings the part-number rule into the NVM.
  ASSERT_EQ(set(0x1, 1), 0);
  const NvmBytes before = nvm();
  // Recording starts after the first store, so landed_ shows what the second one does. Writes must
  // occur even though the contents end up identical: an unknown flag still goes through the store
  // and is not rejected.
  record_writes();
  EXPECT_EQ(set(0x1, 1), 0);
  EXPECT_FALSE(landed_.empty());
  EXPECT_TRUE(nvm() == before);
}

// VF counts per multi-function state.

TEST_F(CfgOptions, VfCountInMultiFunctionModeIsBoundByTheFreeVfsOfThePort) {
  Board b;
  b.partitioned = true;
  b.shared_feat = 0x200;  // MF mode field 2
  // The port has 64 VFs and the other even functions hold 60, which leaves 4 for function 0. Hence
  // 4 is accepted and 5 refused below.
  b.other_vfs[0] = 20, b.other_vfs[1] = 20, b.other_vfs[2] = 20;
  use(b);
  ASSERT_EQ(set(0x400000, 4), 0);
  // In this mode the count lands in function 0's slice of the NPAR image. With the MF mode field
  // at zero it goes to a word of the port instead.
  NvmBytes npar = nvm_image_bytes(nvm(), nvm46020::kNparType);
  EXPECT_EQ(nvm_be32(npar, nvm46020::npar_func_slice(0) + 44), 4u);
  EXPECT_NE(show(0x400).find("number of VFs per PF: 4\n"), std::string::npos);

  // The copy is taken after the accepted store, so the refused 5 must leave the 4 in place.
  const NvmBytes before = nvm();
  EXPECT_EQ(set(0x400000, 5), 1);
  EXPECT_EQ(result(), "Total VF Exceeds 64!");
  EXPECT_EQ(g_uUpgRetCode, 18u);
  EXPECT_TRUE(nvm() == before);
}

TEST_F(CfgOptions, VfCountFollowsTheCallersMfModeWhenTheFieldIsZero) {
  Board b;
  b.partitioned = true;
  b.shared_feat = 0;
  use(b);
  const NvmBytes before = nvm();
  // The third argument is the caller's MF mode. With a zero field in NVM it decides: 1 refuses the
  // count, while 0 stores it at byte 340 of the port's hardware block, although the NPAR image is
  // marked as partitioned.
  EXPECT_EQ(set(0x400000, 8, 1), 1);
  EXPECT_EQ(result(), "Cannot Set Number of VFs for MF mode in VC!");
  EXPECT_EQ(g_uUpgRetCode, 18u);
  EXPECT_TRUE(nvm() == before);
  ASSERT_EQ(set(0x400000, 8, 0), 0);
  EXPECT_EQ(nvm_be32(nvm(), kPortHw + 340), 8u);
  EXPECT_NE(show(0x400).find("number of VFs per PF: 8\n"), std::string::npos);
}

TEST_F(CfgOptions, TavuRefusesTheVfCount) {
  Board b;
  b.shared_feat = 0x200;
  b.niv_word0 = 1;
  use(b);
  EXPECT_EQ(set(0x400000, 1), 1);
  EXPECT_EQ(result(), "TAVU mode does not support VF per PF!");
  EXPECT_EQ(g_uUpgRetCode, 60u);
  // Starting at -1 shows that the 0 below really came from the call. Setting a count fails in this
  // state, but showing it prints a notice and still succeeds.
  int rc = -1;
  EXPECT_NE(show(0x400, 0, &rc).find("TAVU mode does not support VF per PF.\n"), std::string::npos);
  EXPECT_EQ(rc, 0);
}

TEST_F(CfgOptions, AvailableVfsCountTheOtherFunctionsOfTheSameParity) {
  struct Case {
    uint32_t a, b, c;
    uint32_t want;
  } cases[] = {{20, 20, 20, 4}, {30, 30, 10, 0}, {0, 0, 0, 64}, {64, 0, 0, 0}};
  // The answer is 64 less the counts of functions 2, 4 and 6: 64 - 60 = 4. A sum of 30 + 30 + 10 =
  // 70 gives 0 and does not wrap round to a huge unsigned number.
  for (const Case& k : cases) {
    Board board;
    board.other_vfs[0] = k.a, board.other_vfs[1] = k.b, board.other_vfs[2] = k.c;
    board.own_vfs = 50;  // not counted
    use(board);
    std::vector<uint8_t> npar(nvm46020::kNparSize);
    // The engine function expects the image in host words, so the big-endian NVM bytes are swapped
    // first. The copy then takes just the kNparSize bytes of the image proper.
    NvmBytes img = testsupport::nvm_swap_words(nvm_image_bytes(nvm(), nvm46020::kNparType));
    std::copy(img.begin(), img.begin() + nvm46020::kNparSize, npar.begin());
    EXPECT_EQ(in_engine([&] { return get_available_vf(npar.data()); }), k.want);
  }
}

// Show.

TEST_F(CfgOptions, ShowsOptionsByIdAndTheMbiDate) {
  Board b;
  // The date reads as month 0x0C = 12, day 0x1F = 31, then the year with its low byte first: E5 07
  // is 0x07E5 = 2021.
  b.cfg_shared_76 = 0x0C1FE507;
  use(b);
  EXPECT_NE(show(0x10, 244).find("Option #244: date = 12/31/2021\n"), std::string::npos);
  ASSERT_EQ(set(0x4000, 3, 0, 104), 0);
  EXPECT_NE(show(0x10, 104).find("Option #104: value = 0x3\n"), std::string::npos);
  int rc = 0;
  // Option 247 can be set, as the table of rows shows, but it cannot be shown: the answer is the
  // unsupported message and return code 1.
  EXPECT_NE(show(0x10, 247, &rc).find("Unsupported Parameter\n"), std::string::npos);
  EXPECT_EQ(rc, 1);
  EXPECT_NE(show(0x1234, 0, &rc).find("Invalid option specified.\n"), std::string::npos);
  EXPECT_EQ(rc, 1);
}

TEST_F(CfgOptions, SerialNumberComesFromTheVpdRecordWithoutAnExtendedImage) {
  use({});
  int rc = -1;
  // The serial number comes from the VPD block that board_nvm puts at 1344. That block has no V0,
  // and a missing value there prints nothing and is not an error.
  EXPECT_NE(show(0x80000000, 0, &rc).find("VPD (SN): SN-REC\n"), std::string::npos);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(show(0x100000000ull, 0, &rc), "") << "an empty V0 prints nothing";
  EXPECT_EQ(rc, 0);
}

TEST_F(CfgOptions, SummaryNamesWhatTheNvmLacks) {
  use({});
  // Turning WOL on first makes "wol: 1" a value read from the NVM; the zeros expected for the
  // other two lines could not show that. Missing firmware is reported by name and does not end the
  // summary.
  ASSERT_EQ(set(0x40, 1), 0);
  const std::string text = show(0);
  EXPECT_NE(text.find("uba/pxe firmware not found in the NVRAM\n"), std::string::npos) << text;
  EXPECT_NE(text.find("management firmware not found in the NVRAM\n"), std::string::npos);
  EXPECT_NE(text.find("wol: 1\n"), std::string::npos);
  EXPECT_NE(text.find("dcbx: 0\n"), std::string::npos);
  EXPECT_NE(text.find("shadow_swim: 0\n"), std::string::npos);
}

// V0 without an extended VPD image goes to the VPD block and resets.
TEST_F(CfgOptions, LegacyV0IsStoredAtOnceAndTheAdapterReset) {
  use({});
  // The text has 22 characters, and the first 16, up to the dash after IS, are kept. Unlike the
  // settings in the row table, this one also runs the _reset script.
  char text[] = "V0-TEXT-THAT-IS-LONGER";
  ASSERT_EQ(set(0x2000000, 0, 0, 0, 0, 0, text), 0);
  EXPECT_EQ(g_scripts, (std::vector<std::string>{"_reset"}));
  EXPECT_NE(show(0x100000000ull).find("VPD (V0): V0-TEXT-THAT-IS-\n"), std::string::npos)
      << "at most 16 characters";
  EXPECT_EQ(faults(), std::vector<std::string>{});
}

// Wake-on-LAN and the MBI version.

TEST_F(CfgOptions, WolCommandStoresAndResets) {
  use({});
  EXPECT_EQ(in_engine([&] { return set_wol_cfg_46020(rec_, 1); }), 0);
  // The reset must come with a store that worked. The command sets bit 24 for 1 and clears it for
  // 0, and the second call goes through the facade to check that its entry leads to the same code.
  EXPECT_TRUE(nvm_be32(nvm(), kPortFeat) & (1u << 24));
  EXPECT_EQ(g_scripts, (std::vector<std::string>{"_reset"}));
  // Through the facade's row.
  EXPECT_EQ(gFwUpgVm2.set_wol_cfg_46020(rec_, 0), 0);
  EXPECT_FALSE(nvm_be32(nvm(), kPortFeat) & (1u << 24));

  // The two successful calls above have recorded resets, so the list is emptied before the failing
  // call. Setting fail_write_ to one past the count so far makes the very next write fail.
  g_scripts.clear();
  fail_write_ = writes_ + 1;
  testsupport::EngineCapture capture;
  EXPECT_EQ(in_engine([&] { return set_wol_cfg_46020(rec_, 1); }), 1);
  EXPECT_NE(capture.console().find("Error, new config updates not saved.\n"), std::string::npos);
  EXPECT_TRUE(g_scripts.empty()) << "no reset after a failed store";
}

TEST_F(CfgOptions, MbiVersionAndDateGoToTheirWords) {
  use({});
  EXPECT_EQ(in_engine([&] { return set_mbi_version_w7(interp_, 0x01020304, 0x0C1FE507); }), 0);
  EXPECT_EQ(cfg_shared_word(72), 0x01020304u);
  EXPECT_EQ(cfg_shared_word(76), 0x0C1FE507u);
  // The date is read back through the show path as well: selector 0x10 sits in the value member
  // and 244 in the option member.
  FWUPG_CFG_DATA row{0, 0x10, 0, 0, 244, nullptr};
  testsupport::EngineCapture capture;
  EXPECT_EQ(gFwUpgVm2.show_nvm_cfg_46020(rec_, &row, 0), 0);
  EXPECT_NE(capture.console().find("date = 12/31/2021"), std::string::npos);
}

// The version's write fails and the date's goes through: still a failure.
TEST_F(CfgOptions, FailedMbiVersionWriteIsReportedThoughTheDateIsWritten) {
  use({});
  // The next write is the version's. The date in word 76 is written all the same, so a failed
  // return from this function does not mean that nothing was stored.
  fail_write_ = writes_ + 1;
  EXPECT_NE(in_engine([&] { return set_mbi_version_w7(interp_, 0x01020304, 0x0C1FE507); }), 0);
  EXPECT_EQ(cfg_shared_word(76), 0x0C1FE507u);
}

// Option 243 fills a whole word of CFG_SHARED, and its store takes more than one write. After a
// failed write the image may be left with a CRC that does not match; a fault of another kind fails
// the test. The final count makes sure there was more than a single write to fail.
TEST_F(CfgOptions, EveryFailedWriteOfARowIsReported) {
  const uint32_t writes = fault_plan(
      board_nvm({}), NvmGen::W7, [this] { board_registers(false); },
      [this] {
        FWUPG_CFG_DATA row{0x4000, 0x12345678, 0, 0, 243, nullptr};
        return set_nvm_cfg_46020(rec_, &row, 0);
      },
      [this](uint32_t) {
        for (const std::string& f : faults())
          EXPECT_NE(f.find("CRC"), std::string::npos) << f;
      },
      false);
  EXPECT_GT(writes, 1u);
}

}  // namespace

namespace {

// YB through the VPD keep and restore, on a fake VPD store.
class CfgOptionsVpd : public CfgOptions {
 protected:
  // fake_ is declared before use_fake_, so it exists when the scoped replacement is made and
  // outlives it on the way out. Swapping the two members would break that.
  CfgOptionsVpd() : use_fake_(fake_) {}
  testsupport::FakeVpdNvm fake_;
  diag::ScopedCommonNvm use_fake_;
};

TEST_F(CfgOptionsVpd, YbIsReplacedOrAddedAndTheLengthByteCleared) {
  use({});
  set_toe("IS_VPD_IMAGE", "1");
  // The first image has a two-byte YB that must be replaced by a longer one; the second has none,
  // so it must be added.
  struct Case {
    std::vector<testsupport::VpdKeyword> keywords;
  } cases[] = {{{{"PN", "P1"}, {"YB", std::string("\x01\x02", 2)}}}, {{{"PN", "P1"}}}};
  for (const Case& c : cases) {
    fake_.set_image(testsupport::vpd_image("ADAPTER", c.keywords, 128));
    // The first byte is the length, 3, and the data are AA 00 7F. An explicit length is needed
    // because the data contain a zero. The setter clears this byte, so the text must be a writable
    // array and is made anew in each round.
    char text[] = "\x03\xAA\x00\x7F";
    ASSERT_EQ(set(0x8000000, 0, 0, 0, 0, 0, text), 0);
    EXPECT_EQ(text[0], 0);
    const testsupport::VpdBytes img = fake_.image();
    _vpd_table_t t;
    std::string why;
    ASSERT_EQ(vpd_table_from_image(img.data(), img.size(), &t, why), 0) << why;
    // The marker tells a missing YB from an empty one. PN is read too, to show that rewriting the
    // table keeps the other keyword.
    std::string yb = "<absent>", pn;
    for (uint32_t i = 0; i < t.num_keywords; ++i) {
      const std::string k(t.keywords[i].keyword, 2);
      const std::string d(reinterpret_cast<const char*>(t.keywords[i].data), t.keywords[i].length);
      if (k == "YB") yb = d;
      if (k == "PN") pn = d;
    }
    // The explicit length keeps the zero in the middle; a plain string literal would end after the
    // first byte.
    EXPECT_EQ(yb, std::string("\xAA\x00\x7F", 3));
    EXPECT_EQ(pn, "P1");
    EXPECT_NE(show(0x8000).find("VPD (YB): 0xaa 0x0 0x7f \n"), std::string::npos);
  }
}

// Unlike the test above, this one neither sets IS_VPD_IMAGE nor gives the fake store an image.
// Setting YB then fails, and showing it prints a notice instead of data.
TEST_F(CfgOptionsVpd, YbWithoutAVpdImageFails) {
  use({});
  char text[] = "\x01\xAA";
  testsupport::EngineCapture capture;
  EXPECT_EQ(set(0x8000000, 0, 0, 0, 0, 0, text), 1);
  EXPECT_NE(capture.console().find("VPD: Does not exist.\n"), std::string::npos);
  EXPECT_NE(show(0x8000).find("VPD (YB): Does not exist.\n"), std::string::npos);
}

}  // namespace
