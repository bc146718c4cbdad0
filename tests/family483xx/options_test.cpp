// Option lists over the dump channel, the tests node and the nvm_cfg1 image.
#include <linux/ethtool.h>
#include <linux/sockios.h>

#include "family483xx/family483xx.h"
#include "family483xx/nvm_cfg1.h"
#include "family483xx/nvm_dir.h"
#include "family483xx/options.h"
#include "tests/family483xx/w8_fixture.h"

namespace {

using w8test::W8Test;

// The row is zeroed first, so a call without a value gives length 0, which is the form the read
// tests use. With a value the length is its byte count. The copy has no bound of its own, so the
// caller keeps the value within r.value.
_OV_NVM_CFG_OPTION row(uint32_t id, uint32_t entity, std::vector<uint8_t> value = {}) {
  _OV_NVM_CFG_OPTION r{};
  r.option_id = id;
  r.entity = entity;
  r.length = static_cast<uint32_t>(value.size());
  std::copy(value.begin(), value.end(), r.value);
  return r;
}

// A finchp function with two options already stored. They are the values to compare against later:
// 4 for option 20 of entity 1 and 2 for option 26 of entity 0.
class W8OptionTest : public W8Test {
 protected:
  void SetUp() override {
    W8Test::SetUp();
    add(sim::w8::Setup{sim::w8::Chip::finchp});
    mcp().options[{20, 1}] = {4};
    mcp().options[{26, 0}] = {2};
  }
};

TEST_F(W8OptionTest, TheDumpChannelReadsEachOptionWithThreePushesAndThreePulls) {
  _OV_NVM_CFG_OPTION rows[] = {row(117, 0), row(99, 0), row(20, 1)};
  // Requests recorded so far are dropped, so the count at the end belongs to the list read alone.
  host_.clear_net_requests();
  ASSERT_EQ(ov_finchp_get_nvm_cfg_list(&rec_, 3, rows), 0u);
  EXPECT_EQ(rows[0].length, 4u);
  EXPECT_EQ(rows[0].value[0], 0x0D);
  EXPECT_EQ(rows[1].length, 8u);
  EXPECT_EQ(rows[1].value[7], 0x5F);
  EXPECT_EQ(rows[2].length, 1u);
  EXPECT_EQ(rows[2].value[0], 4);
  // Three rows of three pushes and three pulls make 3 x 6 = 18 requests. The empty command list
  // after it shows that the tests node had no part in the answer.
  EXPECT_EQ(host_.net_requests().size(), 18u);
  EXPECT_TRUE(mcp().tests_commands.empty());
}

TEST_F(W8OptionTest, AFailureAtTheSecondRowReadsTheWholeListAgainOverDebugfs) {
  // One EIO on a dump data request is enough to give up the channel for the whole list. Row 117 is
  // therefore asked for again below, and the caller still gets 0.
  host_.add_request_fault({ifname(), SIOCETHTOOL, uint32_t{ETHTOOL_GET_DUMP_DATA}, EIO, 1, 1});
  _OV_NVM_CFG_OPTION rows[] = {row(117, 0), row(99, 0), row(20, 1)};
  ASSERT_EQ(ov_finchp_get_nvm_cfg_list(&rec_, 3, rows), 0u);
  // The lengths of the whole list are asked for first, then the values. Only the first value
  // command carries flags 18, later ones carry 16. The eight bytes of option 99 take two commands,
  // at offsets 0 and 4, and a command with flags 8 closes the list.
  std::vector<std::string> want = {
      "nvm_get_cfg_len 117 \n", "nvm_get_cfg_len 99 \n",  "nvm_get_cfg_len 20 \n",
      "nvm_get_cfg 117 0 18 0 \n", "nvm_get_cfg 99 0 16 0 \n", "nvm_get_cfg 99 0 16 4 \n",
      "nvm_get_cfg 20 1 16 0 \n", "nvm_get_cfg 9 0 8 0 \n"};
  EXPECT_EQ(mcp().tests_commands, want);
  EXPECT_EQ(rows[1].value[0], 0x0A);
  // Byte 7 comes from the command at offset 4, so this shows that the two pieces were joined in
  // the row.
  EXPECT_EQ(rows[1].value[7], 0x5F);
  EXPECT_EQ(rows[2].value[0], 4);
}

TEST_F(W8OptionTest, AnEightByteFirstOptionTakesTwoCommandsTheSecondWithFlags16) {
  uint8_t value[8] = {};
  ASSERT_EQ(ov_finchp_get_nvm_cfg_option(&rec_, 99, 18, 0, value, 8), 0u);
  // The call takes the flags before the entity, while the command text puts the entity first: 99,
  // 18, 0 becomes "99 0 18 0". No closing command follows, unlike in a list read.
  std::vector<std::string> want = {"nvm_get_cfg 99 0 18 0 \n", "nvm_get_cfg 99 0 16 4 \n"};
  EXPECT_EQ(mcp().tests_commands, want);
  EXPECT_EQ(value[4], 0x2C);
}

TEST_F(W8OptionTest, ListsAreWrittenAsOneConfigurationFile) {
  _OV_NVM_CFG_OPTION rows[] = {row(20, 2, {7}), row(99, 1, {1, 2, 3, 4, 5, 6})};
  ASSERT_EQ(ov_finchp_set_nvm_cfg_list(&rec_, 2, rows), 0u);
  ASSERT_EQ(fn_.driver->flashed.size(), 1u);
  // A 20-byte header comes first; its second word is the file size, 0x23 = 35 = 20 + 5 + 10, and
  // its last is the row count. A record is a two-byte little-endian id, an entity byte, a length
  // byte and the value. The strings need explicit sizes because a zero byte would otherwise end
  // them.
  std::string want = std::string("\x87\x56\x43\x12\x23\0\0\0\x05\0\0\0\x05\0\0\0\x02\0\0\0", 20) +
                     std::string("\x14\0\x02\x01\x07", 5) +
                     std::string("\x63\0\x01\x06\x01\x02\x03\x04\x05\x06", 10);
  EXPECT_EQ(fn_.driver->flashed[0].second, want);
  EXPECT_EQ(mcp().options[std::make_pair(20u, 2u)], std::vector<uint8_t>{7});
}

TEST_F(W8OptionTest, ASixByteValueOverDebugfsIsPaddedToTwoPieces) {
  // Refusing the flash request is what pushes the list write onto the tests node.
  host_.fail_ethtool(ifname(), ETHTOOL_FLASHDEV, EOPNOTSUPP);
  _OV_NVM_CFG_OPTION rows[] = {row(99, 1, {1, 2, 3, 4, 5, 6}), row(20, 0, {})};
  ASSERT_EQ(ov_finchp_set_nvm_cfg_list(&rec_, 2, rows), 0u);
  // Each piece is four bytes sent as a little-endian decimal: 1, 2, 3, 4 is 0x04030201 = 67305985.
  // The remaining 5, 6 are filled up with two zero bytes, 0x00000605 = 1541, at offset 4.
  std::vector<std::string> want = {"nvm_set_cfg 99 1 30 67305985 0 \n",
                                   "nvm_set_cfg 99 1 30 1541 4 \n"};
  EXPECT_EQ(mcp().tests_commands, want) << "a length of 0 sends nothing";
  _OV_NVM_CFG_OPTION big = row(99, 0);
  // One byte more than the 128 a row holds, which is refused with 5.
  big.length = 129;
  EXPECT_EQ(ov_finchp_set_nvm_cfg_list(&rec_, 1, &big), 5u);
}

// Fault plan of the option store road over the tests node: the nth write
// failing reports the failure; the rows before it stay written, the rows
// from it on keep their old values.
TEST_F(W8OptionTest, EveryTestsNodeWriteOfAListFailingInTurn) {
  host_.fail_ethtool(ifname(), ETHTOOL_FLASHDEV, EOPNOTSUPP);
  // A copy of the stored options, put back before each round so that a row written in one round
  // cannot pass for a success in the next.
  const auto old = mcp().options;
  _OV_NVM_CFG_OPTION rows[] = {row(20, 1, {9}), row(99, 0, {1, 2, 3, 4, 5, 6, 7, 8}), row(26, 0, {1})};
  const unsigned writes = 4;  // one piece, two pieces, one piece
  for (unsigned n = 1; n <= writes; ++n) {
    SCOPED_TRACE(n);
    mcp().options = old;
    mcp().tests_commands.clear();
    mcp().fail_tests_write = n;
    EXPECT_EQ(ov_finchp_set_nvm_cfg_list(&rec_, 3, rows), 28u);
    // The failing write is not recorded, so a failure at write n leaves n - 1 commands.
    EXPECT_EQ(mcp().tests_commands.size(), n - 1) << "nothing is sent after the failure";
    // Stored values are byte vectors of differing length. Stretching the copy to four bytes lets
    // load_word read it, so {4} reads as 4.
    auto value = [&](uint32_t id, uint32_t entity) {
      std::vector<uint8_t> v = mcp().options[{id, entity}];
      v.resize(4, 0);
      return nvm_cfg1::load_word(v.data(), 0);
    };
    // Row 20 is the first write, so it keeps its 4 only when n is 1. With n = 2, 3 or 4 the 9 has
    // already been stored.
    EXPECT_EQ(value(20, 1), n > 1 ? 9u : 4u);
    EXPECT_EQ(value(26, 0), 2u) << "the last row is never reached";
  }
  // With the fault switched off the same rows go through, so the failures above came from the
  // fault alone.
  mcp().fail_tests_write = 0;
  mcp().options = old;
  ASSERT_EQ(ov_finchp_set_nvm_cfg_list(&rec_, 3, rows), 0u);
  EXPECT_EQ(mcp().options[std::make_pair(26u, 0u)][0], 1);
}

TEST_F(W8OptionTest, AnOverlongDriverValueIsCutToTheRow) {
  // The driver announces and holds 200 bytes. Both the value read and the length query report 128,
  // so a caller that sizes by the query agrees with what a read returns.
  mcp().option_lengths[14] = 200;
  mcp().options[{14, 0}] = std::vector<uint8_t>(200, 0x33);
  _OV_NVM_CFG_OPTION r = row(14, 0);
  ASSERT_EQ(ov_finchp_get_nvm_cfg_list(&rec_, 1, &r), 0u);
  EXPECT_EQ(r.length, 128u);
  EXPECT_EQ(r.value[127], 0x33);
  _OV_NVM_CFG_OPTION_LEN len{};
  len.option_id = 14;
  ASSERT_EQ(ov_finchp_get_nvm_cfg_option_length_list(&rec_, 1, &len), 0u);
  EXPECT_EQ(len.length, 128u);
  EXPECT_EQ(ov_finchp_get_nvm_cfg_option_length_list(&rec_, 1, nullptr), 5u);
}

TEST_F(W8OptionTest, TheFactoryRestoreAnswer) {
  // Only the leading number of the reply counts: 0 succeeds, -95 gives 200, and another number or
  // no number at all gives 28. Text after the number is ignored, as "-95 busy" shows.
  struct Case {
    const char* reply;
    uint32_t rc;
  } cases[] = {{"0", 0}, {"-95", 200}, {"-5", 28}, {"", 28}, {"done", 28}, {"0 1", 0}, {"-95 busy", 200}};
  for (const Case& c : cases) {
    mcp().restore_reply = c.reply;
    mcp().tests_commands.clear();
    host_.clear_pauses();
    EXPECT_EQ(ov_finchp_restore_nvm_cfg_default(&rec_), c.rc) << c.reply;
    EXPECT_EQ(mcp().tests_commands, std::vector<std::string>{"nvm_set_cfg 0 0 33 0 0 \n"});
    EXPECT_TRUE(host_.pauses().empty()) << "read at once";
  }
  host_.remove_tree("/sys/kernel/debug/ardo");
  EXPECT_EQ(ov_finchp_restore_nvm_cfg_default(&rec_), 28u);
}

// The legacy calls work on the fields of the stored nvm_cfg1 image, so these tests compare image
// bytes before and after a call.
class W8LegacyTest : public W8Test {
 protected:
  void SetUp() override {
    W8Test::SetUp();
    add();
  }
  // The NVM_CFG1 image as the directory now points at it.
  std::vector<uint8_t> stored() {
    uint32_t off = 0, len = 0;
    // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns one.
    EXPECT_EQ(nvm_find_image(ifname(), 10, &off, &len, nullptr), 0u);
    return std::vector<uint8_t>(nvm().begin() + off, nvm().begin() + off + nvm_cfg1::kImageSize);
  }
};

TEST_F(W8LegacyTest, LengthsAndValuesComeFromThePortSections) {
  _OV_NVM_CFG_OPTION_LEN lens[3] = {};
  lens[0].option_id = 27;
  lens[1].option_id = 20;
  lens[2].option_id = 5;
  // An id without a field is no error: the call returns 0 and that entry gets length 0.
  ASSERT_EQ(ov_legacy_get_nvm_cfg_length_list(&rec_, 3, lens), 0u);
  EXPECT_EQ(lens[0].length, 2u);
  EXPECT_EQ(lens[1].length, 1u);
  EXPECT_EQ(lens[2].length, 0u);
  _OV_NVM_CFG_OPTION rows[] = {row(27, 1), row(20, 3), row(5, 0), row(20, 9)};
  // A nonzero length goes in, so the 0 checked below must have been written by the call.
  rows[2].length = 4;
  ASSERT_EQ(ov_legacy_get_nvm_cfg_list(&rec_, 4, rows), 0u);
  EXPECT_EQ(rows[0].length, 2u);
  EXPECT_EQ(rows[0].value[0], 0x51);  // speed mask low half of port 1
  EXPECT_EQ(rows[0].value[1], 0x00);
  EXPECT_EQ(rows[1].value[0], 3);
  EXPECT_EQ(rows[2].length, 0u) << "unsupported id";
  EXPECT_EQ(rows[3].length, 0u) << "not a port";
}

TEST_F(W8LegacyTest, AWriteChangesOnlyTheFieldAndStoresTheWholeImage) {
  std::vector<uint8_t> before = stored();
  uint32_t word_at = nvm_cfg1::port_offset(2) + 0x18;
  uint32_t old = nvm_cfg1::load_word(before.data(), word_at);
  // The field is the low four bits of its word. 0x1F is one bit too wide, so 0xF is stored and bit
  // 4 keeps its old value. The second row is read only: it gets length 0 but does not fail the
  // list.
  _OV_NVM_CFG_OPTION rows[] = {row(29, 2, {0x1F}), row(27, 0, {9, 9})};
  ASSERT_EQ(ov_legacy_set_nvm_cfg_list(&rec_, 2, rows), 0u);
  EXPECT_EQ(rows[1].length, 0u) << "27 is read only";
  std::vector<uint8_t> after = stored();
  EXPECT_EQ(nvm_cfg1::load_word(after.data(), word_at), (old & ~0xFu) | 0xF) << "bit 4 alone";
  // Words are little-endian, so the field lies in the byte at word_at. Putting that byte back
  // makes the images equal if nothing else moved.
  after[word_at] = before[word_at];
  EXPECT_EQ(after, before) << "nothing else changed";
}

TEST_F(W8LegacyTest, AReadOnlyOptionStillStoresTheImage) {
  size_t placed = mcp().placed.size();
  _OV_NVM_CFG_OPTION r = row(27, 0, {1, 2});
  ASSERT_EQ(ov_legacy_set_nvm_cfg_list(&rec_, 1, &r), 0u);
  EXPECT_EQ(r.length, 0u);
  EXPECT_EQ(mcp().placed.size(), placed + 1);
}

}  // namespace
