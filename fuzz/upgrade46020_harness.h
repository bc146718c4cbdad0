// The body of the upgrade road's package-check fuzzer, shared with the unit
// test that replays its kept inputs. The first byte picks the chip
// generation of the boot-agent check; the rest is the file.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tcl_diag/diag/upgrade46020/package_checks.h"

namespace upgrade46020_fuzz {

inline void run(const uint8_t* data, size_t size) {
  if (size == 0) return;
  using upgrade46020::ChipGen;
  const ChipGen gens[] = {ChipGen::w5x, ChipGen::w6, ChipGen::w7, ChipGen::other};
  const ChipGen gen = gens[data[0] % 4];
  upgrade46020::scan_ncsi_package(data + 1, size - 1);
  upgrade46020::uba_image_suits(data + 1, size - 1, gen);
}

}  // namespace upgrade46020_fuzz
