/*
 * Looks an image up by its type bits, first in the 16-entry directory and then in the extended
 * directory that entry 15 may name, and copies its bytes out.
 */
#include "tests/support/nvm46020_board.h"

namespace testsupport {

NvmPlace nvm_locate(const NvmBytes& nvm, uint32_t type) {
  for (uint32_t n = 0; n < 16; ++n) {
    const uint32_t e = 20 + 12 * n, code = nvm_be32(nvm, e + 4);
    if ((code & 0x007FFFFC) == 0) continue;
    if ((code & 0xF0800003) == type) return {nvm_be32(nvm, e + 8), code & 0x007FFFFC, nvm_be32(nvm, e)};
    // Entry 15 comes last, so a type listed in both directories resolves to the main directory's
    // entry.
    if (n != 15 || (code & 0xF0800003) != 0xE0000000) continue;
    const uint32_t x = nvm_be32(nvm, e + 8), count = nvm_be32(nvm, x);
    for (uint32_t i = 0; i < count && i < 64; ++i) {
      const uint32_t c = nvm_be32(nvm, x + 12 + 12 * i);
      if ((c & 0xF0800003) == type)
        return {nvm_be32(nvm, x + 16 + 12 * i), c & 0x007FFFFC, nvm_be32(nvm, x + 8 + 12 * i)};
    }
  }
  return {};
}

NvmBytes nvm_image_bytes(const NvmBytes& nvm, uint32_t type) {
  const NvmPlace p = nvm_locate(nvm, type);
  if (!p.found() || uint64_t(p.start) + p.len > nvm.size()) return {};
  return NvmBytes(nvm.begin() + p.start, nvm.begin() + p.start + p.len);
}

}  // namespace testsupport
