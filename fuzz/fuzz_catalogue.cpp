// libFuzzer target: the firmware directory's catalogue reader.
#include <cstddef>
#include <cstdint>

#include "fuzz/catalogue_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  catalogue_fuzz::run_catalogue(data, size);
  return 0;
}
