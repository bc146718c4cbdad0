// libFuzzer target: the 10G line back-end's extended-directory programming
// (room check, place search, image preparation) over a fuzzed NVM head.
#include "fuzz/extdir46020_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  extdir46020_fuzz::run(data, size);
  return 0;
}
