// libFuzzer target: the configuration readers over a fuzzed NVM.
#include <cstddef>
#include <cstdint>

#include "fuzz/cfg_images_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  cfg_images_fuzz::run(data, size);
  return 0;
}
