/*
 * Takes filler words out of saved flash files and tells the two block layouts apart by where the
 * filler sits. Both functions read filler through fill_at, which answers false past the end.
 */
#include "tcl_diag/diag/upgrade46020/pad_strip.h"

#include <cstring>

#include "formats/byte_view.h"

namespace padstrip {

namespace {

bool fill_at(const formats::ByteView& in, uint64_t at) {
  uint32_t word = 0;
  return in.le32(at, word) && word == kFillWord;
}

}  // namespace

uint32_t strip_pages(const uint8_t* in, uint32_t length, uint8_t* out, uint32_t page,
                     uint32_t fill_words) {
  const formats::ByteView view(in, length);
  if (!view.size() || !out || page == 0) return 0;
  uint64_t at = 0, n = 0;
  while (view.size() - at >= page) {
    memcpy(out + n, in + at, page);
    n += page;
    at += page;
    // Skips fill_words at most, so later data equal to the filler survives. With 256-byte pages
    // and two words, 528 bytes shrink to 512.
    for (uint32_t k = 0; k < fill_words && fill_at(view, at); ++k) at += 4;
  }
  memcpy(out + n, in + at, view.size() - at);
  return static_cast<uint32_t>(n + (view.size() - at));
}

bool in_large_dump_layout(const uint8_t* in, uint32_t length, uint64_t nvm_size) {
  const formats::ByteView view(in, length);
  if (nvm_size < kLargeDumpNvm) return false;
  if (fill_at(view, kPage) && fill_at(view, kPage + 4)) return false;
  for (uint32_t k = 0; k < kLargePageFillWords; ++k)
    if (!fill_at(view, kLargePage + 4 * k)) return false;
  return true;
}

}  // namespace padstrip
