/*
 * Converts between stored bytes and host-order words, and computes and checks block checksums.
 * seal_block and block_crc_ok both build on block_crc, which leaves out the last four bytes where
 * the checksum itself lives. parse_extended_dir and encode_extended_dir are inverses for
 * big-endian NVM data, while parse_sectioned_head reads a little-endian file and checks its
 * sections against the file size.
 */
#include "formats/nvm46020_layout.h"

#include <cstring>

#include "foundation/crc32.h"

namespace nvm46020 {

size_t fixed_blocks(bool w5x, FixedBlock out[6]) {
  size_t n = 0;
  out[n++] = {"bootstrap", kBootstrapOffset, kBootstrapSize};
  out[n++] = {"directory", kDirOffset, kDirSize};
  out[n++] = {"path 0 manufacturing configuration", kPath0MfgCfg, kMfgCfgSize};
  out[n++] = {"path 0 feature configuration", kPath0FeatCfg, kFeatCfgSize};
  if (!w5x) {
    out[n++] = {"path 1 manufacturing configuration", kPath1MfgCfg, kMfgCfgSize};
    out[n++] = {"path 1 feature configuration", kPath1FeatCfg, kFeatCfgSize};
  }
  return n;
}

// Checks no bounds; read_be32 is the form that does.
uint32_t load_be32(const uint8_t* at) {
  return uint32_t(at[0]) << 24 | uint32_t(at[1]) << 16 | uint32_t(at[2]) << 8 | at[3];
}

void put_be32(uint8_t* at, uint32_t value) {
  at[0] = static_cast<uint8_t>(value >> 24);
  at[1] = static_cast<uint8_t>(value >> 16);
  at[2] = static_cast<uint8_t>(value >> 8);
  at[3] = static_cast<uint8_t>(value);
}

bool read_be32(const uint8_t* data, size_t size, uint64_t offset, uint32_t* out) {
  // Testing offset first keeps size - offset from wrapping.
  if (!data || offset > size || size - offset < 4) return false;
  *out = load_be32(data + offset);
  return true;
}

uint32_t block_crc(const uint8_t* block, size_t n) {
  if (n < 4) return 0;
  // The CRC starts from all ones and is inverted at the end.
  return ~KQComputeCrc32(block, static_cast<uint32_t>(n - 4), 0xFFFFFFFF);
}

uint32_t stored_block_crc(const uint8_t* block, size_t n) {
  if (n < 4) return 0;
  const uint8_t* p = block + n - 4;
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void seal_block(uint8_t* block, size_t n) {
  if (n < 4) return;
  uint32_t crc = block_crc(block, n);
  uint8_t* p = block + n - 4;
  // A CRC of 0x11223344 is stored as 44 33 22 11, the order stored_block_crc reads.
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(crc >> (8 * i));
}

bool block_crc_ok(const uint8_t* block, size_t n) {
  // The size test matters: for a shorter block both functions return 0 and would compare equal.
  return n >= 4 && block_crc(block, n) == stored_block_crc(block, n);
}

bool parse_extended_dir(const uint8_t* block, size_t size, extended_dir_image_t* out) {
  if (!block || !out || size < kExtDirRecordSize) return false;
  const uint32_t count = load_be32(block);
  // Refused before out is touched, and before the count can drive the loop past the 64 entries.
  if (count > kExtDirMaxImages) return false;
  // Unused entries keep their bytes as stored.
  memcpy(out, block, kExtDirRecordSize);
  out->num_images = count;
  out->byte_cnt = load_be32(block + 4);
  for (uint32_t i = 0; i < count; ++i) {
    // Entries follow the two leading words; entry 63 starts at 764 and ends at 776, the record
    // size.
    const uint8_t* e = block + 8 + kDirEntrySize * i;
    out->entries[i] = {load_be32(e), load_be32(e + 4), load_be32(e + 8)};
  }
  return true;
}

void encode_extended_dir(const extended_dir_image_t& dir, uint8_t out[kExtDirRecordSize]) {
  // The whole record goes first so that entries beyond the count come out as they were held,
  // matching what parsing keeps.
  memcpy(out, &dir, kExtDirRecordSize);
  put_be32(out, dir.num_images);
  put_be32(out + 4, dir.byte_cnt);
  const uint32_t count = dir.num_images > kExtDirMaxImages ? kExtDirMaxImages : dir.num_images;
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t* e = out + 8 + kDirEntrySize * i;
    put_be32(e, dir.entries[i].sram_addr);
    put_be32(e + 4, dir.entries[i].code_word);
    put_be32(e + 8, dir.entries[i].start);
  }
}

namespace {
uint32_t load_le32(const uint8_t* at) {
  return uint32_t(at[0]) | uint32_t(at[1]) << 8 | uint32_t(at[2]) << 16 | uint32_t(at[3]) << 24;
}
}  // namespace

bool parse_sectioned_head(const uint8_t* file, size_t size, SectionedHead* out) {
  if (!file || !out || size < kSectionedHeadSize) return false;
  // Filled locally and copied out at the end, so a refusal leaves the caller's head unchanged.
  SectionedHead h{};
  h.magic = load_le32(file);
  h.sixth_used = load_le32(file + 4);
  if (h.magic != kSectionedMagic) return false;
  for (int s = 0; s < 6; ++s) {
    // Six 12-byte sections from byte 16 end at 88, exactly the size required above.
    const uint8_t* e = file + 16 + 12 * s;
    h.sections[s] = {load_le32(e), load_le32(e + 4), load_le32(e + 8)};
    const DIR_ENTRY& d = h.sections[s];
    // The sixth section needs both an offset and the flag; an unused one may hold any values
    // without causing a refusal.
    const bool used = d.offset != 0 && (s < 5 || h.sixth_used != 0);
    if (used && uint64_t(d.offset) + d.length > size) return false;
  }
  *out = h;
  return true;
}

}  // namespace nvm46020
