/*
 * Passes each fuzzer input unchanged to the w8fuzz harness and returns 0.
 */
#include "fuzz/w8_images_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  w8fuzz::run(data, size);
  return 0;
}
