// Byte order and block checks of the 1G line's NVRAM: words are stored most
// significant byte first, block CRCs least significant byte first.
#pragma once

#include <cstdint>

#include "formats/byte_view.h"
#include "foundation/crc32.h"

namespace f2130 {

inline uint32_t be32(const uint8_t* p) { return formats::ByteView::load_be32(p); }
inline uint32_t le32(const uint8_t* p) { return formats::ByteView::load_le32(p); }
inline uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
inline uint16_t le16(const uint8_t* p) { return formats::ByteView::load_le16(p); }
inline void put_be32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}
inline void put_le32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}
// The block check value: CRC-32 of IEEE 802.3 over the bytes.
inline uint32_t block_crc(const uint8_t* p, uint32_t n) { return ~KQComputeCrc32(p, n, 0xFFFFFFFFu); }

constexpr uint32_t kBootstrapMagic = 0x669955AAu;

}  // namespace f2130
