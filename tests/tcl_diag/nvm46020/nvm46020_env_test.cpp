// The engine environment: chip generations, port, path and function
// numbers, the board shape from registers, stepping through the functions,
// board facts for the facade, and the image-table lookups and presence
// comparisons the facade offers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tcl_diag/diag/nvm46020/nvm46020_access.h"
#include "tcl_diag/diag/nvm46020/nvm46020_env.h"
#include "formats/nvm46020_image_table.h"
#include "tests/support/engine_capture.h"
#include "tests/support/nvm46020_engine_fixture.h"

namespace {

using namespace family46020;
using testsupport::NvmBytes;
using testsupport::NvmGen;

// Each test shapes a simulated board and checks what the engine reports about it. board() installs
// a zero-filled NVM under a chip number and sets the registers and ::toe elements the engine
// reads, and a test may then override single values. Engine functions run inside in_engine(),
// while the facade's methods take rec_ directly. Registers, ::toe and rec_ are shared, so a change
// between two calls decides what the second one sees.
class Env : public testsupport::Nvm46020Engine {
 protected:
  // In register 0xA720 bit 0 says that the register decides and bit 1 that there are four ports,
  // so 3 is a four-port board and 1 a two-port one. Neither value needs the strap register 0xA750.
  void board(uint16_t chip, bool four_port, const char* func = "0") {
    use_nvm(NvmBytes(8192, 0), NvmGen::W7, chip);
    api_.registers[0xA720] = four_port ? 3 : 1;
    set_toe("FUNC_NUM", func);
  }
  size_t register_reads() const { return api_.count("ReadNicMem"); }
};

TEST_F(Env, EachChipNumberBelongsToOneGeneration) {
  struct Case {
    uint16_t chip;
    int w5x, w5, w5h, w6, w7, w7_4p;
  };
  // The flags overlap: w5x covers both w5 and w5h, and kChip46046C sets w7 and w7_4p together. The
  // unknown number 0x1234 must match no generation.
  const Case cases[] = {
      {kChip46020, 1, 1, 0, 0, 0, 0},  {kChip46022E, 1, 0, 1, 0, 0, 0},
      {kChip46024, 0, 0, 0, 1, 0, 0},  {kChip46026E, 0, 0, 0, 1, 0, 0},
      {kChip46043, 0, 0, 0, 0, 1, 0},  {kChip46046C, 0, 0, 0, 0, 1, 1},
      {0x1234, 0, 0, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    board(c.chip, false);
    in_engine([&] {
      EXPECT_EQ(COMMON_NVM_IS_W5x(), c.w5x) << std::hex << c.chip;
      EXPECT_EQ(COMMON_NVM_IS_W5(), c.w5) << std::hex << c.chip;
      EXPECT_EQ(COMMON_NVM_IS_W5H(), c.w5h) << std::hex << c.chip;
      EXPECT_EQ(COMMON_NVM_IS_W6(), c.w6) << std::hex << c.chip;
      EXPECT_EQ(COMMON_NVM_IS_W7(), c.w7) << std::hex << c.chip;
      EXPECT_EQ(COMMON_NVM_IS_W7_46046(), c.w7_4p) << std::hex << c.chip;
      EXPECT_EQ(COMMON_NVM_IS_W8(), 0);
    });
  }
}

TEST_F(Env, FourthGenerationPredicatesReadTheArrayNotTheChipId) {
  board(kChip46040, false);
  // NIC_TYPE 6 makes the W8 predicate true even while CHIP_TYPE 8 matches none of the three
  // variants; CHIP_TYPE 64 then turns on FINCHP.
  set_toe("NIC_TYPE", "6");
  set_toe("CHIP_TYPE", "8");
  in_engine([&] {
    EXPECT_EQ(COMMON_NVM_IS_W8(), 1);
    EXPECT_EQ(COMMON_NVM_IS_W8_WREN() + COMMON_NVM_IS_W8_ROOK() + COMMON_NVM_IS_W8_FINCHP(), 0);
  });
  set_toe("CHIP_TYPE", "64");
  in_engine([&] { EXPECT_EQ(COMMON_NVM_IS_W8_FINCHP(), 1); });
}

TEST_F(Env, PortPathAndFunctionCountByBoard) {
  struct Case {
    uint16_t chip;
    bool four;
    const char* func;
    uint32_t port, path, functions;
  };
  // On kChip46020 the function's low bit is the port and the path stays 0, so function 3 gives
  // port 1. On the two-port kChip46024 the low bit is the path. With four ports the low bit is the
  // path and the next one the port: function 2 is binary 10, hence port 1, path 0.
  const Case cases[] = {
      {kChip46020, false, "1", 1, 0, 2}, {kChip46020, false, "3", 1, 0, 2},
      {kChip46024, false, "0", 0, 0, 2}, {kChip46024, false, "1", 0, 1, 2},
      {kChip46046, true, "0", 0, 0, 4},  {kChip46046, true, "1", 0, 1, 4},
      {kChip46046, true, "2", 1, 0, 4},  {kChip46046, true, "3", 1, 1, 4},
  };
  for (const Case& c : cases) {
    board(c.chip, c.four, c.func);
    in_engine([&] {
      uint32_t port = 99, path = 99;
      EXPECT_EQ(common_nvm_get_port_num(&port), 0);
      EXPECT_EQ(common_nvm_get_path_num(&path), 0);
      EXPECT_EQ(port, c.port) << c.func;
      EXPECT_EQ(path, c.path) << c.func;
      EXPECT_EQ(dg_number_of_morvent_functions(), c.functions) << c.func;
      EXPECT_EQ(COMMON_NVM_NUM_PORTS(), 1u);
    });
  }
}

TEST_F(Env, FirstGenerationBoardsReadNoRegister) {
  board(kChip46022, true, "1");
  // Drops whatever the board setup logged, so that the count covers this call alone.
  api_.log.clear();
  in_engine([&] {
    int32_t four = 7;
    EXPECT_EQ(common_nvm_is_4port(&four), 0);
    EXPECT_EQ(four, 0);
  });
  EXPECT_EQ(register_reads(), 0u);
}

TEST_F(Env, TheStrapRegisterDecidesWhenThePortModeRegisterDoesNot) {
  board(kChip46046, false);
  api_.registers[0xA720] = 2;  // bit 0 clear: not authoritative
  // This strap value makes the board four-port, not bit 1 of 0xA720: once the strap is erased
  // below, the call fails although that bit is still set.
  api_.registers[0xA750] = 1;
  in_engine([&] {
    int32_t four = 0;
    EXPECT_EQ(common_nvm_is_4port(&four), 0);
    EXPECT_EQ(four, 1);
  });
  // An absent register makes the read fail. The error passes up through the port number and the
  // function switch, and neither changes its output.
  api_.registers.erase(0xA750);
  in_engine([&] {
    int32_t four = 5;
    EXPECT_EQ(common_nvm_is_4port(&four), -1);
    uint32_t port = 9;
    EXPECT_EQ(common_nvm_get_port_num(&port), -1);
    EXPECT_EQ(port, 9u);
    EXPECT_EQ(common_nvm_select_other_func(), -1);
    // A failed test counts as a two-port board.
    EXPECT_EQ(dg_number_of_morvent_functions(), 2u);
  });
  EXPECT_EQ(interp_.var("::toe", "FUNC_NUM"), "0");
}

TEST_F(Env, SelectingTheOtherFunctionCyclesWithinTheBoard) {
  struct Case {
    bool four;
    std::vector<std::string> steps;
  };
  // The first step is the starting function, the others the results of repeated switching. The
  // number wraps inside its own group of two or four, so 7 goes to 4, the first of 4 to 7, and not
  // to 0.
  const Case cases[] = {
      {false, {"0", "1", "0"}},
      {true, {"0", "1", "2", "3", "0"}},
      {true, {"7", "4", "5"}},
  };
  for (const Case& c : cases) {
    board(kChip46046, c.four, c.steps[0].c_str());
    for (size_t i = 1; i < c.steps.size(); ++i) {
      in_engine([&] { EXPECT_EQ(common_nvm_select_other_func(), 0); });
      EXPECT_EQ(interp_.var("::toe", "FUNC_NUM"), c.steps[i]);
    }
  }
}

TEST_F(Env, ANonNumericElementReadsAsZero) {
  board(kChip46024, false);
  set_toe("FUNC_NUM", "three");
  // Leading digits count, so this reads as 12. A caller can't tell an unreadable element from a
  // real 0.
  set_toe("BUS", "12abc");
  set_toe("NVM_SIZE", "big");
  in_engine([&] {
    EXPECT_EQ(COMMON_NVM_FUNC_NUM(), 0u);
    EXPECT_EQ(COMMON_NVM_PCI_BUS_NUM(), 12u);
    EXPECT_EQ(common_nvm_nvm_size(), 0u);
  });
}

TEST_F(Env, ExternalPhyTypesComeFromSharedMemory) {
  board(kChip46024, false);
  // Holds the base address of shared memory. A port's words lie 400 bytes after those of the port
  // before, hence the + 400 for port 1.
  api_.registers[0xA2B4] = 0x10000;
  api_.registers[0x10000 + 436 + 400] = 0x0A00;  // port 1, first PHY
  api_.registers[0x10000 + 412 + 400] = 0x0300;  // port 1, second PHY
  uint32_t type = 1;
  EXPECT_EQ(gFwUpgVm2.get_46020_ext_phy_type(rec_, 1, &type), 0);
  // The reported type is not the stored first word, 0x0A00. The check accepts this value and the
  // second PHY's 0x0300, so either PHY can match.
  EXPECT_EQ(type, 0x0900u);
  EXPECT_EQ(gFwUpgVm2.check_46020_ext_phy_type(rec_, 1, 0x0900), 1);
  EXPECT_EQ(gFwUpgVm2.check_46020_ext_phy_type(rec_, 1, 0x0300), 1);
  EXPECT_EQ(gFwUpgVm2.check_46020_ext_phy_type(rec_, 1, 0x0400), 0);
  testsupport::EngineCapture capture;
  EXPECT_EQ(gFwUpgVm2.get_46020_ext_phy_type(rec_, 0, &type), -1);
  EXPECT_EQ(type, 0u);
  EXPECT_NE(capture.console().find("Failed to read external PHY type."), std::string::npos);
}

TEST_F(Env, NvmWordsOfThePortFromTheNvmOrFromAnImage) {
  testsupport::Nvm46020Builder b(NvmGen::W6, 8192);
  b.set_pci_ids(0x1F5B46A4, 0x00021F5B);
  use_nvm(b.build(), NvmGen::W6);
  api_.registers[0xA720] = 1;
  set_toe("FUNC_NUM", "1");  // path 1, port 0
  uint32_t off = 0, v = 0;
  EXPECT_EQ(gFwUpgVm2.get_46020_NVM_offset(rec_, 1, &off), 0);
  // Path 1's hardware block starts at 2024 and its first port section 44 bytes further on, which
  // gives 2068.
  EXPECT_EQ(off, 2068u);
  EXPECT_EQ(gFwUpgVm2.get_46020_NVM_offset(rec_, 4, &off), -1);
  EXPECT_EQ(gFwUpgVm2.get_46020_NVM_data(rec_, 1, nullptr, 0, &v), 0);
  EXPECT_EQ(v, 0x1F5B46A4u);
  EXPECT_EQ(gFwUpgVm2.get_46020_NVM_data(rec_, 5, nullptr, 0, &v), 0);
  EXPECT_EQ(v, 0x101u);
  // From an image: the word as stored, no byte-order change.
  NvmBytes image = nvm();
  EXPECT_EQ(gFwUpgVm2.get_46020_NVM_data(rec_, 2, image.data(), uint32_t(image.size()), &v), 0);
  uint32_t raw;
  // Index 2 is the word after index 1: 2068 + 4 = 2072. It ends at 2076, so the length of 2074
  // below cuts it.
  memcpy(&raw, image.data() + 2072, 4);
  EXPECT_EQ(v, raw);
  // An image too short for the word is not read past its end.
  EXPECT_EQ(gFwUpgVm2.get_46020_NVM_data(rec_, 2, image.data(), 2074, &v), -1);
  EXPECT_EQ(gFwUpgVm2.get_46020_NVM_data(rec_, 6, nullptr, 0, &v), -1);
}

TEST_F(Env, FourthGenerationOptionsGoToTheRecord) {
  board(kChip46040, false);
  uint32_t seen = 0;
  // A lambda converts to a plain function pointer only without captures, and it can use a static
  // without one. The pointer refers to a local, so it is valid just during this test.
  static uint32_t* s_seen;
  s_seen = &seen;
  rec_.write_nvm_cfg = [](uint32_t, FWUPG_CFG_DATA*, uint32_t n) { *s_seen = n; return 0; };
  rec_.read_nvm_cfg = [](uint32_t, FWUPG_CFG_DATA*, uint32_t) { return 0x100u; };
  FWUPG_CFG_DATA rows[2] = {};
  in_engine([&] {
    EXPECT_EQ(common_nvm_write_nvm_cfg_finchp(rows, 2), 0);
    EXPECT_EQ(common_nvm_read_nvm_cfg_finchp(rows, 2), 0);  // the low byte counts
    EXPECT_EQ(common_nvm_write_nvm_cfg_finchp(nullptr, 2), -1);
    EXPECT_EQ(common_nvm_read_nvm_cfg_finchp(nullptr, 2), -1);
  });
  EXPECT_EQ(seen, 2u);
}

// Image table lookups through the facade.
TEST_F(Env, FindImageTypeByOptionOrTag) {
  board(kChip46040, false);
  struct Case {
    const char* option;
    uint32_t tag;
    int found;
    uint32_t type;
  };
  // The first byte goes lowest: 0x00, 0x69, 0x62, 0x63 becomes 0x63626900.
  auto tag = [](uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
    return uint32_t(a) | uint32_t(b) << 8 | uint32_t(c) << 16 | uint32_t(d) << 24;
  };
  // A lookup needs exactly one key: an option together with a tag, or neither, finds nothing.
  // Options are case-sensitive, so -UBA misses where -uba hits.
  const Case cases[] = {
      {"-uba", 0, 1, 0x10000000},
      {"-UBA", 0, 0, 0},
      {"-vlant", 0, 1, 0x80800001},
      {nullptr, tag(0x00, 0x69, 0x62, 0x63), 1, 0xC0000000},  // shared tag: the first row
      {nullptr, tag(0x66, 0x65, 0x62, 0x63), 1, 0x10000001},
      {nullptr, tag(0x01, 0x6F, 0x6D, 0x78), 1, 0xA0800003},
      {nullptr, tag(0x00, 0x62, 0x63, 0x31), 1, 0xF0000000},
      {"-uba", tag(0x00, 0x75, 0x62, 0x61), 0, 0},
      {nullptr, 0, 0, 0},
      {nullptr, 0x12345678, 0, 0},
  };
  for (const Case& c : cases) {
    uint32_t type = 0xDEAD;
    EXPECT_EQ(gFwUpgVm2.dg_find_image_type(rec_, c.option, c.tag, &type), c.found)
        << (c.option ? c.option : "tag") << std::hex << c.tag;
    if (c.found) {
      EXPECT_EQ(type, c.type);
    }
  }
  in_engine([&] {
    EXPECT_EQ(common_nvm_image_table_size(), 68u);
    uint32_t row = 0;
    EXPECT_EQ(common_nvm_find_entry_in_image_table(0x20800003, &row), 0);
    EXPECT_EQ(row, 46u);
    EXPECT_EQ(common_nvm_find_entry_in_image_table(0x12345678, &row), -1);
    int swims = 0;
    for (uint32_t r = 0; r < 68; ++r) swims += is_swim_image(nvm46020::img_table[r].type);
    EXPECT_EQ(swims, 24);
    // Rows 45 to 56 repeat the names of rows 33 to 44 with a B appended, so row 34 pairs with row
    // 46. Inserting or moving a row in one set breaks the pairing.
    for (uint32_t r = 33; r <= 44; ++r)
      EXPECT_EQ(std::string(nvm46020::img_table[r + 12].name),
                std::string(nvm46020::img_table[r].name) + "B");
  });
}

}  // namespace
