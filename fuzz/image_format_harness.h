// The image filter's buffer readers over arbitrary file bytes: the header
// kinds, the NCSI record chain and format, the boot-agent option ROM, and the
// Atmel strip with the word swap of a dump.
#pragma once

#include <cstdint>
#include <vector>

#include "oem/filter/image_format.h"

namespace image_fuzz {

inline void run_image_format(const uint8_t* data, size_t size) {
  // The filter's data area: rounded up to whole words, zero past the end.
  std::vector<uint8_t> buf(data, data + size);
  buf.resize(((size + 3) & ~size_t(3)) + 4, 0);
  uint64_t n = (size + 3) & ~uint64_t(3);
  const uint8_t* b = buf.data();
  (void)FwupgVm2::IsW6orW7Image(b, n);
  (void)FwupgVm2::IsL2TImage(b, n);
  (void)FwupgVm2::IsPhyImage(b, n);
  (void)FwupgVm2::IsNCSIImage(b, n);
  (void)FwupgVm2::IsNCSIFormat2(b, n);
  (void)FwupgVm2::IsUBAImage(b, n);
  uint32_t stripped = 0;
  if (atmel_8B_strip(buf.data(), static_cast<uint32_t>(n), &stripped) == 1 && stripped <= n) {
    FwupgVm2::SwapBufHelp swap(buf.data(), stripped, true);
    uint32_t word = 0;
    (void)FwupgVm2::image_le32(buf.data(), stripped, 0, &word);
  }
}

}  // namespace image_fuzz
