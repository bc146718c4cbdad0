/*
 * Reads and writes little-endian 32-bit values straight in a region's bytes, without calling
 * on_read or on_write, so a hook can use them without triggering itself.
 */
#include "sim/memory.h"

#include <stdexcept>

namespace sim {

uint32_t MemRegion::reg32(uint64_t offset) const {
  // Testing offset first keeps the subtraction from wrapping: in 8 bytes, offset 4 passes and 5
  // throws.
  if (offset > bytes.size() || bytes.size() - offset < 4) throw std::out_of_range("reg32");
  return static_cast<uint32_t>(bytes[offset]) | static_cast<uint32_t>(bytes[offset + 1]) << 8 |
         static_cast<uint32_t>(bytes[offset + 2]) << 16 |
         static_cast<uint32_t>(bytes[offset + 3]) << 24;
}

void MemRegion::set_reg32(uint64_t offset, uint32_t value) {
  if (offset > bytes.size() || bytes.size() - offset < 4) throw std::out_of_range("set_reg32");
  for (unsigned i = 0; i < 4; ++i) bytes[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

}  // namespace sim
