// libFuzzer target: the discovery file as the flash-from-file entry point
// reads it.
#include <cstddef>
#include <cstdint>

#include "fuzz/discovery_file_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  discovery_file_fuzz::run_discovery_file(data, size);
  return 0;
}
