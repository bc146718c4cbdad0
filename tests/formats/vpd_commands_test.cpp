// The vpd read, write and show work on both stores of a fake 10G line NVM:
// the "does not exist" texts, field limits, a new keyword slot, the new
// image size, and a failed write that must not lose the stored VPD.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "formats/vpd_commands.h"
#include "formats/vpd_image.h"
#include "tests/support/engine_capture.h"
#include "tests/support/vpd_builder.h"

namespace {

using testsupport::EngineCapture;
using testsupport::FakeVpdNvm;
using testsupport::VpdBytes;

// Fixture with a fake NVM installed as the common one while a test runs, so the commands reach it
// without being handed it. Tests load a block or image, run a command through the helpers, then
// compare the return code, the result, the captured output and the fake's call records. gtest
// builds a new fixture for each test, so counters and armed failures start afresh.
class VpdCommands : public testing::Test {
 protected:
  VpdCommands() : use(nvm) {}
  // result is passed on as the last call left it, so a read that failed to replace old text would
  // show up in the comparison.
  int read(VpdStore store, const std::string& field) {
    return vpd_read_cmd(store, {"read", field}, result);
  }
  // result is emptied first because a write may put several texts one after the other, as the
  // full-table and failed-restore tests show; what the last command left must not mix in.
  int write(VpdStore store, const std::string& field, const std::string& data) {
    result = VpdCommandResult{};
    return vpd_write_cmd(store, {"write", field, data}, result);
  }
  // Reads the stored image back through the real table reader. The check is an EXPECT since
  // gtest's ASSERT macros cannot be used in a function that returns a value.
  _vpd_table_t stored_table() {
    _vpd_table_t t;
    std::string why;
    const VpdBytes img = nvm.image();
    EXPECT_EQ(vpd_table_from_image(img.data(), img.size(), &t, why), 0) << why;
    return t;
  }

  EngineCapture cap;
  FakeVpdNvm nvm;
  // Declared after nvm because members are built in this order and destroyed in reverse: the fake
  // exists before it is installed and is still there when the installation ends.
  diag::ScopedCommonNvm use;
  VpdCommandResult result;
};

TEST_F(VpdCommands, BlockReadGivesTheFieldOrItsDoesNotExistText) {
  nvm.set_block(testsupport::vpd_block("", {{"PN", "P1"}}));
  // An absent field is a success (0) with an explaining text, not an error. FN and YB pass the
  // name check but the block has no such field, so they get a different text; pn shows that lower
  // case is accepted.
  struct Case {
    const char* field;
    const char* text;
  } cases[] = {
      {"PRODUCT_NAME", "VPD field product_name does not exist"},
      {"pn", "P1"},
      {"EC", "VPD field ec_number does not exist"},
      {"SN", "VPD field serial_number does not exist"},
      {"MN", "VPD field manufacturing_id does not exist"},
      {"YA", "VPD field asset_tag does not exist"},
      {"V0", "VPD field v0 does not exist"},
      {"V1", "VPD field v1 does not exist"},
      {"FN", "Unknown VPD field"},
      {"YB", "Unknown VPD field"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    result.text = "old";
    EXPECT_EQ(read(VpdStore::block, c.field), 0);
    EXPECT_EQ(result.text, c.text);
  }
  EXPECT_EQ(nvm.read_swap_flags.front(), true);
  EXPECT_EQ(cap.messages(), "");
}

TEST_F(VpdCommands, RefusedNamesAndWordCounts) {
  EXPECT_EQ(read(VpdStore::block, "zz"), 1);
  EXPECT_EQ(cap.messages(),
            "vpd read failed! field name ZZ is incorrect\n"
            "field name should be PN/EC/MN/SN/YA/FN/CC/FC/YB/Vx or PRODUCT_NAME\n");
  cap.clear();
  EXPECT_EQ(write(VpdStore::image, "Q1", "x"), 1);
  EXPECT_EQ(cap.messages(),
            "vpd write failed! field name Q1 is incorrect\n"
            "field name should be PN/EC/MN/SN/YA/FN/CC/FC/YB/Vx or PRODUCT_NAME\n");
  cap.clear();
  // Wrong word counts fail without a message, unlike wrong names: read needs a field, write a
  // field and data, and show takes at most one word after the verb.
  EXPECT_EQ(vpd_read_cmd(VpdStore::block, {"read"}, result), 1);
  EXPECT_EQ(vpd_write_cmd(VpdStore::block, {"write", "PN"}, result), 1);
  EXPECT_EQ(vpd_show_cmd(VpdStore::block, {"show", "a", "b"}, result), 1);
  EXPECT_EQ(cap.messages(), "");
  EXPECT_EQ(nvm.read_nvram_calls, 0);
}

TEST_F(VpdCommands, OverLongDataIsRefusedInBothStores) {
  for (VpdStore store : {VpdStore::block, VpdStore::image}) {
    cap.clear();
    // 251 is one byte over the common limit of 250. YB is not a block field at all, yet the block
    // gives this message too, so the length check runs before the store looks at the name.
    EXPECT_EQ(write(store, "YB", std::string(251, '\x01')), 1);
    EXPECT_EQ(cap.messages(), "field data exceeds the maximum length allowed 250 \n");
  }
  EXPECT_TRUE(nvm.prog_image_sizes.empty());
  EXPECT_EQ(nvm.program_nvm_calls, 0);
}

TEST_F(VpdCommands, BlockWriteReprogramsTheBlock) {
  nvm.set_block(testsupport::vpd_block("Board", {{"PN", "P1"}, {"SN", "S1"}}));
  ASSERT_EQ(write(VpdStore::block, "SN", "NEW-SERIAL"), 0) << result.text;
  EXPECT_EQ(nvm.program_nvm_calls, 1);
  EXPECT_EQ(read(VpdStore::block, "SN"), 0);
  EXPECT_EQ(result.text, "NEW-SERIAL");
  EXPECT_EQ(read(VpdStore::block, "PN"), 0);
  EXPECT_EQ(result.text, "P1");
  EXPECT_EQ(read(VpdStore::block, "PRODUCT_NAME"), 0);
  EXPECT_EQ(result.text, "Board");
}

TEST_F(VpdCommands, BlockWriteRefusals) {
  const VpdBytes block = testsupport::vpd_block("Board", {{"PN", "P1"}});
  nvm.set_block(block);
  // Each over-long value is one character past its limit: 48 for the name, 16 for PN, SN and V0,
  // 10 for EC and 4 for MN.
  struct Case {
    const char* field;
    std::string data;
    const char* text;
  } cases[] = {
      {"PRODUCT_NAME", std::string(49, 'n'), "Input is too long for VPD PRODUCT_NAME field !"},
      {"PN", std::string(17, 'p'), "Input is too long for VPD PN field !"},
      {"EC", std::string(11, 'e'), "Input is too long for VPD EC field !"},
      {"SN", std::string(17, 's'), "Input is too long for VPD SN field !"},
      {"MN", std::string(5, 'm'), "Input is too long for VPD MN field !"},
      {"V0", std::string(17, 'v'), "Input is too long for VPD V0 field !"},
      {"FN", "x", "Unknown VPD field"},
      {"YB", "x", "Unknown VPD field"},
      // The block has no place for these: refused, not reported as stored.
      {"YA", "x", "Unknown VPD field"},
      {"V1", "x", "Unknown VPD field"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    EXPECT_EQ(write(VpdStore::block, c.field, c.data), 1);
    EXPECT_EQ(result.text, c.text);
  }
  EXPECT_EQ(nvm.program_nvm_calls, 0);
  EXPECT_EQ(nvm.block(), block);
}

TEST_F(VpdCommands, BlockNvmFailures) {
  const VpdBytes block = testsupport::vpd_block("Board", {{"PN", "P1"}});
  nvm.set_block(block);
  // The number names the call that fails, counted from the start of the test, so later reads work
  // again without a reset.
  nvm.fail_read_nvram = 1;
  EXPECT_EQ(write(VpdStore::block, "PN", "P2"), 1);
  EXPECT_EQ(result.text, "Failed to read from NVM offset for VPD !!");
  nvm.fail_program_nvm = 1;
  EXPECT_EQ(write(VpdStore::block, "PN", "P2"), 1);
  EXPECT_EQ(result.text, "Failed to program updated VPD info to NVM !!");
  // A record the block cannot hold is not programmed: a 48-character name
  // (49 bytes with its zero, more than the reader takes), or fields beyond
  // the 127 bytes.
  const int programmed = nvm.program_nvm_calls;
  // 48 characters pass the input limit of the refusal test above, so this is caught later and
  // reported with the text of a failed program call.
  EXPECT_EQ(write(VpdStore::block, "PRODUCT_NAME", std::string(48, 'n')), 1);
  EXPECT_EQ(result.text, "Failed to program updated VPD info to NVM !!");
  EXPECT_EQ(nvm.program_nvm_calls, programmed);
  // 47 characters and the zero make 48, the most the reader takes. With the three fields below the
  // data alone comes to 47 + 16 + 16 + 10 = 89 bytes, so that V0's 16 more, with the keyword
  // heads, go past 127.
  ASSERT_EQ(write(VpdStore::block, "PRODUCT_NAME", std::string(47, 'n')), 0);
  ASSERT_EQ(write(VpdStore::block, "PN", std::string(16, 'p')), 0);
  ASSERT_EQ(write(VpdStore::block, "SN", std::string(16, 's')), 0);
  ASSERT_EQ(write(VpdStore::block, "EC", std::string(10, 'e')), 0);
  const VpdBytes before = nvm.block();
  EXPECT_EQ(write(VpdStore::block, "V0", std::string(16, 'v')), 1);
  EXPECT_EQ(result.text, "Failed to program updated VPD info to NVM !!");
  EXPECT_EQ(nvm.block(), before);
  EXPECT_EQ(read(VpdStore::block, "PRODUCT_NAME"), 0);
  EXPECT_EQ(result.text, std::string(47, 'n'));
  // Arms the very next read. The failed command must also empty the text, which still holds the
  // long name from the read above.
  nvm.fail_read_nvram = nvm.read_nvram_calls + 1;
  EXPECT_EQ(read(VpdStore::block, "PN"), 1);
  EXPECT_EQ(result.text, "");
}

TEST_F(VpdCommands, ImageReadByField) {
  nvm.set_image(testsupport::vpd_image(
      "ADAPTER", {{"PN", "123"}, {"YB", std::string("\x00\x7f", 2)}}, 64));
  EXPECT_EQ(read(VpdStore::image, "PRODUCT_NAME"), 0);
  EXPECT_EQ(result.text, "ADAPTER");
  EXPECT_EQ(read(VpdStore::image, "PN"), 0);
  EXPECT_EQ(result.text, "123");
  EXPECT_FALSE(result.bytes);
  EXPECT_EQ(read(VpdStore::image, "YB"), 0);
  EXPECT_TRUE(result.bytes);
  EXPECT_EQ(result.text, std::string("\x00\x7f", 2));
  EXPECT_EQ(read(VpdStore::image, "SN"), 0);
  EXPECT_EQ(result.text, "Requested tag is not found in VPD info!\n");
  nvm.no_vpd_row = true;
  EXPECT_EQ(read(VpdStore::image, "PN"), 1);
  EXPECT_EQ(result.text, "Get VPD image offset and length failed!");
}

TEST_F(VpdCommands, ImageWriteOfANewKeywordAddsASlot) {
  nvm.set_image(testsupport::vpd_image("ADAPTER", {{"PN", "123"}}, 64));
  ASSERT_EQ(write(VpdStore::image, "v9", "nine"), 0) << result.text;
  EXPECT_EQ(result.text, "VPD tag not found. Adding a new VDP tag ..");
  // The fixture's size of 64 leaves out the 4-byte revision word in front, so 68 bytes are
  // programmed. The new slot is taken from the spare room and the image does not grow.
  EXPECT_EQ(nvm.prog_image_sizes, (std::vector<uint32_t>{68}));
  EXPECT_EQ(nvm.prog_image_rows, (std::vector<uint32_t>{FakeVpdNvm::kImageTableVpdRow}));
  const _vpd_table_t t = stored_table();
  ASSERT_EQ(t.num_keywords, 2u);
  EXPECT_STREQ(t.keywords[1].keyword, "V9");
  EXPECT_STREQ(reinterpret_cast<const char*>(t.keywords[1].data), "nine");
  uint32_t rev = 0;
  memcpy(&rev, nvm.image().data(), 4);
  EXPECT_EQ(rev, 1u);
}

TEST_F(VpdCommands, ImageWriteReplacesAndEmptyYbLeavesTheSlot) {
  nvm.set_image(testsupport::vpd_image(
      "ADAPTER", {{"PN", "123"}, {"YB", std::string("\x01\x02", 2)}}, 64));
  ASSERT_EQ(write(VpdStore::image, "PN", "45"), 0);
  // Empty data for YB succeeds but changes nothing: the slot keeps its 2 bytes, as checked below.
  ASSERT_EQ(write(VpdStore::image, "YB", ""), 0);
  ASSERT_EQ(write(VpdStore::image, "PRODUCT_NAME", "NEWNAME!"), 0);
  const _vpd_table_t t = stored_table();
  EXPECT_EQ(std::string(t.product_name), "NEWNAME!");
  EXPECT_STREQ(reinterpret_cast<const char*>(t.keywords[0].data), "45");
  EXPECT_EQ(t.keywords[1].length, 2);
  // The name has its own limit of 81, below the 250 of the keywords.
  EXPECT_EQ(write(VpdStore::image, "PRODUCT_NAME", std::string(82, 'n')), 1);
  EXPECT_EQ(cap.messages(), "field data exceeds the maximum length allowed 81 \n");
}

TEST_F(VpdCommands, ImageGrowsToTheNeedRoundedToWords) {
  // Stored VPD size 96 (directory length 104); the new table needs 100.
  nvm.set_image(testsupport::vpd_image("ADAPTER", {{"PN", std::string(74, 'p')}}, 96));
  // A table with the name ADAPTER and one keyword needs 22 bytes plus the value, so 74 characters
  // filled the 96 exactly and 78 need 100. What is programmed is the 4-byte revision word and 104
  // bytes of VPD, with the end tag 0x78 as its last byte, at index 107.
  ASSERT_EQ(write(VpdStore::image, "PN", std::string(78, 'q')), 0) << result.text;
  EXPECT_EQ(nvm.prog_image_sizes, (std::vector<uint32_t>{108}));
  EXPECT_EQ(nvm.image().size(), 108u);
  EXPECT_EQ(nvm.image()[107], 0x78);
}

TEST_F(VpdCommands, FailedWriteOfTheNewImagePutsTheOldOneBack) {
  const VpdBytes old = testsupport::vpd_image("ADAPTER", {{"PN", "123"}, {"SN", "S1"}}, 64);
  nvm.set_image(old);
  // The first program call, the one with the new image, fails; the second, with the old image,
  // works. The two sizes below are these two calls.
  nvm.fail_prog_image = 1;
  EXPECT_EQ(write(VpdStore::image, "SN", "S2"), 1);
  EXPECT_EQ(result.text, "Failed to program updated VPD image !!");
  // The old image is deleted before the new one is programmed, so its presence here comes from the
  // restore.
  ASSERT_TRUE(nvm.image_present());
  EXPECT_EQ(nvm.image(), old);
  EXPECT_EQ(nvm.prog_image_sizes, (std::vector<uint32_t>{68, 68}));
  EXPECT_EQ(read(VpdStore::image, "SN"), 0);
  EXPECT_EQ(result.text, "S1");
}

TEST_F(VpdCommands, FailedRestoreIsReported) {
  nvm.set_image(testsupport::vpd_image("ADAPTER", {{"PN", "123"}}, 64));
  nvm.prog_image_always_fails = true;
  EXPECT_EQ(write(VpdStore::image, "PN", "9"), 1);
  EXPECT_EQ(result.text,
            "Failed to program updated VPD image !!Failed to restore the previous VPD image !!");
}

TEST_F(VpdCommands, FailedDeleteKeepsTheStoredImage) {
  const VpdBytes old = testsupport::vpd_image("ADAPTER", {{"PN", "123"}}, 64);
  nvm.set_image(old);
  // A failed delete stops the write before any programming, so there is nothing to restore.
  nvm.fail_delete = 1;
  EXPECT_EQ(write(VpdStore::image, "PN", "9"), 1);
  EXPECT_EQ(result.text, "Failed to delete VPD image from NVM !!");
  EXPECT_EQ(nvm.image(), old);
  EXPECT_TRUE(nvm.prog_image_sizes.empty());
}

TEST_F(VpdCommands, FullTableRefusesANewSlot) {
  std::vector<testsupport::VpdKeyword> kws;
  // Twenty one-byte keywords, with V0 to V9 used twice, fill the table's slots. They need 93 bytes
  // of the 120, so it is the slot count and not the room that refuses SN.
  for (int i = 0; i < 20; ++i) kws.push_back({"V" + std::to_string(i % 10), "x"});
  const VpdBytes old = testsupport::vpd_image("A", kws, 120);
  nvm.set_image(old);
  EXPECT_EQ(write(VpdStore::image, "SN", "1"), 1);
  EXPECT_EQ(result.text,
            "VPD tag not found. Adding a new VDP tag ..Failed to add VPD tag: the VPD table is "
            "full !!");
  EXPECT_EQ(nvm.image(), old);
}

TEST_F(VpdCommands, ShowPrintsEveryFieldOnTheConsole) {
  nvm.set_image(testsupport::vpd_image("ADAPTER", {{"PN", "123"}, {"SN", "S1"}}, 64));
  // The name comes first, then the stored keywords in their order; fields that are absent print
  // nothing. The block uses the same layout.
  ASSERT_EQ(vpd_show_cmd(VpdStore::image, {"show"}, result), 0);
  EXPECT_EQ(cap.console(),
            "VPD information: \n\nPRODUCT_NAME = ADAPTER\n\nPN = 123\n\nSN = S1\n\n");
  cap.clear();
  nvm.set_block(testsupport::vpd_block("Board", {{"PN", "P1"}, {"V0", "zero"}}));
  ASSERT_EQ(vpd_show_cmd(VpdStore::block, {"show", "x"}, result), 0);
  EXPECT_EQ(cap.console(),
            "VPD information: \n\nPRODUCT_NAME = Board\n\nPN = P1\n\nV0 = zero\n\n");
  nvm.fail_read_nvram = nvm.read_nvram_calls + 1;
  EXPECT_EQ(vpd_show_cmd(VpdStore::block, {"show"}, result), 1);
}

}  // namespace
