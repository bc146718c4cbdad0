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

namespace nvram2130 {

// A software self-boot image: word 0 (signature, format, revision), the
// rest of the header, and for format 1 the extension word with its flags,
// optional blocks and patch blocks; the checksum byte makes header and
// extension word sum to 0.
struct SwImage {
  uint32_t format = 1, revision = 2;
  std::vector<uint32_t> header;  // words 1.. of the header (zero-filled to its length)
  uint32_t flags = 0;            // extension word bits 16-23
  uint32_t var_block_word = 0;   // first word of the flag-7 block
  std::vector<uint32_t> patch_words;  // first words of the flag-4/5 patch blocks
  size_t nvm_size = 0x2000;
};
uint32_t sw_header_bytes(uint32_t revision);
std::vector<uint8_t> sw_selfboot(const SwImage& image);
// Words in NVRAM order (most significant byte first).
void put_words(std::vector<uint8_t>& nvm, size_t at, const std::vector<uint32_t>& words);
std::vector<uint32_t> get_words(const std::vector<uint8_t>& nvm, size_t at, size_t count);
// The 8-bit sum of header and extension word (0 for a sound image).
uint8_t sw_checksum(const std::vector<uint8_t>& nvm);

// A hardware self-boot image of eight words with its signature and parity groups.
std::vector<uint8_t> hw_selfboot(std::vector<uint32_t> words, size_t nvm_size = 0x800);
// True when the three parity groups match the words.
bool hw_parity_ok(const std::vector<uint8_t>& nvm);

}  // namespace nvram2130
