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
  struct Case {
    const char* name;
    const std::vector<uint8_t>& file;
    uint64_t nvm;
    bool large;
  } cases[] = {{"blocks, 2 MB", blocks, 0x200000, true},
               {"blocks, 1 MB", blocks, 0x100000, false},
               {"pages, 2 MB", pages, 0x200000, false},
               {"unpadded, 2 MB", data, 0x200000, false}};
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
}

}  // namespace
