/*
 * Passes each fuzzer input unchanged to the w8cfgfuzz harness and returns 0.
 */
#include "fuzz/w8_cfg_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  w8cfgfuzz::run(data, size);
  return 0;
}
