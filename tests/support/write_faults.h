// How the failing NVM write of a fault plan fails: nothing of it lands
// (whole), or it is torn and the first half of the request lands.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "sim/adapter.h"

namespace testsupport {

struct WriteFault {
  const char* name;
  size_t partial;  // the bytes of the failing request that land
};

inline constexpr WriteFault kWriteFaults[] = {{"whole", 0}, {"torn", sim::Adapter::kTornHalf}};

// What one torn request leaves where it went: the new bytes up to some
// point, the old ones after it (old and new included).
inline bool torn_between(const std::vector<uint8_t>& now, const std::vector<uint8_t>& old_bytes,
                         const std::vector<uint8_t>& new_bytes) {
  if (now.size() != old_bytes.size() || now.size() != new_bytes.size()) return false;
  size_t k = 0;
  while (k < now.size() && now[k] == new_bytes[k]) ++k;
  for (size_t i = k; i < now.size(); ++i)
    if (now[i] != old_bytes[i]) return false;
  return true;
}

}  // namespace testsupport
