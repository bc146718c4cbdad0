// Small image files of each kind the image filter tells apart: upgrade-file
// records (header and data), NCSI record chains, boot-agent option ROMs
// and whole-NVM dumps with the Atmel filler. Used by the filter and
// firmware-item tests and as fuzz seeds.
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

namespace image_kinds {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kMagic = 0x669955AA;

inline void put_le32(Bytes& b, size_t at, uint32_t v) {
  if (b.size() < at + 4) b.resize(at + 4);
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void put_be32(Bytes& b, size_t at, uint32_t v) {
  if (b.size() < at + 4) b.resize(at + 4);
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

// One upgrade-file record: the 20-byte header (magic, format, tag as it
// stands in the file, image information, data length) and zero data.
inline Bytes record(const char tag[4], uint32_t info = 0, uint32_t data_len = 12,
                    uint32_t format = 1) {
  Bytes b(20 + data_len, 0);
  put_le32(b, 0, kMagic);
  put_le32(b, 4, format);
  memcpy(&b[8], tag, 4);
  put_le32(b, 12, info);
  put_le32(b, 16, data_len);
  return b;
}

inline Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A boot-agent option ROM: signature, PCI data structure at 0x1C with the
// vendor and device ids and the code type.
inline Bytes option_rom(uint16_t vendor, uint16_t device, uint8_t code_type) {
  Bytes b(512, 0);
  b[0] = 0x55;
  b[1] = 0xAA;
  b[24] = 0x1C;
  memcpy(&b[0x1C], "PCIR", 4);
  b[0x1C + 4] = static_cast<uint8_t>(vendor);
  b[0x1C + 5] = static_cast<uint8_t>(vendor >> 8);
  b[0x1C + 6] = static_cast<uint8_t>(device);
  b[0x1C + 7] = static_cast<uint8_t>(device >> 8);
  b[0x1C + 20] = code_type;
  return b;
}

// An NVM image of data_bytes (a multiple of 4) in the NVM's big-endian
// words: the bootstrap magic first, the id words at id_offset, then the
// 8-byte Atmel filler after every 256 bytes when asked.
inline Bytes nvm_dump(uint32_t data_bytes, uint32_t id_offset, uint32_t id_word,
                      uint32_t sub_word, bool atmel_filler) {
  Bytes nvm(data_bytes, 0);
  put_be32(nvm, 0, kMagic);
  put_be32(nvm, id_offset, id_word);
  put_be32(nvm, id_offset + 4, sub_word);
  nvm.resize(data_bytes);
  if (!atmel_filler) return nvm;
  Bytes out;
  out.reserve(data_bytes + data_bytes / 256 * 8);
  for (uint64_t at = 0; at < nvm.size(); at += 256) {
    const uint64_t n = nvm.size() - at < 256 ? nvm.size() - at : 256;
    out.insert(out.end(), nvm.begin() + at, nvm.begin() + at + n);
    if (n == 256) {
      size_t f = out.size();
      put_le32(out, f, 0x46304630);
      put_le32(out, f + 4, 0x46304630);
    }
  }
  return out;
}

inline std::string str(const Bytes& b) { return std::string(b.begin(), b.end()); }

}  // namespace image_kinds
