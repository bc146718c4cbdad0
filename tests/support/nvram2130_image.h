// Directory-based NVRAM images of the 1G line for tests: a builder that lays
// out bootstrap, boot code, primary and extended directory and images with
// their checksums, and a validator that checks an image on its own terms
// (its own CRC, its own reading of the layout) so it does not share the
// library's mistakes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace nvram2130 {

struct Image {
  uint32_t type = 0;
  uint32_t offset = 0;
  std::vector<uint8_t> data;  // a multiple of 4 bytes
  uint32_t load = 0;
};

struct Layout {
  uint32_t size = 0x20000;  // bytes; also written into the size word
  uint32_t boot_start = 0x200;
  uint32_t boot_words = 0x40;
  // Stored start word of the boot code when it differs from boot_start (page-address form).
  uint32_t boot_start_word = 0xFFFFFFFF;
  bool region_b = false;
  uint8_t fw_major = 3, fw_minor = 1;
  std::vector<Image> primary;    // entries 0.. in order
  std::vector<Image> extended;   // entries of the extended directory
  uint32_t ext_offset = 0;       // 0: no extended directory
  uint8_t fill = 0xFF;           // free space
};

std::vector<uint8_t> build(const Layout& layout);

// Problems found, empty for a sound image. area_start: 0x200, or 0x28C with region B.
std::vector<std::string> validate(const std::vector<uint8_t>& nvm, uint32_t area_start);

// A bitwise CRC-32 (IEEE 802.3) kept apart from the library's.
uint32_t reference_crc(const uint8_t* p, size_t n);

struct Entry {
  uint32_t load, type, words, offset;
};
std::vector<Entry> primary_entries(const std::vector<uint8_t>& nvm);
std::vector<Entry> extended_entries(const std::vector<uint8_t>& nvm);

}  // namespace nvram2130
