// The filler strip of padded NVM files, in both page geometries, over any
// bytes: nothing is read or written outside the buffers, and what comes out
// is the input less at most the filler words a page may carry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "tcl_diag/diag/upgrade46020/pad_strip.h"

namespace pad_strip_fuzz {

inline void run(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return;
  const uint32_t length = static_cast<uint32_t>(size);
  std::vector<uint8_t> in(data, data + size);  // exact size: overreads trip ASan
  std::vector<uint8_t> out(size);
  struct Geometry {
    uint32_t page, words;
  } geometries[] = {{padstrip::kPage, padstrip::kPageFillWords},
                    {padstrip::kLargePage, padstrip::kLargePageFillWords}};
  for (const Geometry& g : geometries) {
    const uint32_t n = padstrip::strip_pages(in.data(), length, out.data(), g.page, g.words);
    const uint64_t most_dropped = uint64_t(length / g.page) * g.words * 4;
    if (n > length || uint64_t(n) + most_dropped < length) abort();
    const uint32_t head = n < g.page ? n : g.page;
    if (head && memcmp(out.data(), in.data(), head) != 0) abort();
  }
  for (uint64_t nvm : {uint64_t{0x100000}, uint64_t{0x200000}})
    (void)padstrip::in_large_dump_layout(in.data(), length, nvm);
}

}  // namespace pad_strip_fuzz
