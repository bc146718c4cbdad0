// Builders of W8 NVM directories, version-text images, option-ROM chains
// and MFW bundles, for the engine tests and the fuzz seeds.
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "family483xx/nvm_cfg1.h"
#include "family483xx/nvm_dir.h"

namespace w8test {


inline void put_word(std::vector<uint8_t>& bytes, uint32_t at, uint32_t value) {
  if (bytes.size() < at + 4u) bytes.resize(at + 4u, 0);
  nvm_cfg1::store_word(bytes.data(), at, value);
}

inline uint32_t get_word(const std::vector<uint8_t>& bytes, uint32_t at) {
  return nvm_cfg1::load_word(bytes.data(), at);
}

struct DirEntry {
  uint32_t type, offset, length;
};

// One directory copy as the NVM holds it: head, entries, checksum.
inline std::vector<uint8_t> dir_copy(uint32_t sequence, const std::vector<DirEntry>& entries,
                                     uint32_t count_override = UINT32_MAX) {
  std::vector<uint8_t> d;
  const uint32_t count = count_override == UINT32_MAX ? uint32_t(entries.size()) : count_override;
  put_word(d, 0, sequence);
  put_word(d, 4, count);
  put_word(d, 8, 0);
  for (size_t i = 0; i < entries.size(); ++i) {
    const uint32_t at = 12 + 20 * uint32_t(i);
    put_word(d, at, entries[i].type);
    put_word(d, at + 4, entries[i].offset);
    put_word(d, at + 8, entries[i].length);
    put_word(d, at + 12, 0);
    put_word(d, at + 16, 0);
  }
  const uint32_t span = 12 + 20 * count;
  d.resize(span, 0);
  uint32_t crc = 0;
  compute_crc_from_buf(d.data(), span, &crc);
  put_word(d, span, crc);
  return d;
}

// A 16-byte version text stored as big-endian words.
inline std::vector<uint8_t> version_text(const std::string& text) {
  std::vector<uint8_t> out(16, 0);
  for (size_t i = 0; i < text.size() && i < 16; ++i) out[(i & ~size_t{3}) + 3 - (i & 3)] = uint8_t(text[i]);
  return out;
}

}  // namespace w8test

namespace w8test {

// One option-ROM image of blocks x 512 bytes: signature, init size, PCI
// data structure at 0x1C with ids, revision, length, code revision, code
// type and the last-image bit.
inline std::vector<uint8_t> rom_image(uint8_t code_type, uint8_t revision, uint16_t code_rev,
                                      bool last, uint16_t blocks = 1, uint16_t clp = 0,
                                      uint16_t vid = 0x1111, uint16_t did = 0x2222) {
  std::vector<uint8_t> r(size_t{blocks} * 512, 0);
  r[0] = 0x55;
  r[1] = 0xAA;
  r[2] = static_cast<uint8_t>(blocks);
  r[0x18] = 0x1C;
  const size_t p = 0x1C;
  memcpy(&r[p], "PCIR", 4);
  r[p + 4] = uint8_t(vid);
  r[p + 5] = uint8_t(vid >> 8);
  r[p + 6] = uint8_t(did);
  r[p + 7] = uint8_t(did >> 8);
  r[p + 0x0C] = revision;
  r[p + 0x10] = uint8_t(blocks);
  r[p + 0x11] = uint8_t(blocks >> 8);
  r[p + 0x12] = uint8_t(code_rev);
  r[p + 0x13] = uint8_t(code_rev >> 8);
  r[p + 0x14] = code_type;
  r[p + 0x15] = last ? 0x80 : 0;
  r[p + 0x1A] = uint8_t(clp);
  r[p + 0x1B] = uint8_t(clp >> 8);
  return r;
}

inline std::vector<uint8_t> join(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A 32-byte sub-image header and its data, as an MFW bundle holds them.
inline std::vector<uint8_t> sub_image(uint32_t type, const std::vector<uint8_t>& data) {
  std::vector<uint8_t> h(32, 0);
  put_word(h, 0, 0x669955AA);
  put_word(h, 4, 3);
  put_word(h, 8, type);
  put_word(h, 24, uint32_t(data.size()));
  h.insert(h.end(), data.begin(), data.end());
  return h;
}

inline std::vector<uint8_t> bundle(std::initializer_list<std::vector<uint8_t>> subs) {
  std::vector<uint8_t> b(16, 0);
  put_word(b, 0, 0xBDBDBDBD);
  for (const auto& s : subs) b.insert(b.end(), s.begin(), s.end());
  return b;
}

// A version text image of 64 bytes (the text first, or at 16 for LIM/KCF).
inline std::vector<uint8_t> text_image(const std::string& text, uint32_t at = 0) {
  std::vector<uint8_t> img(64, 0);
  std::vector<uint8_t> t = version_text(text);
  std::copy(t.begin(), t.end(), img.begin() + at);
  return img;
}

}  // namespace w8test

