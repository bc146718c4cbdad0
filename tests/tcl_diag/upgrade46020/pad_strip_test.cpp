// The filler strip of padded files: the dump's large-block layout told
// from the page one, and stripped back to the data.
#include <gtest/gtest.h>

#include <vector>

#include "tcl_diag/diag/upgrade46020/pad_strip.h"
#include "tests/support/padded_file.h"

namespace {

std::vector<uint8_t> pattern(size_t n) {
  std::vector<uint8_t> out(n);
  for (size_t i = 0; i < n; ++i) out[i] = uint8_t(i * 31 + 7);
  return out;
}

TEST(PadStrip, TheLargeBlockLayoutIsToldFromThePageOne) {
  const std::vector<uint8_t> data = pattern(4096);
  const std::vector<uint8_t> blocks = testsupport::padded(data, 512, 4);
  const std::vector<uint8_t> pages = testsupport::padded(data, 256, 2);
  // Data words that read as the filler where the other layout has it: at
  // 256 in a block file, just before the second page's filler in a page one.
  auto with_fill_words = [&](std::initializer_list<size_t> at) {
    std::vector<uint8_t> d = data;
    for (size_t a : at)
      for (int i = 0; i < 4; ++i) d[a + i] = uint8_t(padstrip::kFillWord >> (8 * i));
    return d;
  };
  const std::vector<uint8_t> block_data = with_fill_words({256});
  const std::vector<uint8_t> blocks_filler_data = testsupport::padded(block_data, 512, 4);
  const std::vector<uint8_t> pages_filler_data = testsupport::padded(with_fill_words({504, 508}), 256, 2);
  struct Case {
    const char* name;
    const std::vector<uint8_t>& file;
    uint64_t nvm;
    bool large;
  } cases[] = {{"blocks, 2 MB", blocks, 0x200000, true},
               {"blocks, 1 MB", blocks, 0x100000, false},
               {"pages, 2 MB", pages, 0x200000, false},
               {"unpadded, 2 MB", data, 0x200000, false},
               {"blocks with a filler data word at 256", blocks_filler_data, 0x200000, true},
               {"pages with filler data words before the filler", pages_filler_data, 0x200000, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(padstrip::in_large_dump_layout(c.file.data(), uint32_t(c.file.size()), c.nvm),
              c.large);
  }
  std::vector<uint8_t> out(blocks.size());
  ASSERT_EQ(padstrip::strip_pages(blocks.data(), uint32_t(blocks.size()), out.data(),
                                  padstrip::kLargePage, padstrip::kLargePageFillWords),
            data.size());
  out.resize(data.size());
  EXPECT_EQ(out, data);
  out.assign(blocks_filler_data.size(), 0);
  ASSERT_EQ(padstrip::strip_pages(blocks_filler_data.data(), uint32_t(blocks_filler_data.size()), out.data(),
                                  padstrip::kLargePage, padstrip::kLargePageFillWords),
            block_data.size());
  out.resize(block_data.size());
  EXPECT_EQ(out, block_data);
}

}  // namespace
