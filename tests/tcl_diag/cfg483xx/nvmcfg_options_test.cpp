// Metadata-described option access: row reads and writes, the extended
// rows over ports and functions and when they store, the FinchP row flag,
// and the bit-field and section-offset helpers.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "formats/nvm_cfg_option.h"
#include "tcl_diag/diag/cfg483xx/nvmcfg_options.h"
#include "tests/support/w8_engine_fixture.h"

namespace {

const char* const kMeta =
    "array set nvm_cfg { \\\n"
    " 20,name {Port Speed} 20,offset 64 20,size 8 20,entity_name port \\\n"
    " 21,name Mode 21,offset 0 21,size 2 21,entity_name glob 21,listType enum "
    "21,allowedList mode_list \\\n"
    " 22,name FuncFlag 22,offset 4 22,size 4 22,entity_name func \\\n"
    " 23,name Gated 23,offset 40 23,size 1 23,entity_name glob 23,exChipNumAttrs 48346 \\\n"
    "}\n"
    "array set mode_list { 0 Off 1 On 3 Auto }\n";

class W8MetadataOptions : public w8test::W8EngineTest {
 protected:
  void SetUp() override {
    W8EngineTest::SetUp();
    select_port1_of_two();
    words.assign(kNvmCfgImageWords, 0);
  }
  FWUPG_CFG_DATA_EX_T ex_row(uint8_t op, uint8_t entity, uint16_t id) {
    FWUPG_CFG_DATA_EX_T r{};
    r.operation = op;
    r.entity = entity;
    r.option_id = id;
    for (uint64_t& v : r.values) v = kCfgSlotUnset;
    return r;
  }
  std::vector<uint32_t> words;
  w8test::UploadRecorder uploads{mgmt};
};

TEST_F(W8MetadataOptions, AnExtendedPortReadFillsOnlyThePortSlots) {
  words[(0x230 * 8 + 64) / 32] = 0x25;
  words[((0x230 + 600) * 8 + 64) / 32] = 0x19;
  FWUPG_CFG_DATA_EX_T row = ex_row(0, 1, 20);
  ASSERT_EQ(access_nvmcfg_option_ex(interp, words.data(), &row, 1, false, false, kMeta), 0);
  EXPECT_EQ(row.values[0], 0x25u);
  EXPECT_EQ(row.values[1], 0x19u);
  for (int i = 2; i < 16; ++i) EXPECT_EQ(row.values[i], kCfgSlotUnset) << i;
  EXPECT_EQ(uploads.writes, 0u);
}

TEST_F(W8MetadataOptions, ExtendedWritesStoreOnlyWhenSomethingWasWrittenAndTheLastSucceeded) {
  FWUPG_CFG_DATA_EX_T unset = ex_row(1, 1, 20);
  EXPECT_EQ(access_nvmcfg_option_ex(interp, words.data(), &unset, 1, true, false, kMeta), 0);
  EXPECT_EQ(uploads.writes, 0u);

  FWUPG_CFG_DATA_EX_T rows[2] = {ex_row(1, 1, 20), ex_row(1, 0, 21)};
  rows[0].values[1] = 0x33;
  rows[1].values[0] = 2;  // not in the allowed list
  EXPECT_EQ(access_nvmcfg_option_ex(interp, words.data(), rows, 2, true, false, kMeta), 146);
  EXPECT_EQ(uploads.writes, 0u);
  EXPECT_EQ(words[((0x230 + 600) * 8 + 64) / 32], 0x33u);  // changed in memory only
  EXPECT_NE(capture.console().find("Option #21: Invalid value 0x2"), std::string::npos);

  rows[1].values[0] = 3;
  ASSERT_EQ(access_nvmcfg_option_ex(interp, words.data(), rows, 2, true, false, kMeta), 0);
  ASSERT_EQ(uploads.pieces.size(), 2u);
  EXPECT_EQ(w8test::get_word(uploads.pieces[0], 8), 10u);
  EXPECT_EQ(uploads.pieces[1].size(), 4240u);
  EXPECT_EQ(w8test::get_word(uploads.pieces[1], 0) & 3, 3u);
}

TEST_F(W8MetadataOptions, RowReadsShowOnlyWhenAsked) {
  FWUPG_CFG_DATA row{};
  row.option_id = 99;
  EXPECT_EQ(access_nvmcfg_option(interp, words.data(), &row, false, false, false, kMeta), 144);
  EXPECT_EQ(capture.console(), "");
  EXPECT_EQ(access_nvmcfg_option(interp, words.data(), &row, false, false, true, kMeta), 144);
  EXPECT_NE(capture.console().find("Option #99: Invalid Option"), std::string::npos);
  words[0] = 1;
  row.option_id = 21;
  ASSERT_EQ(access_nvmcfg_option(interp, words.data(), &row, false, false, true, kMeta), 0);
  EXPECT_EQ(row.value, 1u);
  EXPECT_NE(capture.console().find("Mode: 0x1 (On)"), std::string::npos);
}

TEST_F(W8MetadataOptions, ARowWriteChangesTheGivenImageOfTheCurrentPort) {
  FWUPG_CFG_DATA row{};
  row.option_id = 20;
  row.value = 0x44;
  ASSERT_EQ(access_nvmcfg_option(interp, words.data(), &row, true, false, false, kMeta), 0);
  EXPECT_EQ(words[((0x230 + 600) * 8 + 64) / 32], 0x44u);  // function 1 is port 1
  EXPECT_EQ(words[(0x230 * 8 + 64) / 32], 0u);
  EXPECT_EQ(uploads.writes, 0u);
}

TEST_F(W8MetadataOptions, OnFinchPAWriteOnlySetsTheRowFlag) {
  FWUPG_CFG_DATA row{};
  row.option_id = 20;
  row.value = 0x44;
  const std::vector<uint32_t> before = words;
  ASSERT_EQ(access_nvmcfg_option_finchp(interp, words.data(), &row, true, false, false, kMeta), 0);
  EXPECT_EQ(row.flag, 1u);
  EXPECT_EQ(words, before);
  row.option_id = 98;
  EXPECT_EQ(access_nvmcfg_option_finchp(interp, words.data(), &row, true, false, false, kMeta),
            144);
  EXPECT_NE(capture.console().find("Option #98: Invalid cfg option"), std::string::npos);
}

TEST_F(W8MetadataOptions, MissingImagesFailTheCall) {
  FWUPG_CFG_DATA row{};
  row.option_id = 20;
  EXPECT_EQ(access_nvmcfg_option(interp, nullptr, &row, false, false, false, kMeta), -1);
  EXPECT_EQ(access_nvmcfg_option_finchp(interp, words.data(), &row, false, false, false, nullptr),
            4);
}

TEST(W8CfgBits, FieldsAndSectionOffsets) {
  uint32_t words[3] = {0, 0xA5A5A5F0, 0};
  EXPECT_EQ(get_opt_from_buf(words, 32, 32), 0xA5A5A5F0u);
  EXPECT_EQ(get_opt_from_buf(words, 36, 4), 0xFu);
  set_opt_in_buf(words, 36, 4, 0x3);
  EXPECT_EQ(words[1], 0xA5A5A530u);
  set_opt_in_buf(words, 36, 4, 0x1C);  // wider than the field: its neighbours stay
  EXPECT_EQ(words[1], 0xA5A5A5C0u);
  set_opt_in_buf(words, 64, 32, 0x12345678);
  EXPECT_EQ(words[2], 0x12345678u);
  EXPECT_EQ(add_entity_offset("port", 0, 0, 1, 0), 9280u);
  EXPECT_EQ(add_entity_offset("func", 4, 0, 0, 2), 4 + 8u * (0xB90 + 160));
  EXPECT_EQ(add_entity_offset("Port", 0, 0, 1, 0), 0u);
}

TEST(W8CfgBits, AMacSizeReadsAs64) {
  VAL* meta = nvmcfg_create(
      "array set nvm_cfg { 1,name Mac 1,size MAC 1,offset 96 1,entity_name port }\n");
  ASSERT_NE(meta, nullptr);
  const VAL* cfg = nvmcfg_find(meta, "nvm_cfg");
  ASSERT_NE(cfg, nullptr);
  const VAL* option = nvmcfg_find(cfg, "1");
  EXPECT_EQ(get_nvmcfg_opt_size(option), 64u);
  EXPECT_EQ(get_nvmcfg_opt_offset(option), 96u);
  EXPECT_STREQ(get_nvmcfg_opt_entity(option), "port");
  EXPECT_EQ(get_nvmcfg_opt_exclude(option), nullptr);
  nvmcfg_delete(meta);
}

}  // namespace
