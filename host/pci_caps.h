// One walk of a PCI configuration space's capability list.
#pragma once

#include <cstdint>

enum class CapWalkEnd { kListEnd, kStopped, kPastSpace };

// Calls visit(ptr) for each capability from the pointer at 0x34 on, until
// the list ends (a null pointer or max_steps capabilities: a list that loops
// must end), visit returns true, or a capability's first need bytes would
// lie past len. With kPastSpace, *at is the offending pointer.
template <typename Visit>
CapWalkEnd WalkPciCapabilities(const uint8_t* cfg, uint32_t len, uint32_t need, int max_steps,
                               Visit visit, uint32_t* at = nullptr) {
  if (len <= 0x34) return CapWalkEnd::kListEnd;
  uint32_t ptr = cfg[0x34];
  for (int step = 0; ptr != 0 && step < max_steps; ++step) {
    if (static_cast<uint64_t>(ptr) + need > len) {
      if (at) *at = ptr;
      return CapWalkEnd::kPastSpace;
    }
    if (visit(ptr)) return CapWalkEnd::kStopped;
    ptr = cfg[ptr + 1];
  }
  return CapWalkEnd::kListEnd;
}
