// libFuzzer target: the W7 upgrade command's upgrade-file readers.
#include <cstddef>
#include <cstdint>

#include "fuzz/w7_upgrade_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  w7upgradefuzz::run(data, size);
  return 0;
}
