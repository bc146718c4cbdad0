/*
 * Builds deterministic ASF images: asf_image fills a pattern, sets the fixed bytes and seals the
 * result with a CRC.
 */
#include "tests/support/asf_image_builder.h"

#include "foundation/crc32.h"

namespace testsupport {

std::vector<uint8_t> pattern(size_t n, uint8_t seed) {
  std::vector<uint8_t> v(n);
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < n; ++i) {
    // Unsigned wraparound is intended and makes the sequence repeatable for a seed.
    x = x * 1103515245u + 12345u;
    v[i] = static_cast<uint8_t>(x >> 16);
  }
  return v;
}

void seal_asf_image(std::vector<uint8_t>& img) {
  // The CRC leaves out its own last four bytes, so the image must hold at least four.
  const uint32_t c =
      ~KQComputeCrc32(img.data(), static_cast<uint32_t>(img.size() - 4), 0xFFFFFFFFu);
  for (int i = 0; i < 4; ++i) img[img.size() - 4 + i] = static_cast<uint8_t>(c >> (8 * i));
}

uint32_t asf_format_length(uint8_t format) { return format == 4 ? 436 : 468; }

std::vector<uint8_t> asf_image(uint8_t format, uint32_t length) {
  if (!length) length = asf_format_length(format);
  std::vector<uint8_t> img = pattern(length, format);
  img[0] = format;
  if (format == 6) {
    img[2] = static_cast<uint8_t>(length >> 8);
    img[3] = static_cast<uint8_t>(length);
  }
  img[19] = 7;
  img[117] = 9;
  img[188] = 0xF0;
  // Must come last, since any later change would make the CRC stale.
  seal_asf_image(img);
  return img;
}

}  // namespace testsupport
