// Host-order words in a request block, as the kernel's structures hold them.
#pragma once

#include <cstdint>
#include <cstring>

namespace sim {

inline uint32_t get32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

inline void put32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

}  // namespace sim
