// The engine calls outside an engine call: every one fails and touches
// nothing; an installed engine receives them for its scope, and a nested
// scope gives the enclosing one back. The message hook reaches an
// installed sink only.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ovmapi_status.h"
#include "engine/common_nvm.h"
#include "engine/engine_msg.h"
#include "tests/support/vpd_builder.h"

namespace {

// The common_nvm calls go to whichever engine is current: the default one, or a fake while a
// diag::ScopedCommonNvm object lives. The tests compare return values, outputs and the fakes' call
// counts in both situations. Messages follow a similar pattern, reaching a callback between two
// set_message_sink calls. Each test leaves the default engine or no sink behind, so the next one
// starts from the same state.
TEST(CommonNvm, OutsideAnEngineCallTheDefaultEngineReachesNoNvm) {
  uint32_t words[4] = {1, 2, 3, 4};
  uint8_t bytes[16] = {};
  // The 7 tells an output that was cleared from one left alone: a failed program or dump sets its
  // count to 0, while a failed directory lookup leaves a at 7.
  uint32_t a = 7, b = 7, c = 7;
  EXPECT_EQ(common_nvm_read_nvram(0x540, words, 16, true), -1);
  EXPECT_EQ(words[0], 1u);
  EXPECT_EQ(common_nvm_program_nvm(bytes, 16, 0x540, 0, &a), -1);
  EXPECT_EQ(a, 0u);
  a = 7;
  EXPECT_EQ(common_nvm_get_image_in_extended_dir_info("VPD", &a, &b, &c), -1);
  EXPECT_EQ(a, 7u);
  EXPECT_EQ(common_nvm_dump_nvm_into_buf(bytes, 1, 16, 0, &a), -1);
  EXPECT_EQ(a, 0u);
  EXPECT_EQ(common_nvm_delete_vpd_image(), -1);
  EXPECT_EQ(common_nvm_prog_image_in_extended_dir(bytes, 16, 7, 0, 1, 0, 0), -1);
}

TEST(CommonNvm, InstalledEngineIsUsedForItsScope) {
  testsupport::FakeVpdNvm fake;
  fake.set_image({1, 2, 3, 4, 5, 6, 7, 8});
  uint32_t off = 0, len = 0, row = 0;
  {
    diag::ScopedCommonNvm use(fake);
    EXPECT_EQ(&diag::common_nvm(), &fake);
    EXPECT_EQ(common_nvm_get_image_in_extended_dir_info("VPD", &off, &len, &row), 0);
    // The fake reports 12 for the 8 bytes given to set_image, four more than the image itself.
    EXPECT_EQ(len, 12u);
    EXPECT_EQ(row, testsupport::FakeVpdNvm::kImageTableVpdRow);
    EXPECT_EQ(common_nvm_delete_vpd_image(), 0);
  }
  EXPECT_EQ(&diag::common_nvm(), &diag::default_common_nvm());
  EXPECT_EQ(fake.delete_calls, 1);
}

TEST(CommonNvm, ANestedScopeGivesBackTheEnclosingEngine) {
  testsupport::FakeVpdNvm outer, inner;
  {
    diag::ScopedCommonNvm use_outer(outer);
    {
      diag::ScopedCommonNvm use_inner(inner);
      EXPECT_EQ(&diag::common_nvm(), &inner);
    }
    EXPECT_EQ(&diag::common_nvm(), &outer);
    EXPECT_EQ(common_nvm_delete_vpd_image(), 0);
  }
  EXPECT_EQ(&diag::common_nvm(), &diag::default_common_nvm());
  EXPECT_EQ(outer.delete_calls, 1);
  EXPECT_EQ(inner.delete_calls, 0);
}

// Both vectors grow together, so one index gives a message and its level.
struct Seen {
  std::vector<std::string> texts;
  std::vector<uint32_t> levels;
};

void collect(const char* text, uint32_t level, void* context) {
  auto* s = static_cast<Seen*>(context);
  s->texts.push_back(text);
  s->levels.push_back(level);
}

TEST(EngineMessages, SinkReceivesTextAndLevel) {
  Seen seen;
  print_msg("before\n", 1);  // no sink: nowhere
  diag::set_message_sink(collect, &seen);
  print_msg("one\n", 1);
  print_msgf(2, "%s %d\n", "two", 2);
  // Long enough to show that formatted text is not cut at a small fixed buffer.
  print_msgf(1, "%s", std::string(3000, 'l').c_str());
  // The sink holds a pointer to the local seen, so it has to be removed before the test returns.
  diag::set_message_sink(nullptr, nullptr);
  print_msg("after\n", 1);
  ASSERT_EQ(seen.texts.size(), 3u);
  EXPECT_EQ(seen.texts[0], "one\n");
  EXPECT_EQ(seen.texts[1], "two 2\n");
  EXPECT_EQ(seen.texts[2].size(), 3000u);
  EXPECT_EQ(seen.levels, (std::vector<uint32_t>{1, 2, 1}));
}

}  // namespace
