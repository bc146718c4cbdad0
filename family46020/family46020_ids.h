// Product data of the 10G line (family 46020) that the library and the
// simulator share.
#pragma once

#include <cstdint>

namespace f46020 {

// Subsystem device ids of the maker's own VM2 boards.
constexpr uint32_t kVm2SubsystemIds[] = {0x4D32, 0x4D33};

}  // namespace f46020
