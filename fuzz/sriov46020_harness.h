// One lspci output through the 10G line's SR-IOV capability reader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "family46020/sriov_text.h"

namespace sriov46020_fuzz {

inline bool run(const uint8_t* data, size_t size) {
  uint32_t total = 0, enabled = 0;
  return family46020::sriov_vf_counts(std::string(reinterpret_cast<const char*>(data), size), &total,
                                      &enabled);
}

}  // namespace sriov46020_fuzz
