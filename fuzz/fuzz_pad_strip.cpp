// libFuzzer target: see pad_strip_harness.h.
#include "fuzz/pad_strip_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  pad_strip_fuzz::run(data, size);
  return 0;
}
