// An independent look at a simulated fourth-generation NVM: every image the
// active directory lists must end with the CRC-32 word of the bytes before
// it, the way the management firmware seals what it stores (each word's
// bytes fed most significant first, the register complemented and
// byte-swapped, the word stored little-endian). CRASH_DUMP carries none and
// BDN is sealed over its first 0x9000 bytes.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "foundation/crc32.h"
#include "sim/family483xx/w8_adapter.h"

namespace testsupport {

// What is unsound, one text per image; empty when every image is sealed.
inline std::vector<std::string> unsound_w8_images(const sim::w8::Mcp& mcp) {
  const std::vector<uint8_t>& nvm = mcp.adapter.nvm;
  int copy = -1;
  const std::vector<sim::w8::DirEntry> dir = mcp.directory(nullptr, &copy);
  if (copy < 0) return {"no valid directory copy"};
  std::vector<std::string> out;
  for (const sim::w8::DirEntry& e : dir) {
    if (e.type == 27) continue;
    const uint32_t length = e.type == 34 && e.length > 0x9000 ? 0x9000 : e.length;
    char text[128];
    if (length < 4 || length % 4 != 0 || uint64_t{e.offset} + length > nvm.size()) {
      snprintf(text, sizeof text, "type %u at 0x%X: length 0x%X", e.type, e.offset, e.length);
      out.push_back(text);
      continue;
    }
    std::vector<uint8_t> fed(length - 4);
    for (uint32_t i = 0; i < fed.size(); ++i) fed[i] = nvm[e.offset + (i & ~3u) + 3 - (i & 3u)];
    const uint32_t computed =
        SwapByteU32(~KQComputeCrc32(fed.data(), static_cast<uint32_t>(fed.size()), 0xFFFFFFFFu));
    const uint8_t* s = nvm.data() + e.offset + length - 4;
    const uint32_t stored = uint32_t{s[0]} | uint32_t{s[1]} << 8 | uint32_t{s[2]} << 16 |
                            uint32_t{s[3]} << 24;
    if (computed != stored) {
      snprintf(text, sizeof text, "type %u at 0x%X: stored 0x%08X, computed 0x%08X", e.type,
               e.offset, stored, computed);
      out.push_back(text);
    }
  }
  return out;
}

// The data of the first image of the type the active directory lists,
// without its CRC word; empty when there is none.
inline std::vector<uint8_t> w8_image_data(const sim::w8::Mcp& mcp, uint32_t type) {
  for (const sim::w8::DirEntry& e : mcp.directory())
    if (e.type == type && e.length >= 4 && uint64_t{e.offset} + e.length <= mcp.adapter.nvm.size())
      return std::vector<uint8_t>(mcp.adapter.nvm.begin() + e.offset,
                                  mcp.adapter.nvm.begin() + e.offset + e.length - 4);
  return {};
}

}  // namespace testsupport
