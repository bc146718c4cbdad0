// libFuzzer target: the image filter's buffer readers.
#include <cstddef>
#include <cstdint>

#include "fuzz/image_format_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  image_fuzz::run_image_format(data, size);
  return 0;
}
