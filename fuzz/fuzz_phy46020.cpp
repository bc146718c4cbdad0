// libFuzzer target: the 10G line's PHY firmware file reader and loaders.
#include "fuzz/phy46020_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  phy46020_fuzz::run(data, size);
  return 0;
}
