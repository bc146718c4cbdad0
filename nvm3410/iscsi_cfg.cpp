/*
 * Converts iSCSI boot configuration blocks between two record layouts and carries blocks already
 * in NVM over into an image that is to be written. The two layout conversions zero the destination
 * and then copy field by field, so whatever has no counterpart reads as zero. No sizes are passed
 * to them: the caller supplies full-size, non-overlapping buffers. preserve_ib_feb_cfg finds a
 * block in both the NVM directory and the image's own directory, and overwrites the image's copy
 * once sizes agree and the NVM read has succeeded.
 */
#include "nvm3410/iscsi_cfg.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "nvm3410/engine_env.h"
#include "nvm3410/layout.h"
#include "engine/engine_console.h"

namespace nvm3410 {

namespace {

// A text of at most source_cap bytes into a field of dest_cap bytes, cut to
// limit characters (and to the field), always terminated.
void copy_text(uint8_t* dest, uint32_t dest_cap, const uint8_t* source, uint32_t source_cap,
               uint32_t limit = UINT32_MAX) {
  // strnlen stops at source_cap, so an unterminated source field is not read past its end.
  // dest_cap must be at least 1, since dest_cap - 1 would wrap at 0. A 40-character name going
  // into a 33-byte field keeps 32 characters plus the terminator.
  uint32_t n = static_cast<uint32_t>(strnlen(reinterpret_cast<const char*>(source), source_cap));
  if (n > dest_cap - 1) n = dest_cap - 1;
  if (n > limit) n = limit;
  memcpy(dest, source, n);
  dest[n] = 0;
}

void put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
uint32_t get32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
void put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

void header(uint8_t* block, uint16_t version, uint32_t options) {
  put16(block, 0x6269);
  put16(block + 2, version);
  put32(block + 4, options);
}

// The general part: text, two bytes, 40 bytes of settings.
void copy_general(uint8_t* to, const uint8_t* from) {
  // Both layouts agree up to byte 168, which is why one routine with the same offsets on both
  // sides serves either direction.
  copy_text(to + 8, 33, from + 8, 33);
  to[41] = from[41];
  to[42] = from[42];
  memcpy(to + 128, from + 128, 40);
}

}  // namespace

int ib_migrate_cfgblk_v1_to_v2(const uint8_t* v1, uint8_t* v2, int ipv6) {
  namespace a = iscsi_v1;
  namespace b = iscsi_v2;
  memset(v2, 0, kIscsiV2Size);
  header(v2, 0x0200, get32(v1 + a::kOptions) | (ipv6 ? kIpv6Option : 0));
  copy_general(v2, v1);
  // The older block has no IPv6 addresses to offer, so the slots stay zero. The prefix length sits
  // at byte 184, the first byte of the second address slot, so it and the IPv4 copy below exclude
  // each other.
  if (ipv6) {
    v2[b::kPrefixLength] = kIpv6PrefixLength;
  } else {
    // The old layout packs the addresses at 168, 172, 176, 359 and 363. The new one gives each a
    // 16-byte slot at 168, 184, 200, 216 and 232, of which an IPv4 address fills the first four
    // bytes.
    const uint32_t from[5] = {a::kAddr1, a::kAddr1 + 4, a::kAddr1 + 8, a::kAddr4, a::kAddr5};
    for (int i = 0; i < 5; ++i) memcpy(v2 + b::kAddr1 + 16 * i, v1 + from[i], 4);
  }
  copy_text(v2 + b::kName, 129, v1 + a::kName, 129);
  copy_text(v2 + b::kText2, 129, v1 + a::kText2, 33);
  copy_text(v2 + b::kText3, b::kTarget1 - b::kText3, v1 + a::kText3, a::kAddr4 - a::kText3);
  for (int t = 0; t < 2; ++t) {
    const uint8_t* s = v1 + (t ? a::kTarget2 : a::kTarget1);
    uint8_t* d = v2 + (t ? b::kTarget2 : b::kTarget1);
    memcpy(d + b::kTWord1, s + a::kTWord1, 4);  // both words
    if (!ipv6) memcpy(d + b::kTAddr, s + a::kTAddr, 4);
    memcpy(d + b::kTWord3, s + a::kTWord3, 2);
    copy_text(d + b::kTName, 129, s + a::kTName, 33);
    copy_text(d + b::kTText2, 17, s + a::kTText2, 17);
    copy_text(d + b::kTText3, b::kTargetSize - b::kTText3, s + a::kTText3,
              a::kTargetSize - a::kTText3);
  }
  return 0;
}

// Going back loses data: IPv6 addresses are dropped, and texts are cut to the smaller fields, so a
// 100-character target name returns as its first 32 characters.
int ib_migrate_cfgblk_v2_to_v1(const uint8_t* v2, uint8_t* v1) {
  namespace a = iscsi_v1;
  namespace b = iscsi_v2;
  memset(v1, 0, kIscsiV1Size);
  const uint32_t options = get32(v2 + b::kOptions);
  const bool ipv6 = options & kIpv6Option;
  // The IPv6 bit is cleared because the result is an IPv4 block; the flag was saved above, as it
  // still decides whether addresses are copied.
  header(v1, 0x0100, options & ~kIpv6Option);
  copy_general(v1, v2);
  if (!ipv6) {
    const uint32_t to[5] = {a::kAddr1, a::kAddr1 + 4, a::kAddr1 + 8, a::kAddr4, a::kAddr5};
    for (int i = 0; i < 5; ++i) memcpy(v1 + to[i], v2 + b::kAddr1 + 16 * i, 4);
  }
  copy_text(v1 + a::kName, 129, v2 + b::kName, 129);
  copy_text(v1 + a::kText2, 33, v2 + b::kText2, 129, 32);
  copy_text(v1 + a::kText3, a::kAddr4 - a::kText3, v2 + b::kText3, b::kTarget1 - b::kText3);
  for (int t = 0; t < 2; ++t) {
    const uint8_t* s = v2 + (t ? b::kTarget2 : b::kTarget1);
    uint8_t* d = v1 + (t ? a::kTarget2 : a::kTarget1);
    memcpy(d + a::kTWord1, s + b::kTWord1, 4);
    if (!ipv6) memcpy(d + a::kTAddr, s + b::kTAddr, 4);
    memcpy(d + a::kTWord3, s + b::kTWord3, 2);
    copy_text(d + a::kTName, 33, s + b::kTName, 129, 32);
    copy_text(d + a::kTText2, 17, s + b::kTText2, 17);
    copy_text(d + a::kTText3, a::kTargetSize - a::kTText3, s + b::kTText3,
              b::kTargetSize - b::kTText3);
  }
  return 0;
}

int ib_migrate_v2_cfgblk(uint8_t* v2, int ipv4) {
  namespace b = iscsi_v2;
  uint32_t options = get32(v2 + b::kOptions);
  options = ipv4 ? options & ~kIpv6Option : options | kIpv6Option;
  put32(v2 + b::kOptions, options);
  // Clears the five slots, bytes 168 to 247, stopping just before the name at 248. The prefix
  // length lies inside this range and so has to be written afterwards.
  memset(v2 + b::kAddr1, 0, 16 * 5);
  if (!ipv4) v2[b::kPrefixLength] = kIpv6PrefixLength;
  memset(v2 + b::kTarget1 + b::kTAddr, 0, 16);
  memset(v2 + b::kTarget2 + b::kTAddr, 0, 16);
  return 0;
}

// Returns 1 if an NVM read failed and 0 otherwise; blocks that are absent or do not match are
// skipped with at most a message.
int preserve_ib_feb_cfg(NVM_INTERFACE rec, uint8_t* image, uint32_t image_length, int row,
                        uint32_t dev, int big_endian) {
  if (row != kRowIsbCfg && row != kRowFebCfg) {
    printfWrapper("Invalid image idx in preserve_ib_feb_cfg\n");
    return 0;
  }
  const char* name = img_table[row].name;
  const uint32_t board = board_of(rec);
  uint32_t port0 = 0;
  toe_int(rec, "PORT0", &port0);
  struct Pass {
    int row;
    uint32_t shown_dev;
  };
  std::vector<Pass> passes;
  // A dual-port board has one block per port, in adjacent table rows. With row 5, dev 2 and PORT0
  // set, the passes are row 5 shown as dev 2, then row 6 shown as dev 3. The shown number is for
  // messages; both blocks are read through dev.
  if (is_dual_port(board)) {
    passes.push_back({port0 ? row : row + 1, dev});
    passes.push_back({port0 ? row + 1 : row, port0 ? dev + 1 : dev - 1});
  } else {
    passes.push_back({row, dev});
  }
  int result = 0;
  char line[160];
  for (const Pass& p : passes) {
    const uint32_t type = img_table[p.row].type;
    uint32_t index = 0, nvm_offset = 0, length = 0;
    if (nvm_find_dir_entry_internal(rec, type, &index) != 0) {
      // Not in NVM: nothing to keep. A failed lookup is a failed read.
      if (index != 0xFFFFFFFF) result |= 1;
      continue;
    }
    if (nvm_get_dir_info_internal(rec, index, &nvm_offset, &length, nullptr, nullptr,
                                  nullptr) != 0) {
      result |= 1;
      continue;
    }
    // The image's own directory: entries of 12 bytes from byte 20.
    bool found = false;
    uint32_t attr = 0, img_offset = 0;
    for (uint32_t i = 0; i < kDirEntries; ++i) {
      const uint64_t at = 20 + uint64_t(kDirEntrySize) * i;
      if (at + kDirEntrySize > image_length) break;
      const uint32_t a = u32_from_array(big_endian, image, static_cast<uint32_t>(at + 4));
      // A zero byte count marks a free entry, so its type bits mean nothing.
      if ((a & kByteCountMask) && (a & kTypeMask) == type) {
        attr = a;
        img_offset = u32_from_array(big_endian, image, static_cast<uint32_t>(at + 8));
        found = true;
        break;
      }
    }
    if (!found) {
      snprintf(line, sizeof line, "%s for dev%u is in NVRAM but not in the image file\n", name,
               p.shown_dev);
      append_result(rec, line);
      continue;
    }
    const uint32_t words = (length + 3) / 4;
    const uint64_t end = uint64_t(img_offset) + uint64_t(words) * 4;
    // The block is copied over the image's own area, so the two sizes must be equal. The sums are
    // 64-bit so that a huge offset in the file cannot wrap past the check.
    if ((attr & kByteCountMask) != length || (attr & kTypeMask) != type ||
        uint64_t(img_offset) + length >= image_length || end > image_length) {
      snprintf(line, sizeof line, "%s for dev%u does not match with NVRAM\n", name, p.shown_dev);
      append_result(rec, line);
      continue;
    }
    snprintf(line, sizeof line, "%s preserve 0x%x cfg words on dev %u.\n", name, words,
             p.shown_dev);
    append_result(rec, line);
    std::vector<uint32_t> block(words);
    if (!nvm_read_blk(rec, dev, nvm_offset, words * 4, block.data())) {
      // Nothing is copied from a failed read: the image keeps its own block.
      result |= 1;
      continue;
    }
    // Words are stored in the byte order the image uses, the same one its directory was read with.
    for (uint32_t w = 0; w < words; ++w) u32_to_array(big_endian, image, img_offset + 4 * w, block[w]);
  }
  return result;
}

}  // namespace nvm3410
