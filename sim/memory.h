// Simulated physical memory: a register window, a firmware table in low
// memory. Reads and writes may run code (a mailbox, a doorbell).
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace sim {

struct MemRegion {
  uint64_t base = 0;
  std::vector<uint8_t> bytes;
  // Called after each write with the offset in the region and the width in bytes.
  std::function<void(MemRegion& region, uint64_t offset, unsigned width)> on_write;
  // Called before each read, so a register can change its value when read
  // (a status that clears, a counter).
  std::function<void(MemRegion& region, uint64_t offset, unsigned width)> on_read;

  // Little-endian register helpers for fixture and hook code.
  uint32_t reg32(uint64_t offset) const;
  void set_reg32(uint64_t offset, uint32_t value);
};

}  // namespace sim
