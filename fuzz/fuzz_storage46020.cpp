// libFuzzer target: the 10G line's readers of the offload drivers' sysfs texts.
#include "fuzz/storage46020_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  storage46020_fuzz::run(data, size);
  return 0;
}
