// Fourth-generation iSCSI and FCoE boot-configuration images laid out field
// by field (words as the NVM read returns them, little-endian), for the dump
// command's tests and the text writers' fuzz seeds.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/w8_image_builder.h"

namespace testsupport {

using w8test::put_word;

constexpr uint32_t kIscsiCfgSize = 4 + 4 * 6144;
constexpr uint32_t kFcoeCfgSize = 4 + 4 * 2048;

inline void put_cfg_text(std::vector<uint8_t>& image, uint32_t at, const std::string& text) {
  std::copy(text.begin(), text.end(), image.begin() + at);
}

inline std::vector<uint8_t> iscsi_image() {
  std::vector<uint8_t> im(kIscsiCfgSize, 0);
  put_word(im, 0, 0x0102);  // version 1.2
  // Block 0 in use (PF 2, mapped), IPv4, with secrets; block 1 unused;
  // block 2 in use with IPv4 and IPv6 (bit 2) and an empty password.
  const uint32_t b0 = 4, b2 = 4 + 2 * 6144;
  put_word(im, b0, (0x3u << 4) | 2);
  put_word(im, b0 + 0x18, 0x101);
  put_word(im, b0 + 0x1C, (30u << 16) | 15);
  put_cfg_text(im, b0 + 0x20, "vendor");
  put_word(im, b0 + 0x218, 0x0A01A8C0);  // 192.168.1.10 in NVM order
  put_word(im, b0 + 0x218 + 8, 0x0101A8C0);
  put_cfg_text(im, b0 + 0x330, "iqn.init");
  put_cfg_text(im, b0 + 0x430, "chapuser");
  put_cfg_text(im, b0 + 0x530, "s3cret-password!");
  put_word(im, b0 + 0x540, 0x00000064);
  put_word(im, b0 + 0x544, 0x2);
  put_word(im, b0 + 0x548, 0x1);
  const uint32_t t1 = b0 + 0x710 + 0x400;
  put_word(im, t1 + 0x08, 0x3);
  put_word(im, t1 + 0x0C, 3260);
  put_cfg_text(im, t1 + 0x4C, "iqn.target");
  put_cfg_text(im, t1 + 0x24C, "x");
  put_word(im, 4 + 6144, 0x2u << 4);  // flag bit 0 clear: not listed
  put_word(im, b2, (0x1u << 4) | 5);
  put_word(im, b2 + 0x548, 0x4);
  put_word(im, b2 + 0x250, 0xFE800000);
  put_word(im, b2 + 0x254, 0x00000001);
  return im;
}

inline std::vector<uint8_t> fcoe_image() {
  std::vector<uint8_t> im(kFcoeCfgSize, 0);
  put_word(im, 0, 0x0300);
  const uint32_t b = 4 + 2048;
  put_word(im, b, (0x1u << 4) | 1);
  put_word(im, b + 0x24, 0x5);
  put_word(im, b + 0x28, (3u << 8) | 7);
  put_word(im, b + 0xA4, 0x1064);
  put_cfg_text(im, b + 0xA8, "NODE1234");
  put_cfg_text(im, b + 0xB0, "PORT");
  put_word(im, b + 0x120 + 0x80 + 0x04, 1);
  put_cfg_text(im, b + 0x120 + 0x80 + 0x08, "TGT");
  return im;
}

// Each 32-bit word byte-reversed: as the dump command hands an image to
// the text writers.
inline std::vector<uint8_t> big_endian_words(std::vector<uint8_t> image) {
  for (size_t i = 0; i + 4 <= image.size(); i += 4) {
    std::swap(image[i], image[i + 3]);
    std::swap(image[i + 1], image[i + 2]);
  }
  return image;
}

}  // namespace testsupport
