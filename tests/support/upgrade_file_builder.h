// Upgrade files of the 10G line upgrade command: records of a 20-byte
// little-endian header (magic, format, tag, information, payload length)
// and the payload, one after the other.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "formats/nvm46020_image_table.h"
#include "tests/support/nvm46020_board.h"
#include "tests/support/nvm46020_builder.h"

namespace testsupport {

struct UpgradeRecord {
  uint32_t tag = 0;  // the four tag bytes read as a little-endian word
  std::vector<uint8_t> payload;
  uint32_t format = 1;
  uint32_t info = 0;
  // Overrides the payload length word (broken files).
  int64_t length = -1;
};

// The tag of an image-table row, as a record carries it.
inline uint32_t upgrade_tag_of_row(const char* name) {
  return nvm46020::find_kind_by_name(name)->tag_word();
}

inline UpgradeRecord upgrade_record(uint32_t tag, std::vector<uint8_t> payload) {
  UpgradeRecord r;
  r.tag = tag;
  r.payload = std::move(payload);
  return r;
}

inline void upgrade_put_le32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

inline std::vector<uint8_t> upgrade_file(const std::vector<UpgradeRecord>& records) {
  std::vector<uint8_t> out;
  for (const UpgradeRecord& r : records) {
    upgrade_put_le32(out, 0x669955AA);
    upgrade_put_le32(out, r.format);
    upgrade_put_le32(out, r.tag);
    upgrade_put_le32(out, r.info);
    upgrade_put_le32(out, r.length >= 0 ? uint32_t(r.length) : uint32_t(r.payload.size()));
    out.insert(out.end(), r.payload.begin(), r.payload.end());
  }
  return out;
}

// An image file of n bytes whose version text (at 16) the engine reads:
// file words are host order, so the text goes in word-swapped.
inline std::vector<uint8_t> upgrade_versioned_image(uint32_t n, const std::string& text,
                                                    uint8_t seed) {
  std::vector<uint8_t> file = nvm_payload(n, "", 0, seed);
  const std::vector<uint8_t> t = nvm_swap_words(nvm_payload(32, text, 0, 1));
  std::copy(t.begin() + 16, t.begin() + 32, file.begin() + 16);
  return file;
}

// The image of type in an NVM without its CRC word, read back in file
// order (empty when absent): equal to the file image that was written.
inline std::vector<uint8_t> upgraded_image(const NvmBytes& nvm, uint32_t type) {
  NvmBytes b = nvm_image_bytes(nvm, type);
  if (b.size() < 4) return {};
  b.resize(b.size() - 4);
  return nvm_swap_words(b);
}

}  // namespace testsupport
