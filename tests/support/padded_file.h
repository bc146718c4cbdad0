// Files as flash parts and the dump save them: filler words after every
// whole page of data.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

namespace testsupport {

// The filler word's bytes as stored.
inline const std::vector<uint8_t>& fill_word_bytes() {
  static const std::vector<uint8_t> fill = {0x30, 0x46, 0x30, 0x46};
  return fill;
}

// bytes with fill_words filler words after every whole page of page bytes.
inline std::vector<uint8_t> padded(const std::vector<uint8_t>& bytes, uint32_t page,
                                   uint32_t fill_words) {
  const std::vector<uint8_t>& fill = fill_word_bytes();
  std::vector<uint8_t> out;
  for (size_t at = 0; at < bytes.size(); at += page) {
    const size_t n = std::min<size_t>(page, bytes.size() - at);
    out.insert(out.end(), bytes.begin() + at, bytes.begin() + at + n);
    if (n == page)
      for (uint32_t k = 0; k < fill_words; ++k) out.insert(out.end(), fill.begin(), fill.end());
  }
  return out;
}

}  // namespace testsupport
