// libFuzzer target: the loopback test's reading of a received frame.
#include "fuzz/loopback_frame_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!fuzz_loopback::run(data, size)) __builtin_trap();
  return 0;
}
